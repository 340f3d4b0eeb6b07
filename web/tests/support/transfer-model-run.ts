// One seeded sequence of the transfer model: the world it starts from, the steps drawn from its seed, the
// invariants after each, page reloads and app restarts with what they must keep, and a final drain in a
// healthy world after which nothing may still be waiting or running. A violation fails with a replayable trace.
import { clearDownloadLinkCache } from '../../src/downloads/download-link-cache';
import { isVerifyingDownload } from '../../src/transfers/queue-entries';
import { buildTransferState, type TransferState } from '../../src/transfers/transfer-state';
import type { DownloadItem } from '../../src/downloads/download-item';
import type { UploadItem } from '../../src/uploads/upload-item';
import {
  checkChunkRequests,
  checkEngines,
  checkKeys,
  checkLiveness,
  checkMessages,
  checkSlots,
  checkTargets,
  deletionRefusal,
  partialsLeft,
  type Observed,
  type StepInfo,
} from './transfer-model-checks';
import { catalogVideos, DRIVE_ROOT, LOCAL_ROOT, ModelNative, partialPathOf, reachable, UPLOAD_SOURCES, type DiskFile } from './transfer-model-native';
import { describeView, SelectionWatch, viewOf } from './transfer-model-selection';
import { planStep, type Planned } from './transfer-model-steps';
import { FrontEnd } from './transfer-model-world';

export const START_TIME = Date.UTC(2025, 2, 3, 9, 0, 0);

