// Moves the upload queue: starts due pending items three at a time with one upload run each, feeds the
// native progress events to the running runs, requeues uploads that hang, learns from the web service's
// video list when an upload has finished processing, and drops completed uploads from the list.
// Plain TypeScript: the root component hands in the queue store, the bridge, the session's values and
// the browsing callbacks.
import { finiteOr } from '../lib/numbers';
import { PassRunner } from '../lib/pass-runner';
import type { QueueChange } from '../lib/queue-store';
import { isDue } from '../lib/retry-policy';
import { nativeCommands, type Invoke } from '../native/commands';
import type { FailoverFetch } from '../services/browser-fetch';
import { answerPayload, bearerHeaders, readAnswerBody, webServicePaths } from '../services/web-service-api';
import { quiescedChange, type QuiesceState } from '../lib/quiesce-gate';
import { readVideoPage, VIDEO_PAGE_LIMIT } from '../browsing/browsing-api';
import type { Video } from '../browsing/browsing-records';
import { applyUploadChange, isResumableUpload, type UploadItem, type UploadItemChange } from './upload-item';
import type { UploadQueueStore } from './upload-queue-store';

export const UPLOAD_SLOTS = 3;
export const UPLOAD_SWEEP_EVERY_MS = 60000;
export const STALE_SLOT_AFTER_MS = 180000;
export const STUCK_UPLOAD_AFTER_MS = 600000;
export const PROCESSING_POLL_EVERY_MS = 8000;
// The pages of the project's list one processing poll looks at, at most: a walk that never meets its
// uploads' videos ends there.
export const PROCESSING_POLL_MOST_PAGES = 1000;
export const NATIVE_SPEED_KEEP_SHARE = 0.6;
// The shortest span the native rate is measured over: the events of a transfer's concurrent chunk
// requests come in bursts, often several in the same millisecond.
export const NATIVE_SPEED_WINDOW_MS = 1000;
// The native core reports a chunk request's body per MiB.
const PROGRESS_STEP_BYTES = 1048576;

export const UPLOAD_SCHEDULER_TEXTS = {
  stuck: 'Transfer appeared stuck — requeued automatically',
} as const;

const READY_VIDEO_STATUSES = new Set(['ready', 'completed', 'done']);

/** What the queue uses of one upload run (an `UploadService`). */
export interface UploadRun {
  uploadFile(item: UploadItem, bridge: Invoke): Promise<void>;
  pause(): void;
  cancel(): void;
  reportProgress(): void;
  /** The run's last sign of progress (a finished chunk or a native progress event), epoch ms. */
  readonly lastProgressAt?: number;
  readonly isPaused: boolean;
  readonly isCancelled: boolean;
}

export type UploadServiceFactory = (apiUrl: string, sessionToken: string, onUpdate: (transferId: string, patch: UploadItemChange) => void) => UploadRun;

/** The shared counter both schedulers look again on (the download scheduler holds it). */
export interface SchedulerTickSource {
  onTick(listener: (tick: number) => void): () => void;
  bumpTick(): void;
}

/** What the queue asks of the browser: the fresh records of videos it may list for a place (the listed
 * ones whose processing state changed take them), and reloading the list. */
export interface UploadBrowsing {
  replaceListedVideos(projectId: string, folderId: string | null, videos: Video[]): void;
  loadVideos(projectId: string, folderId: string | null): unknown;
}

export interface UploadProgressEvent {
  transferId: string;
  streamedBytes: number;
}

// A transfer's native rate: the bytes its events stood for since `time`, when the window began, and the
// rate shown.
export interface NativeSpeedSample {
  bytes: number;
  time: number;
  speed: number;
}

export interface UploadCounters {
  active: number;
  completed: number;
  total: number;
}

export interface SelectedUploads {
  items: UploadItem[];
  anyUploading: boolean;
  anyResumable: boolean;
}

export interface UploadSchedulerContext {
  apiUrl: string;
  sessionToken: string;
  /** The project open in the browser and the folder shown there (null: the whole project). */
  projectId: string | null;
  folderId: string | null;
}

// One run of an item. Its slot, its service entry and its patches belong to it: once the sweep or a
// removal released it, a later start of the same item must not lose them when this one ends.
export interface UploadStart {
  readonly id: string;
  readonly token: number;
  service: UploadRun | null;
}

// The items to start now, in list order: pending, due and without a slot, as many as slots are free.
export function chooseUploadsToStart(queue: readonly UploadItem[], held: ReadonlySet<string>, now: number = Date.now()): UploadItem[] {
  const free = UPLOAD_SLOTS - held.size;
  if (free <= 0) return [];
  return queue.filter((item) => item.status === 'pending' && isDue(item.retryAt, now) && !held.has(item.id)).slice(0, free);
}

