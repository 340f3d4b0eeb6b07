// Drives one download of one video: gets a link from the web service (through endpoint failover and the
// page-wide link cache), learns the size when the service gave none, picks the native engine by size,
// watches the transfer for stalls, and on failure decides by the failure's class between an immediate
// retry, a link refresh, a requeue for a later automatic restart and giving up.
// Plain TypeScript: the queue that owns the item hands in its record, a patch callback and the bridge.
import { ignoreFailure } from '../lib/async';
import { downloadLogger, type Logger } from '../lib/logger';
import { byteCount, finiteNumber } from '../lib/numbers';
import { isFields } from '../lib/record-fields';
import { DEFAULT_RETRY_OPTIONS, requeueDelay, waitUnlessStopped, withRetry, type RetryOptions } from '../lib/retry-policy';
import { nativeCommands, type DiskSpaceInfo, type DownloadArgs, type DownloadResult, type Invoke } from '../native/commands';
import { cancellableFetch } from '../services/cancellable-fetch';
import { buildEndpointList, ControlPlaneClient, type FetchFunction } from '../services/control-plane-client';
import { showErrorToast, showToast } from '../services/toast-store';
import { answerError, bearerHeaders, readAnswerBody, webServicePaths } from '../services/web-service-api';
import { downloadErrorMessage, sizeMismatchText, stripUrls } from './download-error-classifier';
import { decideAfterFailure, needsDriveAnswer, readAttemptFailure, type DriveAnswer, type FailedAttempt, type FailureStep } from './download-failure-ladder';
import type { DownloadItem } from './download-item';
import { dropCachedLink, lookupCachedLink, parseExpiry, peekCachedLink, staleCachedLink, storeCachedLink } from './download-link-cache';
import { DOWNLOAD_TEXTS, MAX_DOWNLOAD_ATTEMPTS } from './download-texts';

export { URL_CACHE_MAX_AGE_MS, URL_DEFAULT_LIFETIME_MS } from './download-link-cache';
export { DOWNLOAD_TEXTS, MAX_DOWNLOAD_ATTEMPTS } from './download-texts';

export const DOWNLOAD_BACKOFF_BASE_MS = 2000;
export const DOWNLOAD_BACKOFF_MAX_MS = 60000;
export const DOWNLOAD_STALL_MS = 120000;
export const STALL_CHECK_INTERVAL_MS = 15000;
export const PARALLEL_THRESHOLD_BYTES = 1073741824;
export const PARALLEL_WORKERS = 8;
export const HEAD_TIMEOUT_MS = 10000;
// Besides the link refreshes of the failure ladder, every third attempt fetches a fresh link.
const FORCED_REFRESH_EVERY = 3;

export const DOWNLOAD_PAUSED = 'Download paused';

// Told to the user who asked for one video whose file at the target the engine confirmed in place.
export const alreadyCompleteText = (fileName: string) => `File already complete: ${fileName}`;

// What the service reads of the queue item it is asked to start (sizes may arrive as decimal text).
export interface DownloadRequest {
  id: string;
  videoId: string;
  fileName: string;
  fileSize?: number | string;
  expectedSizeBytes?: number | string;
  observedTotalBytes?: number | string;
  overwrite?: boolean;
  url?: string;
  downloadUrlExpiresAt?: string;
  autoRestartCount?: number;
  bytesDownloaded?: number | string;
  announceAlreadyComplete?: boolean;
}

// The fields of the queue item the service changes; a key present with `undefined` clears the field.
export type DownloadItemPatch = Partial<
  Pick<
    DownloadItem,
    | 'status'
    | 'url'
    | 'downloadUrl'
    | 'downloadUrlExpiresAt'
    | 'expectedSizeBytes'
    | 'observedTotalBytes'
    | 'overwrite'
    | 'speed'
    | 'eta'
    | 'lastUpdated'
    | 'error'
    | 'errorCode'
    | 'retryCount'
    | 'autoRestartCount'
    | 'retryAt'
    | 'autoResume'
    | 'canCancel'
  >
>;

export type DownloadUpdate = (itemId: string, patch: DownloadItemPatch) => void;

export interface DownloadOutcome {
  finalSize: number;
  expectedSize: number;
}

