// The navigation rail down the left side of the main layout.
import { ArrowLeftRight, Bell, PlayCircle, Settings } from 'lucide-react';
import type { ReactNode } from 'react';
import type { NavItem } from '../app/navigation';
import { cn } from '../lib/utils';

export interface NavRailProps {
  activeNavItem: NavItem;
  transfersPanelOpen: boolean;
  activeTransferCount: number;
  onHome: () => void;
  onNotifications: () => void;
  onDemo: () => void;
  onTransfers: () => void;
  onSettings: () => void;
  /** The workspace popover and the account button at the foot of the rail. */
  workspaceMenu?: ReactNode;
}

const ITEMS = [
  { id: 'notifications', title: 'Notifications', icon: Bell, action: 'onNotifications' },
  { id: 'demo', title: 'Demo & Tours', icon: PlayCircle, action: 'onDemo' },
  { id: 'transfers', title: 'Transfers', icon: ArrowLeftRight, action: 'onTransfers' },
  { id: 'settings', title: 'Settings', icon: Settings, action: 'onSettings' },
] as const;

export function NavRail(props: NavRailProps) {
  return (
    <aside className="relative z-50 flex w-14 shrink-0 flex-col items-center gap-1 border-r border-border bg-background/95 py-2 backdrop-blur-sm">
      <button
        type="button"
        title="Zamrel · Home"
        aria-label="Zamrel home"
        onClick={props.onHome}
        className="flex h-9 w-9 items-center justify-center rounded-lg bg-gradient-to-br from-orange-500 to-orange-600 text-[15px] font-extrabold text-white shadow-md shadow-orange-500/30"
      >
        Z
      </button>
      {ITEMS.map(({ id, title, icon: Icon, action }) => {
        const highlighted = props.activeNavItem === id || (id === 'transfers' && props.transfersPanelOpen);
        return (
          <button
            key={id}
            type="button"
            title={title}
            onClick={props[action]}
            className={cn(
              'flex h-9 w-9 items-center justify-center rounded-lg',
              highlighted
                ? 'bg-orange-500 text-white shadow-md shadow-orange-500/30'
                : 'text-muted-foreground hover:bg-accent hover:text-foreground',
            )}
          >
            <Icon size={16} />
          </button>
        );
      })}
      <div className="flex-1" />
      {props.workspaceMenu}
    </aside>
  );
}
