// Runs one upload item from start to the web service's processing state: resumes or opens the chunked
// session, checks the local file against it, has the native core PUT every chunk to its presigned URL,
// acknowledges the stored chunks, completes the session, watches itself for stalls, and turns every
// failure into a paused, requeued or failed item. One instance serves one start of an item.
import { ignoreFailure } from '../lib/async';
import { formatBytes } from '../lib/format';
// Under its old name here: the native core's answers are read with it throughout this file.
import { finiteNumber as numberOf } from '../lib/numbers';
import { requeueDelay, withRetry } from '../lib/retry-policy';
import { nativeCommands, type Invoke } from '../native/commands';
import { showErrorToast } from '../services/toast-store';
import {
  CHUNK_URL_BATCH_SIZE,
  chooseChunkSize,
  chooseUploadConcurrency,
  computeUploadProgress,
  confirmedUploadBytes,
  errorMessageOf,
  FILE_CHANGED_TEXT,
  isFatalUploadError,
  isFileChangedError,
  isSourceMissingError,
  isTransientApiError,
  isUploadRetryable,
  isUploadSessionGone,
  isUrlExpiredError,
  MAX_CHUNK_SIZE,
  MIN_CHUNK_SIZE,
  mimeTypeFor,
} from './upload-geometry';
import type { UploadItem, UploadItemChange } from './upload-item';
import { chunkUrlFor, UPLOAD_CANCELLED, UploadSessionApi, type ChunkUrlMap, type UploadSessionApiOptions } from './upload-session-api';

export type UploadUpdate = (transferId: string, patch: UploadItemChange) => void;

export interface UploadServiceOptions extends UploadSessionApiOptions {
  showErrorToast?: (message: string) => void;
}

// The same two markers the native core uses to send a chunk through its B2 client.
export const B2_HOST_MARKERS = ['backblazeb2.com', 's3.us-west-004'] as const;

export function isB2Url(url: string): boolean {
  return B2_HOST_MARKERS.some((marker) => url.includes(marker));
}

export const UPLOAD_WATCHDOG_INTERVAL_MS = 15000;
export const NO_PROGRESS_NOTICE_MS = 45000;
export const NO_PROGRESS_STALL_MS = 180000;
const STALL_LIMIT_MIN_MS = 180000;
const STALL_LIMIT_MAX_MS = 3600000;
// A chunk that has not finished at this rate counts as stalled.
const STALL_FLOOR_BYTES_PER_SECOND = 16384;
const MIB = 1048576;

export const UPLOAD_TEXTS = {
  noProgress: 'No progress detected — monitoring connection…',
  stalled: 'Upload stalled — restarting automatically…',
  sessionGone: 'Previous upload session no longer exists — starting a new upload automatically…',
  retrying: (message: string) => `${message}. Retrying automatically…`,
  failedToast: (message: string) => `Upload failed: ${message}`,
  unknown: 'Unknown upload error',
  fileChanged: `${FILE_CHANGED_TEXT} — starting again`,
} as const;

// A file that keeps changing (one being written as it uploads) fails after this many fresh starts.
export const MAX_FILE_CHANGE_RESTARTS = 3;

// The chunk's stall limit: the time one chunk takes at 16 KiB/s, within three minutes and an hour.
export function uploadStallLimit(chunkSize: number): number {
  const ms = Math.round((chunkSize / STALL_FLOOR_BYTES_PER_SECOND) * 1000);
  return Math.min(STALL_LIMIT_MAX_MS, Math.max(STALL_LIMIT_MIN_MS, ms));
}

interface FileCheck {
  valid?: unknown;
  currentSize?: unknown;
  currentMtime?: unknown;
  fileId?: unknown;
  reason?: unknown;
}

interface OpenAnswer {
  handleId?: unknown;
  fileSize?: unknown;
  fileId?: unknown;
  mtimeMs?: unknown;
}

// The file as the run opened it: what the file is compared with before the session is completed.
interface OpenedFile {
  fileId?: string;
  size: number;
  mtimeMs?: number;
}

// What one run knows besides the members: its number, the item, its session and its byte counts.
interface Run {
  number: number;
  item: UploadItem;
  bridge: Invoke;
  fileSize: number;
  totalChunks: number;
  // The session the item holds or the run opened; absent once the run dropped it.
  uploadId?: string;
  handleId?: string;
  // The identity recorded for the file (when queued, or learned since); absent for an older item.
  fileId?: string;
  opened?: OpenedFile;
  // Fresh starts of this run because the file changed, and the notice shown while it goes on.
  restarts: number;
  notice?: string;
  startedAt: number;
  confirmedBytes: number;
  sessionBytes: number;
  previousSpeed: number;
  lastChunkAt: number;
  stalled: boolean;
}

