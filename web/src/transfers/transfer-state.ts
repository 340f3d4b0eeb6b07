// The snapshot of both transfer queues that the native state file keeps across restarts, and reading it
// back at start-up. Its normalisation decides what comes back by itself: what was running or waiting (and
// what was paused for an automatic resume) returns pending; what the user paused, failed or finished stays.
import { formatBytes } from '../lib/format';
import { appLogger, type Logger } from '../lib/logger';
import { finiteNumber } from '../lib/numbers';
import { isFields } from '../lib/record-fields';
import { applyChange } from '../lib/record-change';
import { nativeCommands, type Invoke, type StoredTransferState } from '../native/commands';
import { downloadItemSize, type DownloadItem } from '../downloads/download-item';
import { cleanPathSegment, cleanRelativePath, joinUnderDestination } from '../downloads/download-paths';
import type { DownloadQueueStore } from '../downloads/download-queue-store';
import { browserStorage, knownDownloadFolders, loadSettings, trimTrailingSeparators, type SettingsStorage } from '../services/settings';
import type { UploadItem } from '../uploads/upload-item';
import type { UploadQueueStore } from '../uploads/upload-queue-store';
import { FileInfoBatches } from './file-info-batches';
import { isVerifyingDownload } from './queue-entries';
import { fileFormatText } from './state-text';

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
  outsideFolder: 'Not resumed: its saved target lies outside its download folder',
  unknownFolder: 'Not resumed: its download folder was not chosen in this app',
  notPickedFile: 'Not resumed: the file is not the one picked for this upload',
  notRegularFile: 'Not resumed: the file is not a regular file',
  uploadFileNotFound: 'Not resumed: file not found',
  unreadable: 'Not resumed: its saved record could not be read',
} as const;

interface TransferRecord {
  status: string;
  autoResume?: boolean;
  retryAt?: number;
  speed?: number;
  eta?: number;
  lastUpdated?: number;
  error?: string;
}

