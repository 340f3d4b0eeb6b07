// A check box that can also show "some selected" (a dash), for the select-all boxes of lists. The page
// draws it (the real input stays underneath for the keyboard and the accessible name): a system-drawn box
// stays white in the dark theme in the application's webview, whatever colour scheme it is given.
import { Check, Minus } from 'lucide-react';
import { useEffect, useRef, type InputHTMLAttributes } from 'react';
import { cn } from '../../lib/utils';

export interface CheckboxProps extends Omit<InputHTMLAttributes<HTMLInputElement>, 'type'> {
  indeterminate?: boolean;
}

export function Checkbox({ indeterminate = false, className, checked, ...rest }: CheckboxProps) {
  const ref = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (ref.current) ref.current.indeterminate = indeterminate;
  }, [indeterminate]);
  const filled = Boolean(checked) || indeterminate;
  const Mark = indeterminate ? Minus : Check;
  return (
    <span className={cn('relative inline-flex h-3.5 w-3.5 shrink-0', className)} data-testid="checkbox-box">
      <input
        ref={ref}
        type="checkbox"
        checked={checked}
        className={cn(
          'peer h-3.5 w-3.5 cursor-pointer appearance-none rounded-[3px] border border-muted-foreground/50 bg-background',
          'checked:border-brand checked:bg-brand indeterminate:border-brand indeterminate:bg-brand',
          'disabled:cursor-default disabled:opacity-50 focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-brand/60',
        )}
        {...rest}
      />
      {filled && <Mark size={10} strokeWidth={3.5} aria-hidden="true" className="pointer-events-none absolute left-[2px] top-[2px] text-brand-foreground" />}
    </span>
  );
}
