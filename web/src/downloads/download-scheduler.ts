// Moves the download queue: starts due pending items (three at a time, a very large file alone), checks the
// drive and the free space before a start and the file on disk after it, wakes the queue when a retry time
// comes or the network returns, and turns the native progress events into progress, speed and time left.
// Plain TypeScript: the root component hands in the queue store, the bridge and the session's values.
import { appLogger, type Logger } from '../lib/logger';
import { byteCount, finiteOr } from '../lib/numbers';
import type { QueueChange } from '../lib/queue-store';
import { PassRunner } from '../lib/pass-runner';
import { formatBytes } from '../lib/format';
import { applyChange } from '../lib/record-change';
import { nativeCommands, type CommandName, type DiskSpaceInfo, type Invoke, type NativeCommands } from '../native/commands';
import { isDue } from '../lib/retry-policy';
import { trimTrailingSeparators } from '../services/settings';
import { quiescedChange, type QuiesceState } from '../lib/quiesce-gate';
import type { FileInfo } from './download-conflicts';
import { downloadErrorMessage } from './download-error-classifier';
import { downloadItemSize, isLargeDownload, type DownloadItem, type DownloadItemChange, type DownloadStatus } from './download-item';
import { cleanPathSegment, cleanRelativePath, joinUnderDestination } from './download-paths';
import type { DownloadQueueStore } from './download-queue-store';
import { DownloadService, type DownloadOutcome, type DownloadProgressEvent, type DownloadServiceOptions } from './download-service';

export const DOWNLOAD_SLOTS = 3;
export const DRIVE_RETRY_MS = 30000;
export const SPACE_MARGIN_SHARE = 0.05;
export const SPACE_MARGIN_MIN_BYTES = 536870912;
export const WAKEUP_MIN_MS = 25;
export const SPEED_KEEP_SHARE = 0.6;
export const IDLE_SWEEP_EVERY_MS = 15000;
export const IDLE_AFTER_MS = 45000;

export const SCHEDULER_TEXTS = {
  driveMissing: (mountPoint: string) => `Drive '${mountPoint}' isn't connected — plug it back in to resume automatically…`,
  noSpace: (where: string, need: string, free: string) => `Not enough disk space${where}: need ${need}, only ${free} available`,
  emptyFile: 'Downloaded file is empty',
  incomplete: (size: string, expected: string) => `File incomplete: ${size} of ${expected}`,
  verificationFailed: (message: string) => `Verification failed: ${message}`,
  online: 'Connection restored — resuming…',
  idle: 'No progress detected — monitoring connection…',
} as const;

// The engine commands: once one of them ran for an item (always after its link was fetched), the partial
// data beside its target may be ours.
const ENGINE_COMMANDS: ReadonlySet<string> = new Set<CommandName>(['download_file_resumable', 'download_file_parallel']);

/** What both schedulers read of a waiting transfer of either queue. */
export interface WaitingTransfer {
  status: string;
  retryAt?: unknown;
  autoResume?: unknown;
  error?: unknown;
}

export interface DownloadCounts {
  active: number;
  completed: number;
  total: number;
}

