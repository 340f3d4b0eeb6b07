// The web-service side of a chunked upload: the session calls (status, initiate, chunk URLs, completed
// chunks, chunk acknowledgement, complete) through endpoint failover, each with its retry rule, all of them
// aborted together when the upload is paused or cancelled. The upload run builds on this class.
import type { Logger } from '../lib/logger';
import { DEFAULT_RETRY_OPTIONS, withRetry, type RetryOptions } from '../lib/retry-policy';
import { cancellableFetch } from '../services/cancellable-fetch';
import { apiPath, buildEndpointList, ControlPlaneClient, WebServiceError, type FetchFunction } from '../services/control-plane-client';
import { answerFailureText, bearerHeaders, readAnswerBody, webServicePaths, type AnswerBody } from '../services/web-service-api';
import { errorMessageOf, uploadLogger } from './upload-geometry';
import {
  decodeChunkUrls,
  decodeCompletedChunks,
  decodeInitiatedUpload,
  decodeUploadStatus,
  payloadOf,
  type ChunkUrlMap,
  type UploadSessionStatus,
} from './upload-session-records';

export const UPLOAD_CANCELLED = 'Upload cancelled';
export const DEFAULT_UPLOAD_CHUNK_SIZE = 10485760;
// Failures other than network trouble get this many retries when completing a session.
const COMPLETE_EXTRA_RETRIES = 3;

export const uploadSessionPaths = {
  status: (uploadId: string) => apiPath`/api/videos/chunked-upload/${uploadId}/status`,
  completedChunks: (uploadId: string) => apiPath`/api/videos/chunked-upload/${uploadId}/completed-chunks`,
  initiate: () => webServicePaths.chunkedUpload('initiate'),
  batchChunkUrls: () => webServicePaths.chunkedUpload('batch-chunk-urls'),
  chunkComplete: () => webServicePaths.chunkedUpload('chunk-complete'),
  complete: () => webServicePaths.chunkedUpload('complete'),
} as const;

export { chunkUrlFor, type ChunkUrlMap, type UploadSessionStatus } from './upload-session-records';

export interface UploadSessionApiOptions {
  fetch?: FetchFunction;
  log?: Logger;
  now?: () => number;
}

// The web service's own text, or the fallback, always ending in the status: the run reads "(404)" as a
// session record that is gone, and the status stays on the error for the retry policy.
export function sessionFailure(response: Response, body: AnswerBody, fallback: string, useMessage = false): WebServiceError {
  const suffix = ` (${response.status})`;
  const own = useMessage ? answerFailureText(body, '') : typeof body.error === 'string' ? body.error : '';
  const text = own !== '' ? own : fallback;
  return new WebServiceError(text.endsWith(suffix) ? text : text + suffix, response.status);
}

export class UploadSessionApi {
  readonly apiUrl: string;
  readonly sessionToken: string;
  uploadId: string | null = null;
  chunkSize = DEFAULT_UPLOAD_CHUNK_SIZE;
  // The run number: raised by every start, pause and cancel.
  sessionId = 0;
  readonly abortControllers = new Set<AbortController>();
  // Chunk index → ETag of a stored chunk whose acknowledgement has not reached the web service.
  readonly pendingChunkAcks = new Map<number, string>();
  readonly controlPlaneUrls: string[];
  readonly controlPlane: ControlPlaneClient;
  readonly retryConfig: RetryOptions;
  protected cancelled = false;
  protected paused = false;
  protected readonly log: Logger;
  protected readonly now: () => number;
  private readonly fetchFn: FetchFunction;

  constructor(apiUrl: string, sessionToken: string, options: UploadSessionApiOptions = {}) {
    this.apiUrl = apiUrl;
    this.sessionToken = sessionToken;
    this.fetchFn = options.fetch ?? ((url, init) => fetch(url, init));
    this.log = options.log ?? uploadLogger;
    this.now = options.now ?? (() => Date.now());
    this.controlPlaneUrls = buildEndpointList(apiUrl);
    this.controlPlane = new ControlPlaneClient(this.controlPlaneUrls);
    this.retryConfig = { ...DEFAULT_RETRY_OPTIONS, shouldAbort: () => this.cancelled || this.paused };
  }

  get isCancelled(): boolean {
    return this.cancelled;
  }

  get isPaused(): boolean {
    return this.paused;
  }

  pause(): void {
    this.paused = true;
    this.stopRequests();
  }

  cancel(): void {
    this.cancelled = true;
    this.stopRequests();
  }

  private stopRequests(): void {
    this.sessionId += 1;
    this.abortRequests();
  }

  protected abortRequests(): void {
    for (const controller of this.abortControllers) controller.abort();
    this.abortControllers.clear();
  }

  isCurrentRun(run: number): boolean {
    return !this.cancelled && !this.paused && this.sessionId === run;
  }

  readonly fetchWithCancellation = (url: string, options: RequestInit = {}): Promise<Response> =>
    cancellableFetch(this.fetchFn, this.abortControllers, () => (this.cancelled || this.paused ? UPLOAD_CANCELLED : null), url, options);

  fetchApi(path: string, options: RequestInit = {}): Promise<Response> {
    return this.controlPlane.fetch(path, options, this.fetchWithCancellation);
  }

