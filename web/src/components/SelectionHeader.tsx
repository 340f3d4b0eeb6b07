// Above the videos while none is selected: a box that selects them all and how many there are.
import { SelectAllBox } from './SelectAllBox';

export interface SelectionHeaderProps {
  videoCount: number;
  allSelected: boolean;
  someSelected: boolean;
  onSelectAll: () => void;
}

export function SelectionHeader({ videoCount, allSelected, someSelected, onSelectAll }: SelectionHeaderProps) {
  return (
    <div className="flex h-10 shrink-0 items-center gap-3 border-b border-border px-4" data-testid="selection-header">
      <SelectAllBox allSelected={allSelected} someSelected={someSelected} onClick={onSelectAll} />
      <span className="text-xs font-medium text-muted-foreground">
        {videoCount} {videoCount === 1 ? 'Asset' : 'Assets'}
      </span>
    </div>
  );
}
