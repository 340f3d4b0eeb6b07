// One video of the project view's grid: its picture or a scrub frame from the sprite sheet, the server's
// processing state, the local download state, selection, an options menu, and two info lines below.
import { Check, CircleExclamationPoint, Download, LoaderCircle, MessageSquare, Pause, Pencil, Trash } from 'lucide-react';
import { memo, useCallback, useEffect, useRef, useState, type MouseEvent } from 'react';
import type { Video } from '../browsing/browsing-records';
import { videoDisplayName } from '../browsing/browsing-records';
import {
  allowsScrub,
  clampUnit,
  cssUrl,
  downloadBadgeOf,
  downloadBarOf,
  downloadNoteOf,
  isSpriteUsable,
  scrubFrameLayout,
  serverStateOf,
  sizeBytesOf,
  spriteGridOf,
  startVideoDownload,
  type BadgeIcon,
} from './video-card-display';
import { fileKindOf, formatDuration, videoStatusBadge } from '../browsing/video-display';
import type { DownloadVideoState } from '../downloads/download-scheduler';
import { formatBytes, formatRelativeTime } from '../lib/format';
import { gradientFor } from '../lib/gradient';
import { cn } from '../lib/utils';
import type { AspectRatio, ThumbnailScale } from '../services/settings';
import { showErrorToast } from '../services/toast-store';
import { FileKindIcon } from './FileKindIcon';
import { TONE_BADGE, TONE_FILL, TONE_ON_PICTURE, TONE_TEXT } from './status-tones';
import { ASPECT_CLASSES, HOVER_CONTROL } from './view-layout';
import { MoreOptionsButton } from './MoreOptionsButton';
import { Dropdown, DropdownItem } from './ui/dropdown';
import { ProgressBar } from './ui/progress-bar';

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
  const [hovering, setHovering] = useState(false);
  // The pointer across the preview (0 to 1) and the preview's size when it was measured.
  const [pointer, setPointer] = useState<{ position: number; width: number; height: number } | null>(null);
  const [spriteLoaded, setSpriteLoaded] = useState(false);
  const [menuOpen, setMenuOpen] = useState(false);

  const sprite = video.thumbnailSprite ?? '';
  const spriteUsable = isSpriteUsable(video);
  const loadingSprite = useRef<HTMLImageElement | null>(null);

  // A new sheet address starts over.
  useEffect(() => {
    setSpriteLoaded(false);
    return () => {
      if (loadingSprite.current) loadingSprite.current.onload = null;
      loadingSprite.current = null;
    };
  }, [sprite]);

  const loadSprite = () => {
    if (!spriteUsable || spriteLoaded || loadingSprite.current) return;
    const image = new Image();
    loadingSprite.current = image;
    image.onload = () => {
      if (loadingSprite.current === image) setSpriteLoaded(true);
    };
    image.onerror = () => {
      // A later hover tries again.
      if (loadingSprite.current === image) loadingSprite.current = null;
    };
    image.src = sprite;
  };

  const onPreviewEnter = () => {
    setHovering(true);
    loadSprite();
  };
  const onPreviewMove = (event: MouseEvent<HTMLDivElement>) => {
    const box = event.currentTarget.getBoundingClientRect();
    setPointer(box.width > 0 ? { position: clampUnit((event.clientX - box.left) / box.width), width: box.width, height: box.height } : null);
  };
  const onPreviewLeave = () => {
    setHovering(false);
    setPointer(null);
  };

  const scrubbing = showScribing && hovering && pointer !== null && allowsScrub(server);
  const frame =
    scrubbing && spriteUsable && spriteLoaded
      ? scrubFrameLayout(pointer.position, video.duration as number, spriteGridOf(video.thumbnailSpriteData), pointer, thumbnailScale)
      : null;

  const download = useCallback(() => void startVideoDownload(onDownload, video, showErrorToast), [onDownload, video]);
  const choose = (action: (() => void) | undefined) => () => {
    setMenuOpen(false);
    action?.();
  };

  const duration = formatDuration(video.duration);
  const bar = downloadBarOf(downloadState);
  const downloadBadge = downloadBadgeOf(downloadState);
  const BadgeIconOf = downloadBadge ? BADGE_ICONS[downloadBadge.icon] : null;
  const note = downloadNoteOf(downloadState);
  const size = sizeBytesOf(video.size);
  const commentCount = video.commentCount ?? 0;
  const version = video.currentVersion ?? 0;
  const showPicture = showThumbnails && Boolean(video.thumbnail);

  const details: Array<{ text: string; className?: string; title?: string }> = [];
  if (size !== null) details.push({ text: formatBytes(size) });
  if (video.updatedAt) details.push({ text: formatRelativeTime(video.updatedAt) });
  if (showStatus && badge.label) details.push({ text: badge.label, className: TONE_TEXT[badge.tone] });
  if (note) details.push({ text: note.text, className: cn(TONE_TEXT[note.tone], 'min-w-0 truncate'), title: note.title });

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
        <div
          data-testid="video-preview"
          onMouseEnter={onPreviewEnter}
          onMouseMove={onPreviewMove}
          onMouseLeave={onPreviewLeave}
          className={cn('relative w-full overflow-hidden bg-black', showCardInfo ? 'rounded-t-[11px]' : 'rounded-[11px]', ASPECT_CLASSES[aspectRatio])}
        >
          {showPicture ? (
            <img
              src={video.thumbnail as string}
              alt=""
              draggable={false}
              loading="lazy"
              className={cn('absolute inset-0 h-full w-full', thumbnailScale === 'fit' ? 'object-contain' : 'object-cover', frame && 'invisible')}
            />
          ) : (
            <div className={cn('absolute inset-0 flex items-center justify-center text-white/90', gradientFor(String(video.id)))}>
              {server !== 'processing' && server !== 'uploading' && server !== 'failed' && <FileKindIcon kind={fileKindOf(name)} size={22} />}
            </div>
          )}

          {frame && (
            <div
              data-testid="scrub-frame"
              className="absolute bg-no-repeat"
              style={{
                left: frame.left,
                top: frame.top,
                width: frame.width,
                height: frame.height,
                backgroundImage: cssUrl(sprite),
                backgroundSize: `${frame.sheetWidth}px ${frame.sheetHeight}px`,
                backgroundPosition: `${frame.offsetX}px ${frame.offsetY}px`,
              }}
            />
          )}
          {scrubbing && (
            <div
              data-testid="scrub-line"
              className="pointer-events-none absolute inset-y-0 w-px bg-white shadow-[0_0_2px_rgba(0,0,0,0.6)]"
              style={{ left: `${(pointer?.position ?? 0) * 100}%` }}
            />
          )}

          {duration && (
            <span className="absolute bottom-1.5 right-1.5 rounded bg-black/75 px-1.5 py-0.5 text-2xs font-medium tabular-nums text-white">{duration}</span>
          )}

          {bar && (
            <ProgressBar
              value={bar.percent}
              tone={bar.tone}
              flush
              className="absolute inset-x-0 bottom-0 bg-black/40"
              title={`Downloaded ${bar.percent}%`}
              data-testid="download-bar"
            />
          )}

          {commentCount > 0 && (
            <span className="absolute bottom-1.5 left-1.5 flex items-center gap-1 rounded bg-black/75 px-1.5 py-0.5 text-2xs font-medium text-white">
              <MessageSquare size={10} aria-hidden="true" />
              {commentCount}
            </span>
          )}

          {(server === 'processing' || server === 'uploading') && (
            <div className="absolute inset-0 flex flex-col items-center justify-center gap-1.5 bg-black/55 text-white">
              <LoaderCircle size={20} className="animate-spin" aria-hidden="true" />
              <span className="text-xs font-medium">{badge.label}</span>
            </div>
          )}
          {server === 'failed' && (
            <div className="absolute inset-0 flex flex-col items-center justify-center gap-1.5 bg-black/75 px-4 text-center text-white">
              <CircleExclamationPoint size={20} className={TONE_ON_PICTURE.red} aria-hidden="true" />
              <span className="line-clamp-2 text-xs" title={video.errorMessage || 'Processing failed'}>
                {video.errorMessage || 'Processing failed'}
              </span>
            </div>
          )}
        </div>

        {/* Above the preview's overflow clip, so the menu can reach past the card. */}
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

        {onSelect && (
          <button
            type="button"
            role="checkbox"
            aria-checked={isSelected}
            aria-label="Select"
            onClick={(event) => {
              event.stopPropagation();
              onSelect(video.id);
            }}
            className={cn(
              'absolute left-1.5 top-1.5 flex h-5 w-5 items-center justify-center rounded border shadow-sm focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-brand/60',
              isSelected ? 'border-brand bg-brand text-brand-foreground' : cn('border-white/80 bg-black/40 text-transparent hover:bg-black/60', HOVER_CONTROL),
            )}
          >
            <Check size={12} strokeWidth={3} aria-hidden="true" />
          </button>
        )}

        <Dropdown
          isOpen={menuOpen}
          onToggle={setMenuOpen}
          className={cn('absolute right-1.5', duration ? 'bottom-7' : 'bottom-1.5', !menuOpen && HOVER_CONTROL)}
          trigger={<MoreOptionsButton open={menuOpen} iconSize={14} className="h-6 w-6 bg-black/65 shadow-sm hover:bg-black/80" />}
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
      </div>

      {showCardInfo && (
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
      )}
    </div>
  );
});
