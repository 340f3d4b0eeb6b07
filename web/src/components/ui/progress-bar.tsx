// A thin bar filled to a percentage, in one of the transfer colours. It steps to each new value without
// easing: the views are drawn up to ten times a second while transfers run, and an eased bar would keep the
// window repainting without pause for as long as anything moves.
import { cn } from '../../lib/utils';

export type ProgressTone = 'brand' | 'green' | 'red' | 'blue' | 'amber';

const FILL: Record<ProgressTone, string> = {
  brand: 'bg-brand',
  green: 'bg-green-500',
  red: 'bg-red-500',
  blue: 'bg-blue-500',
  amber: 'bg-amber-500',
};

export interface ProgressBarProps {
  /** Per cent; values outside 0–100 or not a number are drawn as the nearest end (0 for not a number). */
  value: number;
  tone?: ProgressTone;
  /** The track's classes: height, rounding, placement. */
  className?: string;
  title?: string;
}

export function ProgressBar({ value, tone = 'brand', className, title }: ProgressBarProps) {
  const width = Number.isFinite(value) ? Math.min(100, Math.max(0, value)) : 0;
  return (
    <div
      role="progressbar"
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={Math.round(width)}
      title={title}
      className={cn('h-1 w-full overflow-hidden rounded-full bg-muted', className)}
    >
      <div className={cn('h-full rounded-full', FILL[tone])} style={{ width: `${width}%` }} />
    </div>
  );
}
