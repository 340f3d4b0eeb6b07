// A check box that can also show "some selected" (a dash), for the select-all boxes of lists. The system
// draws it, so it follows the page's theme rather than the document's dark colour scheme.
import { useEffect, useRef, type InputHTMLAttributes } from 'react';
import { cn } from '../../lib/utils';

export interface CheckboxProps extends Omit<InputHTMLAttributes<HTMLInputElement>, 'type'> {
  indeterminate?: boolean;
}

export function Checkbox({ indeterminate = false, className, ...rest }: CheckboxProps) {
  const ref = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (ref.current) ref.current.indeterminate = indeterminate;
  }, [indeterminate]);
  return (
    <input
      ref={ref}
      type="checkbox"
      className={cn('h-3.5 w-3.5 shrink-0 cursor-pointer rounded accent-brand [color-scheme:light] dark:[color-scheme:dark] focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-brand/60', className)}
      {...rest}
    />
  );
}