// The bytes one event stands for. `streamedBytes` counts one chunk request's body and the requests of a
// transfer interleave, so the value says nothing of the transfer as a whole; but the native core reports
// at each whole MiB of a body and at its end, so each event is one MiB, or what its last MiB held, since
// the same request's previous event.
export function progressEventBytes(streamedBytes: number): number {
  if (!(streamedBytes > 0)) return 0;
  return streamedBytes % PROGRESS_STEP_BYTES || PROGRESS_STEP_BYTES;
}

// The transfer's rate from its events: their bytes summed over a window of at least a second, blended
// 0.6 old / 0.4 new. A first event only starts the window (the time its bytes took is unknown); within
// the window the shown rate stays.
export function nativeSpeedSample(previous: NativeSpeedSample | undefined, streamedBytes: number, now: number): NativeSpeedSample {
  if (!previous || now < previous.time) return { bytes: 0, time: now, speed: previous?.speed ?? 0 };
  const bytes = previous.bytes + progressEventBytes(streamedBytes);
  const elapsed = now - previous.time;
  if (elapsed < NATIVE_SPEED_WINDOW_MS) return { ...previous, bytes };
  const rate = (bytes * 1000) / elapsed;
  const speed = previous.speed > 0 ? NATIVE_SPEED_KEEP_SHARE * previous.speed + (1 - NATIVE_SPEED_KEEP_SHARE) * rate : rate;
  return { bytes: 0, time: now, speed };
}

function readyKey(folderId: unknown, name: unknown): string {
  const folder = folderId === undefined || folderId === null ? '' : String(folderId);
  return `${folder}::${typeof name === 'string' ? name.toLowerCase() : ''}`;
}

// "{folder}::{name}" of every listed video that is ready.
export function readyVideoKeys(videos: readonly Video[]): Set<string> {
  const keys = new Set<string>();
  for (const video of videos) {
    const status = typeof video.status === 'string' ? video.status.toLowerCase() : '';
    if (READY_VIDEO_STATUSES.has(status)) keys.add(readyKey(video.folderId, video.filename || video.name));
  }
  return keys;
}

// The list with the project's processing uploads that a ready video matches marked completed, or null.
export function markProcessedUploads(queue: readonly UploadItem[], projectId: string, ready: ReadonlySet<string>): UploadItem[] | null {
  let changed = false;
  const next = queue.map((item) => {
    if (item.projectId !== projectId || item.status !== 'processing' || !ready.has(readyKey(item.folderId, item.fileName))) return item;
    changed = true;
    return applyUploadChange(item, { status: 'completed' });
  });
  return changed ? next : null;
}

// The "paused" end of a run that was stopped: when the item has moved on since (the user paused it and then
// resumed or retried it while the run was still unwinding), the run hands over only what it knows of the
// session and its progress, so the newer choice stands and the item starts again once the slot is free.
const RUN_STATE_FIELDS = ['status', 'autoResume', 'retryAt', 'error', 'canCancel'] as const;

export function stoppedRunChange(item: UploadItem | undefined, change: UploadItemChange): UploadItemChange {
  if (change.status !== 'paused' || item === undefined || item.status === 'uploading') return change;
  const kept: UploadItemChange = { ...change };
  for (const field of RUN_STATE_FIELDS) delete kept[field];
  return kept;
}

// The places of the project that hold a processing upload, each once: folder ids, and null for the
// project's root; the root first, then by id.
export function processingPlaces(queue: readonly UploadItem[], projectId: string): Array<string | null> {
  const places = new Set<string | null>();
  for (const item of queue) if (item.projectId === projectId && item.status === 'processing') places.add(item.folderId ?? null);
  return [...places].sort((a, b) => (a === null ? -1 : b === null ? 1 : a < b ? -1 : a > b ? 1 : 0));
}

// "{folder}::{name}" of the project's processing uploads at its root, each once.
function rootProcessingKeys(queue: readonly UploadItem[], projectId: string): Set<string> {
  const keys = new Set<string>();
  for (const item of queue) {
    if (item.projectId === projectId && item.status === 'processing' && (item.folderId ?? null) === null) keys.add(readyKey(item.folderId, item.fileName));
  }
  return keys;
}

export function projectUploads(queue: readonly UploadItem[], projectId: string | null): UploadItem[] {
  if (projectId === null) return [];
  return queue.filter((item) => item.projectId === projectId && item.status !== 'completed');
}

