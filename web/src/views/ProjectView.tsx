// One open project in the main area.
import type { Browsing } from '../app/use-browsing';
import type { DownloadQueue } from '../app/use-download-queue';
import type { DownloadSchedulerBinding } from '../app/use-download-scheduler';
import type { Uploads } from '../app/use-uploads';
import type { ViewSettings } from '../services/settings';

export interface ProjectViewProps {
  browsing: Browsing;
  downloadQueue: DownloadQueue;
  downloads: Pick<DownloadSchedulerBinding, 'downloadStateByVideo' | 'downloadCounts'>;
  uploads: Uploads;
  viewSettings: ViewSettings;
  onChangeViewSettings: (change: Partial<ViewSettings>) => void;
}

export function ProjectView({ browsing }: ProjectViewProps) {
  return (
    <div className="flex h-full flex-col p-6" data-testid="project-view">
      <h2 className="text-lg font-semibold">{browsing.state.openProject?.name ?? ''}</h2>
    </div>
  );
}
