// The bordered surface that cards, rows and panels sit on.
import { forwardRef, type HTMLAttributes } from 'react';
import { cn } from '../../lib/utils';

export const Card = forwardRef<HTMLDivElement, HTMLAttributes<HTMLDivElement>>(function Card({ className, ...rest }, ref) {
  return <div ref={ref} className={cn('rounded-xl border border-border bg-card text-card-foreground', className)} {...rest} />;
});
