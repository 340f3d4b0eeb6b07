// The workspace button at the foot of the navigation rail and the menu it opens: who is signed in,
// the workspaces to choose from, and "Sign Out".
import { Building2, CheckCircle2, LogOut } from 'lucide-react';
import type { UserProfile, Workspace } from '../app/types';
import { gradientFor } from '../lib/gradient';
import { cn } from '../lib/utils';
import { workspaceName } from '../services/session';

export interface WorkspaceMenuProps {
  user: UserProfile | null;
  workspaces: Workspace[];
  selectedWorkspaceId: string;
  open: boolean;
  onToggle: () => void;
  onClose: () => void;
  onChooseWorkspace: (id: string) => void;
  onSignOut: () => void;
}

function initial(...texts: Array<string | null | undefined>): string {
  const text = texts.find((t) => typeof t === 'string' && t !== '');
  return (text ? Array.from(text)[0] : 'U').toUpperCase();
}

function UserCard({ user }: { user: UserProfile | null }) {
  if (!user) {
    return (
      <div className="flex animate-pulse items-center gap-3 p-4" data-testid="user-card-placeholder">
        <div className="h-12 w-12 rounded-full bg-muted" />
        <div className="flex flex-1 flex-col gap-2">
          <div className="h-3 w-24 rounded bg-muted" />
          <div className="h-2 w-32 rounded bg-muted" />
        </div>
      </div>
    );
  }
  return (
    <div className="flex items-center gap-3 p-4" data-testid="user-card">
      <div
        className={cn(
          'flex h-12 w-12 shrink-0 items-center justify-center overflow-hidden rounded-full text-lg font-bold text-white',
          gradientFor(user.id || user.email),
        )}
      >
        {user.photoUrl ? <img src={user.photoUrl} alt="avatar" className="h-full w-full object-cover" /> : initial(user.name, user.email)}
      </div>
      <div className="min-w-0">
        <p className="truncate text-sm font-bold text-foreground">{user.name || 'Zamrel User'}</p>
        <p className="truncate text-xs text-muted-foreground">{user.email || 'No email associated'}</p>
      </div>
    </div>
  );
}

interface WorkspaceButtonProps {
  selectedWorkspaceId: string;
  chosen: Workspace | undefined;
  chosenName: string;
  open: boolean;
  onToggle: () => void;
}

// The chosen workspace's initial on its own colour, "W" for one no longer listed, a building with none.
function WorkspaceButton({ selectedWorkspaceId, chosen, chosenName, open, onToggle }: WorkspaceButtonProps) {
  return (
    <button
      type="button"
      title={chosenName || 'Workspace'}
      onClick={onToggle}
      data-testid="workspace-button"
      className="group relative flex h-9 w-9 items-center justify-center rounded-lg text-muted-foreground hover:bg-accent hover:text-foreground"
    >
      {selectedWorkspaceId ? (
        <span className={cn('flex h-6 w-6 items-center justify-center rounded-md text-caption font-bold text-white', gradientFor(selectedWorkspaceId))}>
          {chosen ? initial(chosenName) : 'W'}
        </span>
      ) : (
        <Building2 size={16} />
      )}
      {!open && (
        <span className="pointer-events-none absolute left-full z-tooltip ml-2.5 whitespace-nowrap rounded-md border border-border bg-popover px-2 py-1 text-caption font-medium text-foreground opacity-0 shadow-xl group-hover:opacity-100">
          Workspace
        </span>
      )}
    </button>
  );
}

type WorkspaceListProps = Pick<WorkspaceMenuProps, 'workspaces' | 'selectedWorkspaceId' | 'onChooseWorkspace'>;