export interface DownloadVideoState {
  status: DownloadStatus;
  progress: number;
  error?: string;
  errorCode?: string;
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

// The items to start now, in queue order: due pending items without a slot, as many as slots are free; a
// large one only into an empty set of slots and then alone, and nothing past a large one.
export function chooseDownloadsToStart(queue: readonly DownloadItem[], held: ReadonlySet<string>, now: number = Date.now()): DownloadItem[] {
  const running = held.size;
  if (running >= DOWNLOAD_SLOTS) return [];
  const due = queue.filter((item) => item.status === 'pending' && isDue(item.retryAt, now) && !held.has(item.videoId));
  const largeRunning = queue.some((item) => held.has(item.videoId) && isLargeDownload(item));
  const chosen: DownloadItem[] = [];
  for (const candidate of due.slice(0, DOWNLOAD_SLOTS - running)) {
    if (isLargeDownload(candidate) || largeRunning) {
      if (running === 0 && chosen.length === 0) chosen.push(candidate);
      break;
    }
    chosen.push(candidate);
  }
  return chosen;
}

export function downloadFileName(item: Pick<DownloadItem, 'filename' | 'relativePath'>): string {
  return item.filename || (item.relativePath ?? '').split('/').filter(Boolean).at(-1) || 'video';
}

// The item's own target, else one formed below the destination from its stored names, each cleaned as the
// enqueue flows clean them and the whole checked to stay below it; "" when neither gives one.
export function downloadTarget(item: Pick<DownloadItem, 'localPath' | 'rootName' | 'relativePath'>, destination: string): string {
  if (item.localPath) return item.localPath;
  const base = trimTrailingSeparators(destination ?? '');
  if (base === '') return '';
  const root = (item.rootName ?? '').replace(/^[/\\]+|[/\\]+$/g, '');
  const segments = [...(root ? [cleanPathSegment(root)] : []), ...cleanRelativePath((item.relativePath ?? '').replace(/^[/\\]+/, ''))];
  try {
    return joinUnderDestination(base, segments);
  } catch {
    return '';
  }
}

// Free bytes a start needs: what is still missing plus a margin of 5 % of the size, at least 512 MiB.
export function spaceNeeded(sizeBytes: number, downloadedBytes: unknown): number {
  const have = Math.min(sizeBytes, Math.max(0, finiteOr(downloadedBytes, 0)));
  return Math.max(0, sizeBytes - have) + Math.max(sizeBytes * SPACE_MARGIN_SHARE, SPACE_MARGIN_MIN_BYTES);
}

// The change a "download-progress" event makes to its item: the first sample only records its time; later
// ones blend the instant speed into the previous one (0.6 old, 0.4 new).
export function progressChange(item: DownloadItem, event: DownloadProgressEvent, now: number): DownloadItemChange {
  const change: DownloadItemChange = {};
  const total = finiteOr(event.totalBytes, 0);
  if (total > 0) {
    change.expectedSizeBytes = total;
    change.observedTotalBytes = total;
  }
  const downloaded = finiteOr(event.downloadedBytes, 0);
  const progress = finiteOr(event.progress, 0);
  const lastUpdated = finiteOr(item.lastUpdated, 0);
  if (lastUpdated === 0) return { ...change, progress, downloadedBytes: downloaded, lastUpdated: now, error: undefined };
  const seconds = (now - lastUpdated) / 1000;
  const previous = finiteOr(item.speed, 0);
  let speed = previous;
  let sampledAt = lastUpdated;
  if (seconds > 0) {
    const instant = Math.max(0, (downloaded - finiteOr(item.downloadedBytes, 0)) / seconds);
    speed = previous > 0 ? previous * SPEED_KEEP_SHARE + instant * (1 - SPEED_KEEP_SHARE) : instant;
    sampledAt = now;
  }
  const remaining = Math.max(0, finiteOr(event.totalBytes, 0) - downloaded);
  const eta = speed > 0 ? remaining / speed : 0;
  return { ...change, progress, downloadedBytes: downloaded, speed, eta, lastUpdated: sampledAt, error: undefined };
}

// The queue with quiet downloads marked (but none that `exempt` names), or null when none needed marking
// (nothing is republished then).
export function idleSweep(
  queue: readonly DownloadItem[],
  now: number,
  idleAfterMs: number = IDLE_AFTER_MS,
  exempt: (item: DownloadItem) => boolean = () => false,
): DownloadItem[] | null {
  let changed = false;
  const next = queue.map((item) => {
    const lastUpdated = finiteOr(item.lastUpdated, 0);
    if (item.status !== 'downloading' || lastUpdated === 0 || now - lastUpdated < idleAfterMs || item.error === SCHEDULER_TEXTS.idle) return item;
    if (exempt(item)) return item;
    changed = true;
    return { ...item, speed: 0, eta: 0, error: SCHEDULER_TEXTS.idle };
  });
  return changed ? next : null;
}

// Milliseconds until the earliest retry time of either queue (at least 25), or undefined. With `dueToo`,
// a time that has come already counts as well: its timer may have been replaced, unfired, by a change of
// the other queue, and its scheduler must still run once.
export function retryWakeupDelay(downloads: readonly WaitingTransfer[], uploads: readonly WaitingTransfer[], now: number, dueToo = true): number | undefined {
  let earliest = Infinity;
  for (const item of [...downloads, ...uploads]) {
    if (item.status !== 'pending' || typeof item.retryAt !== 'number') continue;
    if (dueToo || item.retryAt > now) earliest = Math.min(earliest, item.retryAt);
  }
  return earliest === Infinity ? undefined : Math.max(WAKEUP_MIN_MS, earliest - now);
}

// The queue with every waiting item that may resume by itself made due at once, or null when none.
export function onlineResumeQueue<T extends WaitingTransfer>(queue: readonly T[]): T[] | null {
  let changed = false;
  const next = queue.map((item) => {
    if (item.status !== 'pending' || item.autoResume !== true) return item;
    changed = true;
    return applyChange<T, WaitingTransfer>(item, { retryAt: undefined, error: SCHEDULER_TEXTS.online });
  });
  return changed ? next : null;
}

export function downloadCounts(queue: readonly DownloadItem[]): DownloadCounts {
  let active = 0;
  let completed = 0;
  for (const item of queue) {
    if (item.status === 'downloading') active += 1;
    else if (item.status === 'completed') completed += 1;
  }
  return { active, completed, total: queue.length };
}

function videoStateOf(item: DownloadItem): DownloadVideoState {
  return { status: item.status, progress: item.progress, error: item.error, errorCode: item.errorCode };
}

function sameVideoState(state: DownloadVideoState, item: DownloadItem): boolean {
  return state.status === item.status && state.progress === item.progress && state.error === item.error && state.errorCode === item.errorCode;
}

export function downloadStateByVideo(queue: readonly DownloadItem[]): ReadonlyMap<string, DownloadVideoState> {
  return new Map(queue.map((item) => [item.videoId, videoStateOf(item)]));
}

/** The counters of a queue store, read from its counts by status. */
export function downloadCountsOf(store: DownloadQueueStore): DownloadCounts {
  return { active: store.countOf('downloading'), completed: store.countOf('completed'), total: store.size };
}

// A read-only window on a map that changes: each change gives a new one, so that a view that compares
// identities draws again, while none of them copies the map.
class MapView<K, V> implements ReadonlyMap<K, V> {
  constructor(private readonly map: ReadonlyMap<K, V>) {}
  get size(): number {
    return this.map.size;
  }
  get(key: K): V | undefined {
    return this.map.get(key);
  }
  has(key: K): boolean {
    return this.map.has(key);
  }
  forEach(callback: (value: V, key: K, map: ReadonlyMap<K, V>) => void, thisArg?: unknown): void {
    this.map.forEach((value, key) => callback.call(thisArg, value, key, this));
  }
  entries(): MapIterator<[K, V]> {
    return this.map.entries();
  }
  keys(): MapIterator<K> {
    return this.map.keys();
  }
  values(): MapIterator<V> {
    return this.map.values();
  }
  [Symbol.iterator](): MapIterator<[K, V]> {
    return this.map.entries();
  }
}

/** What the views read of the download queue: the counters and each video's state. */
export interface DownloadQueueViewState {
  downloadCounts: DownloadCounts;
  downloadStateByVideo: ReadonlyMap<string, DownloadVideoState>;
}

// `downloadCounts` and `downloadStateByVideo` of a queue store, kept change by change while someone
// listens. A video's state is a new object only when one of its fields changed, so a card whose download
// did not move is not drawn again; a progress event that moves no video's state tells nobody.
export class DownloadQueueViews {
  private readonly states = new Map<string, DownloadVideoState>();
  private readonly listeners = new Set<() => void>();
  private stop: (() => void) | null = null;
  private state: DownloadQueueViewState;
  private stale = false;

