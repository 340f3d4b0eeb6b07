// One video of the project view's grid: its picture or a scrub frame from the sprite sheet, the server's
// processing state, the local download state, selection, an options menu, and two info lines below.
import { Check, CircleExclamationPoint, Download, Pause, Pencil, Trash } from 'lucide-react';
import { memo, useCallback, useState } from 'react';
import type { Video } from '../browsing/browsing-records';
import { videoDisplayName } from '../browsing/browsing-records';
import {
  allowsScrub,
  downloadBadgeOf,
  downloadNoteOf,
  serverStateOf,
  sizeBytesOf,
  startVideoDownload,
  type BadgeIcon,
  type ServerState,
} from './video-card-display';
import { formatDuration, videoStatusBadge, type StatusBadge } from '../browsing/video-display';
import type { DownloadVideoState } from '../downloads/download-scheduler';
import { formatBytes, formatRelativeTime } from '../lib/format';
import { cn } from '../lib/utils';
import type { AspectRatio, ThumbnailScale } from '../services/settings';
import { showErrorToast } from '../services/toast-store';
import { TONE_BADGE, TONE_FILL, TONE_TEXT } from './status-tones';
import { useScrubPreview } from './use-scrub-preview';
import { VideoCardPreview } from './VideoCardPreview';
import { HOVER_CONTROL } from './view-layout';
import { MoreOptionsButton } from './MoreOptionsButton';
import { Dropdown, DropdownItem } from './ui/dropdown';

export interface VideoCardProps {
  video: Video;
  onDownload: (video: Video) => unknown;
  aspectRatio?: AspectRatio;
  thumbnailScale?: ThumbnailScale;
  showCardInfo?: boolean;
  showThumbnails?: boolean;
  showStatus?: boolean;
  showScribing?: boolean;
  isSelected?: boolean;
  onSelect?: (videoId: string) => void;
  downloadState?: DownloadVideoState;
  onRename?: (video: Video) => void;
  onDelete?: (video: Video) => void;
}

const BADGE_ICONS: Readonly<Record<BadgeIcon, typeof Check | null>> = {
  alert: CircleExclamationPoint,
  pause: Pause,
  download: Download,
  check: Check,
  none: null,
};

export const VideoCard = memo(function VideoCard({
  video,
  onDownload,
  aspectRatio = 'wide',
  thumbnailScale = 'fill',
  showCardInfo = true,
  showThumbnails = true,
  showStatus = true,
  showScribing = true,
  isSelected = false,
  onSelect,
  downloadState,
  onRename,
  onDelete,
}: VideoCardProps) {
  const name = videoDisplayName(video);
  const server = serverStateOf(video.status);
  const badge = videoStatusBadge(video.status);
  const scrub = useScrubPreview(video, showScribing && allowsScrub(server), thumbnailScale);
  const [menuOpen, setMenuOpen] = useState(false);
  const duration = formatDuration(video.duration);

  return (
    <div
      data-testid="video-card"
      data-video-id={video.id}
      className={cn(
        'group relative flex flex-col rounded-xl border bg-card text-card-foreground transition-colors',
        isSelected ? 'border-brand bg-brand/5 ring-1 ring-brand/40' : 'border-border hover:border-foreground/25',
        menuOpen && 'z-open-card',
      )}
    >
      <div className="relative">
        <VideoCardPreview
          video={video}
          name={name}
          server={server}
          statusLabel={badge.label}
          duration={duration}
          downloadState={downloadState}
          aspectRatio={aspectRatio}
          thumbnailScale={thumbnailScale}
          showThumbnails={showThumbnails}
          showCardInfo={showCardInfo}
          scrub={scrub}
        />
        {/* Above the preview's overflow clip, so the menu can reach past the card. */}
        <CornerBadges downloadState={downloadState} version={video.currentVersion ?? 0} />
        {onSelect && <SelectBox videoId={video.id} isSelected={isSelected} onSelect={onSelect} />}
        <CardMenu
          video={video}
          server={server}
          hasDuration={Boolean(duration)}
          isOpen={menuOpen}
          onToggle={setMenuOpen}
          onDownload={onDownload}
          onRename={onRename}
          onDelete={onDelete}
        />
      </div>

      {showCardInfo && <CardInfo video={video} name={name} badge={badge} showStatus={showStatus} downloadState={downloadState} />}
    </div>
  );
});

// The download badge and, below it, the version pill, at the preview's top right.
function CornerBadges({ downloadState, version }: { downloadState?: DownloadVideoState; version: number }) {
  const downloadBadge = downloadBadgeOf(downloadState);
  const BadgeIconOf = downloadBadge ? BADGE_ICONS[downloadBadge.icon] : null;
  return (
    <div className="pointer-events-none absolute right-1.5 top-1.5 flex flex-col items-end gap-1">
      {downloadBadge && (
        <span
          data-testid="download-badge"
          title={downloadBadge.title}
          className={cn('flex items-center whitespace-pre rounded px-1.5 py-0.5 text-2xs font-semibold shadow-sm', TONE_BADGE[downloadBadge.tone])}
        >
          {BadgeIconOf && <BadgeIconOf size={10} aria-hidden="true" />}
          {downloadBadge.text}
        </span>
      )}
      {version > 1 && (
        <span data-testid="version-pill" className="rounded bg-black/75 px-1.5 py-0.5 text-2xs font-semibold text-white">
          v{version}
        </span>
      )}
    </div>
  );
}

