// The items of an open project: its unfinished uploads ahead of its videos, as a grid of cards or a list
// of rows, or the skeleton or the empty state in their place. Only the cards and rows on screen are drawn,
// so a long project (or one answer far longer than asked for) costs the page no more than a short one.
import { Video as VideoIcon } from 'lucide-react';
import { useRef, type ReactNode, type RefObject } from 'react';
import type { DownloadQueue } from '../app/use-download-queue';
import type { DownloadSchedulerBinding } from '../app/use-download-scheduler';
import type { Uploads } from '../app/use-uploads';
import type { Video } from '../browsing/browsing-records';
import { autoFillColumns } from '../browsing/window-range';
import { UploadCard } from '../components/UploadCard';
import { UploadRow } from '../components/UploadRow';
import { VideoCard } from '../components/VideoCard';
import { VideoGridSkeleton } from '../components/VideoGridSkeleton';
import { VideoRow } from '../components/VideoRow';
import { LIST_ROW_COLUMNS, listColumnsFor, listColumnsStyle } from '../components/view-layout';
import { useElementWidth } from '../components/use-element-width';
import { WindowedRows } from '../components/WindowedRows';
import { Checkbox } from '../components/ui/checkbox';
import { EmptyState } from '../components/ui/empty-state';
import { cn } from '../lib/utils';
import type { CardSize, ViewSettings } from '../services/settings';
import type { UploadItem } from '../uploads/upload-item';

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

// What the cards and rows need: the view's settings, the selection, each video's download state, and the
// actions behind their buttons (each keeping its identity, as the cards and rows are memoised).
interface ItemsProps {
  scrollArea: RefObject<HTMLDivElement | null>;
  projectUploads: UploadItem[];
  visibleVideos: Video[];
  viewSettings: ViewSettings;
  downloadQueue: DownloadQueue;
  downloads: Pick<DownloadSchedulerBinding, 'downloadStateByVideo'>;
  uploads: Uploads;
  allSelected: boolean;
  someSelected: boolean;
  onSelectAll: () => void;
  onRemoveUpload: (id: string) => void;
  onRenameVideo: (video: Video) => void;
  onDeleteVideo: (video: Video) => void;
}

// The skeleton while the videos load, the empty state when there is nothing to show, else the grid or
// the list.
export function ProjectItems(props: ItemsProps & { videosLoading: boolean; inFolder: boolean; grid: boolean }) {
  const { videosLoading, inFolder, grid, ...items } = props;
  if (videosLoading) return <VideoGridSkeleton />;
  if (items.visibleVideos.length === 0 && items.projectUploads.length === 0)
    return <EmptyState icon={<VideoIcon size={24} />} title="No videos here" sub={inFolder ? 'This folder is empty' : 'Upload videos to this project'} />;
  return grid ? <ProjectGrid {...items} /> : <ProjectList {...items} />;
}

function ProjectGrid(props: ItemsProps) {
  const { scrollArea, projectUploads, visibleVideos, viewSettings, downloadQueue, downloads, uploads, onRemoveUpload, onRenameVideo, onDeleteVideo } = props;
  const { selectedVideos, enqueueVideoDownload, toggleVideoSelection } = downloadQueue;
  return (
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
          onRemove={onRemoveUpload}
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
          onRename={onRenameVideo}
          onDelete={onDeleteVideo}
        />
      )}
    />
  );
}

function ProjectList({
  scrollArea,
  projectUploads,
  visibleVideos,
  downloadQueue,
  downloads,
  uploads,
  allSelected,
  someSelected,
  onSelectAll,
  onRemoveUpload,
}: ItemsProps) {
  const { selectedVideos, enqueueVideoDownload, toggleVideoSelection } = downloadQueue;
  return (
    <VideoList
      scrollArea={scrollArea}
      uploads={projectUploads}
      videos={visibleVideos}
      header={<ListHeader allSelected={allSelected} someSelected={someSelected} onSelectAll={onSelectAll} />}
      renderUpload={(item) => (
        <UploadRow
          key={item.id}
          item={item}
          onPause={uploads.pauseUpload}
          onResume={uploads.resumeUpload}
          onRetry={uploads.retryUpload}
          onRemove={onRemoveUpload}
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
}

function ListHeader({ allSelected, someSelected, onSelectAll }: Pick<ItemsProps, 'allSelected' | 'someSelected' | 'onSelectAll'>) {
  return (
    <div className={cn(LIST_ROW_COLUMNS, 'min-h-8 border-b border-border px-3 py-1 text-2xs font-medium uppercase tracking-wider text-muted-foreground')}>
      <Checkbox checked={allSelected} indeterminate={someSelected} onChange={onSelectAll} aria-label="Select all" />
      <span className="truncate">Filename</span>
      <span className="truncate">Size</span>
      <span className="truncate">Status</span>
      <span />
    </div>
  );
}