  constructor(private readonly store: DownloadQueueStore) {
    this.rebuild();
    this.state = this.build();
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    if (this.stop === null) {
      // What changed while nobody listened.
      if (this.rebuild()) this.stale = true;
      this.stop = this.store.onChange((change) => this.follow(change));
    }
    return () => {
      this.listeners.delete(listener);
      if (this.listeners.size > 0 || this.stop === null) return;
      this.stop();
      this.stop = null;
    };
  };

  /** The counters and states as they are now; the same object until one of them changes. */
  current(): DownloadQueueViewState {
    if (this.stop === null && this.rebuild()) this.stale = true;
    if (this.stale || !sameCounts(this.state.downloadCounts, downloadCountsOf(this.store))) {
      this.state = this.build();
      this.stale = false;
    }
    return this.state;
  }

  private build(): DownloadQueueViewState {
    return { downloadCounts: downloadCountsOf(this.store), downloadStateByVideo: new MapView(this.states) };
  }

  private follow(change: QueueChange<DownloadItem>): void {
    const counts = change.kind === 'patch' ? change.before.status !== change.after.status : change.kind !== 'republish';
    if (this.apply(change)) this.stale = true;
    if (!this.stale && !counts) return;
    for (const listener of [...this.listeners]) listener();
  }

  private apply(change: QueueChange<DownloadItem>): boolean {
    if (change.kind === 'patch') return this.note(change.key);
    if (change.kind === 'append' || change.kind === 'remove') {
      let changed = false;
      for (const item of change.items) if (this.note(item.videoId)) changed = true;
      return changed;
    }
    if (change.kind === 'replace') return this.rebuild();
    return false;
  }

