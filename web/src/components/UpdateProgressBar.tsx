// The thin bar of the installer download, shared by the update dialog and the Updates tab.
import { cn } from '../lib/utils';
import { ProgressBar } from './ui/progress-bar';

export function UpdateProgressBar({ percent, className }: { percent: number; className?: string }) {
  return <ProgressBar value={percent} className={cn('h-1.5 bg-foreground/10', className)} />;
}