function isoTime(ms: number): string {
  const date = new Date(ms);
  return Number.isNaN(date.getTime()) ? String(ms) : date.toISOString();
}

// Native commands reject with bare texts; the retry loop and the error tests judge error objects.
function asError(failure: unknown): unknown {
  return typeof failure === 'string' ? new Error(failure) : failure;
}

// An item whose session the web service has finalised: every byte is there, and the processing poll takes over.
function processingChange(fileSize: number): UploadItemChange {
  return {
    status: 'processing',
    progress: 100,
    uploadedBytes: fileSize,
    speed: 0,
    eta: 0,
    canCancel: false,
    autoResume: false,
    retryAt: undefined,
    retryCount: 0,
    error: undefined,
  };
}

// A status or completed-chunks call that finds no record of the session: a gone session, or a 404 answer.
function isSessionRecordGone(failure: unknown): boolean {
  return isUploadSessionGone(failure) || errorMessageOf(failure).includes('(404)');
}

function fileCheckFailure(reason: unknown): Error {
  return new Error(`File validation failed: ${typeof reason === 'string' ? reason : ''}`);
}

function textOf(value: unknown): string | undefined {
  return typeof value === 'string' && value !== '' ? value : undefined;
}

// A check that could not read the file's metadata at all: nothing is at the path any more.
function isFileGone(answer: FileCheck): boolean {
  return answer.valid === false && textOf(answer.fileId) === undefined && numberOf(answer.currentMtime) === undefined;
}

// How the file at the path now differs from the one the run opened, in the native core's words; an
// answer that leaves a value out (an older native core) is not compared on it.
function fileChange(opened: OpenedFile, present: FileCheck): string | undefined {
  const fileId = textOf(present.fileId);
  if (opened.fileId !== undefined && fileId !== undefined && fileId !== opened.fileId) return 'replaced on disk';
  const size = numberOf(present.currentSize);
  if (size !== undefined && size !== opened.size) return `size was ${opened.size} bytes, now ${size}`;
  const mtime = numberOf(present.currentMtime);
  if (opened.mtimeMs !== undefined && mtime !== undefined && mtime !== opened.mtimeMs) return 'modified since it was opened';
  return undefined;
}

export class UploadService extends UploadSessionApi {
  readonly onUpdate: UploadUpdate;
  readonly completedChunks = new Set<number>();
  transferId = '';
  contentType = 'application/octet-stream';
  isB2 = false;
  fileMtimeMs = 0;
  lastProgressAt: number;
  private readonly toast: (message: string) => void;

  constructor(apiUrl: string, sessionToken: string, onUpdate: UploadUpdate, options: UploadServiceOptions = {}) {
    super(apiUrl, sessionToken, options);
    this.onUpdate = onUpdate;
    this.toast = options.showErrorToast ?? showErrorToast;
    this.lastProgressAt = this.now();
  }

  reportProgress(): void {
    this.lastProgressAt = this.now();
  }

  async uploadFile(item: UploadItem, bridge: Invoke): Promise<void> {
    this.cancelled = false;
    this.paused = false;
    this.sessionId += 1;
    this.transferId = item.id;
    this.fileMtimeMs = item.fileMtimeMs ?? 0;
    this.contentType = mimeTypeFor(item.fileName);
    this.isB2 = false;
    this.uploadId = null;
    this.lastProgressAt = this.now();
    const run: Run = {
      number: this.sessionId,
      item,
      bridge,
      fileSize: item.fileSize,
      totalChunks: 0,
      uploadId: item.uploadId || undefined,
      startedAt: this.now(),
      confirmedBytes: 0,
      sessionBytes: 0,
      previousSpeed: 0,
      lastChunkAt: this.now(),
      stalled: false,
      fileId: typeof item.fileId === 'string' && item.fileId !== '' ? item.fileId : undefined,
      restarts: 0,
    };
    let stopWatchdog = () => {};
    try {
      await this.prepareGeometry(run);
      if (!this.isCurrentRun(run.number)) throw new Error(UPLOAD_CANCELLED);
      await ignoreFailure(() => nativeCommands(bridge).start_upload_transfer({ transferId: this.transferId }));
      if (run.uploadId !== undefined && (await this.checkSession(run)) === 'finalized') return;
      if (run.uploadId !== undefined) await this.checkFile(run);
      if (this.fileMtimeMs === 0) await this.trackMtime(run);
      await this.openFile(run);
      await this.holdSession(run);
      this.reportStart(run);
      stopWatchdog = this.startWatchdog(run);
      await this.uploadUntilComplete(run);
    } catch (failure) {
      this.endWithFailure(run, failure);
    } finally {
      stopWatchdog();
      await this.closeFile(run);
    }
  }