  // The store's own record: a later change may already have replaced the one a change names.
  private note(videoId: string): boolean {
    const item = this.store.find(videoId);
    const state = this.states.get(videoId);
    if (!item) return this.states.delete(videoId);
    if (state && sameVideoState(state, item)) return false;
    this.states.set(videoId, videoStateOf(item));
    return true;
  }

  private rebuild(): boolean {
    let changed = false;
    const seen = new Set<string>();
    for (const item of this.store.getQueue()) {
      if (seen.has(item.videoId)) continue;
      seen.add(item.videoId);
      if (this.note(item.videoId)) changed = true;
    }
    if (this.states.size > seen.size) {
      for (const videoId of [...this.states.keys()]) if (!seen.has(videoId)) this.states.delete(videoId);
      changed = true;
    }
    return changed;
  }
}

function sameCounts(a: DownloadCounts, b: DownloadCounts): boolean {
  return a.active === b.active && a.completed === b.completed && a.total === b.total;
}

// Whether a change can start or hold back a download or move a retry time: a progress event that only
// moves an item's bytes, speed and time left (the most frequent change by far) does neither, and the
// scheduler and the wake-up timer, which go over the whole queue, are not run for it.
export function movesQueue(change: QueueChange<DownloadItem>): boolean {
  if (change.kind !== 'patch') return true;
  const { before, after } = change;
  return before.status !== after.status || before.retryAt !== after.retryAt || isLargeDownload(before) !== isLargeDownload(after);
}

// The retry times of the waiting downloads of one queue, followed change by change, so that the wake-up
// timer, which is set again after every change of either queue, does not go over the whole queue.
class RetryTimes {
  private readonly times = new Map<string, number>();

  constructor(private readonly store: DownloadQueueStore) {
    this.rebuild();
  }

  follow(change: QueueChange<DownloadItem>): void {
    if (change.kind === 'patch') this.note(change.key);
    else if (change.kind === 'append' || change.kind === 'remove') for (const item of change.items) this.note(item.videoId);
    else if (change.kind === 'replace') this.rebuild();
  }

