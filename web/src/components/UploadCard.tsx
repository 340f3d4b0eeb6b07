// One unfinished upload of the open project, at the head of the video grid.
import { memo } from 'react';
import type { UploadItem } from '../uploads/upload-item';
import type { AspectRatio } from '../services/settings';

export interface UploadCardProps {
  item: UploadItem;
  aspectRatio?: AspectRatio;
  showCardInfo?: boolean;
  /** Given only while the item is "uploading". */
  onPause?: (id: string) => void;
  /** Given only while the item is "paused". */
  onResume?: (item: UploadItem) => void;
  onRetry?: (item: UploadItem) => void;
  onRemove?: (id: string) => void;
}

export const UploadCard = memo(function UploadCard({ item }: UploadCardProps) {
  return <div data-testid="upload-card">{item.fileName}</div>;
});
