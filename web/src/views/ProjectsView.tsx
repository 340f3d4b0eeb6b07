// The chosen workspace's projects in the main area.
import type { Browsing } from '../app/use-browsing';
import type { ViewSettings } from '../services/settings';

export interface ProjectsViewProps {
  browsing: Pick<Browsing, 'store' | 'state' | 'visibleProjects' | 'openProject'>;
  /** The workspace chosen in the shell; empty when none is. */
  workspaceId: string;
  viewSettings: ViewSettings;
  onChangeViewSettings: (change: Partial<ViewSettings>) => void;
}

export function ProjectsView({ browsing }: ProjectsViewProps) {
  return (
    <div className="flex h-full flex-col gap-4 overflow-auto p-6" data-testid="projects-view">
      {browsing.state.projectsError && (
        <p className="text-sm text-destructive" data-testid="projects-error">
          {browsing.state.projectsError}
        </p>
      )}
      <ul className="grid grid-cols-3 gap-3">
        {browsing.visibleProjects.map((project) => (
          <li key={project.id}>
            <button type="button" onClick={() => browsing.openProject(project)} className="w-full rounded-xl border border-border bg-card p-4 text-left">
              {project.name}
            </button>
          </li>
        ))}
      </ul>
    </div>
  );
}