  waiting(): WaitingTransfer[] {
    return Array.from(this.times.values(), (retryAt) => ({ status: 'pending', retryAt }));
  }

  // The store's own record: a later change may already have replaced the one a change names.
  private note(videoId: string): void {
    const current = this.store.find(videoId);
    if (current?.status === 'pending' && typeof current.retryAt === 'number') this.times.set(videoId, current.retryAt);
    else this.times.delete(videoId);
  }

  private rebuild(): void {
    this.times.clear();
    for (const item of this.store.getQueue()) {
      if (item.status === 'pending' && typeof item.retryAt === 'number' && !this.times.has(item.videoId)) this.times.set(item.videoId, item.retryAt);
    }
  }
}

export interface SchedulerContext {
  native: boolean;
  apiUrl: string;
  sessionToken: string;
  downloadPath: string;
}

export interface DownloadSchedulerDeps {
  store: DownloadQueueStore;
  invoke: Invoke;
  /** The upload queue, for the shared wake-up timer; [] until uploads exist. (Its "online" resume is its own.) */
  getUploads?: () => readonly WaitingTransfer[];
  serviceOptions?: DownloadServiceOptions;
  log?: Logger;
  idleSweepEveryMs?: number;
  idleAfterMs?: number;
  /** While it is up (before a close or an update) nothing starts, and a run that ends paused stays pending. */
  gate?: QuiesceState;
}

// One run of the start step. Slots, registrations and patches belong to the start that took them: a pause
// releases them at once, and a later start of the same video must not lose them when this one ends.
export interface DownloadStart {
  readonly videoId: string;
  readonly token: number;
  service: DownloadService | null;
}

export class DownloadScheduler {
  readonly store: DownloadQueueStore;
  readonly invoke: Invoke;
  private readonly commands: NativeCommands;
  private readonly deps: DownloadSchedulerDeps;
  private readonly log: Logger;
  private context: SchedulerContext = { native: false, apiUrl: '', sessionToken: '', downloadPath: '' };
  private readonly slots = new Map<string, DownloadStart>();
  private nextToken = 1;
  private readonly verifying = new Map<string, number>();
  private readonly passes = new PassRunner();
  private tick = 0;
  private readonly tickListeners = new Set<(tick: number) => void>();
  private wakeupTimer: ReturnType<typeof setTimeout> | undefined;
  // While attached: the retry times of the waiting downloads, kept as the queue changes.
  private retryTimes: RetryTimes | null = null;

  constructor(deps: DownloadSchedulerDeps) {
    this.deps = deps;
    this.store = deps.store;
    this.invoke = deps.invoke;
    this.commands = nativeCommands(deps.invoke);
    this.log = deps.log ?? appLogger;
  }

  getContext(): SchedulerContext {
    return this.context;
  }

  setContext(change: Partial<SchedulerContext>): void {
    this.context = { ...this.context, ...change };
    this.schedule();
  }

  // Subscribes to the queue (each change re-runs the scheduler and the wake-up timer) and runs the idle
  // sweep; answers the function that undoes both.
  attach(): () => void {
    const onTick = () => this.schedule();
    this.tickListeners.add(onTick);
    this.retryTimes = new RetryTimes(this.store);
    const unsubscribe = this.store.onChange((change) => {
      this.retryTimes?.follow(change);
      if (!movesQueue(change)) return;
      this.refreshWakeup();
      this.schedule();
    });
    const sweep = setInterval(() => this.sweepIdle(), this.deps.idleSweepEveryMs ?? IDLE_SWEEP_EVERY_MS);
    this.refreshWakeup();
    this.schedule();
    return () => {
      this.tickListeners.delete(onTick);
      unsubscribe();
      this.retryTimes = null;
      clearInterval(sweep);
      if (this.wakeupTimer !== undefined) clearTimeout(this.wakeupTimer);
      this.wakeupTimer = undefined;
    };
  }