  // Every patch carries the run's view of the session, so the saved state always holds it.
  private send(patch: UploadItemChange): void {
    this.onUpdate(this.transferId, {
      ...patch,
      completedChunks: [...this.completedChunks].sort((a, b) => a - b),
      pendingChunkAcks: [...this.pendingChunkAcks].map(([chunkIndex, etag]) => ({ chunkIndex, etag })),
    });
  }

  private assertCurrent(run: Run): void {
    if (!this.isCurrentRun(run.number)) throw new Error(UPLOAD_CANCELLED);
  }

  private dropSession(run: Run): void {
    run.uploadId = undefined;
    this.uploadId = null;
    this.completedChunks.clear();
    this.pendingChunkAcks.clear();
  }

  // The session that holds parts of a file that changed: dropped, and abandoned on the web service.
  private async giveUpSession(run: Run): Promise<void> {
    const stale = run.uploadId;
    this.dropSession(run);
    if (stale !== undefined) await this.abandonSession(run, stale, '[changed] Failed to abort the session of the changed file:');
  }

  // A session given up for a fresh one is abandoned on the web service too; a failure is only logged.
  private async abandonSession(run: Run, uploadId: string, logText: string): Promise<void> {
    try {
      await nativeCommands(run.bridge).abort_upload({
        uploadId,
        apiUrl: this.apiUrl,
        sessionToken: this.sessionToken,
        apiUrls: this.controlPlaneUrls,
      });
    } catch (failure) {
      this.log.error(logText, failure);
    }
  }

  private async prepareGeometry(run: Run): Promise<void> {
    const { item } = run;
    const geometry = chooseChunkSize(run.fileSize);
    if (run.uploadId !== undefined && item.chunkSize > geometry) {
      this.log.debug(`[Geometry] Upgrading persisted chunk size ${item.chunkSize} -> ${geometry}; starting a fresh multipart session`);
      const stale = run.uploadId;
      this.dropSession(run);
      await this.abandonSession(run, stale, '[Geometry] Failed to abort superseded session:');
    }
    const held = run.uploadId !== undefined;
    this.chunkSize = held && item.chunkSize >= MIN_CHUNK_SIZE ? item.chunkSize : geometry;
    run.totalChunks = held && item.totalChunks > 0 ? item.totalChunks : Math.ceil(run.fileSize / this.chunkSize);
    run.startedAt = this.now();
    run.confirmedBytes = 0;
    this.completedChunks.clear();
    this.pendingChunkAcks.clear();
    if (held) {
      // Until the web service confirms its list, the item's own record stands (it is what a failure keeps).
      for (const index of item.completedChunks ?? []) if (Number.isInteger(index) && index >= 0) this.completedChunks.add(index);
      for (const ack of item.pendingChunkAcks ?? []) {
        if (Number.isInteger(ack?.chunkIndex) && typeof ack.etag === 'string' && ack.etag !== '') this.pendingChunkAcks.set(ack.chunkIndex, ack.etag);
      }
    }
    this.log.debug('Starting upload:', {
      fileSize: `${(run.fileSize / MIB).toFixed(2)} MB`,
      totalChunks: run.totalChunks,
      chunkSize: `${Math.round(this.chunkSize / MIB)} MB`,
      projectId: item.projectId,
      folderId: item.folderId,
      contentType: this.contentType,
      hasUploadId: held,
    });
  }

  // A session that does not fit the file is given up with the failure: a retry starts afresh.
  private mismatch(run: Run, text: string): Error {
    this.dropSession(run);
    return new Error(`File validation failed: ${text}`);
  }

  private async checkSession(run: Run): Promise<'finalized' | 'open' | 'dropped'> {
    const uploadId = run.uploadId!;
    let answer;
    try {
      answer = await this.getUploadStatus(uploadId);
    } catch (failure) {
      if (!isSessionRecordGone(failure)) throw failure;
      this.log.debug('[Resume] Previous upload record is gone; starting a fresh multipart session');
      this.dropSession(run);
      return 'dropped';
    }
    const status = answer.status.toUpperCase();
    if (status === 'COMPLETED') {
      this.log.debug(`[Resume] Upload ${uploadId} was already finalized; continuing with processing state`);
      const total = answer.totalChunks ?? run.totalChunks;
      this.completedChunks.clear();
      for (let index = 0; index < total; index += 1) this.completedChunks.add(index);
      this.pendingChunkAcks.clear();
      this.send({
        uploadId,
        chunkSize: answer.chunkSize ?? this.chunkSize,
        totalChunks: total,
        chunksCompleted: total,
        ...processingChange(run.fileSize),
      });
      return 'finalized';
    }
    if (status === 'ABORTED' || status === 'FAILED') {
      this.log.debug(`[Resume] Upload ${uploadId} is ${status}; starting a fresh multipart session`);
      this.dropSession(run);
      return 'dropped';
    }
    const fileSize = run.fileSize;
    if (answer.fileSize !== undefined && answer.fileSize > 0 && answer.fileSize !== fileSize) {
      throw this.mismatch(run, `upload session expects ${answer.fileSize} bytes, local file has ${fileSize} bytes`);
    }
    const chunkSize = answer.chunkSize ?? this.chunkSize;
    if (chunkSize < MIN_CHUNK_SIZE || chunkSize > MAX_CHUNK_SIZE) throw this.mismatch(run, `upload session has invalid chunk size ${chunkSize}`);
    this.chunkSize = chunkSize;
    const total = answer.totalChunks ?? run.totalChunks;
    const required = Math.ceil(fileSize / chunkSize);
    if (total !== required) throw this.mismatch(run, `upload session expects ${total} chunks, local geometry requires ${required}`);
    run.totalChunks = total;
    this.send({ chunkSize, totalChunks: total });
    return 'open';
  }