export function uploadCounters(queue: readonly UploadItem[]): UploadCounters {
  let active = 0;
  let completed = 0;
  for (const item of queue) {
    if (item.status === 'uploading') active += 1;
    else if (item.status === 'completed' || item.status === 'processing') completed += 1;
  }
  return { active, completed, total: queue.length };
}

export function selectedUploads(queue: readonly UploadItem[], selection: ReadonlySet<string>): SelectedUploads {
  const items = queue.filter((item) => selection.has(item.id));
  return {
    items,
    anyUploading: items.some((item) => item.status === 'uploading'),
    anyResumable: items.some(isResumableUpload),
  };
}

// Whether a change can start an upload or hold one back, or change which places hold a processing upload
// or how many uploads are completed: a progress event's patch (an item's bytes, speed and time left, by
// far the most frequent change) does none of these, and the passes over the whole queue are not run for it.
export function movesUploadQueue(change: QueueChange<UploadItem>): boolean {
  if (change.kind !== 'patch') return true;
  const { before, after } = change;
  return (
    before.status !== after.status ||
    before.retryAt !== after.retryAt ||
    before.projectId !== after.projectId ||
    (before.folderId ?? null) !== (after.folderId ?? null)
  );
}

export interface UploadSchedulerDeps {
  store: UploadQueueStore;
  invoke: Invoke;
  createService: UploadServiceFactory;
  tick: SchedulerTickSource;
  failoverFetch: FailoverFetch;
  browsing: UploadBrowsing;
  gate?: QuiesceState;
}

export class UploadScheduler {
  readonly store: UploadQueueStore;
  readonly invoke: Invoke;
  private readonly deps: UploadSchedulerDeps;
  private context: UploadSchedulerContext = { apiUrl: '', sessionToken: '', projectId: null, folderId: null };
  private readonly slots = new Map<string, UploadStart>();
  private nextToken = 1;
  private readonly speedSamples = new Map<string, NativeSpeedSample>();
  private readonly staleSince = new Map<string, number>();
  private readonly passes = new PassRunner();
  private pollKey = '';
  private pollTimer: ReturnType<typeof setInterval> | undefined;
  private polling = false;
  private completedCount = 0;
  private cleanupQueued = false;

  constructor(deps: UploadSchedulerDeps) {
    this.deps = deps;
    this.store = deps.store;
    this.invoke = deps.invoke;
  }

  getContext(): UploadSchedulerContext {
    return this.context;
  }

  setContext(change: Partial<UploadSchedulerContext>): void {
    this.context = { ...this.context, ...change };
    this.refreshProcessingPoll();
    this.schedule();
  }

  // Subscribes to the list and the shared tick and runs the sweep; answers the function that undoes it.
  attach(): () => void {
    // Told of each change without being handed the list: a list handed out is copied at the next patch.
    const unsubscribe = this.store.onChange((change) => {
      if (movesUploadQueue(change)) this.onListChange();
    });
    const untick = this.deps.tick.onTick(() => this.schedule());
    const sweep = setInterval(() => this.sweep(), UPLOAD_SWEEP_EVERY_MS);
    this.onListChange();
    return () => {
      unsubscribe();
      untick();
      clearInterval(sweep);
      if (this.pollTimer !== undefined) clearInterval(this.pollTimer);
      this.pollTimer = undefined;
      this.pollKey = '';
    };
  }

  private onListChange(): void {
    this.refreshProcessingPoll();
    this.queueCompletedCleanup();
    this.schedule();
  }

  heldSlots(): ReadonlySet<string> {
    return new Set(this.slots.keys());
  }

  currentStart(id: string): UploadStart | undefined {
    return this.slots.get(id);
  }

  runningService(id: string): UploadRun | undefined {
    return this.slots.get(id)?.service ?? undefined;
  }

  /** The running services, for quiesce and the actions. */
  services(): UploadRun[] {
    return [...this.slots.values()].flatMap((start) => (start.service ? [start.service] : []));
  }

  // Releases the start's slot, cancels and drops its service and forgets its speed sample; nothing when
  // a newer start holds the item.
  stopStart(start: UploadStart): void {
    if (!this.holds(start)) return;
    start.service?.cancel();
    start.service = null;
    this.slots.delete(start.id);
    this.speedSamples.delete(start.id);
  }

  private holds(start: UploadStart): boolean {
    return this.slots.get(start.id) === start;
  }