  /** The shared counter that re-runs the download scheduler (and the upload scheduler) when bumped. */
  get schedulerTick(): number {
    return this.tick;
  }

  onTick(listener: (tick: number) => void): () => void {
    this.tickListeners.add(listener);
    return () => this.tickListeners.delete(listener);
  }

  bumpTick(): void {
    this.tick += 1;
    for (const listener of [...this.tickListeners]) listener(this.tick);
  }

  heldSlots(): ReadonlySet<string> {
    return new Set(this.slots.keys());
  }

  holdsSlot(videoId: string): boolean {
    return this.slots.has(videoId);
  }

  runningService(videoId: string): DownloadService | undefined {
    return this.slots.get(videoId)?.service ?? undefined;
  }

  /** The running services, for quiesce and sign-out. */
  services(): DownloadService[] {
    return [...this.slots.values()].flatMap((start) => (start.service ? [start.service] : []));
  }

  currentStart(videoId: string): DownloadStart | undefined {
    return this.slots.get(videoId);
  }

  // Cancels the start's service and forgets it; its slot stays until released.
  forgetService(start: DownloadStart): void {
    start.service?.cancel();
    start.service = null;
  }

  releaseSlot(start: DownloadStart): void {
    if (this.slots.get(start.videoId) === start) this.slots.delete(start.videoId);
  }

  isVerifying(videoId: string): boolean {
    return (this.verifying.get(videoId) ?? 0) > 0;
  }

  markVerifying(videoId: string): () => void {
    this.verifying.set(videoId, (this.verifying.get(videoId) ?? 0) + 1);
    let done = false;
    return () => {
      if (done) return;
      done = true;
      const left = (this.verifying.get(videoId) ?? 1) - 1;
      if (left > 0) this.verifying.set(videoId, left);
      else this.verifying.delete(videoId);
    };
  }

  schedule(): void {
    this.passes.run(() => {
      const { native, sessionToken, downloadPath } = this.context;
      const queue = this.store.getQueue();
      if (!native || !sessionToken || queue.length === 0 || this.quiescing) return;
      for (const item of chooseDownloadsToStart(queue, this.heldSlots())) void this.startQueuedDownload(item, downloadPath);
    });
  }

  private get quiescing(): boolean {
    return this.deps.gate?.quiescing === true;
  }

  private holds(start: DownloadStart): boolean {
    return this.slots.get(start.videoId) === start;
  }

  // Still wanted after a wait: the slot is this start's, its service was neither forgotten nor cancelled,
  // and the item is still queued.
  private stillWanted(start: DownloadStart): boolean {
    return this.holds(start) && start.service !== null && !start.service.isCancelled && this.store.has(start.videoId);
  }

  private apply(start: DownloadStart, change: DownloadItemChange): void {
    if (this.holds(start)) this.store.patch(start.videoId, quiescedChange(change, this.deps.gate));
  }

  async startQueuedDownload(item: DownloadItem, destination: string): Promise<void> {
    const videoId = item.videoId;
    if (!this.context.native || this.slots.has(videoId) || this.quiescing) return;
    const fileName = downloadFileName(item);
    const target = downloadTarget(item, destination);
    if (target === '') {
      this.log.warn('Cannot start download without a target path');
      return;
    }
    const start: DownloadStart = { videoId, token: this.nextToken++, service: null };
    this.slots.set(videoId, start);
    const { apiUrl, sessionToken } = this.context;
    start.service = new DownloadService(apiUrl, sessionToken, (_id, patch) => this.apply(start, { ...patch }), this.deps.serviceOptions);
    try {
      if (!(await this.gateStart(start, item, target))) return;
      if (!(await this.probeTarget(start, target))) return;
      this.apply(start, { localPath: target, status: 'downloading', autoResume: true, retryAt: undefined });
      const current = this.store.find(videoId) ?? item;
      const request = {
        ...current,
        id: videoId,
        fileName,
        fileSize: Math.floor(byteCount(current.sizeBytes)),
        url: current.downloadUrl || '',
        bytesDownloaded: 0,
      };
      const outcome = await start.service.startDownload(request, this.bridgeFor(start), target);
      if (!outcome) return;
      // The partial file is the target now; a newer start of the video keeps what its own engine made.
      this.apply(start, { partialOwner: undefined });
      const verified = this.markVerifying(videoId);
      try {
        if (!(await this.verifyDownloadedFile(target, outcome, videoId, start))) return;
        const now = this.store.find(videoId);
        if (!now || now.status === 'paused' || now.status === 'pending') return;
        this.apply(start, {
          status: 'completed',
          progress: 100,
          speed: 0,
          eta: 0,
          canCancel: false,
          autoResume: false,
          retryAt: undefined,
          error: undefined,
        });
      } finally {
        verified();
      }
    } catch (failure) {
      this.log.error('Unexpected download service error', failure);
    } finally {
      this.releaseSlot(start);
      this.store.republish();
    }
  }

