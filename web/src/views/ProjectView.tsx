// One open project in the main area: the toolbar, the folder sidebar, the selection bar, and the
// project's unfinished uploads ahead of its videos as a grid or a list, with the next page asked for as
// the end of the list comes into view. Only the cards and rows on screen are drawn, so a long project
// (or one answer far longer than asked for) costs the page no more than a short one.
import { Loader2, PanelLeftClose, PanelLeftOpen, Video as VideoIcon } from 'lucide-react';
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode, type RefObject } from 'react';
import type { Browsing } from '../app/use-browsing';
import type { DownloadQueue } from '../app/use-download-queue';
import type { DownloadSchedulerBinding } from '../app/use-download-scheduler';
import type { Uploads } from '../app/use-uploads';
import type { PointerModifiers } from '../browsing/browser-store';
import type { Video } from '../browsing/browsing-records';
import { watchScrollSentinel } from '../browsing/scroll-sentinel';
import { autoFillColumns } from '../browsing/window-range';
import type { BrowserSort, VideoStatusFilter } from '../browsing/visible-lists';
import { BulkActionBar } from '../components/BulkActionBar';
import { FolderSidebar } from '../components/FolderSidebar';
import { SearchField } from '../components/SearchField';
import { SelectionHeader } from '../components/SelectionHeader';
import { UploadCard } from '../components/UploadCard';
import { UploadMenu } from '../components/UploadMenu';
import { UploadRow } from '../components/UploadRow';
import { VideoCard } from '../components/VideoCard';
import { VideoGridSkeleton } from '../components/VideoGridSkeleton';
import { VideoRow } from '../components/VideoRow';
import { ViewToolbar } from '../components/ViewToolbar';
import { LIST_ROW_COLUMNS, listColumnsFor, listColumnsStyle } from '../components/view-layout';
import { useElementWidth } from '../components/use-element-width';
import { WindowedRows } from '../components/WindowedRows';
import { Button } from '../components/ui/button';
import { Checkbox } from '../components/ui/checkbox';
import { EmptyState } from '../components/ui/empty-state';
import { cn } from '../lib/utils';
import type { CardSize, ViewSettings } from '../services/settings';
import type { UploadItem } from '../uploads/upload-item';

export interface ProjectViewProps {
  browsing: Browsing;
  downloadQueue: DownloadQueue;
  downloads: Pick<DownloadSchedulerBinding, 'downloadStateByVideo' | 'downloadCounts'>;
  uploads: Uploads;
  viewSettings: ViewSettings;
  onChangeViewSettings: (change: Partial<ViewSettings>) => void;
}

const VIDEO_STATUS_OPTIONS: readonly VideoStatusFilter[] = ['all', 'ready', 'processing'];

const SIDEBAR_START_WIDTH_PX = 240;

// The grid's least column width by card size (as `repeat(auto-fill, minmax(w, 1fr))` would lay it out)
// and the space between cards.
const GRID_MIN_COLUMN_PX: Record<CardSize, number> = { S: 120, M: 180, L: 240 };
const GRID_GAP_PX = 16;
// The height of a card's preview over its width, and of its two info lines.
const PREVIEW_RATIO: Record<ViewSettings['aspectRatio'], number> = { wide: 9 / 16, square: 1, portrait: 4 / 3 };
const CARD_INFO_PX = 52;
const LIST_ROW_GAP_PX = 4;
const LIST_ROW_ESTIMATE_PX = 54;

interface ShownItems {
  scrollArea: RefObject<HTMLDivElement | null>;
  uploads: UploadItem[];
  videos: Video[];
  renderUpload: (item: UploadItem) => ReactNode;
  renderVideo: (video: Video) => ReactNode;
}

