// The transfers panel's view of both queues: one list of uploads and downloads in the order they were
// queued, its counts by status, and what a row of each kind shows (label, sizes, progress, rate, time
// left) and which of its buttons apply. Pure functions; the panel binds the buttons to the queue actions.
import type { DownloadItem, DownloadStatus } from '../downloads/download-item';
import { formatBytes } from '../lib/format';
import { chooseChunkSize, confirmedUploadBytes } from '../uploads/upload-geometry';
import type { UploadItem, UploadStatus } from '../uploads/upload-item';

export type TransferKind = 'upload' | 'download';
export type TransferStatus = UploadStatus | DownloadStatus;

export type QueueEntry = { key: string; kind: 'upload'; item: UploadItem } | { key: string; kind: 'download'; item: DownloadItem };

export interface QueueSummary {
  total: number;
  active: number;
  queued: number;
  paused: number;
  failed: number;
  completed: number;
  processing: number;
}

/** The row buttons an item offers; `play` resumes a paused or waiting one. */
export type RowAction = 'play' | 'pause' | 'retry' | 'remove' | 'openFolder' | 'verify';

export interface TransferRowInputs {
  label: string;
  sub: string;
  progress: number;
  status: TransferStatus;
  error?: string;
  errorCode?: string;
  speed: number;
  eta: number;
  actions: ReadonlySet<RowAction>;
  /** The local file the open-folder button shows. */
  folderPath?: string;
  /** A completed download whose file is being checked again. */
  verifying?: boolean;
}

export const VERIFYING_MARK = 'Verifying';

function sortTime(queuedAt: unknown): number | null {
  return typeof queuedAt === 'number' && Number.isFinite(queuedAt) && queuedAt >= 0 ? queuedAt : null;
}

export function mergeTransferQueue(uploads: readonly UploadItem[], downloads: readonly DownloadItem[]): QueueEntry[] {
  const source: QueueEntry[] = [
    ...uploads.map((item): QueueEntry => ({ key: `upload:${item.id}`, kind: 'upload', item })),
    ...downloads.map((item): QueueEntry => ({ key: `download:${item.videoId}`, kind: 'download', item })),
  ];
  const untimed = source.filter((entry) => sortTime(entry.item.queuedAt) === null);
  // Array.prototype.sort is stable, so equal times keep the source order (uploads before downloads).
  const timed = source
    .filter((entry) => sortTime(entry.item.queuedAt) !== null)
    .sort((a, b) => (sortTime(a.item.queuedAt) as number) - (sortTime(b.item.queuedAt) as number));
  return [...untimed, ...timed];
}

export function summarizeQueue(entries: readonly QueueEntry[]): QueueSummary {
  const summary: QueueSummary = { total: entries.length, active: 0, queued: 0, paused: 0, failed: 0, completed: 0, processing: 0 };
  for (const { item } of entries) {
    const status: TransferStatus = item.status;
    if (status === 'uploading' || status === 'downloading') summary.active += 1;
    else if (status === 'pending') summary.queued += 1;
    else if (status === 'paused') summary.paused += 1;
    else if (status === 'failed') summary.failed += 1;
    else if (status === 'completed') summary.completed += 1;
    else if (status === 'processing') summary.processing += 1;
  }
  return summary;
}

export function clampPercent(value: number): number {
  if (typeof value !== 'number' || !Number.isFinite(value)) return 0;
  return Math.min(100, Math.max(0, value));
}

export function isActiveStatus(status: TransferStatus): boolean {
  return status === 'uploading' || status === 'downloading';
}

/** A completed download whose file is being checked again: it shows as downloading meanwhile. */
export function isVerifyingDownload(item: Pick<DownloadItem, 'status' | 'error'>): boolean {
  return item.status === 'downloading' && typeof item.error === 'string' && item.error.includes(VERIFYING_MARK);
}

function positive(value: number | undefined): number {
  return typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : 0;
}

export function uploadRowInputs(item: UploadItem): TransferRowInputs {
  const fileSize = positive(item.fileSize);
  const confirmed =
    typeof item.uploadedBytes === 'number'
      ? item.uploadedBytes
      : confirmedUploadBytes(item.completedChunks ?? [], item.chunkSize || chooseChunkSize(fileSize), fileSize);
  const ownSpeed = positive(item.speed);
  const nativeSpeed = positive(item.nativeSpeed);
  const speed = ownSpeed > 0 ? ownSpeed : nativeSpeed;
  let eta = 0;
  if (ownSpeed > 0) eta = item.eta ?? 0;
  else if (nativeSpeed > 0 && confirmed < fileSize) eta = Math.round((fileSize - confirmed) / nativeSpeed);

  let sub = formatBytes(fileSize);
  if ((item.status === 'uploading' || item.status === 'paused') && confirmed > 0) sub = `${formatBytes(confirmed)} / ${formatBytes(fileSize)}`;
  else if (item.status === 'uploading') sub = `0 / ${formatBytes(fileSize)}`;

  const actions = new Set<RowAction>(['remove']);
  if (item.status === 'paused' || item.status === 'pending') actions.add('play');
  if (item.status === 'uploading') actions.add('pause');
  if (item.status === 'failed') actions.add('retry');
  if (item.filePath) actions.add('openFolder');

  return {
    label: item.fileName,
    sub,
    progress: confirmed > 0 && fileSize > 0 ? (confirmed / fileSize) * 100 : item.progress,
    status: item.status,
    error: item.error,
    speed,
    eta,
    actions,
    folderPath: item.filePath || undefined,
  };
}

function decimalBytes(text: unknown): number {
  const value = Number.parseInt(String(text ?? ''), 10);
  return Number.isFinite(value) && value > 0 ? value : 0;
}

export function downloadRowInputs(item: DownloadItem): TransferRowInputs {
  const total = decimalBytes(item.sizeBytes);
  const received = typeof item.downloadedBytes === 'number' ? item.downloadedBytes : (total * clampPercent(item.progress)) / 100;
  const path = item.relativePath ?? '';
  const label = path.split('/').at(-1) || path;
  const sub = item.progress > 0 && item.status !== 'completed' ? `${formatBytes(received)} / ${formatBytes(total)}` : formatBytes(total);

  const actions = new Set<RowAction>();
  const verifying = isVerifyingDownload(item);
  if (item.status === 'paused' || item.status === 'pending') actions.add('play');
  if (item.status === 'failed') actions.add('retry');
  if (item.status === 'downloading' && !verifying) actions.add('pause');
  if (item.status === 'completed') actions.add('verify');
  // Removing a file under check would delete a download that may well be complete.
  if (!verifying) actions.add('remove');
  if (item.localPath) actions.add('openFolder');

  return {
    label,
    sub,
    progress: item.progress,
    status: item.status,
    error: item.error,
    errorCode: item.errorCode,
    speed: item.speed ?? 0,
    eta: item.eta ?? 0,
    actions,
    folderPath: item.localPath || undefined,
    verifying,
  };
}

/** The entries a clear would stop before they finished (their partial data is deleted with them). */
export function unfinishedCount(entries: readonly QueueEntry[]): number {
  return entries.filter((entry) => entry.item.status !== 'completed').length;
}

/** The row's percent text: one decimal below 1 % (so a start shows), else the whole number. */
export function percentText(progress: number): string {
  const percent = clampPercent(progress);
  return percent > 0 && percent < 1 ? percent.toFixed(1) : String(Math.round(percent));
}
