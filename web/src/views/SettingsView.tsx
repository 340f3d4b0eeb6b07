// The preferences screen in the main area: a header with the four tabs, then the shown tab. It holds no
// setting of its own; every value comes in as a property and every change goes out through a handler.
import { ExternalLink, LogOut, Monitor, Moon, Sun } from 'lucide-react';
import { useState } from 'react';
import type { UpdateStatus, UserProfile } from '../app/types';
import { StorageSettingsTab, type StorageSettingsTabProps } from '../components/StorageSettingsTab';
import { UpdatesSettingsTab, type UpdatesSettingsTabProps } from '../components/UpdatesSettingsTab';
import { SettingsCard } from '../components/SettingsCard';
import { TONE_FILL } from '../components/status-tones';
import { cn } from '../lib/utils';
import type { Theme } from '../services/settings';

export type SettingsTab = 'updates' | 'storage' | 'appearance' | 'account';

export const SETTINGS_TABS: ReadonlyArray<{ id: SettingsTab; label: string }> = [
  { id: 'updates', label: 'Updates' },
  { id: 'storage', label: 'Transfers & Storage' },
  { id: 'appearance', label: 'Appearance' },
  { id: 'account', label: 'Account' },
];

export interface SettingsViewProps extends StorageSettingsTabProps, UpdatesSettingsTabProps {
  theme: Theme;
  onSelectTheme: (theme: Theme) => void;
  user: UserProfile | null;
  apiUrl: string;
  onSignOut: () => void;
  onOpenWeb: () => void;
}

const THEME_BUTTONS: ReadonlyArray<{ id: Theme; label: string; icon: typeof Sun }> = [
  { id: 'light', label: 'Light', icon: Sun },
  { id: 'dark', label: 'Dark', icon: Moon },
  { id: 'system', label: 'System', icon: Monitor },
];

function AppearanceTab({ theme, onSelectTheme }: SettingsViewProps) {
  return (
    <SettingsCard data-testid="appearance-tab">
      <div>
        <h2 className="text-sm font-bold">Theme &amp; Display</h2>
        <p className="text-xs text-muted-foreground">Select your preferred interface color mode.</p>
      </div>
      <div className="grid grid-cols-3 gap-3">
        {THEME_BUTTONS.map(({ id, label, icon: Icon }) => (
          <button
            key={id}
            type="button"
            data-selected={id === theme ? 'true' : 'false'}
            onClick={() => onSelectTheme(id)}
            className={cn(
              'flex flex-col items-center gap-2 rounded-xl border p-4 text-xs',
              id === theme ? 'border-brand bg-brand/5 font-bold text-brand shadow-sm' : 'border-border/60 text-muted-foreground hover:bg-accent',
            )}
          >
            <Icon size={18} />
            {label}
          </button>
        ))}
      </div>
    </SettingsCard>
  );
}

function avatarLetter(user: UserProfile | null): string {
  const text = [user?.name, user?.email].find((t) => typeof t === 'string' && t !== '');
  return (text ? Array.from(text)[0] : 'U').toUpperCase();
}

function AccountTab({ user, apiUrl, onSignOut, onOpenWeb }: SettingsViewProps) {
  return (
    <SettingsCard className="gap-5" data-testid="account-tab">
      <div className="flex items-center gap-4">
        <div className="flex h-14 w-14 shrink-0 items-center justify-center rounded-full bg-brand text-lg font-bold text-white">{avatarLetter(user)}</div>
        <div className="min-w-0">
          <p className="truncate text-sm font-bold">{user?.name || 'Zamrel User'}</p>
          <p className="truncate text-xs text-muted-foreground">{user?.email || 'Authenticated session'}</p>
          <p className="truncate font-mono text-2xs text-muted-foreground/70">{apiUrl}</p>
        </div>
      </div>
      <div className="flex items-center justify-between border-t border-border pt-2">
        <button
          type="button"
          onClick={onOpenWeb}
          className="flex h-9 items-center gap-2 rounded-xl border border-border bg-background px-4 text-xs font-semibold hover:bg-accent"
        >
          <ExternalLink size={14} />
          Open Web Dashboard
        </button>
        <button
          type="button"
          onClick={onSignOut}
          className="flex h-9 items-center gap-2 rounded-xl border border-destructive/20 px-4 text-xs font-semibold text-destructive hover:bg-destructive/10"
        >
          <LogOut size={14} />
          Sign Out
        </button>
      </div>
    </SettingsCard>
  );
}

function Badge({ status }: { status: UpdateStatus }) {
  if (status === 'available') return <span data-testid="updates-badge" className="h-2 w-2 rounded-full bg-brand" />;
  if (status === 'ready') return <span data-testid="updates-badge" className={cn('h-2 w-2 animate-pulse rounded-full', TONE_FILL.green)} />;
  return null;
}

export function SettingsView(props: SettingsViewProps) {
  const [settingsTab, setSettingsTab] = useState<SettingsTab>('updates');
  return (
    <div className="flex h-full flex-col overflow-hidden bg-background" data-testid="settings-view" data-tab={settingsTab}>
      <div className="shrink-0 border-b border-border bg-card/40 px-8 py-6">
        <div className="mx-auto flex max-w-4xl items-center justify-between gap-4">
          <div>
            <h1 className="text-page-title font-bold tracking-tight">Preferences</h1>
            <p className="text-xs text-muted-foreground">Manage in-app updates, transfer configurations, and appearance.</p>
          </div>
          <div className="flex gap-1 rounded-xl border border-border/50 bg-muted/40 p-1 text-xs" role="tablist">
            {SETTINGS_TABS.map(({ id, label }) => (
              <button
                key={id}
                type="button"
                role="tab"
                aria-selected={id === settingsTab}
                onClick={() => setSettingsTab(id)}
                className={cn(
                  'flex items-center gap-1.5 whitespace-nowrap rounded-lg px-3 py-1.5 font-medium',
                  id === settingsTab ? 'bg-background font-semibold text-foreground shadow-sm' : 'text-muted-foreground hover:text-foreground',
                )}
              >
                {/* The label's width is that of its semibold form whichever tab is shown, so the strip
                    does not shift when the shown tab changes. */}
                <span className="grid text-center">
                  <span className="col-start-1 row-start-1">{label}</span>
                  <span aria-hidden="true" className="invisible col-start-1 row-start-1 font-semibold">
                    {label}
                  </span>
                </span>
                {id === 'updates' && <Badge status={props.updateState.status} />}
              </button>
            ))}
          </div>
        </div>
      </div>
      <div className="min-h-0 flex-1 overflow-y-auto px-8 py-6">
        <div className="mx-auto flex max-w-4xl flex-col gap-6">
          {settingsTab === 'updates' && <UpdatesSettingsTab {...props} />}
          {settingsTab === 'storage' && <StorageSettingsTab {...props} />}
          {settingsTab === 'appearance' && <AppearanceTab {...props} />}
          {settingsTab === 'account' && <AccountTab {...props} />}
        </div>
      </div>
    </div>
  );
}