// The payload of "download-progress"; the parallel engine adds receivedBytes (durable plus in flight).
export interface DownloadProgressEvent {
  videoId: string;
  progress?: number;
  downloadedBytes?: number;
  totalBytes?: number;
  receivedBytes?: number;
}

export interface DownloadOption {
  type?: string;
  format?: string;
  sizeFormatted?: string;
  sizeBytes?: number | string;
  downloadUrl?: string;
  downloadUrlExpiresAt?: string;
}

export interface DownloadServiceOptions {
  fetch?: FetchFunction;
  endpoints?: string[];
  showErrorToast?: (message: string) => void;
  showSuccessToast?: (message: string) => void;
  log?: Logger;
}

interface EngineResult {
  status?: string;
  finalSize?: unknown;
  expectedSize?: unknown;
  confirmed?: unknown;
}

interface Run {
  request: DownloadRequest;
  bridge: Invoke;
  targetPath: string;
  parallel: boolean;
  overwriteUsed: boolean;
}

interface Watchdog {
  stalled: boolean;
  arm(): void;
  stop(): void;
}

type AttemptEnd = { kind: 'done'; outcome: DownloadOutcome } | { kind: 'stopped' } | { kind: 'stalled' };

export function downloadBackoffDelay(attempt: number): number {
  const delay = Math.min(DOWNLOAD_BACKOFF_BASE_MS * 2 ** attempt, DOWNLOAD_BACKOFF_MAX_MS);
  return Math.max(1000, delay + delay * 0.3 * (Math.random() - 0.5));
}

// The source file is preferred; else the first option that has a link at all.
export function chooseDownloadOption(options: unknown[]): (DownloadOption & { downloadUrl: string }) | undefined {
  const linked = options.filter(
    (option): option is DownloadOption & { downloadUrl: string } =>
      typeof option === 'object' &&
      option !== null &&
      typeof (option as DownloadOption).downloadUrl === 'string' &&
      (option as DownloadOption).downloadUrl !== '',
  );
  return linked.find((option) => option.type === 'source') ?? linked[0];
}

// The download options of a video's downloads answer: the list at `data.downloads`, else none.
export function downloadOptionsOf(answer: unknown): unknown[] | undefined {
  const data = isFields(answer) ? answer.data : undefined;
  const downloads = isFields(data) ? data.downloads : undefined;
  return Array.isArray(downloads) ? downloads : undefined;
}

const PAUSE_PATCH: DownloadItemPatch = { status: 'paused', speed: 0, eta: 0, autoResume: false };

export class DownloadService {
  readonly apiUrl: string;
  readonly sessionToken: string;
  readonly onUpdate: DownloadUpdate;
  isCancelled = false;
  readonly abortControllers = new Set<AbortController>();
  lastProgressAt = Date.now();
  lastProgressBytes = 0;
  // The counts of the last progress event of the running attempt, against which growth is judged.
  lastDownloadedBytes = 0;
  lastReceivedBytes = 0;
  lastObservedTotal = 0;
  readonly retryConfig: RetryOptions;
  readonly controlPlane: ControlPlaneClient;
  private readonly fetchFn: FetchFunction;
  private readonly toast: (message: string) => void;
  private readonly successToast: (message: string) => void;
  private readonly log: Logger;
  // The run whose engine call was asked to overwrite and has not shown yet that it did.
  private overwriteInFlight: Run | null = null;

  constructor(apiUrl: string, sessionToken: string, onUpdate: DownloadUpdate, options: DownloadServiceOptions = {}) {
    this.apiUrl = apiUrl;
    this.sessionToken = sessionToken;
    this.onUpdate = onUpdate;
    this.fetchFn = options.fetch ?? ((url, init) => fetch(url, init));
    this.toast = options.showErrorToast ?? showErrorToast;
    this.successToast = options.showSuccessToast ?? ((message) => void showToast({ type: 'success', message }));
    this.log = options.log ?? downloadLogger;
    this.retryConfig = { ...DEFAULT_RETRY_OPTIONS, shouldAbort: () => this.isCancelled };
    this.controlPlane = new ControlPlaneClient(options.endpoints ?? buildEndpointList(apiUrl));
  }

