// What a video card and a video row show, as plain rules: the server state a status names, the frame of
// the sprite sheet under the pointer and where it is drawn, the download badge and note, the row's pill,
// and a CSS url() that no address can break out of.
import type { DownloadVideoState } from '../downloads/download-scheduler';
import type { ThumbnailScale } from '../services/settings';
import { wasShown } from '../services/toast-store';
import type { ThumbnailSpriteData, Video } from '../browsing/browsing-records';

export type ServerState = 'ready' | 'processing' | 'failed' | 'uploading' | 'other';

const SERVER_STATES: Readonly<Record<string, ServerState>> = {
  ready: 'ready',
  READY: 'ready',
  processing: 'processing',
  PROCESSING: 'processing',
  TRANSCODING: 'processing',
  failed: 'failed',
  FAILED: 'failed',
  uploading: 'uploading',
  UPLOADING: 'uploading',
};

export function serverStateOf(status: string | null | undefined): ServerState {
  return Object.prototype.hasOwnProperty.call(SERVER_STATES, status ?? '') ? SERVER_STATES[status ?? ''] : 'other';
}

// No scrub frame while the server is still working on the video or gave up on it.
export function allowsScrub(state: ServerState): boolean {
  return state !== 'processing' && state !== 'uploading' && state !== 'failed';
}

export interface SpriteGrid {
  spriteCount: number;
  intervalSeconds: number;
  thumbnailWidth: number;
  thumbnailHeight: number;
  gridColumns: number;
}

const SPRITE_DEFAULTS: Omit<SpriteGrid, 'spriteCount'> = {
  intervalSeconds: 2,
  thumbnailWidth: 160,
  thumbnailHeight: 90,
  gridColumns: 10,
};

// A value the service left out, or one that would divide by zero or yield no frame, takes the default.
function positive(value: number | undefined, fallback: number): number {
  return typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : fallback;
}

export function spriteGridOf(data: ThumbnailSpriteData | null | undefined): SpriteGrid {
  const count = data?.spriteCount;
  return {
    spriteCount: typeof count === 'number' && Number.isFinite(count) && count > 0 ? Math.floor(count) : 0,
    intervalSeconds: positive(data?.intervalSeconds, SPRITE_DEFAULTS.intervalSeconds),
    thumbnailWidth: positive(data?.thumbnailWidth, SPRITE_DEFAULTS.thumbnailWidth),
    thumbnailHeight: positive(data?.thumbnailHeight, SPRITE_DEFAULTS.thumbnailHeight),
    gridColumns: Math.floor(positive(data?.gridColumns, SPRITE_DEFAULTS.gridColumns)) || SPRITE_DEFAULTS.gridColumns,
  };
}

export function isSpriteUsable(video: Pick<Video, 'thumbnailSprite' | 'thumbnailSpriteData' | 'duration'>): boolean {
  const duration = video.duration;
  return (
    Boolean(video.thumbnailSprite) &&
    spriteGridOf(video.thumbnailSpriteData).spriteCount > 0 &&
    typeof duration === 'number' &&
    Number.isFinite(duration) &&
    duration > 0
  );
}

export function clampUnit(value: number): number {
  return Number.isFinite(value) ? Math.min(1, Math.max(0, value)) : 0;
}

export interface SpriteFrame {
  index: number;
  row: number;
  column: number;
}

export function spriteFrameAt(position: number, duration: number, grid: SpriteGrid): SpriteFrame {
  const time = clampUnit(position) * duration;
  const raw = Math.floor(time / grid.intervalSeconds);
  const index = Math.min(Math.max(0, grid.spriteCount - 1), Math.max(0, Number.isFinite(raw) ? raw : 0));
  return { index, row: Math.floor(index / grid.gridColumns), column: index % grid.gridColumns };
}

export interface FrameLayout extends SpriteFrame {
  /** The frame's box inside the preview, in pixels. */
  left: number;
  top: number;
  width: number;
  height: number;
  /** The whole sheet's drawn size and the shift that brings the frame into the box. */
  sheetWidth: number;
  sheetHeight: number;
  offsetX: number;
  offsetY: number;
}

export const FALLBACK_PREVIEW = { width: 320, height: 180 } as const;

export function scrubFrameLayout(
  position: number,
  duration: number,
  grid: SpriteGrid,
  preview: { width: number; height: number },
  scale: ThumbnailScale,
): FrameLayout {
  const measured = preview.width > 0 && preview.height > 0;
  const W = measured ? preview.width : FALLBACK_PREVIEW.width;
  const H = measured ? preview.height : FALLBACK_PREVIEW.height;
  const across = W / grid.thumbnailWidth;
  const down = H / grid.thumbnailHeight;
  const s = scale === 'fit' ? Math.min(across, down) : Math.max(across, down);
  const width = s * grid.thumbnailWidth;
  const height = s * grid.thumbnailHeight;
  const frame = spriteFrameAt(position, duration, grid);
  return {
    ...frame,
    left: (W - width) / 2,
    top: (H - height) / 2,
    width,
    height,
    sheetWidth: grid.gridColumns * width,
    sheetHeight: Math.ceil(grid.spriteCount / grid.gridColumns) * height,
    offsetX: -frame.column * width,
    offsetY: -frame.row * height,
  };
}

