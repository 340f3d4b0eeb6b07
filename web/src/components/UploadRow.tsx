// One unfinished upload of the open project, at the head of the video list: a state tile, the name, the
// size, a status column with bar and pill, and the actions its state allows.
import { CircleExclamationPoint, Clock, LoaderCircle, Pause, Play, RotateCcw, Upload, X, type LucideIcon } from 'lucide-react';
import { memo } from 'react';
import { formatBytes } from '../lib/format';
import { cn } from '../lib/utils';
import { uploadBarTone, uploadRowPill, uploadShownPercent } from '../uploads/upload-display';
import type { UploadItem } from '../uploads/upload-item';
import { LIST_ROW_COLUMNS } from './view-layout';
import { TONE_FRAME, TONE_ICON, TONE_PILL, TONE_TINT, transferTone } from './status-tones';
import { Button } from './ui/button';
import { ProgressBar } from './ui/progress-bar';

export interface UploadRowProps {
  item: UploadItem;
  onPause: (id: string) => void;
  onResume: (item: UploadItem) => void;
  onRetry: (item: UploadItem) => void;
  onRemove: (id: string) => void;
}

const TILE_ICONS: Partial<Record<UploadItem['status'], LucideIcon>> = {
  uploading: Upload,
  paused: Pause,
  failed: CircleExclamationPoint,
  processing: LoaderCircle,
};

function StateTile({ status }: { status: UploadItem['status'] }) {
  // A queued upload waits under a grey clock: only the states with an icon of their own take their colour.
  const Icon = TILE_ICONS[status];
  const tone = Icon ? transferTone(status, 'project') : 'muted';
  const Shown = Icon ?? Clock;
  return (
    <div
      className={cn(
        'flex h-8 w-8 shrink-0 items-center justify-center rounded-md',
        TONE_TINT[tone],
        TONE_ICON[tone],
        status === 'processing' && '[&>svg]:animate-spin',
      )}
      data-testid="upload-tile"
    >
      <Shown size={14} aria-hidden="true" />
    </div>
  );
}

export const UploadRow = memo(function UploadRow({ item, onPause, onResume, onRetry, onRemove }: UploadRowProps) {
  const barTone = uploadBarTone(item.status);
  const pill = uploadRowPill(item);
  return (
    <div
      data-testid="upload-row"
      data-upload-id={item.id}
      data-status={item.status}
      className={cn(
        LIST_ROW_COLUMNS,
        'rounded-lg border px-3 py-2',
        // A processing upload is in the server's hands: its row keeps no frame.
        TONE_FRAME[item.status === 'processing' ? 'muted' : transferTone(item.status, 'project')],
      )}
    >
      <span aria-hidden="true" />
      <div className="flex min-w-0 items-center gap-2.5">
        <StateTile status={item.status} />
        <span className="min-w-0 truncate text-sm" title={item.fileName}>
          {item.fileName}
        </span>
      </div>
      <span className="text-xs tabular-nums text-muted-foreground">{formatBytes(item.fileSize)}</span>
      <div className="flex min-w-0 items-center gap-2">
        {barTone && <ProgressBar value={uploadShownPercent(item)} tone={barTone} className="w-14 shrink-0" />}
        <span data-testid="upload-row-status" className={cn('truncate rounded-full px-2 py-0.5 text-caption font-medium tabular-nums', TONE_PILL[pill.tone])}>
          {pill.text}
        </span>
      </div>
      <div className="flex items-center justify-end gap-0.5">
        {item.status === 'failed' && (
          <Button size="icon" title="Retry" aria-label="Retry" onClick={() => onRetry(item)}>
            <RotateCcw size={14} aria-hidden="true" />
          </Button>
        )}
        {item.status === 'paused' && (
          <Button size="icon" title="Resume" aria-label="Resume" onClick={() => onResume(item)}>
            <Play size={14} aria-hidden="true" />
          </Button>
        )}
        {item.status === 'uploading' && (
          <Button size="icon" title="Pause" aria-label="Pause" onClick={() => onPause(item.id)}>
            <Pause size={14} aria-hidden="true" />
          </Button>
        )}
        <Button size="icon" title="Remove" aria-label="Remove" onClick={() => onRemove(item.id)}>
          <X size={14} aria-hidden="true" />
        </Button>
      </div>
    </div>
  );
});