  cancel(): void {
    this.isCancelled = true;
    for (const controller of this.abortControllers) controller.abort();
  }

  // A repeated byte count is not progress; growth of either count is (slow parallel chunks still send
  // growing in-flight counts). Growth is measured from the attempt's previous event, not from the most
  // ever reached: an attempt that starts the file again from byte 0 (or an engine that refills it within
  // the call, or a parallel chunk fetched again) makes progress as it climbs, below an earlier peak too.
  // An event without any count counts as progress.
  reportProgress(downloadedBytes?: number, receivedBytes?: number): void {
    this.engineActedOnOverwrite();
    const downloaded = finiteNumber(downloadedBytes);
    const received = finiteNumber(receivedBytes);
    const downloadedGrew = downloaded !== undefined && downloaded > this.lastDownloadedBytes;
    const receivedGrew = received !== undefined && received > this.lastReceivedBytes;
    if (downloaded !== undefined) {
      this.lastDownloadedBytes = downloaded;
      if (downloaded > this.lastProgressBytes) this.lastProgressBytes = downloaded;
    }
    if (received !== undefined) this.lastReceivedBytes = received;
    if (downloadedGrew || receivedGrew || (downloaded === undefined && received === undefined)) this.lastProgressAt = Date.now();
  }

  reportObservedTotal(totalBytes?: number): void {
    const total = finiteNumber(totalBytes);
    if (total !== undefined && total > 0) this.lastObservedTotal = total;
  }

  // What the queue's "download-progress" listener hands to the running service of the event's video.
  handleProgressEvent(event: DownloadProgressEvent): void {
    this.reportProgress(event.downloadedBytes, event.receivedBytes);
    this.reportObservedTotal(event.totalBytes);
  }

  readonly fetchWithCancellation = (url: string, options: RequestInit = {}): Promise<Response> =>
    cancellableFetch(this.fetchFn, this.abortControllers, () => (this.isCancelled ? DOWNLOAD_PAUSED : null), url, options);

  waitWhileActive(ms: number): Promise<boolean> {
    return waitUnlessStopped(ms, () => this.isCancelled);
  }

  downloadBackoffDelay(attempt: number): number {
    return downloadBackoffDelay(attempt);
  }

  async fetchDownloadUrl(videoId: string, forceRefresh = false): Promise<{ url: string; sizeBytes: number }> {
    if (!forceRefresh) {
      const cached = lookupCachedLink(videoId);
      if (cached) {
        this.log.info(`Using cached URL for video ${videoId} (age: ${Math.round((Date.now() - cached.fetchedAt) / 1000)}s)`);
        return { url: cached.url, sizeBytes: cached.sizeBytes };
      }
    }
    try {
      return await withRetry(() => this.requestDownloadUrl(videoId), this.retryConfig);
    } catch (failure) {
      const stale = staleCachedLink(videoId);
      if (!stale) throw failure;
      const age = Math.round((Date.now() - stale.fetchedAt) / 1000);
      this.log.warn(`API unreachable — using stale cached URL for ${videoId} (${age}s old): ${stripUrls(downloadErrorMessage(failure))}`);
      return { url: stale.url, sizeBytes: stale.sizeBytes };
    }
  }

  private async requestDownloadUrl(videoId: string): Promise<{ url: string; sizeBytes: number }> {
    const path = webServicePaths.videoDownloads(videoId);
    this.log.info(`GET ${this.controlPlane.currentUrl(path)}`);
    const response = await this.controlPlane.fetch(path, { headers: bearerHeaders(this.sessionToken) }, this.fetchWithCancellation);
    this.log.info(`Downloads response: ${response.status}`);
    const body = await readAnswerBody(response);
    if (!response.ok) {
      this.log.error(`Downloads URL failed: ${response.status}`);
      throw answerError(response, body, `Failed to get download URL (${response.status})`);
    }
    const downloads = downloadOptionsOf(body);
    if (!Array.isArray(downloads) || downloads.length === 0) {
      this.log.error('No download options in response');
      throw new Error('No download options available');
    }
    const option = chooseDownloadOption(downloads);
    if (!option) {
      this.log.error('No downloadable URL found in options');
      throw new Error('No downloadable URL available');
    }
    this.log.info(`Selected download: type=${option.type}, format=${option.format}, size=${option.sizeFormatted}`);
    const sizeBytes = byteCount(option.sizeBytes);
    storeCachedLink(videoId, option.downloadUrl, sizeBytes, parseExpiry(option.downloadUrlExpiresAt));
    return { url: option.downloadUrl, sizeBytes };
  }