export function mulberry32(seed: number): () => number {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

export class Rng {
  private readonly next: () => number;

  constructor(seed: number) {
    this.next = mulberry32(seed);
  }

  float(): number {
    return this.next();
  }

  int(below: number): number {
    return Math.floor(this.next() * below);
  }

  chance(p: number): boolean {
    return this.next() < p;
  }

  pick<T>(items: readonly T[]): T {
    return items[this.int(items.length)];
  }

  sample<T>(items: readonly T[], count: number): T[] {
    const left = [...items];
    return Array.from({ length: Math.min(count, left.length) }, () => left.splice(this.int(left.length), 1)[0]);
  }
}

export class ModelViolation extends Error {}

// What a sequence starts with besides the catalogue: a file of the user's at one target, a partial file an
// earlier install left for another video, and the files to upload.
function seedDisk(native: ModelNative, rng: Rng): void {
  const at = (root: string, relative: string) => `${root}/Film/${relative}`;
  const userSize = rng.pick([7_000_000, 1_234]);
  const leftBehind = rng.pick([[LOCAL_ROOT], [DRIVE_ROOT], [LOCAL_ROOT, DRIVE_ROOT]]);
  for (const root of [LOCAL_ROOT, DRIVE_ROOT]) {
    native.disk.set(at(root, 'Day 2/clip.mov'), { kind: 'target', size: userSize, owner: 'user', mtime: START_TIME - 86_400_000 });
    if (!leftBehind.includes(root)) continue;
    const partial = partialPathOf(at(root, 'Day 1/Cam A/take2.mov'), 'v04');
    native.disk.set(partial, { kind: 'partial', size: 500_000, owner: 'foreign', videoId: 'v04', version: 1, mtime: START_TIME - 86_400_000 });
  }
  for (const [path, size] of UPLOAD_SOURCES) native.disk.set(path, { kind: 'source', size, owner: 'user', mtime: START_TIME - 3_600_000 });
}

function seedSettings(rng: Rng): void {
  window.localStorage.clear();
  window.localStorage.setItem('zamrel_download_path', rng.chance(0.5) ? DRIVE_ROOT : LOCAL_ROOT);
  window.localStorage.setItem('zamrel_ask_download_path', 'false');
  window.localStorage.setItem('zamrel_conflict_strategy', 'resume');
}

// Where the saved state differs from the snapshot of the queues as they are: what a restore would get wrong.
function unsavedChanges(obs: Observed, saved: TransferState | null): string[] {
  const fresh = buildTransferState(
    obs.downloads,
    obs.uploads.filter((upload) => upload.status !== 'completed'),
  );
  const found: string[] = [];
  for (const item of fresh.items) {
    const entry = saved?.items?.find((s) => s.videoId === item.videoId);
    if (entry?.status !== item.status) found.push(`download ${item.videoId} is saved as ${entry ? `"${entry.status}"` : 'nothing'}, not "${item.status}"`);
  }
  for (const item of fresh.uploads) {
    const entry = saved?.uploads?.find((s) => s.id === item.id);
    if (entry?.status !== item.status) found.push(`upload ${item.id} is saved as ${entry ? `"${entry.status}"` : 'nothing'}, not "${item.status}"`);
  }
  return found;
}

function describeQueues(obs: Observed, browsing?: string): string {
  const retry = (at: unknown) => (typeof at === 'number' ? ` (retry in ${(at - obs.now) / 1000} s)` : '');
  const downloads = obs.downloads.map(
    (i) => `  ${i.videoId} ${i.status}${obs.downloadSlots.has(i.videoId) ? ' [slot]' : ''}${retry(i.retryAt)} ${i.error ?? ''}`,
  );
  const uploads = obs.uploads.map((i) => `  ${i.id} ${i.fileName} ${i.status}${obs.uploadSlots.has(i.id) ? ' [slot]' : ''} ${i.error ?? ''}`);
  return [...(browsing ? [browsing] : []), 'downloads:', ...downloads, 'uploads:', ...uploads].join('\n');
}

export class ModelSequence {
  readonly rng: Rng;
  readonly native: ModelNative;
  front!: FrontEnd;
  readonly trace: string[] = [];
  /** Video ids an enqueue flow was asked for, each counted until it is seen appearing. */
  readonly requested = new Map<string, number>();
  /** What the user saw of the browser's selections. */
  readonly watch = new SelectionWatch();
  private readonly tickets = new Map<string, number>();
  private readonly lastTicket = new Map<string, number>();
  /** The tickets of a video's entries that gave way to a new download of it. */
  private readonly givenWay = new Map<string, Set<string>>();
  private readonly replaced: Array<{ item: DownloadItem; old: number }> = [];
  /** The queuing times of the entries that left the queue during the step, by video. */
  private readonly leftInStep = new Map<string, number>();
  private nextTicket = 1;
  private prevDownloads = new Map<string, DownloadItem>();
  private prevUploads = new Map<string, UploadItem>();
  private exitFindings: string[] = [];
  private stepNumber = 0;

  // Without the browser, the sequence is the one the seed gave before the browser's steps were drawn.
  constructor(
    readonly seed: number,
    readonly steps: number,
    readonly withBrowser = true,
  ) {
    this.rng = new Rng(seed);
    this.native = new ModelNative(catalogVideos());
    this.native.hooks = {
      ownerOf: (videoId) => (this.front?.app.downloadQueue.has(videoId) ? `t${this.ticketFor(videoId)}` : 'orphan'),
      judgeDeletion: (file: DiskFile, path: string) => this.judgeDeletion(file, path),
      onExit: () => this.checkAtExit(),
      judgeReplacement: (file: DiskFile, path: string, videoId: string) => this.judgeReplacement(file, path, videoId),
    };
  }

  // A finished download's file is its own: no other video's download puts its file over it.
  private judgeReplacement(file: DiskFile, path: string, videoId: string): string | null {
    const holder = this.front?.app.downloadQueue.find(file.videoId ?? '');
    if (holder?.status !== 'completed' || holder.localPath !== path) return null;
    return `the download of ${videoId} replaced the finished file of ${holder.videoId} at ${path}`;
  }

  private describeBrowsing(): string | undefined {
    if (!this.withBrowser) return undefined;
    const app = this.front.app;
    const folders = app.browser.getSelectedFolderIds();
    return [
      `view: ${describeView(viewOf(app.browser.getState()))}`,
      `selected videos: ${[...app.queue.selectedVideos].join(', ') || 'none'}${folders.length > 0 ? `; selected folders: ${folders.join(', ')}` : ''}`,
    ].join('\n');
  }

  // A removal may delete what its entry made, or what an entry that gave way to it made.
  private judgeDeletion(file: DiskFile, path: string): string | null {
    const videoId = file.videoId ?? '';
    const ticket = this.lastTicket.get(videoId);
    if (this.givenWay.get(videoId)?.has(file.owner)) return null;
    return deletionRefusal(file, path, ticket);
  }

  // A video queued afresh starts a new line of entries: those that gave way before it was removed are not
  // this entry's forerunners.
  private ticketFor(videoId: string): number {
    let ticket = this.tickets.get(videoId);
    if (ticket === undefined) {
      ticket = this.nextTicket++;
      this.tickets.set(videoId, ticket);
      this.lastTicket.set(videoId, ticket);
      this.givenWay.delete(videoId);
    }
    return ticket;
  }

  observe(): Observed {
    const app = this.front.app;
    return {
      now: Date.now(),
      downloads: app.downloadQueue.getQueue(),
      uploads: app.uploadQueue.getQueue(),
      downloadSlots: app.downloads.scheduler.heldSlots(),
      uploadSlots: app.uploads.scheduler.heldSlots(),
      quiescing: app.quiesceGate.quiescing,
    };
  }

  // A new page is the one the checks look at from its first render on.
  private adopt(front: FrontEnd): void {
    this.front = front;
  }

  async start(): Promise<void> {
    clearDownloadLinkCache();
    seedSettings(this.rng);
    seedDisk(this.native, this.rng);
    await FrontEnd.start(this.native, (front) => this.adopt(front), this.withBrowser);
    this.watchReplacements();
    this.remember(this.observe());
  }

  async run(): Promise<void> {
    await this.start();
    try {
      for (this.stepNumber = 1; this.stepNumber <= this.steps; this.stepNumber += 1) {
        // Steps are a millisecond apart at least, as a person's actions are: a record queued again is told
        // apart from the one it replaces by its queuing time.
        await this.front.passTime(1);
        await this.perform(planStep(this));
      }
      await this.drain();
    } finally {
      this.front.end();
      this.native.processExit();
    }
  }

  async perform(step: Planned): Promise<void> {
    this.trace.push(`${String(this.stepNumber).padStart(4)}. ${step.label}`);
    if (process.env.ZAMREL_MODEL_TRACE) process.stdout.write(`${this.trace.at(-1)} (at ${(Date.now() - START_TIME) / 1000} s)\n`);
    const found = await step.run();
    if (process.env.ZAMREL_MODEL_TRACE) process.stdout.write(`${describeQueues(this.observe(), this.describeBrowsing())}\n`);
    this.fail([...found, ...this.native.violations.splice(0), ...this.check(step.info)]);
  }

  fail(found: string[]): void {
    if (found.length === 0) return;
    const replay = `ZAMREL_MODEL_SEEDS=${this.seed} ZAMREL_MODEL_STEPS=${this.steps}${this.withBrowser ? '' : ' ZAMREL_MODEL_BROWSER=0'}`;
    const lines = [
      `transfer model: seed ${this.seed}, step ${this.stepNumber}:`,
      ...found.map((f) => `  - ${f}`),
      `replay: ${replay}`,
      'steps:',
      ...this.trace,
    ];
    throw new ModelViolation([...lines, describeQueues(this.observe(), this.describeBrowsing())].join('\n'));
  }

  // ---- invariants after a step ---------------------------------------------------------------------

  private verifying(item: DownloadItem): boolean {
    const live = this.front.connection;
    return this.native.verifyCalls.some((call) => call.caller === live && call.localPath === item.localPath);
  }

  check(info: StepInfo): string[] {
    const obs = this.observe();
    const found = [
      ...checkKeys(obs),
      ...checkTargets(obs),
      ...(this.withBrowser ? this.watch.check(this.native, this.front.app.browser.getState(), this.front.app.queue.selectedVideos) : []),
      ...checkSlots(obs, (item) => this.verifying(item)),
      ...checkEngines(obs, this.native, this.front.connection),
      ...checkChunkRequests(obs, this.native, this.front.connection),
      ...checkMessages(obs),
      ...checkLiveness(obs),
      ...this.checkReplacements(),
      ...this.checkTransitions(obs, info),
      ...this.checkRemovals(obs, info),
    ];
    this.remember(obs);
    return found;
  }

  // A new download of a video that gives way to its finished or failed entry is a new entry, with a
  // ticket of its own from the moment it is in the queue (before anything of it starts). A batch may take
  // the old entries out in one change and add the new ones in a later change of the same step.
  private watchReplacements(): void {
    const store = this.front.app.downloadQueue;
    let seen = new Map(store.getQueue().map((item) => [item.videoId, item.queuedAt]));
    store.subscribe((queue) => {
      for (const item of queue) {
        const before = seen.get(item.videoId) ?? this.leftInStep.get(item.videoId);
        this.leftInStep.delete(item.videoId);
        if (before === undefined || before === item.queuedAt) continue;
        const old = this.ticketFor(item.videoId);
        const ticket = this.nextTicket++;
        this.tickets.set(item.videoId, ticket);
        this.lastTicket.set(item.videoId, ticket);
        const gone = this.givenWay.get(item.videoId) ?? new Set<string>();
        gone.add(`t${old}`);
        this.givenWay.set(item.videoId, gone);
        this.replaced.push({ item, old });
      }
      const next = new Map(queue.map((item) => [item.videoId, item.queuedAt]));
      for (const [videoId, queuedAt] of seen) if (!next.has(videoId)) this.leftInStep.set(videoId, queuedAt);
      seen = next;
    });
  }

  // The old entry's partial files stay its own: whatever is left of them away from the new entry's target
  // is left behind now.
  private checkReplacements(): string[] {
    const found: string[] = [];
    for (const { item, old } of this.replaced.splice(0)) {
      const own = partialPathOf(item.localPath, item.videoId);
      const left = partialsLeft(this.native, item.videoId, new Set([`t${old}`])).filter((text) => !text.includes(` ${own} `));
      found.push(...left);
    }
    return found;
  }

  private remember(obs: Observed): void {
    this.leftInStep.clear();
    const queued = new Set(obs.downloads.map((item) => item.videoId));
    for (const key of queued) this.ticketFor(key);
    for (const key of [...this.tickets.keys()]) if (!queued.has(key)) this.tickets.delete(key);
    this.prevDownloads = new Map(obs.downloads.map((item) => [item.videoId, item]));
    this.prevUploads = new Map(obs.uploads.map((item) => [item.id, item]));
  }

  private checkTransitions(obs: Observed, info: StepInfo): string[] {
    const found: string[] = [];
    const downloads = new Map(obs.downloads.map((item) => [item.videoId, item]));
    for (const [key, before] of this.prevDownloads) {
      const after = downloads.get(key);
      if (!after && !info.removes?.includes(key)) found.push(`download ${key} left the queue by itself (it was "${before.status}")`);
      // Verifying it, or downloading it again, may take a finished download back: a flow asked for it in
      // this step, or one asked for earlier that put a new entry in its place now.
      const verified = info.kind === 'verify' && info.videoId === key;
      const queuedAgain = info.kind === 'enqueue' && info.queues?.includes(key);
      const replacedLater = after !== undefined && after.queuedAt !== before.queuedAt && (this.requested.get(key) ?? 0) > 0;
      if (replacedLater && !queuedAgain) this.requested.set(key, (this.requested.get(key) ?? 0) - 1);
      if (after && before.status === 'completed' && after.status !== 'completed' && !verified && !queuedAgain && !replacedLater)
        found.push(`completed download ${key} became "${after.status}"`);
    }
    for (const key of downloads.keys()) {
      if (this.prevDownloads.has(key)) continue;
      const asked = this.requested.get(key) ?? 0;
      if (asked > 0) this.requested.set(key, asked - 1);
      else found.push(`download ${key} appeared without being queued`);
    }
    const uploads = new Map(obs.uploads.map((item) => [item.id, item]));
    const done = (status: string | undefined) => status === 'processing' || status === 'completed';
    // A finished upload leaves the list once the web service lists its video as ready.
    const ready = (item: UploadItem) => this.native.web.videos.some((v) => v.uploaded && v.status === 'ready' && v.filename === item.fileName);
    for (const [id, before] of this.prevUploads) {
      const after = uploads.get(id);
      if (!after && !info.removesUploads?.includes(id) && !ready(before)) found.push(`upload ${id} left the list by itself (it was "${before.status}")`);
      if (after && done(before.status) && !done(after.status)) found.push(`upload ${id} was "${before.status}" and became "${after.status}"`);
    }
    return found;
  }

  // A removed item leaves no engine running and none of the partial files it made, nor the one beside its
  // target that an entry that gave way to it made. What such an entry left beside another target was
  // judged when it gave way.
  private checkRemovals(obs: Observed, info: StepInfo): string[] {
    const found: string[] = [];
    for (const key of info.removes ?? []) {
      if (obs.downloads.some((item) => item.videoId === key)) continue;
      const ticket = this.tickets.get(key);
      if (ticket === undefined) continue;
      if (this.native.engines.has(key)) found.push(`removed download ${key} still has an engine running`);
      found.push(...partialsLeft(this.native, key, new Set([`t${ticket}`])));
      const target = this.prevDownloads.get(key)?.localPath;
      const own = target ? ` ${partialPathOf(target, key)} ` : undefined;
      const forerunners = partialsLeft(this.native, key, this.givenWay.get(key) ?? new Set());
      found.push(...forerunners.filter((text) => own === undefined || text.includes(own)));
    }
    return found;
  }

  // ---- page reload and app restart -----------------------------------------------------------------

  async reload(): Promise<string[]> {
    const before = this.observe();
    await this.front.run(() => {
      window.dispatchEvent(new Event('pagehide'));
      window.dispatchEvent(new Event('beforeunload'));
    });
    // What the next page reads back is what the leaving page saved.
    const found = unsavedChanges(this.observe(), this.native.savedState as TransferState | null).map((text) => `as the page leaves ${text}`);
    this.front.end();
    await FrontEnd.start(this.native, (front) => this.adopt(front), this.withBrowser);
    this.watchReplacements();
    return [...found, ...this.across('reload', before)];
  }

  // As the window's close button: the close guard asks, quiesces and saves, then exits; the process ends
  // and the next start restores.
  async restart(): Promise<string[]> {
    const before = this.observe();
    this.exitFindings = [];
    await this.front.run(() => this.front.connection.deliver('close-requested', null));
    for (let i = 0; i < 3 && !this.native.exitRequested; i += 1) await this.front.passTime(10_000);
    const found = this.native.exitRequested ? [...this.exitFindings] : ['the close request did not end in an exit'];
    this.front.end();
    this.native.processExit();
    await FrontEnd.start(this.native, (front) => this.adopt(front), this.withBrowser);
    this.watchReplacements();
    return [...found, ...this.across('restart', before)];
  }

  // When the page exits, the saved state holds every transfer as it is then.
  private checkAtExit(): void {
    const obs = this.observe();
    this.exitFindings.push(...unsavedChanges(obs, this.native.savedState as TransferState | null).map((text) => `at exit ${text}`));
  }

  private across(kind: 'reload' | 'restart', before: Observed): string[] {
    const after = this.observe();
    const found: string[] = [];
    for (const item of before.downloads) {
      const now = after.downloads.find((other) => other.videoId === item.videoId);
      const problem = now ? this.downloadAcross(item, now) : `lost download ${item.videoId} ("${item.status}")`;
      if (problem) found.push(`${kind} ${problem}`);
    }
    for (const item of after.downloads)
      if (!before.downloads.some((b) => b.videoId === item.videoId)) found.push(`${kind} brought back download ${item.videoId}, which was not queued`);
    for (const item of before.uploads.filter((upload) => upload.status !== 'completed')) {
      const now = after.uploads.find((other) => other.id === item.id);
      const problem = now ? this.uploadAcross(item, now) : `lost upload ${item.id} ("${item.status}")`;
      if (problem) found.push(`${kind} ${problem}`);
    }
    for (const item of after.uploads)
      if (!before.uploads.some((b) => b.id === item.id)) found.push(`${kind} brought back upload ${item.id}, which was not queued`);
    this.remember(after);
    return found;
  }

  // What a transfer is after a reload or restart, given what it was: finished stays finished (unless its
  // file is gone or short), paused by the user stays paused, failed stays failed, the rest resumes.
  private downloadAcross(before: DownloadItem, after: DownloadItem): string | null {
    const was = `download ${before.videoId} was "${before.status}" and came back "${after.status}"`;
    // A file under check is a finished download still.
    if (before.status === 'completed' || isVerifyingDownload(before)) {
      if (after.status === 'completed') return null;
      // The restore downloads again what it cannot find whole on disk (an unplugged drive included).
      const file = this.native.disk.get(before.localPath);
      const whole = reachable(before.localPath, this.native.driveMounted) && file !== undefined && file.size >= Number(before.sizeBytes);
      return !whole && (after.status === 'pending' || after.status === 'downloading') ? null : was;
    }
    if (before.status === 'paused' && before.autoResume !== true) return after.status === 'paused' ? null : was;
    if (before.status === 'failed') return after.status === 'failed' ? null : was;
    return after.status === 'paused' ? was : null;
  }

  private uploadAcross(before: UploadItem, after: UploadItem): string | null {
    const was = `upload ${before.id} was "${before.status}" and came back "${after.status}"`;
    if (before.status === 'processing') return after.status === 'processing' || after.status === 'completed' ? null : was;
    if (before.status === 'paused' && before.autoResume === false) return after.status === 'paused' ? null : was;
    if (before.status === 'failed') return after.status === 'failed' ? null : was;
    return after.status === 'paused' ? was : null;
  }

  // ---- the end: a healthy world in which everything that waits or runs must finish -------------------

  async drain(): Promise<void> {
    this.trace.push('      the network, the drive and the space come back');
    const heal = () => {
      this.native.lowSpace = false;
      this.native.driveMounted = true;
      this.native.web.releaseHeld();
      if (this.native.offline) {
        this.native.offline = false;
        window.dispatchEvent(new Event('online'));
      }
    };
    await this.front.run(heal);
    for (let round = 1; round <= 24; round += 1) {
      this.stepNumber += 1;
      this.trace.push(`${String(this.stepNumber).padStart(4)}. drain round ${round}: everything running answers, 65 s pass`);
      await this.front.run(() => {
        for (const engine of [...this.native.engines.values()]) this.native.completeEngine(engine);
        for (const call of [...this.native.chunkCalls]) this.native.finishChunk(call);
        for (const call of [...this.native.verifyCalls]) this.native.answerVerify(call);
        this.native.web.finishProcessing();
      });
      await this.front.passTime(65_000);
      this.fail([...this.native.violations.splice(0), ...this.check({ kind: 'other' })]);
      if (this.unsettled().length === 0) return;
    }
    this.fail(this.unsettled().map((left) => `after the drain ${left} still waits or runs`));
  }

  private unsettled(): string[] {
    const obs = this.observe();
    const settledDownload = new Set(['completed', 'failed', 'paused']);
    const settledUpload = new Set(['failed', 'paused']);
    return [
      ...obs.downloads.filter((item) => !settledDownload.has(item.status)).map((item) => `download ${item.videoId} ("${item.status}", ${String(item.error)})`),
      ...obs.uploads.filter((item) => !settledUpload.has(item.status)).map((item) => `upload ${item.id} ("${item.status}", ${String(item.error)})`),
    ];
  }
}