  private apply(start: UploadStart, change: UploadItemChange): void {
    if (!this.holds(start)) return;
    this.store.patch(start.id, quiescedChange(stoppedRunChange(this.store.find(start.id), change), this.deps.gate));
  }

  schedule(): void {
    this.passes.run(() => {
      const queue = this.store.getQueue();
      if (this.deps.gate?.quiescing || !this.context.sessionToken || queue.length === 0) return;
      for (const item of chooseUploadsToStart(queue, this.heldSlots())) {
        this.startQueuedUpload(item).catch(() => {});
      }
    });
  }

  async startQueuedUpload(item: UploadItem): Promise<void> {
    const id = item.id;
    if (this.slots.has(id) || this.deps.gate?.quiescing) return;
    const start: UploadStart = { id, token: this.nextToken++, service: null };
    this.slots.set(id, start);
    try {
      this.apply(start, { status: 'uploading', lastUpdated: Date.now(), autoResume: true, retryAt: undefined });
      const { apiUrl, sessionToken } = this.context;
      const service = this.deps.createService(apiUrl, sessionToken, (_transferId, patch) => this.apply(start, patch));
      if (!this.holds(start)) {
        service.cancel();
        return;
      }
      start.service = service;
      await service.uploadFile(this.store.find(id) ?? item, this.invoke);
    } finally {
      if (this.holds(start)) {
        this.slots.delete(id);
        this.speedSamples.delete(id);
        start.service = null;
        this.store.republish();
      }
    }
  }

  handleProgressEvent(event: UploadProgressEvent): void {
    if (!event || typeof event.transferId !== 'string') return;
    const id = event.transferId;
    this.runningService(id)?.reportProgress();
    const sample = nativeSpeedSample(this.speedSamples.get(id), finiteOr(event.streamedBytes, 0), Date.now());
    this.speedSamples.set(id, sample);
    const item = this.store.find(id);
    if (item?.status === 'uploading' && finiteOr(item.nativeSpeed, 0) !== sample.speed) this.store.patch(id, { nativeSpeed: sample.speed });
  }

  // Every minute: a slot still held by a pending, due item for more than three minutes is freed, an upload
  // without progress for ten minutes is requeued, and then both schedulers look again (after the sweep's
  // own changes, so a freed slot is filled at once). A chunk can take longer than ten minutes on a slow
  // link, so the running run is asked too: it has heard of every native progress event, which the item
  // is not patched with.
  sweep(): void {
    const now = Date.now();
    const queue = this.store.getQueue();
    const requeued = new Set<string>();
    for (const item of queue) {
      const start = this.slots.get(item.id);
      if (item.status !== 'uploading') {
        if (item.status === 'pending' && isDue(item.retryAt, now) && start) {
          const since = this.staleSince.get(item.id);
          if (since === undefined) this.staleSince.set(item.id, now);
          else if (now - since > STALE_SLOT_AFTER_MS) {
            this.staleSince.delete(item.id);
            this.stopStart(start);
          }
        } else {
          this.staleSince.delete(item.id);
        }
        continue;
      }
      const recorded = finiteOr(item.lastProgressAt, 0) || finiteOr(item.lastUpdated, 0);
      const lastProgress = Math.max(recorded, finiteOr(start?.service?.lastProgressAt, 0));
      if (lastProgress > 0 && now - lastProgress < STUCK_UPLOAD_AFTER_MS) continue;
      if (start) this.stopStart(start);
      this.speedSamples.delete(item.id);
      nativeCommands(this.invoke)
        .pause_upload({ transferId: item.id })
        .catch(() => {});
      this.staleSince.delete(item.id);
      requeued.add(item.id);
    }
    const listed = new Set(queue.map((item) => item.id));
    for (const id of [...this.staleSince.keys()]) if (!listed.has(id)) this.staleSince.delete(id);
    if (requeued.size > 0) this.requeueStuck(requeued);
    this.deps.tick.bumpTick();
  }

  private requeueStuck(requeued: ReadonlySet<string>): void {
    this.store.setQueue((current) =>
      current.map((item) =>
        requeued.has(item.id)
          ? applyUploadChange(item, {
              status: 'pending',
              autoResume: true,
              retryAt: undefined,
              speed: 0,
              eta: 0,
              nativeSpeed: undefined,
              error: UPLOAD_SCHEDULER_TEXTS.stuck,
            })
          : item,
      ),
    );
  }

  // ---- processing poll and clean-up

