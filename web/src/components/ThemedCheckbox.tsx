// A checkbox drawn by the page rather than by the system, so that it follows the theme rather than the
// page's colour scheme. It sits inside the caller's label, which carries the text and the click area.
import { Check } from 'lucide-react';
import { cn } from '../lib/utils';

export interface ThemedCheckboxProps {
  checked: boolean;
  onChange?: (checked: boolean) => void;
  className?: string;
}

export function ThemedCheckbox({ checked, onChange, className }: ThemedCheckboxProps) {
  return (
    <span className={cn('relative flex h-4 w-4 shrink-0', className)}>
      <input
        type="checkbox"
        checked={checked}
        onChange={(event) => onChange?.(event.target.checked)}
        className="peer h-4 w-4 cursor-pointer appearance-none rounded border border-border bg-background checked:border-brand checked:bg-brand focus-visible:outline focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-brand/60"
      />
      <Check size={12} strokeWidth={3} className="pointer-events-none absolute left-0.5 top-0.5 hidden text-white peer-checked:block" />
    </span>
  );
}
