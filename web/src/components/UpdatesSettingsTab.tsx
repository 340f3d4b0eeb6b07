// The "Updates" tab of the preferences screen: the running version with the last check and the buttons
// that check, open the update dialog or restart, one panel for where the update stands, and the two
// update preferences.
import { CheckCircle2, Loader2, RefreshCw, RotateCw, ShieldAlert, Sparkles } from 'lucide-react';
import { cn } from '../lib/utils';
import type { UpdateState } from '../updates/update-service';
import { formatLastChecked } from '../updates/update-format';
import { UpdateProgressBar } from './UpdateProgressBar';
import { SettingsCard } from './SettingsCard';
import { TONE_FRAME, TONE_ICON, TONE_NOTE, TONE_WASH } from './status-tones';
import { Button } from './ui/button';
import { Checkbox } from './ui/checkbox';

export interface UpdatesSettingsTabProps {
  updateState: UpdateState;
  onCheckForUpdates?: () => void;
  onOpenUpdateModal?: () => void;
  onInstallAndRestart?: () => void;
  onToggleAutoUpdate?: (enabled: boolean) => void;
  onToggleSmartTiming?: (enabled: boolean) => void;
}

// A disabled check keeps its pointer events, so the pointer can say that it is not available.
const DISABLED_CURSOR = 'disabled:pointer-events-auto disabled:cursor-not-allowed';

function StatusPanel({ updateState, onOpenUpdateModal, onInstallAndRestart }: UpdatesSettingsTabProps) {
  const { status, updateInfo, progress, error, notInstallable } = updateState;
  const latest = updateInfo?.latestVersion ?? '';
  if (status === 'error' && notInstallable) {
    return (
      <div
        className="flex items-center gap-4 rounded-xl border border-destructive/30 bg-destructive/5 p-4"
        data-testid="updates-panel"
        data-panel="not-installable"
      >
        <ShieldAlert size={20} className="shrink-0 text-destructive" />
        <div className="min-w-0 flex-1">
          <p className="text-xs font-bold">{error}</p>
          <p className="text-caption text-muted-foreground">Zamrel installs only updates it can verify. A later release will be offered as usual.</p>
        </div>
      </div>
    );
  }
  if (status === 'ready') {
    return (
      <div className={cn('flex items-center gap-4 rounded-xl border p-4', TONE_FRAME.green)} data-testid="updates-panel" data-panel="ready">
        <CheckCircle2 size={20} className={cn('shrink-0', TONE_ICON.green)} />
        <div className="min-w-0 flex-1">
          <p className="text-xs font-bold">Update v{latest} is ready to apply!</p>
          <p className="text-caption text-muted-foreground">The update has been downloaded. Restart the app now to finish updating.</p>
        </div>
        <Button variant="success" size="lg" onClick={() => onInstallAndRestart?.()}>
          Restart Now
        </Button>
      </div>
    );
  }
  if (status === 'downloading' && progress) {
    return (
      <div className={cn('flex flex-col gap-2 rounded-xl border p-4', TONE_FRAME.brand)} data-testid="updates-panel" data-panel="downloading">
        <div className="flex items-center justify-between gap-4 text-xs">
          <span className="flex items-center gap-2 font-bold">
            <Loader2 size={14} className="animate-spin text-brand" />
            Downloading update v{latest}...
          </span>
          <span className="font-mono font-bold text-brand">{Math.round(progress.progress)}%</span>
        </div>
        <UpdateProgressBar percent={progress.progress} />
      </div>
    );
  }
  if (status === 'available') {
    return (
      <div className={cn('flex items-center gap-4 rounded-xl border p-4', TONE_FRAME.brand)} data-testid="updates-panel" data-panel="available">
        <Sparkles size={20} className="shrink-0 text-brand" />
        <div className="min-w-0 flex-1">
          <p className="text-xs font-bold">Zamrel v{latest} is available</p>
          <p className="text-caption text-muted-foreground">New features and performance improvements are ready for you.</p>
        </div>
        <Button variant="outline" size="lg" onClick={() => onOpenUpdateModal?.()}>
          View Details
        </Button>
      </div>
    );
  }
  if (status === 'up-to-date') {
    return (
      <div className="flex items-center gap-2 rounded-xl border border-border bg-muted/30 p-4 text-xs" data-testid="updates-panel" data-panel="up-to-date">
        <CheckCircle2 size={16} className={cn('shrink-0', TONE_ICON.green)} />
        You are running the latest version of Zamrel.
      </div>
    );
  }
  return null;
}