  // The file's present state as the native side sees it; nothing when it cannot say (an older shell).
  private async validatedFile(run: Run): Promise<FileCheck | undefined> {
    try {
      return (await nativeCommands(run.bridge).validate_file_for_upload({ filePath: run.item.filePath, expectedSize: run.fileSize })) ?? {};
    } catch (failure) {
      this.log.debug('File validation skipped (command may not be available yet):', failure);
      return undefined;
    }
  }

  private async checkFile(run: Run): Promise<void> {
    const answer = await this.validatedFile(run);
    if (answer === undefined) return;
    if (answer.valid === false) {
      const reason = typeof answer.reason === 'string' ? answer.reason : '';
      // A file of another size no longer fits the session; a file that is missing for now may come back.
      if (reason.startsWith('File size changed') || reason === 'File is empty') throw this.mismatch(run, reason);
      throw fileCheckFailure(answer.reason);
    }
    const mtime = answer.currentMtime;
    if (this.fileMtimeMs > 0 && typeof mtime === 'number' && mtime !== this.fileMtimeMs) {
      this.log.debug(`[mtime] File modified since upload started (was ${isoTime(this.fileMtimeMs)}, now ${isoTime(mtime)}). Aborting old session.`);
      await this.dropStaleSession(run);
      return;
    }
    await this.checkIdentity(run, textOf(answer.fileId));
  }

  // Another file at the path than the one recorded (renamed over it, or deleted and made again, even
  // with the same size and modification time): the held session holds parts of the old one.
  private async checkIdentity(run: Run, present: string | undefined): Promise<void> {
    if (run.uploadId === undefined || run.fileId === undefined || present === undefined || present === run.fileId) return;
    this.log.debug(`[identity] File replaced since upload started (was ${run.fileId}, now ${present}). Aborting old session.`);
    await this.dropStaleSession(run);
  }

  private async dropStaleSession(run: Run): Promise<void> {
    const stale = run.uploadId!;
    this.dropSession(run);
    await this.abandonSession(run, stale, '[mtime] Failed to abort stale session:');
    this.fileMtimeMs = 0;
    this.log.debug('[mtime] Old session aborted, starting fresh upload');
  }

  private async trackMtime(run: Run): Promise<void> {
    try {
      const answer: FileCheck | null = await nativeCommands(run.bridge).validate_file_for_upload({ filePath: run.item.filePath, expectedSize: run.fileSize });
      const mtime = answer?.currentMtime;
      if (typeof mtime !== 'number' || !Number.isFinite(mtime)) return;
      this.fileMtimeMs = mtime;
      this.send({ fileMtimeMs: mtime });
      this.log.debug(`[mtime] Tracked file mtime: ${isoTime(mtime)}`);
    } catch {
      // tracking is a convenience; the upload goes on without it
    }
  }

  // Opens the file once for the run. At the start, the file must still be the one queued: of another
  // size it fails the item, of another identity it drops a held session. After the file changed
  // mid-run (`adopt`), what is opened now is taken as the item's file.
  private async openFile(run: Run, adopt = false): Promise<void> {
    let answer: OpenAnswer | null;
    try {
      answer = await nativeCommands(run.bridge).open_upload_file({ filePath: run.item.filePath });
      if (typeof answer?.handleId !== 'string' || answer.handleId === '') throw new Error('no handle in the answer');
    } catch (failure) {
      this.log.debug('open_upload_file not available, using per-chunk open:', failure);
      await this.takeOpenedFile(run, await this.lookAtFile(run, adopt), adopt);
      return;
    }
    run.handleId = answer.handleId as string;
    this.log.debug(`Opened file handle: ${run.handleId}, size=${String(answer.fileSize)}`);
    const size = numberOf(answer.fileSize);
    await this.takeOpenedFile(run, { fileId: textOf(answer.fileId), size: size ?? run.fileSize, mtimeMs: numberOf(answer.mtimeMs) }, adopt);
  }

