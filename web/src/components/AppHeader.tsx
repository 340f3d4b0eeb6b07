// The bar across the top of the main layout: the logo, the breadcrumb and the right-hand controls.
import { Download } from 'lucide-react';
import type { ReactNode } from 'react';
import type { CurrentView } from '../app/navigation';
import type { Theme } from '../services/settings';
import { cn } from '../lib/utils';

export interface AppHeaderProps {
  currentView: CurrentView;
  currentProjectName: string | null;
  theme: Theme;
  onSelectTheme: (theme: Theme) => void;
  onProjectsCrumb: () => void;
  onOpenWeb: () => void;
  /** The update controls of the right group. */
  updateButtons?: ReactNode;
}

export function AppHeader({ currentView, currentProjectName, onProjectsCrumb, updateButtons }: AppHeaderProps) {
  return (
    <header className="relative z-[110] flex h-[52px] shrink-0 items-center justify-between border-b border-border bg-background/95 px-4 backdrop-blur-md">
      <div className="flex items-center gap-3">
        <div className="flex h-7 w-7 items-center justify-center rounded bg-orange-500 shadow-sm">
          <Download size={14} strokeWidth={3} className="text-white" />
        </div>
        <nav className="flex items-center text-[13px] font-medium">
          <button
            type="button"
            onClick={onProjectsCrumb}
            className={cn(
              'rounded-md px-2 py-1 hover:bg-accent',
              currentView === 'projects' ? 'text-foreground' : 'text-muted-foreground',
            )}
          >
            Projects
          </button>
          {currentView === 'project-detail' && currentProjectName && (
            <span className="truncate px-2 py-1 text-foreground">{currentProjectName}</span>
          )}
          {currentView === 'settings' && <span className="px-2 py-1 text-foreground">Preferences</span>}
        </nav>
      </div>
      <div className="flex items-center gap-2">{updateButtons}</div>
    </header>
  );
}
