// The check box of the interface, which can also show "some selected" (a dash) for the select-all boxes of
// lists. The page draws it (the real input stays underneath for the keyboard and the accessible name): a
// system-drawn box stays white in the dark theme in the application's webview, whatever colour scheme it is given.
import { Check, Minus } from 'lucide-react';
import { useEffect, useRef, type InputHTMLAttributes } from 'react';
import { cn } from '../../lib/utils';

// `sm` sits in list rows and toolbars; `md` beside a preference's text.
export type CheckboxSize = 'sm' | 'md';

const BOX: Record<CheckboxSize, string> = { sm: 'h-3.5 w-3.5', md: 'h-4 w-4' };
const CORNER: Record<CheckboxSize, string> = { sm: 'rounded-[3px]', md: 'rounded' };
const MARK: Record<CheckboxSize, { size: number; strokeWidth: number }> = { sm: { size: 10, strokeWidth: 3.5 }, md: { size: 12, strokeWidth: 3 } };

export interface CheckboxProps extends Omit<InputHTMLAttributes<HTMLInputElement>, 'type' | 'size'> {
  indeterminate?: boolean;
  size?: CheckboxSize;
}

export function Checkbox({ indeterminate = false, size = 'sm', className, checked, ...rest }: CheckboxProps) {
  const ref = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (ref.current) ref.current.indeterminate = indeterminate;
  }, [indeterminate]);
  const filled = Boolean(checked) || indeterminate;
  const Mark = indeterminate ? Minus : Check;
  return (
    <span className={cn('relative inline-flex shrink-0', BOX[size], className)} data-testid="checkbox-box">
      <input
        ref={ref}
        type="checkbox"
        checked={checked}
        className={cn(
          'peer cursor-pointer appearance-none border border-muted-foreground/50 bg-background',
          BOX[size],
          CORNER[size],
          'checked:border-brand checked:bg-brand indeterminate:border-brand indeterminate:bg-brand',
          'disabled:cursor-default disabled:opacity-50 focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-brand/60',
        )}
        {...rest}
      />
      {filled && <Mark {...MARK[size]} aria-hidden="true" className="pointer-events-none absolute left-[2px] top-[2px] text-brand-foreground" />}
    </span>
  );
}