  // Without a handle the chunks go by path; the file's present metadata stands for what was opened.
  private async lookAtFile(run: Run, adopt: boolean): Promise<OpenedFile | undefined> {
    let answer: FileCheck;
    try {
      answer = (await nativeCommands(run.bridge).validate_file_for_upload({ filePath: run.item.filePath })) ?? {};
    } catch {
      return undefined;
    }
    if (isFileGone(answer)) {
      // Starting again has nothing to send; at the start the chunk commands report the missing file.
      if (adopt) throw fileCheckFailure(answer.reason);
      return undefined;
    }
    return { fileId: textOf(answer.fileId), size: numberOf(answer.currentSize) ?? run.fileSize, mtimeMs: numberOf(answer.currentMtime) };
  }

  private async takeOpenedFile(run: Run, opened: OpenedFile | undefined, adopt: boolean): Promise<void> {
    run.opened = opened;
    if (opened === undefined) return;
    if (adopt) {
      run.fileSize = opened.size;
      run.fileId = opened.fileId;
      const learned: UploadItemChange = { fileSize: opened.size };
      if (opened.fileId !== undefined) learned.fileId = opened.fileId;
      if (opened.mtimeMs !== undefined) {
        this.fileMtimeMs = opened.mtimeMs;
        learned.fileMtimeMs = opened.mtimeMs;
      }
      this.send(learned);
      return;
    }
    // Chunks are cut from the queued size: a file of another size now would be stored cut short or mixed.
    if (opened.size !== run.fileSize) {
      throw this.mismatch(run, `File size changed (expected ${run.fileSize} bytes, found ${opened.size} bytes)`);
    }
    await this.checkIdentity(run, opened.fileId);
    // An item queued without an identity (or whose file was replaced) takes the one opened now.
    if (opened.fileId !== undefined && opened.fileId !== run.fileId) {
      run.fileId = opened.fileId;
      this.send({ fileId: opened.fileId });
    }
  }

  private async closeFile(run: Run): Promise<void> {
    const handleId = run.handleId;
    if (handleId === undefined) return;
    run.handleId = undefined;
    try {
      await nativeCommands(run.bridge).close_upload_file({ handleId });
      this.log.debug(`Closed file handle: ${handleId}`);
    } catch (failure) {
      this.log.error('Failed to close file handle:', failure);
    }
  }

  private async holdSession(run: Run): Promise<void> {
    if (run.uploadId !== undefined) {
      const uploadId = run.uploadId;
      this.log.debug(`[Resume] Reusing uploadId: ${uploadId}`);
      this.uploadId = uploadId;
      try {
        const confirmed = await this.getCompletedChunksFromServer(uploadId);
        this.completedChunks.clear();
        for (const index of confirmed) this.completedChunks.add(index);
        for (const index of this.pendingChunkAcks.keys()) this.completedChunks.add(index);
        this.log.debug(`[Resume] Server verified ${this.completedChunks.size} completed chunks`);
      } catch (failure) {
        if (!isSessionRecordGone(failure)) throw failure;
        this.log.debug('[Resume] Previous multipart session is gone; starting a new upload');
        this.dropSession(run);
      }
    }
    if (run.uploadId === undefined) {
      this.dropSession(run);
      run.totalChunks = Math.ceil(run.fileSize / this.chunkSize);
      const { item } = run;
      this.log.debug(`[1/4] Initiating upload for ${item.fileName}...`);
      const uploadId = await this.initiateUpload(item.projectId, item.folderId, item.fileName, this.contentType, run.fileSize, run.totalChunks);
      this.log.debug(`[1/4] Initiate OK — uploadId: ${uploadId}`);
      run.uploadId = uploadId;
    }
    this.uploadId = run.uploadId!;
    this.send({
      uploadId: run.uploadId,
      chunkSize: this.chunkSize,
      totalChunks: run.totalChunks,
      status: 'uploading',
      canCancel: true,
      autoResume: true,
      retryAt: undefined,
      error: run.notice,
    });
  }

  private reportStart(run: Run): void {
    const confirmed = this.completedChunks.size > 0 ? confirmedUploadBytes(this.completedChunks, this.chunkSize, run.fileSize) : 0;
    run.confirmedBytes = confirmed;
    const progress = run.fileSize > 0 ? Math.round((confirmed / run.fileSize) * 100) : 0;
    if (this.completedChunks.size > 0) this.log.debug(`[Resume] Resuming from ${progress}% (${formatBytes(confirmed)} already uploaded)`);
    const now = this.now();
    run.lastChunkAt = now;
    this.lastProgressAt = now;
    this.send({ chunksCompleted: this.completedChunks.size, progress, uploadedBytes: confirmed, speed: 0, eta: 0, lastUpdated: now, lastProgressAt: now });
  }