interface PreferenceProps {
  title: string;
  badge: string;
  badgeClass: string;
  explanation: string;
  checked: boolean;
  onChange?: (checked: boolean) => void;
}

function Preference({ title, badge, badgeClass, explanation, checked, onChange }: PreferenceProps) {
  return (
    <label className="flex cursor-pointer items-start gap-3 rounded-xl border border-border/60 p-4 hover:bg-accent/40">
      <Checkbox size="md" checked={checked} onChange={(event) => onChange?.(event.target.checked)} className="mt-0.5" />
      <span className="flex min-w-0 flex-col gap-1">
        <span className="flex items-center gap-2">
          <span className="text-xs font-bold">{title}</span>
          <span className={cn('rounded-full px-2 py-0.5 text-2xs font-semibold', badgeClass)}>{badge}</span>
        </span>
        <span className="text-caption leading-relaxed text-muted-foreground">{explanation}</span>
      </span>
    </label>
  );
}

export function UpdatesSettingsTab(props: UpdatesSettingsTabProps) {
  const { updateState } = props;
  const { status, currentVersion, lastChecked, updateInfo } = updateState;
  const checking = status === 'checking';
  return (
    <div className="flex flex-col gap-6" data-testid="updates-tab">
      <SettingsCard>
        <div className="flex items-center justify-between gap-4">
          <div className="flex min-w-0 items-center gap-3">
            <div className={cn('flex h-10 w-10 shrink-0 items-center justify-center rounded-xl', TONE_WASH.brand, TONE_ICON.brand)}>
              <Sparkles size={20} />
            </div>
            <div className="min-w-0">
              <div className="flex items-center gap-2">
                <h2 className="text-sm font-bold">Zamrel Downloader</h2>
                <span
                  className="rounded-full border border-border bg-muted/50 px-2 py-0.5 font-mono text-2xs text-muted-foreground"
                  data-testid="updates-version"
                >
                  v{currentVersion}
                </span>
              </div>
              <p className="text-xs text-muted-foreground">Last checked: {formatLastChecked(lastChecked)}</p>
            </div>
          </div>
          <div className="flex shrink-0 items-center gap-2">
            <Button
              variant="outline"
              size="lg"
              className={DISABLED_CURSOR}
              disabled={checking || status === 'downloading'}
              onClick={() => props.onCheckForUpdates?.()}
            >
              <RefreshCw size={14} className={cn(checking && 'animate-spin')} />
              {checking ? 'Checking...' : 'Check for Updates'}
            </Button>
            {status === 'ready' ? (
              <Button variant="success" size="lg" onClick={() => props.onInstallAndRestart?.()}>
                <RotateCw size={14} />
                Restart to Apply
              </Button>
            ) : (
              status === 'available' && (
                <Button variant="brand" size="lg" onClick={() => props.onOpenUpdateModal?.()}>
                  Update to v{updateInfo?.latestVersion ?? ''}
                </Button>
              )
            )}
          </div>
        </div>
        <StatusPanel {...props} />
      </SettingsCard>
      <SettingsCard>
        <div>
          <h2 className="text-sm font-bold">Update Preferences</h2>
          <p className="text-xs text-muted-foreground">Configure how and when Zamrel updates itself.</p>
        </div>
        <div className="flex flex-col gap-3">
          <Preference
            title="Automatic Updates"
            badge="Recommended"
            badgeClass={cn(TONE_WASH.brand, TONE_NOTE.brand)}
            explanation="Automatically check and download new releases in the background, then prompt you to restart when ready."
            checked={updateState.autoUpdateEnabled}
            onChange={props.onToggleAutoUpdate}
          />
          <Preference
            title="Smart Timing (Transfer-Aware)"
            badge="Safe"
            badgeClass={cn(TONE_WASH.green, TONE_NOTE.green)}
            explanation="Pauses update downloads while video uploads or downloads are actively in progress. Updates will quietly resume once your transfers are complete and network is idle."
            checked={updateState.smartTimingEnabled}
            onChange={props.onToggleSmartTiming}
          />
        </div>
      </SettingsCard>
    </div>
  );
}