// The unfinished uploads first, then the videos, in rows of as many cards as the width holds; only the
// rows on screen are drawn.
function VideoGrid({ scrollArea, uploads, videos, viewSettings, renderUpload, renderVideo }: ShownItems & { viewSettings: ViewSettings }) {
  const frame = useRef<HTMLDivElement>(null);
  const width = useElementWidth(frame);
  const minColumn = GRID_MIN_COLUMN_PX[viewSettings.cardSize] ?? GRID_MIN_COLUMN_PX.M;
  const columns = autoFillColumns(width, minColumn, GRID_GAP_PX);
  const count = uploads.length + videos.length;
  const cardWidth = width > 0 ? (width - (columns - 1) * GRID_GAP_PX) / columns : minColumn;
  const estimate =
    cardWidth * (PREVIEW_RATIO[viewSettings.aspectRatio] ?? PREVIEW_RATIO.wide) + (viewSettings.showCardInfo ? CARD_INFO_PX : 0) + 2 + GRID_GAP_PX;
  const layoutKey = [width, columns, viewSettings.aspectRatio, viewSettings.showCardInfo, viewSettings.showStatus].join(':');
  const item = (index: number) => (index < uploads.length ? renderUpload(uploads[index]) : renderVideo(videos[index - uploads.length]));
  return (
    <div ref={frame} data-testid="video-grid" data-columns={columns}>
      <WindowedRows
        scrollArea={scrollArea}
        rowCount={Math.ceil(count / columns)}
        estimatedRowHeight={estimate}
        rowGap={GRID_GAP_PX}
        layoutKey={layoutKey}
        renderRow={(row) => {
          const cells: ReactNode[] = [];
          for (let index = row * columns; index < Math.min(count, (row + 1) * columns); index += 1) cells.push(item(index));
          return (
            <div className="grid gap-4" style={{ gridTemplateColumns: `repeat(${columns}, minmax(0, 1fr))` }}>
              {cells}
            </div>
          );
        }}
      />
    </div>
  );
}

// The list's header, then the upload rows and the video rows; only the rows on screen are drawn. The
// columns follow the list's width.
function VideoList({ scrollArea, uploads, videos, header, renderUpload, renderVideo }: ShownItems & { header: ReactNode }) {
  const frame = useRef<HTMLDivElement>(null);
  const width = useElementWidth(frame);
  const columns = listColumnsFor(width);
  return (
    <div ref={frame} className="flex flex-col gap-1" style={listColumnsStyle(columns)} data-testid="video-list" data-columns={columns}>
      {header}
      <WindowedRows
        scrollArea={scrollArea}
        rowCount={uploads.length + videos.length}
        estimatedRowHeight={LIST_ROW_ESTIMATE_PX}
        rowGap={LIST_ROW_GAP_PX}
        layoutKey={`${width}`}
        renderRow={(row) => (row < uploads.length ? renderUpload(uploads[row]) : renderVideo(videos[row - uploads.length]))}
      />
    </div>
  );
}