  private startWatchdog(run: Run): () => void {
    const stallLimit = uploadStallLimit(this.chunkSize);
    const timer = setInterval(() => {
      // A run that was paused, cancelled or superseded is unwinding: the transfer is no longer its own.
      if (!this.isCurrentRun(run.number)) return;
      const now = this.now();
      const idle = now - this.lastProgressAt;
      if (idle >= NO_PROGRESS_NOTICE_MS) {
        this.send({ uploadedBytes: run.confirmedBytes, speed: 0, eta: 0, lastUpdated: now, error: UPLOAD_TEXTS.noProgress });
      }
      if (run.stalled || (now - run.lastChunkAt < stallLimit && idle < NO_PROGRESS_STALL_MS)) return;
      run.stalled = true;
      this.send({ error: UPLOAD_TEXTS.stalled, speed: 0, eta: 0 });
      // The native pause ends the chunk requests and refuses new ones, so the run fails and is requeued.
      this.abortRequests();
      void ignoreFailure(() => nativeCommands(run.bridge).pause_upload({ transferId: this.transferId }));
    }, UPLOAD_WATCHDOG_INTERVAL_MS);
    return () => clearInterval(timer);
  }

  private async uploadBatches(run: Run): Promise<void> {
    const uploadId = run.uploadId!;
    const total = run.totalChunks;
    if (this.completedChunks.size > 0) {
      const remaining = Math.max(0, total - this.completedChunks.size);
      this.log.debug(`[Resume] Skipping ${this.completedChunks.size} already-completed chunks, ${remaining} remaining`);
    }
    let urlsSeen = false;
    for (let start = 0; start < total; start += CHUNK_URL_BATCH_SIZE) {
      this.assertCurrent(run);
      const indexes: number[] = [];
      for (let index = start; index < Math.min(start + CHUNK_URL_BATCH_SIZE, total); index += 1) {
        if (!this.completedChunks.has(index)) indexes.push(index);
      }
      if (indexes.length === 0) continue;
      this.log.debug(`[2/4] Getting URLs for chunks ${indexes[0]}-${indexes[indexes.length - 1]} (${indexes.length} chunks)`);
      const urls = await this.getBatchChunkUrls(uploadId, indexes);
      this.log.debug(`[2/4] Got ${urls.size} presigned URLs`);
      if (!urlsSeen && urls.size > 0) {
        urlsSeen = true;
        const first = urls.values().next().value as string;
        if (!this.isB2 && isB2Url(first)) {
          this.isB2 = true;
          this.log.debug('[B2] Detected Backblaze B2 endpoint — using B2-optimized settings');
        }
      }
      const concurrency = chooseUploadConcurrency(this.chunkSize, this.isB2);
      this.log.debug(`[3/4] Uploading batch of ${indexes.length} chunks (concurrency: ${concurrency}${this.isB2 ? ', B2 mode' : ''})`);
      await this.runBatch(run, indexes, urls, concurrency);
      if (this.pendingChunkAcks.size === 0) continue;
      try {
        await this.flushPendingChunkAcks();
      } catch (failure) {
        if (!isTransientApiError(failure)) throw failure;
        this.log.error('[Ack] API unavailable; retaining pending chunk acknowledgements for retry');
      }
    }
  }

  private async runBatch(run: Run, indexes: number[], urls: ChunkUrlMap, concurrency: number): Promise<void> {
    const inFlight = new Set<Promise<void>>();
    let failed = false;
    let failure: unknown;
    for (const index of indexes) {
      if (failed || !this.isCurrentRun(run.number)) break;
      const task: Promise<void> = this.chunkTask(run, index, urls).then(
        () => {
          inFlight.delete(task);
        },
        (error: unknown) => {
          inFlight.delete(task);
          if (failed) return;
          failed = true;
          failure = error;
          this.log.error(`Chunk ${index} failed:`, errorMessageOf(error));
          // Stops the transfer's other chunk requests in the native core; once the run is no longer
          // current, a newer run of the item may own the transfer, and its chunks must go on.
          if (this.isCurrentRun(run.number)) {
            void ignoreFailure(() => nativeCommands(run.bridge).pause_upload({ transferId: this.transferId }));
          }
        },
      );
      inFlight.add(task);
      if (inFlight.size >= concurrency) await Promise.race(inFlight);
    }
    await Promise.all(inFlight);
    if (failed) throw failure;
  }

