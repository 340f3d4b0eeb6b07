// One open project in the main area: the toolbar, the folder sidebar, the selection bar, and the
// project's items (ProjectItems), with the next page asked for as the end of the list comes into view.
import { Loader2, PanelLeftClose, PanelLeftOpen } from 'lucide-react';
import { useCallback, useEffect, useMemo, useRef, useState, type RefObject } from 'react';
import type { Browsing } from '../app/use-browsing';
import type { DownloadQueue } from '../app/use-download-queue';
import type { DownloadSchedulerBinding } from '../app/use-download-scheduler';
import type { Uploads } from '../app/use-uploads';
import type { PointerModifiers } from '../browsing/browser-store';
import type { Video } from '../browsing/browsing-records';
import { watchScrollSentinel } from '../browsing/scroll-sentinel';
import type { BrowserSort, VideoStatusFilter } from '../browsing/visible-lists';
import { BulkActionBar } from '../components/BulkActionBar';
import { FolderSidebar } from '../components/FolderSidebar';
import { SearchField } from '../components/SearchField';
import { SelectionHeader } from '../components/SelectionHeader';
import { UploadMenu } from '../components/UploadMenu';
import { ViewToolbar } from '../components/ViewToolbar';
import { changeVideoListOptions, selectionTotal, videoListScope } from '../downloads/video-selection';
import { Button } from '../components/ui/button';
import type { ViewSettings } from '../services/settings';
import { ProjectItems } from './ProjectItems';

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

// One identity each for the store's life, so the memoised rows and cards are not redrawn for them.
// A new search text or status filter also narrows the video selection to what the list then shows.
function useStoreHandlers(store: Browsing['store'], narrowSelection: DownloadQueue['narrowVideoSelection']) {
  return useMemo(() => {
    const selection = { narrowVideoSelection: narrowSelection };
    const narrowing = (change: Parameters<typeof changeVideoListOptions>[2]) => changeVideoListOptions(store, selection, change);
    return {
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
      changeStatusFilter: (value: string) => narrowing({ videoStatusFilter: value as VideoStatusFilter }),
      changeSort: (sort: BrowserSort) => store.changeViewOptions({ sort }),
      changeSearch: (videoSearch: string) => narrowing({ videoSearch }),
    };
  }, [store, narrowSelection]);
}

type StoreHandlers = ReturnType<typeof useStoreHandlers>;

// The queue's and the uploads' actions as the buttons call them: the promise is the service's to settle,
// and each keeps its identity while the action it wraps keeps its own.
function useTransferActions(downloadQueue: DownloadQueue, uploads: Uploads) {
  const { selectAllVideos, bulkDownloadSelected } = downloadQueue;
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
  return { selectAll, bulkDownload, downloadFolder, downloadSelectedFolders, downloadProject, addUploadFiles, addUploadFolder, removeUpload };
}

type TransferActions = ReturnType<typeof useTransferActions>;

// How many of the videos the list shows are selected, as the select-all boxes show it.
function selectionOf(selectedCount: number, totalCount: number) {
  return {
    selectedCount,
    allSelected: selectedCount > 0 && selectedCount >= totalCount,
    someSelected: selectedCount > 0 && selectedCount < totalCount,
  };
}

type Selection = ReturnType<typeof selectionOf>;

interface ToolbarProps {
  viewOptions: Browsing['state']['viewOptions'];
  viewSettings: ViewSettings;
  onChangeViewSettings: (change: Partial<ViewSettings>) => void;
  handlers: StoreHandlers;
  actions: TransferActions;
}

function ProjectToolbar({ viewOptions, viewSettings, onChangeViewSettings, handlers, actions }: ToolbarProps) {
  return (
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
      leading={<SidebarToggle viewSettings={viewSettings} onChangeViewSettings={onChangeViewSettings} />}
      trailing={
        <>
          <SearchField value={viewOptions.videoSearch} onChange={handlers.changeSearch} placeholder="Search videos…" />
          <UploadMenu onNewFolder={handlers.newFolder} onUploadFiles={actions.addUploadFiles} onUploadFolder={actions.addUploadFolder} />
        </>
      }
    />
  );
}

