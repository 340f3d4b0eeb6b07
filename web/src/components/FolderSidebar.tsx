// The project view's folder column: a width the user drags from its right edge, the header with the
// selection's actions and the download button, and the tree under "All Files".
import { Download, Files, Loader2, Trash2, X } from 'lucide-react';
import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import type { Folder } from '../browsing/browsing-records';
import type { PointerModifiers } from '../browsing/browser-store';
import { cn } from '../lib/utils';
import { FolderTreeItem } from './FolderTreeItem';
import { Button } from './ui/button';

export const SIDEBAR_MIN_WIDTH_PX = 160;
export const SIDEBAR_MAX_WIDTH_PX = 600;

export function clampSidebarWidth(x: number): number {
  return Math.min(SIDEBAR_MAX_WIDTH_PX, Math.max(SIDEBAR_MIN_WIDTH_PX, x));
}

export interface FolderSidebarProps {
  width: number;
  onResize: (width: number) => void;
  folderTree: readonly Folder[];
  foldersLoading: boolean;
  currentFolderId: string | null;
  expandedIds: ReadonlySet<string>;
  selectedIds: ReadonlySet<string>;
  isDragging: boolean;
  projectDownloadBusy: boolean;
  onOpenFolder: (folderId: string | null) => void;
  onToggleExpand: (folderId: string) => void;
  onFolderClick: (folderId: string, event: PointerModifiers) => void;
  onDragStart: (folderId: string) => void;
  onDragEnter: (folderId: string) => void;
  onDragEnd: () => void;
  onDeleteSelected: () => void;
  onClearSelection: () => void;
  onDownloadFolder: (folder: Folder) => void;
  onDownloadSelected: () => void;
  onDownloadProject: () => void;
}

// Shows the column cursor over the whole page and keeps text from being selected while a resize lasts;
// the function it gives back puts back what was there before.
function holdColumnCursor(): () => void {
  const body = document.body.style;
  const before = { cursor: body.cursor, userSelect: body.userSelect };
  body.cursor = 'col-resize';
  body.userSelect = 'none';
  return () => {
    body.cursor = before.cursor;
    body.userSelect = before.userSelect;
  };
}

// The resize from the right edge: the pointer is followed on the window, so a fast drag that leaves the
// handle keeps going, and a release anywhere (or the sidebar going away) ends it. The edge moves as far as
// the pointer has moved since the press: the sidebar does not start at the window's left edge (the rail
// and the transfers panel come before it), so the pointer's own position is not the width.
function useSidebarResize(width: number, onResize: (width: number) => void) {
  // The end of a resize in progress: restores the page's cursor and drops the window listeners.
  const endResize = useRef<(() => void) | null>(null);
  const [resizing, setResizing] = useState(false);
  const onResizeRef = useRef(onResize);
  onResizeRef.current = onResize;
  const widthRef = useRef(width);
  widthRef.current = width;

  useEffect(() => () => endResize.current?.(), []);

  const startResize = (event: ReactPointerEvent) => {
    if (event.button !== 0) return;
    event.preventDefault();
    endResize.current?.();
    const releaseCursor = holdColumnCursor();
    const startX = event.clientX;
    const startWidth = widthRef.current;
    const move = (moved: PointerEvent) => onResizeRef.current(clampSidebarWidth(startWidth + moved.clientX - startX));
    const finish = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', finish);
      releaseCursor();
      endResize.current = null;
      setResizing(false);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', finish);
    endResize.current = finish;
    setResizing(true);
  };

  return { resizing, startResize };
}

function ResizeHandle({ resizing, onPointerDown }: { resizing: boolean; onPointerDown: (event: ReactPointerEvent) => void }) {
  return (
    <div
      role="separator"
      aria-orientation="vertical"
      aria-label="Resize sidebar"
      data-testid="sidebar-resize-handle"
      className={cn(
        'absolute -right-1 top-0 z-handle h-full w-2 cursor-col-resize',
        'after:absolute after:inset-y-0 after:left-1/2 after:w-0.5 after:-translate-x-1/2 after:transition-colors hover:after:bg-brand/60',
        resizing ? 'after:bg-brand/60' : 'after:bg-transparent',
      )}
      onPointerDown={onPointerDown}
    />
  );
}

type SidebarHeaderProps = Pick<
  FolderSidebarProps,
  'projectDownloadBusy' | 'onDeleteSelected' | 'onClearSelection' | 'onDownloadSelected' | 'onDownloadProject'
> & { selectedCount: number };

