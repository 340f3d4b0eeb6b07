// The snapshot of both transfer queues that the native state file keeps across restarts, and reading it
// back at start-up. Its normalisation decides what comes back by itself: what was running or waiting (and
// what was paused for an automatic resume) returns pending; what the user paused, failed or finished stays.
import { formatBytes } from '../lib/format';
import { appLogger, type Logger } from '../lib/logger';
import { applyChange } from '../lib/record-change';
import { downloadItemSize, type DownloadItem } from '../downloads/download-item';
import type { DownloadQueueStore } from '../downloads/download-queue-store';
import type { UploadItem } from '../uploads/upload-item';
import type { UploadQueueStore } from '../uploads/upload-queue-store';
import { isVerifyingDownload } from './queue-entries';

export const TRANSFER_STATE_VERSION = 2;

export interface TransferState {
  version: number;
  /** Epoch milliseconds of the snapshot. */
  savedAt: number;
  items: DownloadItem[];
  uploads: UploadItem[];
}

export const RESTORE_TEXTS = {
  missing: 'File missing or empty — will re-download',
  incomplete: (size: string, total: string) => `Incomplete: ${size} of ${total}`,
  notFound: 'File not found on disk — will re-download',
} as const;

interface TransferRecord {
  status: string;
  autoResume?: boolean;
  retryAt?: number;
  speed?: number;
  eta?: number;
  lastUpdated?: number;
}

function normalize<T extends TransferRecord>(item: T, activeStatus: string, resumesPaused: boolean): T {
  const resumes =
    item.status === activeStatus || item.status === 'pending' || (resumesPaused && item.status === 'paused' && item.autoResume === true);
  const change: Partial<TransferRecord> = { speed: 0, eta: 0, lastUpdated: 0 };
  if (resumes) Object.assign(change, { status: 'pending', autoResume: true, retryAt: undefined });
  return applyChange(item, change as Partial<T>);
}

// Running and waiting items become pending, due at once and allowed to resume by themselves.
export function normalizeForSave<T extends TransferRecord>(item: T, activeStatus: string): T {
  return normalize(item, activeStatus, false);
}

// As for saving; an item paused for an automatic resume comes back pending too.
export function normalizeForRestore<T extends TransferRecord>(item: T, activeStatus: string): T {
  return normalize(item, activeStatus, true);
}

// A completed file under check is saved as completed: a restart must not download it again.
function downloadForSave(item: DownloadItem): DownloadItem {
  if (isVerifyingDownload(item)) {
    return applyChange(item, { status: 'completed', progress: 100, error: undefined, speed: 0, eta: 0, lastUpdated: 0, canCancel: false });
  }
  return applyChange(normalizeForSave(item, 'downloading'), { canCancel: false });
}

export function buildTransferState(downloads: readonly DownloadItem[], uploads: readonly UploadItem[], now: number = Date.now()): TransferState {
  return {
    version: TRANSFER_STATE_VERSION,
    savedAt: now,
    items: downloads.map(downloadForSave),
    uploads: uploads.map((item) =>
      applyChange(normalizeForSave(item, 'uploading'), { canCancel: false, lastProgressAt: 0, nativeSpeed: undefined }),
    ),
  };
}

export interface RestoreDeps {
  invoke: (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;
  downloads: DownloadQueueStore;
  uploads: UploadQueueStore;
  log?: Logger;
}

function fileSize(info: unknown): number {
  const size = (info as { size?: unknown } | null)?.size;
  return typeof size === 'number' && Number.isFinite(size) ? size : 0;
}

// A completed download is checked against what lies on disk: gone, empty or short, it downloads again
// (resuming what is there). The checked size counts before the listed one, as for the start step.
async function restoreDownload(item: DownloadItem, deps: RestoreDeps): Promise<DownloadItem> {
  const restored = normalizeForRestore(item, 'downloading');
  if (restored.status === 'pending' || item.status !== 'completed' || !item.localPath) return restored;
  const again = { status: 'pending' as const, speed: 0, eta: 0, lastUpdated: 0 };
  let size: number;
  try {
    size = fileSize(await deps.invoke('get_file_info', { path: item.localPath }));
  } catch {
    return { ...item, ...again, progress: 0, error: RESTORE_TEXTS.notFound };
  }
  const total = downloadItemSize(item);
  if (size === 0) return { ...item, ...again, progress: 0, error: RESTORE_TEXTS.missing };
  if (total > 0 && size < total) {
    return {
      ...item,
      ...again,
      progress: Math.round((size / total) * 100),
      downloadedBytes: size,
      error: RESTORE_TEXTS.incomplete(formatBytes(size), formatBytes(total)),
    };
  }
  return restored;
}

// A saved upload without the flag may resume by itself when it was paused with a session to go on with.
function restoreUpload(item: UploadItem): UploadItem {
  const autoResume = typeof item.autoResume === 'boolean' ? item.autoResume : item.status === 'paused' && Boolean(item.uploadId);
  return normalizeForRestore({ ...item, autoResume }, 'uploading');
}

// The restored items first, in their saved order; an item queued meanwhile keeps its place if the saved
// state holds its key too (the live record wins), else it follows them.
function merged<T>(restored: readonly T[], live: readonly T[], keyOf: (item: T) => string): T[] {
  const liveByKey = new Map(live.map((item) => [keyOf(item), item]));
  const savedKeys = new Set(restored.map(keyOf));
  return [...restored.map((item) => liveByKey.get(keyOf(item)) ?? item), ...live.filter((item) => !savedKeys.has(keyOf(item)))];
}

// Reads the saved state once at start-up and replaces both queues with it, merged with whatever was queued
// while it was read. Answers whether it was read; on a failure the queues stay as they are. Nothing is
// saved here. When the page has loaded again in a running window, downloads an earlier page started may
// still run natively: they are stopped first (their partial data stays), and the restored items resume
// them as this page's own.
export async function restoreTransferState(deps: RestoreDeps): Promise<boolean> {
  const log = deps.log ?? appLogger;
  await deps.invoke('pause_all_downloads').catch(() => undefined);
  try {
    const answer = (await deps.invoke('get_download_state')) as { items?: unknown; uploads?: unknown } | null;
    const savedDownloads = Array.isArray(answer?.items) ? (answer.items as DownloadItem[]) : null;
    const savedUploads = Array.isArray(answer?.uploads) ? (answer.uploads as UploadItem[]) : null;
    const downloads = savedDownloads ? await Promise.all(savedDownloads.map((item) => restoreDownload(item, deps))) : null;
    const uploads = savedUploads ? savedUploads.map(restoreUpload) : null;
    if (downloads) deps.downloads.setQueue((live) => merged(downloads, live, (item) => item.videoId));
    if (uploads) deps.uploads.setQueue((live) => merged(uploads, live, (item) => item.id));
    return true;
  } catch (error) {
    log.error('Failed to restore transfer state', error);
    return false;
  }
}
