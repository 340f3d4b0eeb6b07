// A thin bar filled to a percentage, in one of the transfer colours. It steps to each new value without
// easing: the views are drawn up to ten times a second while transfers run, and an eased bar would keep the
// window repainting without pause for as long as anything moves.
import { cn } from '../../lib/utils';
import { TONE_FILL, type StatusTone } from '../status-tones';

export interface ProgressBarProps {
  /** Per cent; values outside 0–100 or not a number are drawn as the nearest end (0 for not a number). */
  value: number;
  tone?: StatusTone;
  /** The track's classes: height, rounding, placement. */
  className?: string;
  title?: string;
  /** Square ends, for a bar that runs along the edge of a picture. */
  flush?: boolean;
  'data-testid'?: string;
}

export function ProgressBar({ value, tone = 'brand', className, title, flush = false, 'data-testid': testId }: ProgressBarProps) {
  const width = Number.isFinite(value) ? Math.min(100, Math.max(0, value)) : 0;
  return (
    <div
      role="progressbar"
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={Math.round(width)}
      title={title}
      data-testid={testId}
      className={cn('h-1 w-full overflow-hidden bg-muted', !flush && 'rounded-full', className)}
    >
      <div className={cn('h-full', !flush && 'rounded-full', TONE_FILL[tone])} style={{ width: `${width}%` }} />
    </div>
  );
}
