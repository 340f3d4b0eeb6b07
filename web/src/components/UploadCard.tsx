// One unfinished upload of the open project, at the head of the video grid: its state in the middle of a
// dark preview, a bar along its bottom edge, the one action its state allows, and two info lines.
import { CircleExclamationPoint, LoaderCircle, Pause, Play, RotateCcw } from 'lucide-react';
import { memo, type MouseEvent } from 'react';
import { formatBytes } from '../lib/format';
import { cn } from '../lib/utils';
import type { AspectRatio } from '../services/settings';
import { uploadBarTone, uploadCardCentre, uploadLabelTone, uploadShownBytes, uploadShownPercent, uploadStatusLabel } from '../uploads/upload-display';
import type { UploadItem } from '../uploads/upload-item';
import { TONE_CARD_FRAME, TONE_FILL, TONE_ICON, TONE_TEXT, transferTone } from './status-tones';
import { ASPECT_CLASSES, HOVER_CONTROL } from './view-layout';
import { Button } from './ui/button';
import { ProgressBar } from './ui/progress-bar';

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

// The one action over the preview, in its top right corner.
const ACTION = 'absolute right-1.5 top-1.5 h-7 w-7';

// The states whose dot takes their colour; the others stay grey.
const TONED_DOT = new Set(['failed', 'processing', 'uploading']);
const PULSING_DOT = new Set(['processing', 'uploading']);

function stopping(action: () => void) {
  return (event: MouseEvent) => {
    event.stopPropagation();
    action();
  };
}

export const UploadCard = memo(function UploadCard({ item, aspectRatio = 'wide', showCardInfo = true, onPause, onResume, onRetry }: UploadCardProps) {
  const centre = uploadCardCentre(item);
  const barTone = uploadBarTone(item.status);
  const percent = uploadShownPercent(item);
  const sizeText = item.status === 'uploading' ? `${formatBytes(uploadShownBytes(item))} / ${formatBytes(item.fileSize)}` : formatBytes(item.fileSize);

  return (
    <div
      data-testid="upload-card"
      data-upload-id={item.id}
      data-status={item.status}
      className={cn(
        'group relative flex flex-col rounded-xl border text-card-foreground',
        // Only a failed and a running or queued upload frame their card.
        TONE_CARD_FRAME[item.status === 'paused' || item.status === 'processing' ? 'muted' : transferTone(item.status, 'project')],
      )}
    >
      <div className={cn('relative w-full overflow-hidden bg-neutral-950', showCardInfo ? 'rounded-t-[11px]' : 'rounded-[11px]', ASPECT_CLASSES[aspectRatio])}>
        {centre && (
          <div className="absolute inset-0 flex flex-col items-center justify-center gap-1.5 px-4 text-center text-white/90">
            {centre.icon === 'alert' && <CircleExclamationPoint size={20} className={TONE_ICON.red} aria-hidden="true" />}
            {centre.icon === 'loader' && <LoaderCircle size={20} className={cn('animate-spin', TONE_ICON.amber)} aria-hidden="true" />}
            {centre.icon === 'pause' && <Pause size={20} aria-hidden="true" />}
            <span className="line-clamp-2 text-xs font-medium tabular-nums" data-testid="upload-centre" title={centre.text}>
              {centre.text}
            </span>
            {centre.sub && <span className="text-2xs tabular-nums text-white/60">{centre.sub}</span>}
          </div>
        )}

        {barTone && <ProgressBar value={percent} tone={barTone} flush className="absolute inset-x-0 bottom-0 bg-white/10" />}

        {item.status === 'uploading' && onPause && (
          <Button
            variant="overlay"
            size="icon"
            title="Pause upload"
            aria-label="Pause upload"
            onClick={stopping(() => onPause(item.id))}
            className={cn(ACTION, HOVER_CONTROL)}
          >
            <Pause size={14} aria-hidden="true" />
          </Button>
        )}
        {item.status === 'paused' && onResume && (
          <Button variant="overlay" size="icon" title="Resume upload" aria-label="Resume upload" onClick={stopping(() => onResume(item))} className={ACTION}>
            <Play size={14} aria-hidden="true" />
          </Button>
        )}
        {item.status === 'failed' && onRetry && (
          <Button variant="overlay" size="icon" aria-label="Retry upload" onClick={stopping(() => onRetry(item))} className={cn(ACTION, HOVER_CONTROL)}>
            <RotateCcw size={14} aria-hidden="true" />
          </Button>
        )}
      </div>

      {showCardInfo && (
        <div className="min-w-0 space-y-0.5 px-2.5 py-2">
          <div className="flex min-w-0 items-center gap-1.5">
            <span
              className={cn(
                'h-1.5 w-1.5 shrink-0 rounded-full',
                TONE_FILL[TONED_DOT.has(item.status) ? transferTone(item.status, 'project') : 'muted'],
                PULSING_DOT.has(item.status) && 'animate-pulse',
              )}
              data-testid="upload-dot"
            />
            <span className="min-w-0 truncate text-xs font-medium" title={item.fileName}>
              {item.fileName}
            </span>
          </div>
          <div className="flex min-w-0 items-center gap-1 whitespace-nowrap text-2xs text-muted-foreground">
            <span className="tabular-nums">{sizeText}</span>
            <span aria-hidden="true">·</span>
            <span className={TONE_TEXT[uploadLabelTone(item.status)]}>{uploadStatusLabel(item.status)}</span>
          </div>
        </div>
      )}
    </div>
  );
});
