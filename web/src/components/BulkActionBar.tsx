// Above the videos while some are selected: the select-all box, how many of how many, and the actions on
// the selection.
import { Download, Trash2, X } from 'lucide-react';
import { memo, useRef } from 'react';
import { SelectAllBox } from './SelectAllBox';
import { Button } from './ui/button';
import { useToolbarInset } from './use-toolbar-inset';

export interface BulkActionBarProps {
  selectedCount: number;
  totalCount: number;
  allSelected: boolean;
  someSelected: boolean;
  onSelectAll: () => void;
  onClearSelection: () => void;
  onBulkDownload: () => void;
  onBulkDelete: () => void;
}

export const BulkActionBar = memo(function BulkActionBar({
  selectedCount,
  totalCount,
  allSelected,
  someSelected,
  onSelectAll,
  onClearSelection,
  onBulkDownload,
  onBulkDelete,
}: BulkActionBarProps) {
  const bar = useRef<HTMLDivElement>(null);
  useToolbarInset(bar);
  return (
    <div ref={bar} className="flex h-10 shrink-0 items-center gap-3 border-b border-border bg-brand/5 px-4" data-testid="bulk-action-bar">
      <SelectAllBox allSelected={allSelected} someSelected={someSelected} onClick={onSelectAll} />
      <span className="whitespace-nowrap text-xs font-medium text-foreground">
        {selectedCount} selected <span className="text-muted-foreground">of {totalCount}</span>
      </span>
      <span className="h-4 w-px shrink-0 bg-border" aria-hidden="true" />
      <Button size="sm" onClick={onBulkDownload}>
        <Download size={13} />
        Download
      </Button>
      <Button size="sm" onClick={onBulkDelete} className="text-destructive hover:bg-destructive/10 hover:text-destructive">
        <Trash2 size={13} />
        Delete
      </Button>
      <Button size="icon-sm" title="Clear selection" aria-label="Clear selection" onClick={onClearSelection} className="ml-auto">
        <X size={14} />
      </Button>
    </div>
  );
});