export function ProjectView({ browsing, downloadQueue, downloads, uploads, viewSettings, onChangeViewSettings }: ProjectViewProps) {
  const { store, state, visibleVideos, rootItemCount } = browsing;
  const { viewOptions, folderSelection, currentFolderId, hasMoreVideos, loadingMoreVideos, videosLoading, videoCursor } = state;
  const { selectedVideos } = downloadQueue;
  const [sidebarWidth, setSidebarWidth] = useState(SIDEBAR_START_WIDTH_PX);
  const scrollArea = useRef<HTMLDivElement>(null);
  const sentinel = useRef<HTMLDivElement>(null);

  // One identity each for the store's life, so the memoised rows and cards are not redrawn for them.
  const handlers = useMemo(
    () => ({
      openFolder: (folderId: string | null) => void store.openFolder(folderId),
      toggleExpand: (folderId: string) => store.toggleFolderExpanded(folderId),
      folderClick: (folderId: string, event: PointerModifiers) => void store.handleFolderClick(folderId, event),
      dragStart: (folderId: string) => store.startFolderDrag(folderId),
      dragEnter: (folderId: string) => store.extendFolderDrag(folderId),
      dragEnd: () => store.endFolderDrag(),
      deleteSelectedFolders: () => store.requestDeleteSelectedFolders(),
      clearFolderSelection: () => store.clearFolderSelection(),
      deleteSelectedVideos: () => store.requestDeleteSelectedVideos(),
      renameVideo: (video: Video) => store.openRenameVideoDialog(video),
      deleteVideo: (video: Video) => store.changeDialogs({ deleteVideoTarget: video }),
      newFolder: () => store.changeDialogs({ newFolderOpen: true }),
      pressMainArea: () => store.pressMainArea(),
      changeLayout: (layout: 'grid' | 'list') => store.changeViewOptions({ layout }),
      changeStatusFilter: (value: string) => store.changeViewOptions({ videoStatusFilter: value as VideoStatusFilter }),
      changeSort: (sort: BrowserSort) => store.changeViewOptions({ sort }),
      changeSearch: (videoSearch: string) => store.changeViewOptions({ videoSearch }),
    }),
    [store],
  );
  const { enqueueVideoDownload, toggleVideoSelection, selectAllVideos, clearVideoSelection, bulkDownloadSelected } = downloadQueue;
  const { downloadFolder: enqueueFolder, downloadSelectedFolders: enqueueSelectedFolders, downloadProject: enqueueProject } = downloadQueue;
  const { addUploadFiles: pickUploadFiles, addUploadFolder: pickUploadFolder, removeUpload: dropUpload } = uploads;
  const selectAll = useCallback(() => void selectAllVideos(), [selectAllVideos]);
  const bulkDownload = useCallback(() => void bulkDownloadSelected(), [bulkDownloadSelected]);
  const downloadFolder = useCallback((folder: Parameters<DownloadQueue['downloadFolder']>[0]) => void enqueueFolder(folder), [enqueueFolder]);
  const downloadSelectedFolders = useCallback(() => void enqueueSelectedFolders(), [enqueueSelectedFolders]);
  const downloadProject = useCallback(() => void enqueueProject(), [enqueueProject]);
  const addUploadFiles = useCallback(() => void pickUploadFiles(), [pickUploadFiles]);
  const addUploadFolder = useCallback(() => void pickUploadFolder(), [pickUploadFolder]);
  const removeUpload = useCallback((id: string) => void dropUpload(id), [dropUpload]);

  const selectedFolderIds = useMemo(() => new Set(folderSelection.selected), [folderSelection.selected]);
  const sentinelShown = hasMoreVideos && currentFolderId === null;

  useEffect(() => {
    if (!sentinelShown || !sentinel.current) return;
    return watchScrollSentinel(sentinel.current, () => void store.loadMoreVideos(), scrollArea.current);
  }, [store, sentinelShown, videoCursor, loadingMoreVideos, videosLoading, state.openProject, state.videos.length]);

  // Another folder or project starts at the top of its list.
  useEffect(() => {
    scrollArea.current?.scrollTo?.({ top: 0 });
  }, [currentFolderId, state.openProject]);

  const selectedCount = selectedVideos.size;
  const allSelected = selectedCount > 0 && selectedCount >= rootItemCount;
  const someSelected = selectedCount > 0 && selectedCount < rootItemCount;
  const projectUploads = uploads.projectUploads;
  const grid = viewOptions.layout === 'grid';

  const toggleSidebar = (
    <Button
      size="icon"
      className="h-7 w-7"
      pressed={viewSettings.showSidebar}
      title="Toggle Sidebar"
      aria-label="Toggle Sidebar"
      onClick={() => onChangeViewSettings({ showSidebar: !viewSettings.showSidebar })}
    >
      {viewSettings.showSidebar ? <PanelLeftClose size={16} /> : <PanelLeftOpen size={16} />}
    </Button>
  );

  const content = videosLoading ? (
    <VideoGridSkeleton />
  ) : visibleVideos.length === 0 && projectUploads.length === 0 ? (
    <EmptyState
      icon={<VideoIcon size={24} />}
      title="No videos here"
      sub={currentFolderId !== null ? 'This folder is empty' : 'Upload videos to this project'}
    />
  ) : grid ? (
    <VideoGrid
      scrollArea={scrollArea}
      uploads={projectUploads}
      videos={visibleVideos}
      viewSettings={viewSettings}
      renderUpload={(item) => (
        <UploadCard
          key={item.id}
          item={item}
          aspectRatio={viewSettings.aspectRatio}
          showCardInfo={viewSettings.showCardInfo}
          onPause={item.status === 'uploading' ? uploads.pauseUpload : undefined}
          onResume={item.status === 'paused' ? uploads.resumeUpload : undefined}
          onRetry={uploads.retryUpload}
          onRemove={removeUpload}
        />
      )}
      renderVideo={(video) => (
        <VideoCard
          key={video.id}
          video={video}
          onDownload={enqueueVideoDownload}
          aspectRatio={viewSettings.aspectRatio}
          thumbnailScale={viewSettings.thumbnailScale}
          showCardInfo={viewSettings.showCardInfo}
          showThumbnails={viewSettings.showThumbnails}
          showStatus={viewSettings.showStatus}
          showScribing={viewSettings.showScribing}
          isSelected={selectedVideos.has(String(video.id))}
          onSelect={toggleVideoSelection}
          downloadState={downloads.downloadStateByVideo.get(String(video.id))}
          onRename={handlers.renameVideo}
          onDelete={handlers.deleteVideo}
        />
      )}
    />
  ) : (
    <VideoList
      scrollArea={scrollArea}
      uploads={projectUploads}
      videos={visibleVideos}
      header={
        <div className={cn(LIST_ROW_COLUMNS, 'min-h-8 border-b border-border px-3 py-1 text-2xs font-medium uppercase tracking-wider text-muted-foreground')}>
          <Checkbox checked={allSelected} indeterminate={someSelected} onChange={selectAll} aria-label="Select all" />
          <span className="truncate">Filename</span>
          <span className="truncate">Size</span>
          <span className="truncate">Status</span>
          <span />
        </div>
      }
      renderUpload={(item) => (
        <UploadRow
          key={item.id}
          item={item}
          onPause={uploads.pauseUpload}
          onResume={uploads.resumeUpload}
          onRetry={uploads.retryUpload}
          onRemove={removeUpload}
        />
      )}
      renderVideo={(video) => (
        <VideoRow
          key={video.id}
          video={video}
          isSelected={selectedVideos.has(String(video.id))}
          onToggleSelect={toggleVideoSelection}
          downloadState={downloads.downloadStateByVideo.get(String(video.id))}
          onDownload={enqueueVideoDownload}
        />
      )}
    />
  );

  return (
    <div className="flex h-full min-h-0 flex-col" data-testid="project-view">
      <ViewToolbar
        viewSettings={viewSettings}
        onChangeViewSettings={onChangeViewSettings}
        layout={viewOptions.layout}
        onChangeLayout={handlers.changeLayout}
        statusFilter={viewOptions.videoStatusFilter}
        statusOptions={VIDEO_STATUS_OPTIONS}
        onChangeStatusFilter={handlers.changeStatusFilter}
        sort={viewOptions.sort}
        onChangeSort={handlers.changeSort}
        leading={toggleSidebar}
        trailing={
          <>
            <SearchField value={viewOptions.videoSearch} onChange={handlers.changeSearch} placeholder="Search videos…" />
            <UploadMenu onNewFolder={handlers.newFolder} onUploadFiles={addUploadFiles} onUploadFolder={addUploadFolder} />
          </>
        }
      />
      <div className="flex min-h-0 flex-1">
        {viewSettings.showSidebar && (
          <FolderSidebar
            width={sidebarWidth}
            onResize={setSidebarWidth}
            folderTree={state.folderTree}
            foldersLoading={state.foldersLoading}
            currentFolderId={currentFolderId}
            expandedIds={state.expandedFolders}
            selectedIds={selectedFolderIds}
            isDragging={folderSelection.drag.active}
            projectDownloadBusy={downloadQueue.projectDownloadBusy}
            onOpenFolder={handlers.openFolder}
            onToggleExpand={handlers.toggleExpand}
            onFolderClick={handlers.folderClick}
            onDragStart={handlers.dragStart}
            onDragEnter={handlers.dragEnter}
            onDragEnd={handlers.dragEnd}
            onDeleteSelected={handlers.deleteSelectedFolders}
            onClearSelection={handlers.clearFolderSelection}
            onDownloadFolder={downloadFolder}
            onDownloadSelected={downloadSelectedFolders}
            onDownloadProject={downloadProject}
          />
        )}
        <div className="flex min-w-0 flex-1 flex-col" data-testid="project-main" onPointerDown={handlers.pressMainArea}>
          {visibleVideos.length > 0 &&
            (selectedCount > 0 ? (
              <BulkActionBar
                selectedCount={selectedCount}
                totalCount={rootItemCount}
                allSelected={allSelected}
                someSelected={someSelected}
                onSelectAll={selectAll}
                onClearSelection={clearVideoSelection}
                onBulkDownload={bulkDownload}
                onBulkDelete={handlers.deleteSelectedVideos}
              />
            ) : (
              <SelectionHeader videoCount={rootItemCount} allSelected={false} someSelected={false} onSelectAll={selectAll} />
            ))}
          <div ref={scrollArea} className="min-h-0 flex-1 overflow-auto p-4" data-testid="project-content">
            {content}
            {sentinelShown && (
              <div ref={sentinel} className="flex h-12 items-center justify-center text-muted-foreground" data-testid="scroll-sentinel">
                {loadingMoreVideos && <Loader2 size={18} className="animate-spin" />}
              </div>
            )}
          </div>
        </div>
      </div>
    </div>
  );
}