  // Storage is asked without the bearer header: the token is for the web service only.
  async headCheckSize(url: string): Promise<number> {
    const controller = new AbortController();
    const timer = setTimeout(() => controller.abort(), HEAD_TIMEOUT_MS);
    try {
      const response = await this.fetchWithCancellation(url, { method: 'HEAD', signal: controller.signal });
      const length = response.headers.get('content-length');
      if (!response.ok || length === null) return 0;
      const bytes = byteCount(length);
      if (bytes > 0) this.log.info(`[HEAD] Expected file size: ${(bytes / 1048576).toFixed(2)} MB`);
      return bytes;
    } catch {
      this.log.info('[HEAD] Size check skipped (HEAD not supported on this URL)');
      return 0;
    } finally {
      clearTimeout(timer);
    }
  }

  async startDownload(request: DownloadRequest, bridge: Invoke, targetPath: string): Promise<DownloadOutcome | undefined> {
    this.isCancelled = false;
    this.lastProgressAt = Date.now();
    this.lastProgressBytes = byteCount(request.bytesDownloaded);
    this.lastObservedTotal = byteCount(request.observedTotalBytes);
    // Decided once, from what the item knew at its start: a size learned now counts from the next start.
    const knownSize = byteCount(request.expectedSizeBytes) || byteCount(request.fileSize);
    const run: Run = { request, bridge, targetPath, parallel: knownSize >= PARALLEL_THRESHOLD_BYTES, overwriteUsed: false };
    this.seedLinkCache(request);
    this.log.info(`Starting download: ${request.fileName}`);

    let attempt = 0;
    while (attempt < MAX_DOWNLOAD_ATTEMPTS) {
      if (this.isCancelled) return this.stopPaused(run);
      const watchdog = this.prepareWatchdog(run);
      let end: AttemptEnd;
      try {
        end = await this.runAttempt(run, attempt, watchdog);
      } catch (failure) {
        watchdog.stop();
        const next = await this.afterFailure(run, attempt, failure, watchdog.stalled);
        if (next === undefined) return undefined;
        attempt = next;
        continue;
      }
      if (end.kind === 'done') return end.outcome;
      if (end.kind === 'stopped') return undefined;
      await this.afterFailure(run, attempt, undefined, true);
      return undefined;
    }
    return undefined;
  }

  // The item's link is the newest one known: an enqueue flow looked it up just before queuing, and every
  // attempt writes the link it got into the item. So a usable link of the item replaces a cached one that
  // differs (an older lookup, maybe of a version the web service no longer serves); the same link keeps
  // its cache entry and its age.
  private seedLinkCache(request: DownloadRequest): void {
    if (!request.url || lookupCachedLink(request.videoId)?.url === request.url) return;
    const expiry = parseExpiry(request.downloadUrlExpiresAt);
    const usable = request.downloadUrlExpiresAt === undefined || (expiry !== undefined && expiry > Date.now());
    if (!usable) return;
    storeCachedLink(request.videoId, request.url, byteCount(request.expectedSizeBytes) || byteCount(request.fileSize), expiry);
  }

  private send(run: Run, patch: DownloadItemPatch): void {
    this.onUpdate(run.request.id, { ...patch, canCancel: true });
  }

  private stopPaused(run: Run): undefined {
    this.send(run, PAUSE_PATCH);
    return undefined;
  }

  private stoppedAttempt(run: Run): AttemptEnd {
    this.stopPaused(run);
    return { kind: 'stopped' };
  }

  // The engine has passed its overwrite step once it sends an event or answers; only then may later
  // attempts resume instead of deleting again.
  private engineActedOnOverwrite(): void {
    const run = this.overwriteInFlight;
    if (!run) return;
    this.overwriteInFlight = null;
    run.overwriteUsed = true;
    this.send(run, { overwrite: false });
  }

