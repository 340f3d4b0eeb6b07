// Above the videos while none is selected: a box that selects them all and how many there are.
import { cn } from '../lib/utils';

export interface SelectionHeaderProps {
  videoCount: number;
  allSelected: boolean;
  someSelected: boolean;
  onSelectAll: () => void;
}

export function SelectionHeader({ videoCount, allSelected, someSelected, onSelectAll }: SelectionHeaderProps) {
  return (
    <div className="flex h-10 shrink-0 items-center gap-3 border-b border-border px-4" data-testid="selection-header">
      <button
        type="button"
        role="checkbox"
        aria-checked={allSelected ? true : someSelected ? 'mixed' : false}
        aria-label="Select all"
        onClick={onSelectAll}
        className={cn(
          'flex h-4 w-4 shrink-0 items-center justify-center rounded border border-muted-foreground/40 transition-colors',
          'hover:border-brand focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-brand/60',
        )}
      />
      <span className="text-xs font-medium text-muted-foreground">
        {videoCount} {videoCount === 1 ? 'Asset' : 'Assets'}
      </span>
    </div>
  );
}