  // The drive and space test of a start whose size is known; false when the start must not go on.
  private async gateStart(start: DownloadStart, item: DownloadItem, target: string): Promise<boolean> {
    const size = downloadItemSize(item);
    if (size <= 0) return true;
    let space: DiskSpaceInfo | null = null;
    try {
      space = await this.commands.check_disk_space({ path: target });
    } catch {
      space = null;
    }
    if (!this.stillWanted(start)) return false;
    if (!space) return true;
    const current = this.store.find(start.videoId) ?? item;
    if (space.mountMissing === true) {
      this.apply(start, {
        status: 'pending',
        error: SCHEDULER_TEXTS.driveMissing(text(space.mountPoint) || 'target'),
        speed: 0,
        eta: 0,
        canCancel: false,
        autoRestartCount: finiteOr(current.autoRestartCount, 0) + 1,
        retryAt: Date.now() + DRIVE_RETRY_MS,
        autoResume: true,
      });
      return false;
    }
    const free = finiteOr(space.availableBytes, -1);
    const need = spaceNeeded(size, current.downloadedBytes);
    if (free > 0 && free < need) {
      const where = text(space.mountedOn) ? ` on ${text(space.mountedOn)}` : '';
      this.apply(start, {
        status: 'failed',
        error: SCHEDULER_TEXTS.noSpace(where, formatBytes(Math.ceil(need)), formatBytes(free)),
        canCancel: false,
        autoResume: false,
      });
      return false;
    }
    return true;
  }

  // Before an item's first start: a partial file of it already beside the target was not made by its
  // engine, so removing the item must leave it alone. A file at the target (the answer then describes
  // it, not a partial) is kept by every engine until a finished file replaces it, so the partial written
  // beside it from now on is the item's; an answer that says neither counts as a partial found. The
  // verdict is kept on the item, so a later start, a reload or a restart does not ask again.
  private async probeTarget(start: DownloadStart, target: string): Promise<boolean> {
    if (this.store.find(start.videoId)?.partialOwner !== undefined) return true;
    try {
      const info: FileInfo | null = await this.commands.get_file_info({ path: target, videoId: start.videoId });
      if (info?.partial !== false) this.apply(start, { partialOwner: 'other' });
    } catch {
      // nothing there
    }
    return this.stillWanted(start);
  }

  // The engine writes the item's own partial unless it resumes one the probe found; an overwrite start
  // deletes any earlier one first. The item is marked before the engine writes anything, so the mark is
  // saved with it.
  private bridgeFor(start: DownloadStart): Invoke {
    return (cmd, args) => {
      if (ENGINE_COMMANDS.has(cmd)) {
        const owner = this.store.find(start.videoId)?.partialOwner;
        if (owner !== 'engine' && (owner === undefined || args?.overwrite === true)) this.apply(start, { partialOwner: 'engine' });
      }
      return this.invoke(cmd, args);
    };
  }

