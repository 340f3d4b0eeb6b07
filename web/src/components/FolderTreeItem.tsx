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

interface FolderRowProps extends FolderTreeItemProps {
  id: string;
  hasChildren: boolean;
  expanded: boolean;
  selected: boolean;
  active: boolean;
}

// The row's own presses: a primary press starts a drag selection, entering extends it while one runs,
// and Enter or Space opens the folder.
function rowHandlers({ id, isDragging, onSelect, onFolderClick, onDragStart, onDragEnter, onDragEnd }: FolderRowProps) {
  return {
    onPointerDown: (event: PointerEvent) => {
      if (event.button === 0) onDragStart(id);
    },
    onClick: (event: MouseEvent) => onFolderClick(id, event),
    onPointerEnter: () => {
      if (isDragging) onDragEnter(id);
    },
    onPointerUp: () => onDragEnd(),
    onKeyDown: (event: KeyboardEvent) => {
      if (event.key === 'Enter' || event.key === ' ') {
        event.preventDefault();
        onSelect(id);
      }
    },
  };
}

function FolderRow(props: FolderRowProps) {
  const { folder, depth, id, hasChildren, expanded, selected, active } = props;
  const videoCount = folder.videoCount ?? 0;
  const FolderGlyph = expanded && hasChildren ? FolderOpen : FolderIcon;
  return (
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
      {...rowHandlers(props)}
    >
      {hasChildren ? (
        <ExpandToggle id={id} expanded={expanded} onToggleExpand={props.onToggleExpand} />
      ) : (
        <span className="h-4 w-4 shrink-0" aria-hidden="true" />
      )}
      <FolderGlyph size={14} className={cn('shrink-0', selected || active ? 'text-brand' : 'text-muted-foreground')} />
      <span className="min-w-0 flex-1 truncate">{folder.name}</span>
      <DownloadFolderButton folder={folder} isPreparing={props.isPreparing} onDownload={props.onDownload} />
      {videoCount > 0 && <span className="shrink-0 font-mono text-2xs tabular-nums text-muted-foreground/70">{videoCount}</span>}
    </div>
  );
}

function ExpandToggle({ id, expanded, onToggleExpand }: { id: string; expanded: boolean; onToggleExpand: (folderId: string) => void }) {
  return (
    <button
      type="button"
      aria-label={expanded ? 'Collapse' : 'Expand'}
      className="flex h-4 w-4 shrink-0 items-center justify-center rounded text-muted-foreground hover:bg-accent hover:text-foreground"
      onPointerDown={keepToItself}
      onKeyDown={keepToItself}
      onClick={(event) => {
        event.stopPropagation();
        onToggleExpand(id);
      }}
    >
      {expanded ? <ChevronDown size={12} /> : <ChevronRight size={12} />}
    </button>
  );
}

// Shown on hover or focus only, and spinning on every row while a project download is being prepared.
function DownloadFolderButton({ folder, isPreparing, onDownload }: Pick<FolderTreeItemProps, 'folder' | 'isPreparing' | 'onDownload'>) {
  return (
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
        onDownload(folder);
      }}
    >
      {isPreparing ? <Loader2 size={12} className="animate-spin" /> : <Download size={12} />}
    </button>
  );
}

// Only the top rows are memoised: the recursion below names this inner function, not the memo around it,
// so an item that redraws redraws its open children too.
export const FolderTreeItem = memo(function FolderTreeItem(props: FolderTreeItemProps) {
  const { folder, depth, expandedIds, selectedIds, activeFolderId } = props;
  const id = String(folder.id);
  const children = folder.children ?? [];
  const hasChildren = children.length > 0;
  const expanded = expandedIds.has(id);

  return (
    <div role="none">
      <FolderRow {...props} id={id} hasChildren={hasChildren} expanded={expanded} selected={selectedIds.has(id)} active={activeFolderId === id} />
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
