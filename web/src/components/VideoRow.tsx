// One video of the project view's list.
import { memo } from 'react';
import type { Video } from '../browsing/browsing-records';
import { videoDisplayName } from '../browsing/browsing-records';
import type { DownloadVideoState } from '../downloads/download-scheduler';

export interface VideoRowProps {
  video: Video;
  isSelected: boolean;
  onToggleSelect: (videoId: string) => void;
  downloadState?: DownloadVideoState;
  onDownload: (video: Video) => unknown;
}

export const VideoRow = memo(function VideoRow({ video }: VideoRowProps) {
  return <div data-testid="video-row">{videoDisplayName(video)}</div>;
});
