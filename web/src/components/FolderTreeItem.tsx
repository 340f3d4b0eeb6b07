// One folder of the sidebar's tree, and below it its children while it is expanded. The row selects by
// click and drag, opens on Enter or Space; its chevron and download button keep their presses to
// themselves, so neither starts a drag nor selects the row.
import { ChevronDown, ChevronRight, Download, Folder as FolderIcon, FolderOpen, Loader2 } from 'lucide-react';
import { memo, type KeyboardEvent, type MouseEvent, type PointerEvent } from 'react';
import type { Folder } from '../browsing/browsing-records';
import type { PointerModifiers } from '../browsing/browser-store';
import { cn } from '../lib/utils';

export interface FolderTreeItemProps {
  folder: Folder;
  depth: number;
  activeFolderId: string | null;
  expandedIds: ReadonlySet<string>;
  selectedIds: ReadonlySet<string>;
  isDragging: boolean;
  onSelect: (folderId: string) => void;
  onToggleExpand: (folderId: string) => void;
  onDownload: (folder: Folder) => void;
  isPreparing: boolean;
  onFolderClick: (folderId: string, event: PointerModifiers) => void;
  onDragStart: (folderId: string) => void;
  onDragEnter: (folderId: string) => void;
  onDragEnd: () => void;
}

function keepToItself(event: PointerEvent | MouseEvent | KeyboardEvent) {
  event.stopPropagation();
}

export const FolderTreeItem = memo(function FolderTreeItem(props: FolderTreeItemProps) {
  const { folder, depth, activeFolderId, expandedIds, selectedIds, isDragging, isPreparing } = props;
  const id = String(folder.id);
  const children = folder.children ?? [];
  const hasChildren = children.length > 0;
  const expanded = expandedIds.has(id);
  const selected = selectedIds.has(id);
  const active = activeFolderId === id;
  const videoCount = folder.videoCount ?? 0;

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === 'Enter' || event.key === ' ') {
      event.preventDefault();
      props.onSelect(id);
    }
  };

  return (
    <div role="none">
      <div
        role="treeitem"
        tabIndex={0}
        aria-selected={selected}
        aria-expanded={hasChildren ? expanded : undefined}
        aria-current={active ? 'true' : undefined}
        data-testid="folder-row"
        data-folder-id={id}
        title={folder.name}
        style={{ paddingLeft: depth * 10 + 6 }}
        className={cn(
          'group flex h-7 cursor-pointer select-none items-center gap-1 rounded-md pr-1.5 text-xs transition-colors',
          'focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-brand/60',
          selected
            ? 'bg-brand/15 font-medium text-foreground ring-1 ring-inset ring-brand/50'
            : active
              ? 'bg-brand/10 text-brand'
              : 'text-muted-foreground hover:bg-accent hover:text-foreground',
        )}
        onPointerDown={(event) => {
          if (event.button === 0) props.onDragStart(id);
        }}
        onClick={(event) => props.onFolderClick(id, event)}
        onPointerEnter={() => {
          if (isDragging) props.onDragEnter(id);
        }}
        onPointerUp={() => props.onDragEnd()}
        onKeyDown={onKeyDown}
      >
        {hasChildren ? (
          <button
            type="button"
            aria-label={expanded ? 'Collapse' : 'Expand'}
            className="flex h-4 w-4 shrink-0 items-center justify-center rounded text-muted-foreground hover:bg-accent hover:text-foreground"
            onPointerDown={keepToItself}
            onKeyDown={keepToItself}
            onClick={(event) => {
              event.stopPropagation();
              props.onToggleExpand(id);
            }}
          >
            {expanded ? <ChevronDown size={12} /> : <ChevronRight size={12} />}
          </button>
        ) : (
          <span className="h-4 w-4 shrink-0" aria-hidden="true" />
        )}
        {expanded && hasChildren ? (
          <FolderOpen size={14} className={cn('shrink-0', selected || active ? 'text-brand' : 'text-muted-foreground')} />
        ) : (
          <FolderIcon size={14} className={cn('shrink-0', selected || active ? 'text-brand' : 'text-muted-foreground')} />
        )}
        <span className="min-w-0 flex-1 truncate">{folder.name}</span>
        <button
          type="button"
          title="Download Folder"
          aria-label="Download Folder"
          disabled={isPreparing}
          className={cn(
            'flex h-5 w-5 shrink-0 items-center justify-center rounded text-muted-foreground opacity-0 transition-opacity',
            'hover:bg-accent hover:text-foreground focus-visible:opacity-100 focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-brand/60',
            'group-hover:opacity-100 group-focus-within:opacity-100 disabled:cursor-default',
          )}
          onPointerDown={keepToItself}
          onKeyDown={keepToItself}
          onClick={(event) => {
            event.stopPropagation();
            props.onDownload(folder);
          }}
        >
          {isPreparing ? <Loader2 size={12} className="animate-spin" /> : <Download size={12} />}
        </button>
        {videoCount > 0 && <span className="shrink-0 font-mono text-2xs tabular-nums text-muted-foreground/70">{videoCount}</span>}
      </div>
      {expanded && hasChildren && (
        <div role="group">
          {children.map((child) => (
            <FolderTreeItem key={child.id} {...props} folder={child} depth={depth + 1} />
          ))}
        </div>
      )}
    </div>
  );
});
