// The select-all box above the videos: filled with a check when all are selected, filled lighter with a
// dash when some are, empty otherwise. A button, so the dash and the fill follow the brand colour.
import { Check, Minus } from 'lucide-react';
import { cn } from '../lib/utils';

export interface SelectAllBoxProps {
  allSelected: boolean;
  someSelected: boolean;
  onClick: () => void;
}

export function SelectAllBox({ allSelected, someSelected, onClick }: SelectAllBoxProps) {
  return (
    <button
      type="button"
      role="checkbox"
      aria-checked={allSelected ? true : someSelected ? 'mixed' : false}
      aria-label="Select all"
      onClick={onClick}
      className={cn(
        'flex h-4 w-4 shrink-0 items-center justify-center rounded border transition-colors',
        'focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-brand/60',
        allSelected
          ? 'border-brand bg-brand text-brand-foreground'
          : someSelected
            ? 'border-brand/60 bg-brand/60 text-brand-foreground'
            : 'border-muted-foreground/40 hover:border-brand',
      )}
    >
      {allSelected ? <Check size={12} strokeWidth={3} /> : someSelected ? <Minus size={12} strokeWidth={3} /> : null}
    </button>
  );
}