function SidebarToggle({ viewSettings, onChangeViewSettings }: Pick<ToolbarProps, 'viewSettings' | 'onChangeViewSettings'>) {
  return (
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
}

interface SidebarProps {
  state: Browsing['state'];
  width: number;
  onResize: (width: number) => void;
  selectedIds: Set<string>;
  projectDownloadBusy: boolean;
  handlers: StoreHandlers;
  actions: TransferActions;
}

function ProjectSidebar({ state, width, onResize, selectedIds, projectDownloadBusy, handlers, actions }: SidebarProps) {
  return (
    <FolderSidebar
      width={width}
      onResize={onResize}
      folderTree={state.folderTree}
      foldersLoading={state.foldersLoading}
      currentFolderId={state.currentFolderId}
      expandedIds={state.expandedFolders}
      selectedIds={selectedIds}
      isDragging={state.folderSelection.drag.active}
      projectDownloadBusy={projectDownloadBusy}
      onOpenFolder={handlers.openFolder}
      onToggleExpand={handlers.toggleExpand}
      onFolderClick={handlers.folderClick}
      onDragStart={handlers.dragStart}
      onDragEnter={handlers.dragEnter}
      onDragEnd={handlers.dragEnd}
      onDeleteSelected={handlers.deleteSelectedFolders}
      onClearSelection={handlers.clearFolderSelection}
      onDownloadFolder={actions.downloadFolder}
      onDownloadSelected={actions.downloadSelectedFolders}
      onDownloadProject={actions.downloadProject}
    />
  );
}

interface SelectionBarProps {
  shown: boolean;
  selection: Selection;
  totalCount: number;
  onClearSelection: () => void;
  onBulkDelete: () => void;
  actions: TransferActions;
}

// Above the items: the bulk actions while some are selected, else the select-all line; nothing while no
// video is shown.
function SelectionBar({ shown, selection, totalCount, onClearSelection, onBulkDelete, actions }: SelectionBarProps) {
  if (!shown) return null;
  const { selectedCount, allSelected, someSelected } = selection;
  return selectedCount > 0 ? (
    <BulkActionBar
      selectedCount={selectedCount}
      totalCount={totalCount}
      allSelected={allSelected}
      someSelected={someSelected}
      onSelectAll={actions.selectAll}
      onClearSelection={onClearSelection}
      onBulkDownload={actions.bulkDownload}
      onBulkDelete={onBulkDelete}
    />
  ) : (
    <SelectionHeader videoCount={totalCount} allSelected={false} someSelected={false} onSelectAll={actions.selectAll} />
  );
}

// The next page is asked for when the sentinel after the list comes into view; the watch starts again
// whenever a page has come or the list changed, as the sentinel may still be in view.
function useLoadMoreAtEnd(
  browsing: Browsing,
  sentinelShown: boolean,
  sentinel: RefObject<HTMLDivElement | null>,
  scrollArea: RefObject<HTMLDivElement | null>,
) {
  const { store, state } = browsing;
  const { videoCursor, loadingMoreVideos, videosLoading } = state;
  useEffect(() => {
    if (!sentinelShown || !sentinel.current) return;
    return watchScrollSentinel(sentinel.current, () => void store.loadMoreVideos(), scrollArea.current);
  }, [store, sentinelShown, videoCursor, loadingMoreVideos, videosLoading, state.openProject, state.videos.length, sentinel, scrollArea]);
}

// Another folder or project starts at the top of its list.
function useTopOnOpen(scrollArea: RefObject<HTMLDivElement | null>, { currentFolderId, openProject }: Browsing['state']) {
  useEffect(() => {
    scrollArea.current?.scrollTo?.({ top: 0 });
  }, [currentFolderId, openProject, scrollArea]);
}

function ScrollSentinel({ sentinel, loading }: { sentinel: RefObject<HTMLDivElement>; loading: boolean }) {
  return (
    <div ref={sentinel} className="flex h-12 items-center justify-center text-muted-foreground" data-testid="scroll-sentinel">
      {loading && <Loader2 size={18} className="animate-spin" />}
    </div>
  );
}

export function ProjectView({ browsing, downloadQueue, downloads, uploads, viewSettings, onChangeViewSettings }: ProjectViewProps) {
  const { store, state, visibleVideos, rootItemCount } = browsing;
  const { viewOptions, folderSelection, currentFolderId, hasMoreVideos } = state;
  const [sidebarWidth, setSidebarWidth] = useState(SIDEBAR_START_WIDTH_PX);
  const scrollArea = useRef<HTMLDivElement>(null);
  const sentinel = useRef<HTMLDivElement>(null);
  const handlers = useStoreHandlers(store, downloadQueue.narrowVideoSelection);
  const actions = useTransferActions(downloadQueue, uploads);
  const selectedFolderIds = useMemo(() => new Set(folderSelection.selected), [folderSelection.selected]);
  const sentinelShown = hasMoreVideos && currentFolderId === null;
  useLoadMoreAtEnd(browsing, sentinelShown, sentinel, scrollArea);
  useTopOnOpen(scrollArea, state);

  // What the selection is counted against: what the list shows, and what a select-all of it found.
  const totalCount = selectionTotal({
    rootItemCount,
    listedCount: visibleVideos.length,
    options: viewOptions,
    scope: videoListScope(state.openProject, currentFolderId, viewOptions),
    reach: downloadQueue.selectAllReach,
  });
  const selection = selectionOf(downloadQueue.selectedVideos.size, totalCount);
  return (
    <div className="flex h-full min-h-0 flex-col" data-testid="project-view">
      <ProjectToolbar viewOptions={viewOptions} viewSettings={viewSettings} onChangeViewSettings={onChangeViewSettings} handlers={handlers} actions={actions} />
      <div className="flex min-h-0 flex-1">
        {viewSettings.showSidebar && (
          <ProjectSidebar
            state={state}
            width={sidebarWidth}
            onResize={setSidebarWidth}
            selectedIds={selectedFolderIds}
            projectDownloadBusy={downloadQueue.projectDownloadBusy}
            handlers={handlers}
            actions={actions}
          />
        )}
        <div className="flex min-w-0 flex-1 flex-col" data-testid="project-main" onPointerDown={handlers.pressMainArea}>
          <SelectionBar
            shown={visibleVideos.length > 0}
            selection={selection}
            totalCount={totalCount}
            onClearSelection={downloadQueue.clearVideoSelection}
            onBulkDelete={handlers.deleteSelectedVideos}
            actions={actions}
          />
          <div ref={scrollArea} className="min-h-0 flex-1 overflow-auto p-4" data-testid="project-content">
            <ProjectItems
              scrollArea={scrollArea}
              projectUploads={uploads.projectUploads}
              visibleVideos={visibleVideos}
              viewSettings={viewSettings}
              downloadQueue={downloadQueue}
              downloads={downloads}
              uploads={uploads}
              allSelected={selection.allSelected}
              someSelected={selection.someSelected}
              onSelectAll={actions.selectAll}
              onRemoveUpload={actions.removeUpload}
              onRenameVideo={handlers.renameVideo}
              onDeleteVideo={handlers.deleteVideo}
              videosLoading={state.videosLoading}
              inFolder={currentFolderId !== null}
              grid={viewOptions.layout === 'grid'}
            />
            {sentinelShown && <ScrollSentinel sentinel={sentinel} loading={state.loadingMoreVideos} />}
          </div>
        </div>
      </div>
    </div>
  );
}