// Quoted, with the characters that could end the string or the declaration escaped or dropped.
export function cssUrl(url: string): string {
  return `url("${url
    .replace(/[\r\n\f]/g, '')
    .replace(/\\/g, '\\\\')
    .replace(/"/g, '\\"')}")`;
}

export type NoteTone = 'green' | 'red' | 'amber' | 'brand' | 'blue';

// The progress limited to 0–100 (0 when not a number), rounded.
export function shownDownloadPercent(progress: number | null | undefined): number {
  const value = typeof progress === 'number' && Number.isFinite(progress) ? progress : 0;
  return Math.round(Math.min(100, Math.max(0, value)));
}

export type BadgeIcon = 'alert' | 'pause' | 'download' | 'check' | 'none';

export interface DownloadBadge {
  icon: BadgeIcon;
  text: string;
  tone: NoteTone;
  title: string;
}

export function downloadBadgeOf(state: DownloadVideoState | undefined): DownloadBadge | null {
  if (!state) return null;
  const percent = shownDownloadPercent(state.progress);
  const title = state.error || state.status;
  switch (state.status) {
    case 'failed':
      return { icon: 'alert', text: ` Failed${state.errorCode ? ` · ${state.errorCode}` : ''}`, tone: 'red', title };
    case 'paused':
      return { icon: 'pause', text: ` Paused ${percent}%`, tone: 'amber', title };
    case 'pending':
      return { icon: 'none', text: percent > 0 ? `Queued ${percent}%` : 'Queued', tone: 'brand', title };
    case 'downloading':
      return { icon: 'download', text: ` ${percent}%`, tone: 'brand', title };
    case 'completed':
      return { icon: 'check', text: ' Saved', tone: 'green', title: 'Downloaded to your download folder' };
    default:
      return null;
  }
}

// The thin bar along the preview's bottom edge, while a download is on its way and has begun.
export function downloadBarOf(state: DownloadVideoState | undefined): { percent: number; tone: 'amber' | 'brand' } | null {
  if (!state || !['downloading', 'pending', 'paused'].includes(state.status)) return null;
  const percent = shownDownloadPercent(state.progress);
  if (percent <= 0) return null;
  return { percent, tone: state.status === 'paused' ? 'amber' : 'brand' };
}

export interface DownloadNote {
  text: string;
  tone: NoteTone;
  title?: string;
}

export function downloadNoteOf(state: DownloadVideoState | undefined): DownloadNote | null {
  if (!state) return null;
  switch (state.status) {
    case 'completed':
      return { text: 'Downloaded', tone: 'green', title: 'Saved to your download folder' };
    case 'downloading':
      return { text: `Downloading ${shownDownloadPercent(state.progress)}%`, tone: 'brand' };
    case 'paused':
    case 'pending': {
      const text = state.error || (state.status === 'paused' ? 'Paused' : 'Queued');
      return { text, tone: 'amber', title: text };
    }
    case 'failed':
      return {
        text: `Download failed${state.errorCode ? ` (${state.errorCode})` : ''}`,
        tone: 'red',
        title: state.error || 'Download failed',
      };
    default:
      return null;
  }
}

export interface RowPill {
  text: string;
  tone: NoteTone;
  title: string;
}

export function videoRowPillOf(video: Pick<Video, 'status'>, state: DownloadVideoState | undefined): RowPill {
  if (!state) {
    const status = video.status ?? '';
    return { text: status, tone: serverStateOf(status) === 'ready' ? 'green' : 'blue', title: status };
  }
  const pill = ((): Omit<RowPill, 'title'> => {
    switch (state.status) {
      case 'completed':
        return { text: 'Downloaded', tone: 'green' };
      case 'downloading':
        return { text: `Downloading ${shownDownloadPercent(state.progress)}%`, tone: 'brand' };
      case 'paused':
        return { text: 'Paused', tone: 'amber' };
      case 'failed':
        return { text: 'Download failed', tone: 'red' };
      default:
        return { text: state.error || 'Queued', tone: 'brand' };
    }
  })();
  return { ...pill, title: state.error || pill.text };
}

// A size the service sent as a number or a numeric text; none when absent or unreadable.
export function sizeBytesOf(size: number | string | null | undefined): number | null {
  if (size === undefined || size === null || size === '') return null;
  const bytes = typeof size === 'string' ? Number(size) : size;
  return Number.isFinite(bytes) && bytes >= 0 ? bytes : null;
}

// A download started from a card or a row: a refusal or failure of the queue reaches the user instead of
// vanishing as an unhandled rejection.
export function startVideoDownload(onDownload: (video: Video) => unknown, video: Video, report: (message: string) => void): Promise<void> {
  return Promise.resolve()
    .then(() => onDownload(video))
    .then(
      () => undefined,
      (failure: unknown) => {
        if (wasShown(failure)) return;
        const reason = typeof failure === 'string' ? failure : failure instanceof Error ? failure.message : '';
        report(reason ? `Download failed: ${reason}` : 'Download failed');
      },
    );
}
