// The placeholder of an empty list: an icon on a rounded tile, a title and a line below it.
import type { ReactNode } from 'react';
import { cn } from '../../lib/utils';

export interface EmptyStateProps {
  icon: ReactNode;
  title: string;
  sub: string;
  className?: string;
}

export function EmptyState({ icon, title, sub, className }: EmptyStateProps) {
  return (
    <div className={cn('flex h-64 flex-col items-center justify-center gap-3 px-4 text-center', className)} data-testid="empty-state">
      <div className="flex h-14 w-14 items-center justify-center rounded-2xl bg-muted text-muted-foreground">{icon}</div>
      <div className="space-y-1">
        <p className="text-sm font-medium text-foreground">{title}</p>
        <p className="text-xs text-muted-foreground">{sub}</p>
      </div>
    </div>
  );
}