  private post(path: string, body: Record<string, unknown>, logged: unknown = body): Promise<Response> {
    this.log.debug(`POST ${this.controlPlane.currentUrl(path)}`, logged);
    return this.fetchApi(path, {
      method: 'POST',
      headers: { ...bearerHeaders(this.sessionToken), 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
    });
  }

  private get(path: string): Promise<Response> {
    return this.fetchApi(path, { headers: bearerHeaders(this.sessionToken) });
  }

  getUploadStatus(uploadId: string): Promise<UploadSessionStatus> {
    return withRetry(async () => {
      const response = await this.get(uploadSessionPaths.status(uploadId));
      const body = await readAnswerBody(response);
      if (!response.ok) throw sessionFailure(response, body, `Failed to get upload status (${response.status})`, true);
      const decoded = decodeUploadStatus(body);
      if (!decoded.ok) throw new Error(decoded.failure);
      return decoded.record;
    }, this.retryConfig);
  }

  initiateUpload(
    projectId: string,
    folderId: string | null | undefined,
    filename: string,
    contentType: string,
    fileSize: number,
    totalChunks: number,
  ): Promise<string> {
    return withRetry(async () => {
      const request: Record<string, unknown> = { projectId, filename, contentType, fileSize, chunkSize: this.chunkSize, totalChunks };
      if (folderId) request.folderId = folderId;
      const response = await this.post(uploadSessionPaths.initiate(), request);
      const body = await readAnswerBody(response);
      if (!response.ok) {
        this.log.error(`Initiate failed: ${response.status}`, body);
        throw sessionFailure(response, body, `Initiate failed (${response.status})`, true);
      }
      this.log.debug('Initiate response:', body);
      const decoded = decodeInitiatedUpload(body);
      if (!decoded.ok) {
        this.log.error('Initiate returned no uploadId', body);
        throw new Error(decoded.failure);
      }
      return decoded.record;
    }, this.retryConfig);
  }

  getBatchChunkUrls(uploadId: string, chunkIndexes: number[]): Promise<ChunkUrlMap> {
    return withRetry(async () => {
      const response = await this.post(uploadSessionPaths.batchChunkUrls(), { uploadId, chunkIndexes }, { uploadId, chunkCount: chunkIndexes.length });
      const body = await readAnswerBody(response);
      if (!response.ok) {
        this.log.error(`Batch URLs failed: ${response.status}`, body);
        throw sessionFailure(response, body, `Failed to get chunk URLs (${response.status})`);
      }
      const decoded = decodeChunkUrls(body);
      if (!decoded.ok) {
        // Only the names: an answer of this call is full of presigned URLs.
        this.log.error(decoded.failure, { keys: Object.keys(payloadOf(body)) });
        throw new Error(decoded.failure);
      }
      this.log.debug(`Mapped ${decoded.record.size} chunk URLs`);
      return decoded.record;
    }, this.retryConfig);
  }

  // One try: the caller decides what a failure means for the session.
  async getCompletedChunksFromServer(uploadId: string): Promise<number[]> {
    const path = uploadSessionPaths.completedChunks(uploadId);
    this.log.debug(`GET ${this.controlPlane.currentUrl(path)} — querying server for completed chunks`);
    const response = await this.get(path);
    const body = await readAnswerBody(response);
    if (!response.ok) {
      this.log.error(`getCompletedChunks failed: ${response.status}`, body);
      throw sessionFailure(response, body, `Failed to get completed chunks (${response.status})`);
    }
    const indexes = decodeCompletedChunks(body);
    this.log.debug(`Server reports ${indexes.length} completed chunks for ${uploadId}`);
    return indexes;
  }

  async completeChunk(chunkIndex: number, etag: string): Promise<void> {
    const uploadId = this.uploadId;
    if (uploadId === null) {
      this.log.error('completeChunk called but uploadId is null!');
      throw new Error('No upload ID');
    }
    await withRetry(async () => {
      const response = await this.post(uploadSessionPaths.chunkComplete(), { uploadId, chunkIndex, etag });
      const body = await readAnswerBody(response);
      if (response.ok) return;
      this.log.error(`chunk-complete failed for chunk ${chunkIndex}: ${response.status}`, body);
      throw sessionFailure(response, body, `Failed to complete chunk ${chunkIndex} (${response.status})`);
    }, this.retryConfig);
  }

  // In insertion order; an entry leaves the queue only once its acknowledgement went through.
  async flushPendingChunkAcks(): Promise<void> {
    for (const [chunkIndex, etag] of [...this.pendingChunkAcks]) {
      await this.completeChunk(chunkIndex, etag);
      this.pendingChunkAcks.delete(chunkIndex);
    }
  }

  async completeUpload(uploadId: string, run: number): Promise<void> {
    const shouldRetry = (failure: unknown, attempt: number) => errorMessageOf(failure) !== UPLOAD_CANCELLED && attempt < COMPLETE_EXTRA_RETRIES;
    await withRetry(
      async () => {
        if (!this.isCurrentRun(run)) {
          this.log.debug(
            `[Complete] Session invalid (cancelled=${this.cancelled}, paused=${this.paused}, session=${run}, current=${this.sessionId}) — aborting complete`,
          );
          throw new Error(UPLOAD_CANCELLED);
        }
        const response = await this.post(uploadSessionPaths.complete(), { uploadId });
        const body = await readAnswerBody(response);
        if (!response.ok) {
          this.log.error(`Complete failed: ${response.status}`, body);
          throw sessionFailure(response, body, `Failed to complete upload (${response.status})`);
        }
        this.log.debug('Complete response:', body);
      },
      { ...this.retryConfig, shouldRetry },
    );
  }
}
