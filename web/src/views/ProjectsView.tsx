// The list of the chosen workspace's projects in the main area.
import type { ProjectRecord, Workspace } from '../app/types';
import type { ViewSettings } from '../services/settings';

export interface ProjectsViewProps {
  projects: ProjectRecord[];
  loading: boolean;
  /** Why the list is empty when its load failed. */
  loadError?: string | null;
  workspaces: Workspace[];
  selectedWorkspaceId: string;
  viewSettings: ViewSettings;
  onChangeViewSettings: (change: Partial<ViewSettings>) => void;
  onOpenProject: (project: ProjectRecord) => void;
}

export function ProjectsView({ projects, loading, loadError, onOpenProject }: ProjectsViewProps) {
  return (
    <div className="flex h-full flex-col gap-4 overflow-auto p-6" data-testid="projects-view">
      <h2 className="text-lg font-semibold">Projects</h2>
      {loading && <p className="text-sm text-muted-foreground">Loading projects…</p>}
      {!loading && loadError && (
        <p className="text-sm text-destructive" data-testid="projects-error">
          {loadError}
        </p>
      )}
      {!loading && !loadError && projects.length === 0 && <p className="text-sm text-muted-foreground">No projects yet.</p>}
      <ul className="grid grid-cols-3 gap-3">
        {projects.map((project) => (
          <li key={project.id}>
            <button
              type="button"
              onClick={() => onOpenProject(project)}
              className="w-full rounded-xl border border-border bg-card p-4 text-left hover:bg-accent"
            >
              {project.name}
            </button>
          </li>
        ))}
      </ul>
    </div>
  );
}