  private prepareWatchdog(run: Run): Watchdog {
    let timer: ReturnType<typeof setInterval> | undefined;
    const watchdog: Watchdog = {
      stalled: false,
      arm: () => {
        timer = setInterval(() => {
          const idle = Date.now() - this.lastProgressAt;
          if (idle < DOWNLOAD_STALL_MS) return;
          watchdog.stalled = true;
          watchdog.stop();
          this.log.warn(`[Stall] No progress for ${Math.round(idle / 1000)}s on ${run.request.fileName} — cancelling for auto-restart`);
          this.send(run, { error: DOWNLOAD_TEXTS.stallNotice, speed: 0, eta: 0 });
          this.cancel();
          void ignoreFailure(() => nativeCommands(run.bridge).pause_download({ videoId: run.request.videoId }));
        }, STALL_CHECK_INTERVAL_MS);
      },
      stop: () => {
        if (timer !== undefined) clearInterval(timer);
        timer = undefined;
      },
    };
    return watchdog;
  }

  private async runAttempt(run: Run, attempt: number, watchdog: Watchdog): Promise<AttemptEnd> {
    const { request, bridge, targetPath } = run;
    const videoId = request.videoId;
    const forceRefresh = attempt > 0 && attempt % FORCED_REFRESH_EVERY === 0;
    this.log.info(`[1/3] Fetching download URL for video ${videoId} (attempt ${attempt + 1}, forceRefresh=${forceRefresh})...`);
    const link = await this.fetchDownloadUrl(videoId, forceRefresh);
    let expected = byteCount(request.expectedSizeBytes) || link.sizeBytes;
    if (expected === 0 && attempt === 0) expected = await this.headCheckSize(link.url);
    if (this.isCancelled) return this.stoppedAttempt(run);

    const cached = peekCachedLink(videoId);
    this.send(run, {
      url: link.url,
      downloadUrl: link.url,
      ...(cached ? { downloadUrlExpiresAt: new Date(cached.expiresAt).toISOString() } : {}),
      status: 'downloading',
      ...(expected > 0 ? { expectedSizeBytes: expected } : {}),
      autoResume: true,
      retryAt: undefined,
      lastUpdated: Date.now(),
    });

    this.log.info('[2/3] Calling download_file_resumable...', {
      fileName: request.fileName,
      target: targetPath,
      linkBytes: link.sizeBytes,
      expectedSize: expected,
    });
    await nativeCommands(bridge).start_download_transfer({ videoId });
    this.lastProgressAt = Date.now();
    this.lastDownloadedBytes = 0;
    this.lastReceivedBytes = 0;
    if (this.isCancelled) {
      await ignoreFailure(() => nativeCommands(bridge).pause_download({ videoId }));
      return this.stoppedAttempt(run);
    }
    watchdog.arm();

    const overwrite = request.overwrite === true && !run.overwriteUsed;
    const sizeHint = this.lastObservedTotal > 0 ? this.lastObservedTotal : null;
    const args = { url: link.url, localPath: targetPath, videoId, overwrite, expectedSize: sizeHint };
    this.overwriteInFlight = overwrite ? run : null;
    let result: EngineResult;
    try {
      result = (await this.callEngine(run, args)) ?? {};
      this.engineActedOnOverwrite();
    } finally {
      this.overwriteInFlight = null;
      watchdog.stop();
    }
    this.log.info(`[2/3] Download invoke completed for ${request.fileName}`, result);

    if (result.status === 'paused') {
      if (watchdog.stalled) return { kind: 'stalled' };
      return this.stoppedAttempt(run);
    }
    const finalSize = byteCount(result.finalSize);
    const expectedSize = byteCount(result.expectedSize) || expected;
    if (finalSize > 0 && expectedSize > 0 && finalSize !== expectedSize) {
      this.log.error(`[3/3] Size mismatch: got ${finalSize} bytes, expected ${expectedSize} bytes`);
      throw new Error(sizeMismatchText(expectedSize, finalSize));
    }
    this.log.info(`[3/3] Download verified: ${(finalSize / 1048576).toFixed(2)} MB`);
    // The engine fetched nothing: the file at the target is the version served now. Only the user who
    // asked for this one video hears of it; in a batch the item simply shows completed.
    if (result.confirmed === true && request.announceAlreadyComplete === true) this.successToast(alreadyCompleteText(request.fileName));
    return { kind: 'done', outcome: { finalSize, expectedSize } };
  }