// The title counts the selected folders; with a selection the header offers to delete or clear it, and
// its download button takes the selection instead of the whole project.
function SidebarHeader({ selectedCount, projectDownloadBusy, onDeleteSelected, onClearSelection, onDownloadSelected, onDownloadProject }: SidebarHeaderProps) {
  const downloadTitle = selectedCount > 0 ? 'Download Selected Folders' : 'Download All Files';
  return (
    <div className="flex h-10 shrink-0 items-center gap-1 border-b border-border pl-3 pr-2">
      <span className="min-w-0 flex-1 truncate text-xs font-semibold text-foreground" data-testid="sidebar-title">
        {selectedCount > 0 ? (
          <>
            <span className="text-brand">{selectedCount}</span> Folders
          </>
        ) : (
          'Folders'
        )}
      </span>
      {selectedCount > 0 && <SelectionButtons onDeleteSelected={onDeleteSelected} onClearSelection={onClearSelection} />}
      <Button
        size="icon-sm"
        title={downloadTitle}
        aria-label={downloadTitle}
        disabled={projectDownloadBusy}
        onClick={selectedCount > 0 ? onDownloadSelected : onDownloadProject}
        className={cn(selectedCount > 0 && 'text-brand hover:text-brand')}
      >
        {projectDownloadBusy ? <Loader2 size={13} className="animate-spin" /> : <Download size={13} />}
      </Button>
    </div>
  );
}

function SelectionButtons({ onDeleteSelected, onClearSelection }: Pick<FolderSidebarProps, 'onDeleteSelected' | 'onClearSelection'>) {
  return (
    <>
      <Button
        size="icon-sm"
        title="Delete Selected Folders"
        aria-label="Delete Selected Folders"
        onClick={onDeleteSelected}
        className="hover:bg-destructive/10 hover:text-destructive"
      >
        <Trash2 size={13} />
      </Button>
      <Button size="icon-sm" title="Clear Selection" aria-label="Clear Selection" onClick={onClearSelection}>
        <X size={13} />
      </Button>
    </>
  );
}

function AllFilesButton({ current, onOpenFolder }: { current: boolean; onOpenFolder: FolderSidebarProps['onOpenFolder'] }) {
  return (
    <button
      type="button"
      aria-current={current ? 'true' : undefined}
      onClick={() => onOpenFolder(null)}
      className={cn(
        'flex h-7 w-full items-center gap-2 rounded-md px-2 text-left text-xs transition-colors',
        'focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-brand/60',
        current ? 'bg-brand/10 font-medium text-brand' : 'text-muted-foreground hover:bg-accent hover:text-foreground',
      )}
    >
      <Files size={14} className="shrink-0" />
      <span className="truncate">All Files</span>
    </button>
  );
}

type FolderTreeProps = Omit<FolderSidebarProps, 'width' | 'onResize' | 'onDeleteSelected' | 'onClearSelection' | 'onDownloadSelected' | 'onDownloadProject'>;

// "All Files", then the top folders. The top rows are memoised: every prop handed to them here is the
// sidebar's own, so a redraw of the sidebar alone (a resize) does not redraw them.
function FolderTree(props: FolderTreeProps) {
  const { folderTree, foldersLoading, currentFolderId, selectedIds, projectDownloadBusy } = props;
  return (
    <div
      role="tree"
      aria-label="Folders"
      aria-multiselectable="true"
      className="min-h-0 flex-1 overflow-y-auto overflow-x-hidden p-1.5"
      onPointerUp={props.onDragEnd}
      onPointerLeave={props.onDragEnd}
    >
      <AllFilesButton current={currentFolderId === null} onOpenFolder={props.onOpenFolder} />
      {foldersLoading ? (
        <div className="flex justify-center py-4 text-muted-foreground" data-testid="folders-loading">
          <Loader2 size={16} className="animate-spin" />
        </div>
      ) : (
        folderTree.map((folder) => (
          <FolderTreeItem
            key={folder.id}
            folder={folder}
            depth={0}
            activeFolderId={currentFolderId}
            expandedIds={props.expandedIds}
            selectedIds={selectedIds}
            isDragging={props.isDragging}
            onSelect={props.onOpenFolder}
            onToggleExpand={props.onToggleExpand}
            onDownload={props.onDownloadFolder}
            isPreparing={projectDownloadBusy}
            onFolderClick={props.onFolderClick}
            onDragStart={props.onDragStart}
            onDragEnter={props.onDragEnter}
            onDragEnd={props.onDragEnd}
          />
        ))
      )}
    </div>
  );
}

export function FolderSidebar(props: FolderSidebarProps) {
  const { resizing, startResize } = useSidebarResize(props.width, props.onResize);
  return (
    <aside className="relative flex shrink-0 flex-col border-r border-border bg-muted/20" style={{ width: props.width }} data-testid="folder-sidebar">
      <ResizeHandle resizing={resizing} onPointerDown={startResize} />
      <SidebarHeader {...props} selectedCount={props.selectedIds.size} />
      <FolderTree {...props} />
    </aside>
  );
}