function WorkspaceList({ workspaces, selectedWorkspaceId, onChooseWorkspace }: WorkspaceListProps) {
  return (
    <div className="border-t border-border p-2">
      <div className="flex items-center justify-between px-2 py-1">
        <span className="text-2xs font-semibold uppercase tracking-widest text-muted-foreground">Your Workspaces</span>
        <span className="rounded-full bg-muted px-1.5 text-2xs text-muted-foreground">{workspaces.length}</span>
      </div>
      <div className="max-h-72 overflow-y-auto">
        {workspaces.length === 0 ? (
          <div className="flex flex-col items-center gap-2 p-4 text-muted-foreground">
            <Building2 size={20} className="opacity-40" />
            <span className="text-xs italic">No workspaces found</span>
          </div>
        ) : (
          workspaces.map((workspace) => (
            <WorkspaceRow
              key={String(workspace.id)}
              workspace={workspace}
              selected={workspace.id === selectedWorkspaceId}
              onChooseWorkspace={onChooseWorkspace}
            />
          ))
        )}
      </div>
    </div>
  );
}

interface WorkspaceRowProps {
  workspace: Workspace;
  selected: boolean;
  onChooseWorkspace: (id: string) => void;
}

function WorkspaceRow({ workspace, selected, onChooseWorkspace }: WorkspaceRowProps) {
  const name = workspaceName(workspace);
  return (
    <button
      type="button"
      data-testid="workspace-row"
      data-selected={selected ? 'true' : 'false'}
      onClick={() => onChooseWorkspace(String(workspace.id))}
      className={cn('flex w-full items-center gap-3 rounded-lg px-2 py-1.5 text-left', selected ? 'bg-brand/10' : 'hover:bg-accent')}
    >
      <span
        className={cn(
          'flex h-7 w-7 shrink-0 items-center justify-center rounded-md text-xs font-bold',
          selected ? 'bg-brand text-brand-foreground' : 'bg-muted text-muted-foreground',
        )}
      >
        {initial(name)}
      </span>
      <span className="min-w-0 flex-1">
        <span className="block truncate text-xs font-medium text-foreground">{name}</span>
        <span className="block text-micro uppercase text-muted-foreground">Workspace</span>
      </span>
      {selected && (
        <span className="flex h-4 w-4 items-center justify-center rounded-full bg-brand">
          <CheckCircle2 size={10} className="text-white" />
        </span>
      )}
    </button>
  );
}

function SignOutButton({ onSignOut }: { onSignOut: () => void }) {
  return (
    <button
      type="button"
      onClick={onSignOut}
      className="flex w-full items-center gap-3 border-t border-border px-4 py-3 text-left text-destructive hover:bg-destructive/10"
    >
      <LogOut size={14} />
      <span>
        <span className="block text-xs font-semibold">Sign Out</span>
        <span className="block text-2xs opacity-70">Terminate Session</span>
      </span>
    </button>
  );
}

export function WorkspaceMenu(props: WorkspaceMenuProps) {
  const { user, workspaces, selectedWorkspaceId, open } = props;
  const chosen = workspaces.find((w) => w.id === selectedWorkspaceId);
  const chosenName = workspaceName(chosen);
  return (
    <div className="relative">
      <WorkspaceButton selectedWorkspaceId={selectedWorkspaceId} chosen={chosen} chosenName={chosenName} open={open} onToggle={props.onToggle} />
      {/* Above the rail's tooltips (level 200): a label left showing by the pointer never covers the menu. */}
      {open && (
        <>
          {/* A click outside the menu lands on this layer and closes it; a click inside stops at the menu. */}
          <div className="fixed inset-0 z-workspace-layer" data-testid="workspace-menu-layer" onClick={props.onClose} />
          <div
            className="absolute bottom-0 left-full z-workspace-menu ml-3 w-72 origin-bottom-left animate-menu-in overflow-hidden rounded-xl border border-border bg-popover text-foreground shadow-xl"
            data-testid="workspace-menu"
            onClick={(event) => event.stopPropagation()}
          >
            <UserCard user={user} />
            <WorkspaceList workspaces={workspaces} selectedWorkspaceId={selectedWorkspaceId} onChooseWorkspace={props.onChooseWorkspace} />
            <SignOutButton onSignOut={props.onSignOut} />
          </div>
        </>
      )}
    </div>
  );
}
