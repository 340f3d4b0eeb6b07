// One video of the project view's list: select box, tile and name, size, status pill and a download button.
import { Download } from 'lucide-react';
import { memo } from 'react';
import type { Video } from '../browsing/browsing-records';
import { videoDisplayName } from '../browsing/browsing-records';
import { sizeBytesOf, startVideoDownload, videoRowPillOf } from './video-card-display';
import { fileKindOf } from '../browsing/video-display';
import type { DownloadVideoState } from '../downloads/download-scheduler';
import { formatBytes } from '../lib/format';
import { gradientFor } from '../lib/gradient';
import { cn } from '../lib/utils';
import { showErrorToast } from '../services/toast-store';
import { FileKindIcon } from './FileKindIcon';
import { LIST_ROW_COLUMNS } from './view-layout';
import { TONE_PILL } from './status-tones';
import { Button } from './ui/button';
import { Checkbox } from './ui/checkbox';

export interface VideoRowProps {
  video: Video;
  isSelected: boolean;
  onToggleSelect: (videoId: string) => void;
  downloadState?: DownloadVideoState;
  onDownload: (video: Video) => unknown;
}

export const VideoRow = memo(function VideoRow({ video, isSelected, onToggleSelect, downloadState, onDownload }: VideoRowProps) {
  const name = videoDisplayName(video);
  const size = sizeBytesOf(video.size);
  const pill = videoRowPillOf(video, downloadState);
  return (
    <div
      data-testid="video-row"
      data-video-id={video.id}
      className={cn(
        LIST_ROW_COLUMNS,
        'rounded-lg border px-3 py-2 transition-colors',
        isSelected ? 'border-brand/60 bg-brand/5' : 'border-transparent hover:bg-accent/60',
      )}
    >
      <Checkbox checked={isSelected} onChange={() => onToggleSelect(video.id)} aria-label={`Select ${name}`} />
      <div className="flex min-w-0 items-center gap-2.5">
        <div className={cn('flex h-8 w-8 shrink-0 items-center justify-center rounded-md text-white', gradientFor(String(video.id)))}>
          <FileKindIcon kind={fileKindOf(name)} size={14} />
        </div>
        <span className="min-w-0 truncate text-sm" title={name}>
          {name}
        </span>
      </div>
      <span className="text-xs tabular-nums text-muted-foreground">{size === null ? '--' : formatBytes(size)}</span>
      <div className="flex min-w-0 items-center">
        {pill.text && (
          <span
            data-testid="video-row-status"
            title={pill.title}
            className={cn('inline-block max-w-full truncate rounded-full px-2 py-0.5 text-caption font-medium', TONE_PILL[pill.tone])}
          >
            {pill.text}
          </span>
        )}
      </div>
      <div className="flex justify-end">
        <Button size="icon" title="Download" aria-label="Download" onClick={() => void startVideoDownload(onDownload, video, showErrorToast)}>
          <Download size={15} aria-hidden="true" />
        </Button>
      </div>
    </div>
  );
});