  private async chunkTask(run: Run, index: number, urls: ChunkUrlMap): Promise<void> {
    const url = chunkUrlFor(urls, index);
    if (url === undefined) throw new Error(`No presigned URL for chunk ${index}`);
    const etag = await this.uploadChunk(run, index, url);
    this.log.debug(`Chunk ${index} uploaded — etag: ${etag.slice(0, 16)}...`);
    try {
      await this.completeChunk(index, etag);
    } catch (failure) {
      if (!isTransientApiError(failure)) throw failure;
      this.pendingChunkAcks.set(index, etag);
      this.log.error(`[Ack] Deferred chunk acknowledgement for ${index}; storage PUT succeeded`);
    }
    this.completedChunks.add(index);
    this.chunkFinished(run, index);
  }

  private chunkLength(run: Run, index: number): number {
    return Math.min(this.chunkSize, run.fileSize - index * this.chunkSize);
  }

  private chunkFinished(run: Run, index: number): void {
    this.assertCurrent(run);
    const length = this.chunkLength(run, index);
    run.confirmedBytes += length;
    run.sessionBytes += length;
    const now = this.now();
    run.lastChunkAt = now;
    const progress = computeUploadProgress({
      confirmedBytes: run.confirmedBytes,
      sessionBytes: run.sessionBytes,
      fileSize: run.fileSize,
      sessionStartedAt: run.startedAt,
      now,
      previousSpeed: run.previousSpeed,
    });
    run.previousSpeed = progress.speed;
    this.lastProgressAt = now;
    run.stalled = false;
    this.send({
      chunksCompleted: this.completedChunks.size,
      progress: progress.progress,
      uploadedBytes: progress.uploadedBytes,
      speed: progress.speed,
      eta: progress.eta,
      lastUpdated: now,
      lastProgressAt: now,
      error: run.notice,
    });
  }

  private async uploadChunk(run: Run, index: number, url: string): Promise<string> {
    const offset = index * this.chunkSize;
    const length = this.chunkLength(run, index);
    const send = async (uploadUrl: string): Promise<{ etag?: unknown } | null> => {
      const common = { offset, length, uploadUrl, contentType: this.contentType, transferId: this.transferId };
      try {
        const answer =
          run.handleId !== undefined
            ? await nativeCommands(run.bridge).upload_chunk_from_handle({ handleId: run.handleId, ...common })
            : await nativeCommands(run.bridge).upload_chunk_to_url({
                filePath: run.item.filePath,
                ...common,
                ...(run.opened?.fileId !== undefined ? { fileId: run.opened.fileId } : {}),
              });
        return answer;
      } catch (failure) {
        throw asError(failure);
      }
    };
    const etagOf = (answer: { etag?: unknown } | null): string | undefined => {
      const etag = answer?.etag;
      return typeof etag === 'string' && etag !== '' ? etag : undefined;
    };
    const shouldRetry = (failure: unknown) => {
      // The same bytes read again would be of the changed file: the run starts again instead.
      if (isFileChangedError(failure)) return false;
      if (isSourceMissingError(failure)) {
        this.log.error(`[Fatal] Source missing for chunk ${index} — not retrying`);
        return false;
      }
      if (isUrlExpiredError(failure)) {
        this.log.debug(`[URL Expired] Presigned URL expired for chunk ${index} — will re-fetch`);
        return false;
      }
      return true;
    };
    try {
      return await withRetry(
        async () => {
          this.assertCurrent(run);
          const etag = etagOf(await send(url));
          if (etag !== undefined) return etag;
          this.log.error(`Chunk upload returned no etag for chunk ${index}`);
          throw new Error(`No etag in chunk upload response (chunk ${index})`);
        },
        { ...this.retryConfig, shouldRetry },
      );
    } catch (failure) {
      if (!isUrlExpiredError(failure) || run.uploadId === undefined) throw failure;
      this.assertCurrent(run);
      this.log.debug(`[URL Refresh] Re-fetching presigned URL for chunk ${index}...`);
      const fresh = chunkUrlFor(await this.getBatchChunkUrls(run.uploadId, [index]), index);
      if (fresh === undefined) throw failure;
      const etag = etagOf(await send(fresh));
      if (etag === undefined) throw failure;
      return etag;
    }
  }

  // Sends the chunks and completes the session; a file that changed meanwhile (seen by a chunk read or
  // by the look before completing) starts the upload again from its first chunk in a fresh session.
  private async uploadUntilComplete(run: Run): Promise<void> {
    for (;;) {
      try {
        await this.uploadBatches(run);
        await this.finish(run);
        return;
      } catch (failure) {
        if (!isFileChangedError(failure) || !this.isCurrentRun(run.number)) throw failure;
        await this.startAgain(run, failure);
      }
    }
  }

