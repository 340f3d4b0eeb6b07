// One open project in the main area.
import type { ProjectRecord } from '../app/types';
import type { ViewSettings } from '../services/settings';

export interface ProjectViewProps {
  project: ProjectRecord | null;
  viewSettings: ViewSettings;
  onChangeViewSettings: (change: Partial<ViewSettings>) => void;
  /** Web-service requests with endpoint failover. */
  failoverFetch: (path: string, options?: RequestInit) => Promise<Response>;
}

export function ProjectView({ project }: ProjectViewProps) {
  return (
    <div className="flex h-full flex-col p-6" data-testid="project-view">
      <h2 className="text-lg font-semibold">{project?.name ?? ''}</h2>
    </div>
  );
}
