// The picture area of a video card: the thumbnail or a gradient with the file's kind, the scrub frame and
// line, the duration, download bar and comment count, and the server's processing or failure overlay.
import { CircleExclamationPoint, LoaderCircle, MessageSquare } from 'lucide-react';
import type { Video } from '../browsing/browsing-records';
import { fileKindOf } from '../browsing/video-display';
import type { DownloadVideoState } from '../downloads/download-scheduler';
import { gradientFor } from '../lib/gradient';
import { cn } from '../lib/utils';
import type { AspectRatio, ThumbnailScale } from '../services/settings';
import { FileKindIcon } from './FileKindIcon';
import { TONE_ON_PICTURE } from './status-tones';
import { ProgressBar } from './ui/progress-bar';
import type { ScrubPreview } from './use-scrub-preview';
import { cssUrl, downloadBarOf, type ServerState } from './video-card-display';
import { ASPECT_CLASSES } from './view-layout';

export interface VideoCardPreviewProps {
  video: Video;
  name: string;
  server: ServerState;
  /** The server state's label, shown over a video the server is still working on. */
  statusLabel: string;
  /** The formatted duration, empty when unknown. */
  duration: string;
  downloadState?: DownloadVideoState;
  aspectRatio: AspectRatio;
  thumbnailScale: ThumbnailScale;
  showThumbnails: boolean;
  /** Without the info lines below, the preview rounds all four corners. */
  showCardInfo: boolean;
  scrub: ScrubPreview;
}

export function VideoCardPreview({
  video,
  name,
  server,
  statusLabel,
  duration,
  downloadState,
  aspectRatio,
  thumbnailScale,
  showThumbnails,
  showCardInfo,
  scrub,
}: VideoCardPreviewProps) {
  const bar = downloadBarOf(downloadState);
  const commentCount = video.commentCount ?? 0;
  return (
    <div
      data-testid="video-preview"
      {...scrub.handlers}
      className={cn('relative w-full overflow-hidden bg-black', showCardInfo ? 'rounded-t-[11px]' : 'rounded-[11px]', ASPECT_CLASSES[aspectRatio])}
    >
      <PreviewPicture video={video} name={name} server={server} thumbnailScale={thumbnailScale} showThumbnails={showThumbnails} hidden={scrub.frame !== null} />
      <ScrubLayers scrub={scrub} />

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

      <ServerOverlay video={video} server={server} statusLabel={statusLabel} />
    </div>
  );
}

interface PreviewPictureProps {
  video: Video;
  name: string;
  server: ServerState;
  thumbnailScale: ThumbnailScale;
  showThumbnails: boolean;
  /** Kept in the layout but not drawn while a scrub frame covers it. */
  hidden: boolean;
}

function PreviewPicture({ video, name, server, thumbnailScale, showThumbnails, hidden }: PreviewPictureProps) {
  if (showThumbnails && Boolean(video.thumbnail))
    return (
      <img
        src={video.thumbnail as string}
        alt=""
        draggable={false}
        loading="lazy"
        className={cn('absolute inset-0 h-full w-full', thumbnailScale === 'fit' ? 'object-contain' : 'object-cover', hidden && 'invisible')}
      />
    );
  return (
    <div className={cn('absolute inset-0 flex items-center justify-center text-white/90', gradientFor(String(video.id)))}>
      {server !== 'processing' && server !== 'uploading' && server !== 'failed' && <FileKindIcon kind={fileKindOf(name)} size={22} />}
    </div>
  );
}

function ScrubLayers({ scrub: { sprite, frame, scrubbing, position } }: { scrub: ScrubPreview }) {
  return (
    <>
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
          style={{ left: `${position * 100}%` }}
        />
      )}
    </>
  );
}

function ServerOverlay({ video, server, statusLabel }: { video: Video; server: ServerState; statusLabel: string }) {
  return (
    <>
      {(server === 'processing' || server === 'uploading') && (
        <div className="absolute inset-0 flex flex-col items-center justify-center gap-1.5 bg-black/55 text-white">
          <LoaderCircle size={20} className="animate-spin" aria-hidden="true" />
          <span className="text-xs font-medium">{statusLabel}</span>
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
    </>
  );
}