function normalize<T extends TransferRecord>(item: T, activeStatus: string, resumesPaused: boolean): T {
  const resumes = item.status === activeStatus || item.status === 'pending' || (resumesPaused && item.status === 'paused' && item.autoResume === true);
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

function uploadForSave(item: UploadItem): UploadItem {
  return applyChange(normalizeForSave(item, 'uploading'), { canCancel: false, lastProgressAt: 0, nativeSpeed: undefined });
}

// The saved form of each queue record, made once per record: records are never changed, only replaced,
// so between two saves only the few that changed (those that moved) are normalised again.
const savedDownloads = new WeakMap<DownloadItem, DownloadItem>();
const savedUploads = new WeakMap<UploadItem, UploadItem>();

function savedForm<T extends object>(cache: WeakMap<T, T>, item: T, form: (item: T) => T): T {
  let saved = cache.get(item);
  if (saved === undefined) {
    saved = form(item);
    cache.set(item, saved);
  }
  return saved;
}

// The records handed out are shared by the snapshots of an unchanged record; nothing may change them.
export function buildTransferState(downloads: readonly DownloadItem[], uploads: readonly UploadItem[], now: number = Date.now()): TransferState {
  return {
    version: TRANSFER_STATE_VERSION,
    savedAt: now,
    items: downloads.map((item) => savedForm(savedDownloads, item, downloadForSave)),
    uploads: uploads.map((item) => savedForm(savedUploads, item, uploadForSave)),
  };
}

// The text of each saved record as it stands in the state's text, written once per record like the
// saved form it is the text of.
const RECORD_LEVEL = 2;
const savedTexts = new WeakMap<object, string>();

function textOf(record: object): string {
  let text = savedTexts.get(record);
  if (text === undefined) {
    text = fileFormatText(record, RECORD_LEVEL);
    savedTexts.set(record, text);
  }
  return text;
}

// The state in the native file's own form (so that it is written there as it comes), with only the
// records that changed since the last save written anew: at ten thousand items most of a save's cost was
// writing unchanged text.
export function transferStateText(state: TransferState): string {
  const list = (records: readonly object[]) => (records.length === 0 ? '[]' : `[\n    ${records.map(textOf).join(',\n    ')}\n  ]`);
  return `{\n  "items": ${list(state.items)},\n  "savedAt": ${fileFormatText(state.savedAt)},\n  "uploads": ${list(state.uploads)},\n  "version": ${fileFormatText(state.version)}\n}`;
}

export interface RestoreDeps {
  invoke: Invoke;
  downloads: DownloadQueueStore;
  uploads: UploadQueueStore;
  log?: Logger;
  /** Where the settings are stored (the download folder and the folders it held); the page's local
   * storage when not given. */
  settingsStorage?: SettingsStorage | null;
  /** Runs `put`, which puts the restored queues back (the saver's puttingBack); at once when not given. */
  putBack?: (put: () => void) => void;
}

const DOWNLOAD_STATUSES: ReadonlySet<string> = new Set(['pending', 'downloading', 'paused', 'failed', 'completed']);
const UPLOAD_STATUSES: ReadonlySet<string> = new Set(['pending', 'uploading', 'paused', 'failed', 'processing', 'completed']);

// The download folders a saved download may have been formed under: the current setting (for items saved
// before the folder was recorded with them) and every folder the settings have held.
interface DownloadFolders {
  current: string;
  known: ReadonlySet<string>;
}

function downloadFoldersOf(storage: SettingsStorage | null): DownloadFolders {
  return { current: loadSettings(storage).downloadPath, known: knownDownloadFolders(storage) };
}

function fileSize(info: unknown): number {
  return (isFields(info) ? finiteNumber(info.size) : undefined) ?? 0;
}

// Who wrote the saved state is not known: a target there is trusted only when it is the one the enqueue
// would form from the item's own names under a download folder the user chose in this app. Answers why
// not, or nothing when it is.
function targetDoubt(item: DownloadItem, folders: DownloadFolders): string | undefined {
  const recorded: unknown = item.downloadFolder;
  if (recorded !== undefined && typeof recorded !== 'string') return RESTORE_TEXTS.unknownFolder;
  const folder = recorded ?? folders.current;
  if (folder === '' || !folders.known.has(trimTrailingSeparators(folder))) return RESTORE_TEXTS.unknownFolder;
  const { rootName, relativePath, localPath } = item as { rootName: unknown; relativePath: unknown; localPath: unknown };
  if (typeof rootName !== 'string' || typeof relativePath !== 'string' || typeof localPath !== 'string') return RESTORE_TEXTS.outsideFolder;
  let formed: string;
  try {
    formed = joinUnderDestination(folder, [cleanPathSegment(rootName), ...cleanRelativePath(relativePath)]);
  } catch {
    return RESTORE_TEXTS.outsideFolder;
  }
  return localPath === formed ? undefined : RESTORE_TEXTS.outsideFolder;
}

// Kept in the list, shown with why, and started only by the user.
function heldBack<T extends TransferRecord>(item: T, error: string): T {
  const change: Partial<TransferRecord> = { status: 'paused', autoResume: false, retryAt: undefined, speed: 0, eta: 0, lastUpdated: 0, error };
  return applyChange(item, change as Partial<T>);
}

// A completed download is checked against what lies on disk: gone, empty or short, it downloads again
// (resuming what is there). The checked size counts before the listed one, as for the start step. A
// download whose target this app would not have formed never starts by itself, and its target is not
// looked at.
async function restoreDownload(item: DownloadItem, files: FileInfoBatches, folders: DownloadFolders): Promise<DownloadItem> {
  if (!DOWNLOAD_STATUSES.has(item.status)) return heldBack(item, RESTORE_TEXTS.unreadable);
  const restored = normalizeForRestore(item, 'downloading');
  if (restored.status === 'pending') {
    const doubt = targetDoubt(item, folders);
    return doubt === undefined ? restored : heldBack(restored, doubt);
  }
  if (item.status !== 'completed' || !item.localPath || targetDoubt(item, folders) !== undefined) return restored;
  const again = { status: 'pending' as const, speed: 0, eta: 0, lastUpdated: 0 };
  const info = await files.info(item.localPath);
  if (info === undefined) return { ...item, ...again, progress: 0, error: RESTORE_TEXTS.notFound };
  const size = fileSize(info);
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

// Why a saved upload may not start by itself, or nothing when it may. Its path must still name a regular
// file with the identity recorded when the user picked it: a path alone may by now name another file, or
// one the user never chose.
async function pickedFileDoubt(item: UploadItem, files: FileInfoBatches): Promise<string | undefined> {
  const { fileId, filePath } = item as { fileId: unknown; filePath: unknown };
  if (typeof fileId !== 'string' || fileId === '' || typeof filePath !== 'string' || filePath === '') return RESTORE_TEXTS.notPickedFile;
  const info = await files.info(filePath);
  if (info === undefined) return RESTORE_TEXTS.uploadFileNotFound;
  const answer = info ?? {};
  if (answer.isFile !== true) return RESTORE_TEXTS.notRegularFile;
  return answer.fileId === fileId ? undefined : RESTORE_TEXTS.notPickedFile;
}

// A saved upload without the flag may resume by itself when it was paused with a session to go on with.
async function restoreUpload(item: UploadItem, files: FileInfoBatches): Promise<UploadItem> {
  if (!UPLOAD_STATUSES.has(item.status)) return heldBack(item, RESTORE_TEXTS.unreadable);
  const autoResume = typeof item.autoResume === 'boolean' ? item.autoResume : item.status === 'paused' && Boolean(item.uploadId);
  const restored = normalizeForRestore({ ...item, autoResume }, 'uploading');
  if (restored.status !== 'pending') return restored;
  const doubt = await pickedFileDoubt(item, files);
  return doubt === undefined ? restored : heldBack(restored, doubt);
}

function isKey(value: unknown): value is string | number {
  return (typeof value === 'string' && value !== '') || (typeof value === 'number' && Number.isFinite(value));
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

// The records of one saved list that can be restored at all: objects with their key (kept as text, as
// the queues look items up by it). The rest are counted.
function readableRecords<T>(list: unknown, key: string): { records: T[]; unreadable: number } | null {
  if (!Array.isArray(list)) return null;
  const records = list.filter((entry) => isRecord(entry) && isKey(entry[key])).map((entry) => ({ ...entry, [key]: String(entry[key]) }) as T);
  return { records, unreadable: list.length - records.length };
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
// them as this page's own. A record that cannot be read is left out (and so is gone at the next save);
// the others are restored.
export async function restoreTransferState(deps: RestoreDeps): Promise<boolean> {
  const log = deps.log ?? appLogger;
  const native = nativeCommands(deps.invoke);
  await native.pause_all_downloads().catch(() => undefined);
  try {
    const answer: StoredTransferState | null = await native.get_download_state();
    const savedDownloads = readableRecords<DownloadItem>(answer?.items, 'videoId');
    const savedUploads = readableRecords<UploadItem>(answer?.uploads, 'id');
    const unreadable = (savedDownloads?.unreadable ?? 0) + (savedUploads?.unreadable ?? 0);
    if (unreadable > 0) log.warn('Skipped unreadable records of the saved transfer state', { count: unreadable });
    const folders = downloadFoldersOf(deps.settingsStorage === undefined ? browserStorage() : deps.settingsStorage);
    // The files of all the records are asked of the disk together: many in one call, a few calls at a time.
    const files = new FileInfoBatches(deps.invoke);
    const [downloads, uploads] = await Promise.all([
      savedDownloads ? Promise.all(savedDownloads.records.map((item) => restoreDownload(item, files, folders))) : null,
      savedUploads ? Promise.all(savedUploads.records.map((item) => restoreUpload(item, files))) : null,
    ]);
    const putBack = deps.putBack ?? ((put) => put());
    putBack(() => {
      if (downloads) deps.downloads.setQueue((live) => merged(downloads, live, (item) => item.videoId));
      if (uploads) deps.uploads.setQueue((live) => merged(uploads, live, (item) => item.id));
    });
    return true;
  } catch (error) {
    log.error('Failed to restore transfer state', error);
    return false;
  }
}
