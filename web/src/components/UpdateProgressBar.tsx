// The thin bar of the installer download, shared by the update dialog and the Updates tab.
import { cn } from '../lib/utils';

export function UpdateProgressBar({ percent, className }: { percent: number; className?: string }) {
  const width = Math.min(100, Math.max(0, Number.isFinite(percent) ? percent : 0));
  return (
    <div
      role="progressbar"
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={Math.round(width)}
      className={cn('h-1.5 w-full overflow-hidden rounded-full bg-foreground/10', className)}
    >
      <div className="h-full rounded-full bg-brand transition-[width] duration-300" style={{ width: `${width}%` }} />
    </div>
  );
}