  async verifyDownloadedFile(target: string, result: DownloadOutcome, videoId: string, start?: DownloadStart): Promise<boolean> {
    const patch = (change: DownloadItemChange) => (start ? this.apply(start, change) : this.store.patch(videoId, change));
    try {
      const info: FileInfo | null = await this.commands.get_file_info({ path: target });
      const size = finiteOr(info?.size, 0);
      const expected = finiteOr(result.expectedSize, 0);
      if (size === 0) {
        this.log.error('Downloaded file is empty');
        patch({ status: 'failed', error: SCHEDULER_TEXTS.emptyFile });
        return false;
      }
      if (expected > 0 && expected !== size) {
        this.log.error('Downloaded file size mismatch');
        patch({ status: 'failed', error: SCHEDULER_TEXTS.incomplete(formatBytes(size), formatBytes(expected)) });
        return false;
      }
      return true;
    } catch (failure) {
      this.log.warn('File verification failed', failure);
      const message = downloadErrorMessage(failure, 'could not read the downloaded file');
      patch({ status: 'failed', speed: 0, eta: 0, error: SCHEDULER_TEXTS.verificationFailed(message) });
      return false;
    }
  }

  // Deletes the partial file and manifest an engine left for a removed item, and only those: the file at
  // the target stays whatever it is (the user's, or a finished download, also one under check), and
  // nothing is deleted for a completed item or a partial file that was there before.
  async deletePartialData(item: DownloadItem): Promise<void> {
    const videoId = item.videoId;
    if (!this.context.native || !item.localPath || item.status === 'completed') return;
    if (item.partialOwner !== 'engine' || this.store.has(videoId)) return;
    try {
      await this.commands.delete_download_file({ path: item.localPath, videoId, keepTarget: true });
    } catch {
      // what could not be deleted stays on disk
    }
  }

  // Only a download this page runs moves: an engine that was paused, or that an earlier page of the
  // window started, may still send a last event for an item that is paused, failed or queued by now.
  handleProgressEvent(event: DownloadProgressEvent): void {
    if (!event || typeof event.videoId !== 'string') return;
    this.runningService(event.videoId)?.handleProgressEvent(event);
    const item = this.store.find(event.videoId);
    if (item?.status === 'downloading' && this.holdsSlot(event.videoId)) this.store.patch(event.videoId, progressChange(item, event, Date.now()));
  }

  // A file under check shows as downloading without progress events: it is not idle.
  sweepIdle(): void {
    if (this.store.countOf('downloading') === 0) return;
    const queue = this.store.getQueue();
    const next = idleSweep(queue, Date.now(), this.deps.idleAfterMs ?? IDLE_AFTER_MS, (item) => this.isVerifying(item.videoId));
    if (!next) return;
    // Only the few quiet items change; each is replaced on its own.
    next.forEach((item, position) => {
      if (item !== queue[position]) this.store.patch(item.videoId, { speed: 0, eta: 0, error: SCHEDULER_TEXTS.idle });
    });
  }

  // One timer for the earliest retry time of either queue; replaced at every change. Once it has fired,
  // the next one is set for the earliest time still to come: the schedulers have run for the ones that
  // came, and a transfer that could not start then (its slots full) starts when a slot frees, which is a
  // change of its queue.
  refreshWakeup(dueToo = true): void {
    if (this.wakeupTimer !== undefined) clearTimeout(this.wakeupTimer);
    this.wakeupTimer = undefined;
    const downloads = this.retryTimes?.waiting() ?? this.store.getQueue();
    const delay = retryWakeupDelay(downloads, this.deps.getUploads?.() ?? [], Date.now(), dueToo);
    if (delay === undefined) return;
    this.wakeupTimer = setTimeout(() => {
      this.wakeupTimer = undefined;
      this.bumpTick();
      if (this.wakeupTimer === undefined) this.refreshWakeup(false);
    }, delay);
  }

  resumeOnline(): void {
    const downloads = onlineResumeQueue(this.store.getQueue());
    if (downloads) this.store.setQueue(downloads);
  }
}