// The selection box; its click selects without reaching the card below.
function SelectBox({ videoId, isSelected, onSelect }: { videoId: string; isSelected: boolean; onSelect: (videoId: string) => void }) {
  return (
    <button
      type="button"
      role="checkbox"
      aria-checked={isSelected}
      aria-label="Select"
      onClick={(event) => {
        event.stopPropagation();
        onSelect(videoId);
      }}
      className={cn(
        'absolute left-1.5 top-1.5 flex h-5 w-5 items-center justify-center rounded border shadow-sm focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-brand/60',
        isSelected ? 'border-brand bg-brand text-brand-foreground' : cn('border-white/80 bg-black/40 text-transparent hover:bg-black/60', HOVER_CONTROL),
      )}
    >
      <Check size={12} strokeWidth={3} aria-hidden="true" />
    </button>
  );
}

interface CardMenuProps extends Pick<VideoCardProps, 'video' | 'onDownload' | 'onRename' | 'onDelete'> {
  server: ServerState;
  /** The menu sits above the duration when there is one. */
  hasDuration: boolean;
  isOpen: boolean;
  onToggle: (open: boolean) => void;
}

// The options menu; an entry closes it before it acts. Download is offered only for a ready video.
function CardMenu({ video, server, hasDuration, isOpen, onToggle, onDownload, onRename, onDelete }: CardMenuProps) {
  const download = useCallback(() => void startVideoDownload(onDownload, video, showErrorToast), [onDownload, video]);
  const choose = (action: (() => void) | undefined) => () => {
    onToggle(false);
    action?.();
  };
  return (
    <Dropdown
      isOpen={isOpen}
      onToggle={onToggle}
      className={cn('absolute right-1.5', hasDuration ? 'bottom-7' : 'bottom-1.5', !isOpen && HOVER_CONTROL)}
      trigger={<MoreOptionsButton open={isOpen} iconSize={14} className="h-6 w-6 bg-black/65 shadow-sm hover:bg-black/80" />}
    >
      {server === 'ready' && (
        <DropdownItem icon={<Download size={13} aria-hidden="true" />} onClick={choose(download)}>
          {' Download'}
        </DropdownItem>
      )}
      <DropdownItem icon={<Pencil size={13} aria-hidden="true" />} onClick={choose(onRename && (() => onRename(video)))}>
        {' Rename'}
      </DropdownItem>
      <DropdownItem destructive icon={<Trash size={13} aria-hidden="true" />} onClick={choose(onDelete && (() => onDelete(video)))}>
        {' Delete'}
      </DropdownItem>
    </Dropdown>
  );
}

interface DetailPart {
  text: string;
  className?: string;
  title?: string;
}

// The second info line's parts, in order: size, last change, server state, download note.
function detailPartsOf(video: Video, badge: StatusBadge, showStatus: boolean, downloadState: DownloadVideoState | undefined): DetailPart[] {
  const size = sizeBytesOf(video.size);
  const note = downloadNoteOf(downloadState);
  const details: DetailPart[] = [];
  if (size !== null) details.push({ text: formatBytes(size) });
  if (video.updatedAt) details.push({ text: formatRelativeTime(video.updatedAt) });
  if (showStatus && badge.label) details.push({ text: badge.label, className: TONE_TEXT[badge.tone] });
  if (note) details.push({ text: note.text, className: cn(TONE_TEXT[note.tone], 'min-w-0 truncate'), title: note.title });
  return details;
}

interface CardInfoProps {
  video: Video;
  name: string;
  badge: StatusBadge;
  showStatus: boolean;
  downloadState?: DownloadVideoState;
}

// The two lines below the picture: the status dot and name, then the details.
function CardInfo({ video, name, badge, showStatus, downloadState }: CardInfoProps) {
  const details = detailPartsOf(video, badge, showStatus, downloadState);
  return (
    <div className="min-w-0 space-y-0.5 px-2.5 py-2">
      <div className="flex min-w-0 items-center gap-1.5">
        {showStatus && <span className={cn('h-1.5 w-1.5 shrink-0 rounded-full', TONE_FILL[badge.tone])} title={badge.label} data-testid="status-dot" />}
        <span className="min-w-0 truncate text-xs font-medium" title={name}>
          {name}
        </span>
      </div>
      {/* A part that does not fit moves to a line of its own rather than being cut to a letter; only a
          part wider than the card (a long error) is cut. */}
      <div className="flex min-w-0 flex-wrap items-center gap-x-1 gap-y-0.5 whitespace-nowrap text-2xs text-muted-foreground" data-testid="video-details">
        {details.map((part, index) => (
          <span key={index} className="flex min-w-0 max-w-full items-center gap-1">
            {index > 0 && <span aria-hidden="true">·</span>}
            <span className={cn('min-w-0 truncate', part.className)} title={part.title}>
              {part.text}
            </span>
          </span>
        ))}
      </div>
    </div>
  );
}
