// One video of the project view's grid.
import { memo } from 'react';
import type { Video } from '../browsing/browsing-records';
import { videoDisplayName } from '../browsing/browsing-records';
import type { DownloadVideoState } from '../downloads/download-scheduler';
import type { AspectRatio, ThumbnailScale } from '../services/settings';

export interface VideoCardProps {
  video: Video;
  onDownload: (video: Video) => unknown;
  aspectRatio?: AspectRatio;
  thumbnailScale?: ThumbnailScale;
  showCardInfo?: boolean;
  showThumbnails?: boolean;
  showStatus?: boolean;
  showScribing?: boolean;
  isSelected?: boolean;
  onSelect?: (videoId: string) => void;
  downloadState?: DownloadVideoState;
  onRename?: (video: Video) => void;
  onDelete?: (video: Video) => void;
}

export const VideoCard = memo(function VideoCard({ video }: VideoCardProps) {
  return <div data-testid="video-card">{videoDisplayName(video)}</div>;
});
