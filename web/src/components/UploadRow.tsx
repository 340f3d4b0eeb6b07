// One unfinished upload of the open project, at the head of the video list.
import { memo } from 'react';
import type { UploadItem } from '../uploads/upload-item';

export interface UploadRowProps {
  item: UploadItem;
  onPause: (id: string) => void;
  onResume: (item: UploadItem) => void;
  onRetry: (item: UploadItem) => void;
  onRemove: (id: string) => void;
}

export const UploadRow = memo(function UploadRow({ item }: UploadRowProps) {
  return <div data-testid="upload-row">{item.fileName}</div>;
});
