// The bar across the top of the main layout: the logo, the breadcrumb, and at the right the update
// controls, the appearance menu and "Open on Web". The bar is the window's drag region.
import { ChevronDown, Download, ExternalLink, Monitor, Moon, Sun } from 'lucide-react';
import { useState, type CSSProperties, type ReactNode } from 'react';
import type { CurrentView } from '../app/navigation';
import type { Theme } from '../services/settings';
import { THEMES } from '../services/settings';
import { cn } from '../lib/utils';
import { Button } from './ui/button';

export interface AppHeaderProps {
  currentView: CurrentView;
  currentProjectName: string | null;
  /** The open folder's name, or null at the project's root. */
  currentFolderName: string | null;
  theme: Theme;
  onSelectTheme: (theme: Theme) => void;
  onProjectsCrumb: () => void;
  /** Back to the open project's root folder. */
  onProjectRoot: () => void;
  onOpenWeb: () => void;
  /** The update controls of the right group. */
  updateButtons?: ReactNode;
}

const DRAG = { WebkitAppRegion: 'drag' } as CSSProperties;
const NO_DRAG = { WebkitAppRegion: 'no-drag' } as CSSProperties;

export function themeIcon(theme: string, size: number) {
  if (theme === 'light') return <Sun size={size} />;
  if (theme === 'dark') return <Moon size={size} />;
  return <Monitor size={size} />;
}

function Separator() {
  return <span className="mx-1 select-none text-muted-foreground/40">/</span>;
}

export function AppearanceMenu({ theme, onSelectTheme }: { theme: Theme; onSelectTheme: (theme: Theme) => void }) {
  const [open, setOpen] = useState(false);
  return (
    <div className="relative" onMouseEnter={() => setOpen(true)} onMouseLeave={() => setOpen(false)} data-testid="appearance-menu">
      <Button size="bar" onClick={() => setOpen(true)}>
        {themeIcon(theme, 12)}
        Appearance
        <ChevronDown size={10} />
      </Button>
      {open && (
        <div className="absolute right-0 top-full z-header-menu pt-1">
          <div className="w-32 rounded-md border border-border bg-popover p-1 shadow-xl">
            {THEMES.map((id) => (
              <button
                key={id}
                type="button"
                data-selected={id === theme ? 'true' : 'false'}
                onClick={() => onSelectTheme(id)}
                className={cn(
                  'flex w-full items-center gap-2 rounded px-2 py-1.5 text-2xs',
                  id === theme ? 'bg-brand/10 font-medium text-brand' : 'text-muted-foreground hover:bg-accent hover:text-foreground',
                )}
              >
                {themeIcon(id, 10)}
                {id.charAt(0).toUpperCase() + id.slice(1)}
              </button>
            ))}
          </div>
        </div>
      )}
    </div>
  );
}

export function AppHeader(props: AppHeaderProps) {
  const { currentView, currentProjectName, currentFolderName } = props;
  const crumb = 'max-w-[240px] truncate rounded-md px-2 py-1';
  return (
    <header
      style={DRAG}
      className="relative z-header flex h-[52px] shrink-0 items-center justify-between border-b border-border bg-background/95 px-4 backdrop-blur-md"
    >
      <div className="flex min-w-0 items-center gap-3" style={NO_DRAG}>
        <div className="flex h-7 w-7 shrink-0 items-center justify-center rounded bg-brand shadow-sm">
          <Download size={14} strokeWidth={3} className="text-brand-foreground" />
        </div>
        <nav className="flex min-w-0 items-center text-crumb font-medium" data-testid="breadcrumb">
          <button
            type="button"
            onClick={props.onProjectsCrumb}
            className={cn(crumb, 'hover:bg-accent', currentView === 'projects' ? 'text-foreground' : 'text-muted-foreground')}
          >
            Projects
          </button>
          {currentView === 'project-detail' && currentProjectName && (
            <>
              <Separator />
              <button
                type="button"
                onClick={props.onProjectRoot}
                className={cn(crumb, 'hover:bg-accent', currentFolderName !== null ? 'text-muted-foreground' : 'text-foreground')}
              >
                {currentProjectName}
              </button>
              {currentFolderName !== null && (
                <>
                  <Separator />
                  <span className={cn(crumb, 'font-semibold text-foreground')}>{currentFolderName}</span>
                </>
              )}
            </>
          )}
          {currentView === 'settings' && (
            <>
              <Separator />
              <span className={cn(crumb, 'text-foreground')}>Preferences</span>
            </>
          )}
        </nav>
      </div>
      <div className="flex items-center gap-2" style={NO_DRAG}>
        {props.updateButtons}
        <AppearanceMenu theme={props.theme} onSelectTheme={props.onSelectTheme} />
        <span className="mx-1 h-4 w-px bg-border" />
        <Button size="bar" onClick={props.onOpenWeb}>
          <ExternalLink size={12} />
          Open on Web
        </Button>
      </div>
    </header>
  );
}