  // Every folder that holds a processing upload is listed, not only the one shown: the files of a folder
  // upload go into subfolders, and the user may be looking elsewhere meanwhile.
  private refreshProcessingPoll(): void {
    const { projectId, folderId, apiUrl, sessionToken } = this.context;
    const places = projectId === null ? [] : processingPlaces(this.store.getQueue(), projectId);
    const key = JSON.stringify([places, projectId, folderId, apiUrl, sessionToken]);
    if (key === this.pollKey) return;
    this.pollKey = key;
    if (this.pollTimer !== undefined) clearInterval(this.pollTimer);
    this.pollTimer = undefined;
    if (places.length === 0 || projectId === null) return;
    this.pollTimer = setInterval(() => {
      // A tick while the last one still waits for its answers is skipped.
      if (this.polling) return;
      this.polling = true;
      void this.pollProcessing(projectId, places, folderId, sessionToken).finally(() => (this.polling = false));
    }, PROCESSING_POLL_EVERY_MS);
  }

  // One listing per place; the videos got for the place shown update the entries of the project view's
  // list whose processing state changed.
  async pollProcessing(projectId: string, places: ReadonlyArray<string | null>, shownFolderId: string | null, sessionToken: string): Promise<void> {
    await Promise.all(places.map((place) => this.pollPlace(projectId, place, place === shownFolderId, sessionToken)));
  }

  private async pollPlace(projectId: string, folderId: string | null, shown: boolean, sessionToken: string): Promise<void> {
    try {
      const videos = folderId === null ? await this.newestVideos(projectId, sessionToken) : await this.folderVideos(projectId, folderId, sessionToken);
      if (videos === undefined) return;
      if (shown) this.deps.browsing.replaceListedVideos(projectId, folderId, videos);
      const ready = readyVideoKeys(videos);
      this.store.setQueue((queue) => markProcessedUploads(queue, projectId, ready) ?? queue);
    } catch {
      // the next tick tries again
    }
  }

  // The folder's own videos, as the service lists them for a `folderId`; nothing for an answer without a list.
  private async folderVideos(projectId: string, folderId: string, sessionToken: string): Promise<Video[] | undefined> {
    const response = await this.deps.failoverFetch(webServicePaths.videos({ projectId, folderId }), { headers: bearerHeaders(sessionToken) });
    const videos = answerPayload(await readAnswerBody(response));
    return Array.isArray(videos) ? (videos as Video[]) : undefined;
  }

  // The project's videos newest first, as far as the root's processing uploads need: the video of an
  // upload is made when it completes, so it is among the newest, and the walk ends at the page that holds
  // the last of them (listed at the project's root under its name, in any state). The first page is twice
  // as long as there are such uploads, each next one twice as long as the last, up to a page of the
  // view's. The project listed whole would be tens of thousands of videos every few seconds.
  private async newestVideos(projectId: string, sessionToken: string): Promise<Video[] | undefined> {
    const wanted = rootProcessingKeys(this.store.getQueue(), projectId);
    const videos: Video[] = [];
    let limit = Math.min(VIDEO_PAGE_LIMIT, Math.max(1, 2 * wanted.size));
    let cursor: string | undefined;
    for (let pages = 0; pages < PROCESSING_POLL_MOST_PAGES; pages += 1) {
      const response = await this.deps.failoverFetch(webServicePaths.videosInfinite({ projectId, limit, cursor }), { headers: bearerHeaders(sessionToken) });
      const page = readVideoPage(await readAnswerBody(response), () => {});
      if (page === undefined) return pages === 0 ? undefined : videos;
      for (const video of page.videos) {
        videos.push(video);
        wanted.delete(readyKey(video.folderId, video.filename || video.name));
      }
      if (wanted.size === 0 || !page.hasMore || page.nextCursor === null || page.videos.length === 0) break;
      cursor = page.nextCursor;
      limit = Math.min(VIDEO_PAGE_LIMIT, limit * 2);
    }
    return videos;
  }

  // Deferred to after the change that made items completed, so every subscriber hears of that change
  // before the items leave the list.
  private queueCompletedCleanup(): void {
    if (this.cleanupQueued) return;
    this.cleanupQueued = true;
    queueMicrotask(() => {
      this.cleanupQueued = false;
      this.cleanUpCompleted();
    });
  }

  private cleanUpCompleted(): void {
    const completed = this.store.countOf('completed');
    if (completed === this.completedCount) return;
    this.completedCount = completed;
    if (completed === 0) return;
    this.store.setQueue((queue) => queue.filter((item) => item.status !== 'completed'));
    const { projectId, folderId } = this.context;
    if (projectId !== null) void this.deps.browsing.loadVideos(projectId, folderId);
  }
}