  private async finish(run: Run): Promise<void> {
    this.assertCurrent(run);
    await this.flushPendingChunkAcks();
    await this.checkUnchanged(run);
    const uploadId = run.uploadId!;
    this.log.debug(`[4/4] Completing upload ${uploadId}...`);
    await this.completeUpload(uploadId, run.number);
    this.send({ chunksCompleted: run.totalChunks, ...processingChange(run.fileSize) });
    this.log.debug(`[4/4] Upload complete! ${run.item.fileName} is now processing on server`);
  }

  // The file at the path must be the one the run opened, unchanged, or the session holds a mix. A run
  // that reads through a handle sent the file it opened, whose every chunk the native core checked:
  // its path may have gone (moved, renamed, deleted) without harm, but a path that names another file
  // now starts the upload again with that file.
  private async checkUnchanged(run: Run): Promise<void> {
    const opened = run.opened;
    if (opened === undefined) return;
    const answer = await this.validatedFile(run);
    if (answer === undefined) return;
    this.assertCurrent(run);
    if (isFileGone(answer)) {
      if (run.handleId !== undefined) return;
      throw fileCheckFailure(answer.reason);
    }
    const change = fileChange(opened, answer);
    if (change !== undefined) throw new Error(`${FILE_CHANGED_TEXT}: ${change}`);
  }

  // Uploads the file as it is now, from its first chunk, and gives up the session that holds parts of
  // the old one; after too many changes in one run the item fails instead. The file is opened first:
  // with nothing at the path to start with, the item fails and keeps its session, which goes on if the
  // file comes back as it was.
  private async startAgain(run: Run, failure: unknown): Promise<void> {
    run.restarts += 1;
    await this.closeFile(run);
    if (run.restarts > MAX_FILE_CHANGE_RESTARTS) {
      await this.giveUpSession(run);
      throw new Error(FILE_CHANGED_TEXT);
    }
    this.assertCurrent(run);
    this.log.debug(`[changed] ${errorMessageOf(failure)}; starting again (${run.restarts} of ${MAX_FILE_CHANGE_RESTARTS})`);
    // The failed chunk paused the transfer in the native core; the fresh start lifts that again.
    await ignoreFailure(() => nativeCommands(run.bridge).start_upload_transfer({ transferId: this.transferId }));
    await this.openFile(run, true);
    await this.giveUpSession(run);
    run.notice = UPLOAD_TEXTS.fileChanged;
    this.send({ uploadId: undefined, uploadedBytes: 0, progress: 0, chunksCompleted: 0, speed: 0, eta: 0, error: run.notice });
    this.chunkSize = chooseChunkSize(run.fileSize);
    run.totalChunks = Math.ceil(run.fileSize / this.chunkSize);
    run.startedAt = this.now();
    run.sessionBytes = 0;
    run.previousSpeed = 0;
    await this.holdSession(run);
    this.reportStart(run);
  }

  // The item keeps its session unless the run gave it up on purpose: a passing failure must not send a
  // long upload back to its first chunk.
  private endWithFailure(run: Run, failure: unknown): void {
    const message = errorMessageOf(failure) || UPLOAD_TEXTS.unknown;
    this.log.error(`Upload FAILED: ${run.item.fileName}`, failure);
    const now = this.now();
    const common: UploadItemChange = { speed: 0, eta: 0, canCancel: false, lastUpdated: now };
    const cancelled = message === UPLOAD_CANCELLED || this.paused || this.cancelled;
    if (cancelled) {
      this.send({ ...common, ...this.heldProgress(run), status: 'paused', error: undefined, retryAt: undefined, autoResume: false });
      return;
    }
    const retryCount = (run.item.retryCount ?? 0) + 1;
    if (isUploadSessionGone(failure)) {
      this.dropSession(run);
      this.send({
        ...common,
        status: 'pending',
        error: UPLOAD_TEXTS.sessionGone,
        retryCount,
        retryAt: now + requeueDelay(retryCount),
        autoResume: true,
        uploadedBytes: 0,
        progress: 0,
        chunksCompleted: 0,
        uploadId: undefined,
      });
      return;
    }
    if (isUploadRetryable(cancelled, isFatalUploadError(failure))) {
      this.send({
        ...common,
        ...this.heldProgress(run),
        status: 'pending',
        error: UPLOAD_TEXTS.retrying(message),
        retryCount,
        retryAt: now + requeueDelay(retryCount),
        autoResume: true,
      });
      return;
    }
    this.send({ ...common, ...this.heldProgress(run), status: 'failed', error: message, retryCount, retryAt: undefined, autoResume: false });
    this.toast(UPLOAD_TEXTS.failedToast(message));
  }

  private heldProgress(run: Run): UploadItemChange {
    return {
      uploadedBytes: confirmedUploadBytes(this.completedChunks, this.chunkSize, run.fileSize),
      chunksCompleted: this.completedChunks.size,
      uploadId: run.uploadId,
    };
  }
}