  // One switch per call: a server without ranges gets the single stream, a parallel partial file the
  // parallel engine; the next attempt chooses by size again.
  private async callEngine(run: Run, args: DownloadArgs): Promise<DownloadResult> {
    const { bridge, request } = run;
    const native = nativeCommands(bridge);
    const parallelArgs = { ...args, numWorkers: PARALLEL_WORKERS };
    if (run.parallel) {
      try {
        return await native.download_file_parallel(parallelArgs);
      } catch (failure) {
        if (!downloadErrorMessage(failure).includes('RANGE_UNSUPPORTED')) throw failure;
        this.log.info(`Range unsupported for ${request.fileName} — falling back to single-stream`);
        this.send(run, { error: DOWNLOAD_TEXTS.singleStream });
        return await native.download_file_resumable(args);
      }
    }
    try {
      return await native.download_file_resumable(args);
    } catch (failure) {
      if (!downloadErrorMessage(failure).includes('PARALLEL_STATE')) throw failure;
      this.log.info(`Parallel state found for ${request.fileName} — switching to parallel engine`);
      return await native.download_file_parallel(parallelArgs);
    }
  }

  // The failure steps of one attempt: the next attempt index, or undefined when the run is over (the
  // item was paused, requeued or failed).
  private async afterFailure(run: Run, attempt: number, failure: unknown, stalled: boolean): Promise<number | undefined> {
    const counters = { fileName: run.request.fileName, attempt, autoRestartCount: byteCount(run.request.autoRestartCount) };
    if (stalled) return this.takeStep(run, decideAfterFailure({ ...counters, stalled: true }, undefined, downloadBackoffDelay));
    if (this.isCancelled) return this.stopPaused(run);
    const failed: FailedAttempt = { ...counters, stalled: false, failure: readAttemptFailure(failure) };
    const drive = needsDriveAnswer(failed) ? await this.askDrive(run) : undefined;
    return this.takeStep(run, decideAfterFailure(failed, drive, downloadBackoffDelay));
  }

  private async askDrive(run: Run): Promise<DriveAnswer> {
    const { bridge, targetPath } = run;
    try {
      const space: DiskSpaceInfo | null = await nativeCommands(bridge).check_disk_space({ path: targetPath });
      return space;
    } catch {
      // without an answer the failure is judged by its text alone
      return undefined;
    }
  }

  // A wait is cut short by a pause, which then ends the run as paused.
  private async takeStep(run: Run, step: FailureStep): Promise<number | undefined> {
    if (step.kind === 'retry' && step.dropLink) dropCachedLink(run.request.videoId);
    for (const line of step.log) this.log[line.level](line.text);
    if (step.kind === 'requeue') {
      this.send(run, { ...step.patch, retryAt: Date.now() + requeueDelay(step.delayFor) });
      return undefined;
    }
    this.send(run, step.patch);
    if (step.kind === 'fail') {
      this.toast(step.toast);
      return undefined;
    }
    if (!(await this.waitWhileActive(step.delayMs))) return this.stopPaused(run);
    return step.next;
  }
}

// The link lookup used outside a running download (project discovery, manual verification).
export async function fetchSourceDownloadUrl(
  videoId: string,
  apiUrl: string,
  sessionToken: string,
  client?: ControlPlaneClient,
  fetchFn: FetchFunction = (url, init) => fetch(url, init),
): Promise<{ url: string; expiresAt?: string } | undefined> {
  const path = webServicePaths.videoDownloads(videoId);
  const init = { headers: bearerHeaders(sessionToken) };
  const response = client ? await client.fetch(path, init, fetchFn) : await fetchFn(`${apiUrl}${path}`, init);
  const downloads = downloadOptionsOf(await response.json());
  if (downloads === undefined) return undefined;
  const option = chooseDownloadOption(downloads);
  return option ? { url: option.downloadUrl, expiresAt: option.downloadUrlExpiresAt } : undefined;
}
