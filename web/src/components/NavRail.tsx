// The navigation rail down the left side of the main layout: home, notifications, demo, transfers and
// settings, then at its foot the workspace menu and the account button.
//
// While transfers run, the Transfers item shows it without moving for long: the icon is drawn bold in the
// accent colour with a dot at its corner; when the work begins the icon turns once and the dot pulses three
// times, and then both hold still. An endless animation would have the window repaint many times a second
// for hours, which costs a core much of its time under software rendering and slows the page down.
// The busy look outlasts a moment without running transfers: between two queued files the count can touch
// zero, and a dot drawn anew would pulse anew each time.
import { ArrowLeftRight, Bell, PlayCircle, Settings } from 'lucide-react';
import { useEffect, useState, type ReactNode } from 'react';
import type { NavItem } from '../app/navigation';
import type { UpdateStatus, UserProfile } from '../app/types';
import { gradientFor } from '../lib/gradient';
import { cn } from '../lib/utils';
import { NOTICE_DOT } from './status-tones';

export interface NavRailProps {
  activeNavItem: NavItem;
  transfersPanelOpen: boolean;
  activeTransferCount: number;
  updateStatus: UpdateStatus;
  user: UserProfile | null;
  onHome: () => void;
  onNotifications: () => void;
  onDemo: () => void;
  onTransfers: () => void;
  onSettings: () => void;
  onAccount: () => void;
  /** The workspace button and its popover, above the account button. */
  workspaceMenu?: ReactNode;
}

const ITEMS = [
  { id: 'notifications', title: 'Notifications', tooltip: 'Notifications', icon: Bell, action: 'onNotifications' },
  { id: 'demo', title: 'Demo & Tours', tooltip: 'Demo', icon: PlayCircle, action: 'onDemo' },
  { id: 'transfers', title: 'Transfers', tooltip: 'Transfers', icon: ArrowLeftRight, action: 'onTransfers' },
  { id: 'settings', title: 'Settings', tooltip: 'Settings', icon: Settings, action: 'onSettings' },
] as const;

// Both run a few times from the moment they are drawn (the dot is drawn when the work begins) and stop.
const BUSY_ICON_TURN = 'animate-[spin_3s_linear_1]';
const BUSY_DOT_PULSE = 'animate-[pulse_2s_cubic-bezier(0.4,0,0.6,1)_3]';
/** How long the busy look stays after the last transfer stopped running. */
export const BUSY_HOLD_MS = 2000;

// True while `on`, and for `holdMs` after it last was.
function useHeld(on: boolean, holdMs: number): boolean {
  const [held, setHeld] = useState(on);
  useEffect(() => {
    if (on) {
      setHeld(true);
      return undefined;
    }
    const timer = setTimeout(() => setHeld(false), holdMs);
    return () => clearTimeout(timer);
  }, [on, holdMs]);
  return on || held;
}

function Tooltip({ children }: { children: ReactNode }) {
  return (
    <span
      role="tooltip"
      className="pointer-events-none absolute left-full z-tooltip ml-2.5 whitespace-nowrap rounded-md border border-border bg-popover px-2 py-1 text-caption font-medium text-foreground opacity-0 shadow-xl group-hover:opacity-100"
    >
      {children}
    </span>
  );
}

function firstLetter(...texts: Array<string | null | undefined>): string {
  const text = texts.find((t) => typeof t === 'string' && t !== '');
  return (text ? Array.from(text)[0] : 'U').toUpperCase();
}

export function NavRail(props: NavRailProps) {
  const busy = useHeld(props.activeTransferCount > 0, BUSY_HOLD_MS);
  const updateDot = props.updateStatus === 'available' || props.updateStatus === 'ready';
  const user = props.user;
  return (
    <aside className="relative z-rail flex w-14 shrink-0 flex-col items-center gap-1 border-r border-border py-2">
      {/* The blur sits on a layer of its own: a backdrop filter on the rail itself would make it the
          containing block of the workspace menu's full-window layer, shrinking that layer to the rail. */}
      <div className="pointer-events-none absolute inset-0 z-behind bg-background/95 backdrop-blur-sm" />
      <button
        type="button"
        title="Zamrel · Home"
        aria-label="Zamrel home"
        onClick={props.onHome}
        className="group relative flex h-9 w-9 items-center justify-center rounded-lg bg-gradient-to-br from-brand to-orange-600 text-monogram font-extrabold text-white shadow-md shadow-brand/30 hover:brightness-110 focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-brand"
      >
        Z<Tooltip>Zamrel · Home</Tooltip>
      </button>
      {ITEMS.map(({ id, title, tooltip, icon: Icon, action }) => {
        const highlighted = props.activeNavItem === id || (id === 'transfers' && props.transfersPanelOpen);
        const transfers = id === 'transfers';
        return (
          <button
            key={id}
            type="button"
            title={title}
            data-highlighted={highlighted ? 'true' : 'false'}
            onClick={props[action]}
            className={cn(
              'group relative flex h-9 w-9 items-center justify-center rounded-lg',
              highlighted
                ? 'bg-brand text-brand-foreground shadow-md shadow-brand/30'
                : transfers && busy
                  ? 'text-brand hover:bg-brand/10'
                  : 'text-muted-foreground hover:bg-accent hover:text-foreground',
            )}
          >
            <Icon size={16} strokeWidth={transfers && busy ? 2.5 : 2} className={cn(transfers && busy && !highlighted && BUSY_ICON_TURN)} />
            {transfers && busy && (
              <span data-testid="transfers-busy-dot" className={cn('absolute right-1 top-1 h-1.5 w-1.5 rounded-full', NOTICE_DOT, BUSY_DOT_PULSE)} />
            )}
            {id === 'settings' && updateDot && (
              <span data-testid="update-dot" className={cn('absolute right-1 top-1 h-2 w-2 animate-pulse rounded-full ring-2 ring-background', NOTICE_DOT)} />
            )}
            <Tooltip>
              {tooltip}
              {transfers && props.activeTransferCount > 0 && (
                <>
                  {' '}
                  ·{'\u00a0'}
                  <b className="text-brand">{props.activeTransferCount} active</b>
                </>
              )}
            </Tooltip>
          </button>
        );
      })}
      <div className="flex-1" />
      {props.workspaceMenu}
      <button
        type="button"
        title={user?.name || user?.email || 'Account'}
        onClick={props.onAccount}
        data-testid="account-button"
        className="group relative mb-1 flex h-9 w-9 items-center justify-center rounded-lg text-muted-foreground hover:bg-accent hover:text-foreground"
      >
        <span
          className={cn(
            'flex h-6 w-6 items-center justify-center overflow-hidden rounded-full text-2xs font-bold text-white',
            gradientFor(user?.id || user?.email || 'default'),
          )}
        >
          {user?.photoUrl ? <img src={user.photoUrl} alt="avatar" className="h-full w-full object-cover" /> : firstLetter(user?.name, user?.email)}
        </span>
        <Tooltip>{user?.name || 'Account'}</Tooltip>
      </button>
    </aside>
  );
}
