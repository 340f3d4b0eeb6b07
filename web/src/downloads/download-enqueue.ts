// The four ways downloads enter the queue: one video, the selected videos, one folder tree, and a whole
// project (from its download manifest, or by discovering its videos). Each flow forms the local targets,
// applies the conflict strategy against what lies on disk, and appends "pending" items for the scheduler.
// Plain TypeScript: the browsing state, the settings, the shell and the web service come in as getters and
// functions, and the queue is read through its store at the moment a flow acts.
import type { Folder, Project, Video } from '../browsing/browsing-records';
import { videoDisplayName } from '../browsing/browsing-records';
import { selectedFoldersInTree, visibleVideos } from '../browsing/visible-lists';
import { appLogger, type Logger } from '../lib/logger';
import { byteCount } from '../lib/numbers';
import { WorkSlices } from '../lib/page-yield';
import { nativeCommands, type Invoke } from '../native/commands';
import type { FailoverFetch } from '../services/browser-fetch';
import { WebServiceError } from '../services/control-plane-client';
import type { ConflictStrategy } from '../services/settings';
import { markShown, showErrorToast, showToast } from '../services/toast-store';
import { answerFailureText, answerPayload, bearerHeaders, readAnswerBody, webServicePaths, type AnswerBody } from '../services/web-service-api';
import {
  FileChecksAhead,
  fileInfoQuery,
  fileInfosQuery,
  QueuedTargets,
  resolveConflict,
  resumedProgress,
  TakenTargets,
  type ConflictOutcome,
  type FileCheck,
  type FileInfoQuery,
  type FileInfosQuery,
} from './download-conflicts';
import { chooseDownloadFolder, resolveDownloadFolder, type DownloadFolderSettings, type DownloadFolderShell } from './download-destination';
import { classifyDownloadError, downloadErrorMessage } from './download-error-classifier';
import { downloadItemSize, type DownloadItem } from './download-item';
import { downloadTarget, folderPathNames, targetKey, videoPathNames, type DownloadTarget } from './download-paths';
import type { DownloadQueueStore } from './download-queue-store';
import { chooseDownloadOption, downloadOptionsOf, fetchSourceDownloadUrl, type DownloadOption } from './download-service';
import { sameListScope, UNNARROWED_LIST, videoListScope, type SelectAllReach, type VideoListOptions, type VideoListScope } from './video-selection';

export const ENQUEUE_TEXTS = {
  processing: 'File is still processing. Wait for it to finish before downloading.',
  optionsFailed: 'Failed to get download URL',
  noOptions: 'No download options available',
  noLink: 'No downloadable URL available',
  manifestFailed: 'Failed to get download manifest',
  preparingProject: (name: string) => `Preparing download for ${name}...`,
  queuingFiles: (count: number) => `Queuing ${count} files`,
  discovering: 'Discovering project files...',
  projectError: (message: string) => `Error: ${message}`,
  projectErrorFallback: 'could not start project download',
  noUrl: 'Metadata fetch failed (No URL)',
  scanningFolder: (name: string) => `Scanning folder ${name}...`,
  checkingManifest: 'Checking project manifest...',
  scanningVideos: (name: string) => `Scanning for videos in ${name}...`,
  noNewVideos: 'No new videos found to download.',
  preparingVideos: (count: number, name: string) => `Preparing downloads for ${count} videos from ${name}...`,
  fetchingUrl: (filename: string) => `Fetching URL for ${filename}...`,
  nothingPrepared: 'No videos could be prepared for download.',
  queuingVideos: (count: number) => `Queuing ${count} videos`,
  resuming: (count: number) => `${count} resuming from partial`,
  alreadyQueued: (filename: string, position: number, count: number, state: string) =>
    `${filename} is already in the transfers list (download ${position} of ${count}, ${state})`,
  notQueued: (filename: string, reason: string) => `Could not download ${filename}: ${reason}`,
  selectionStopped: (count: number) => `Another project was opened: ${count} selected ${count === 1 ? 'video was' : 'videos were'} not queued`,
} as const;

// How an item that is still on its way reads in the "already in the list" notice.
const QUEUED_STATE_WORDS: Record<string, string> = { pending: 'queued', downloading: 'downloading', paused: 'paused' };

// A finished or failed item of a video gives way to a new download of it; any other is still on its way.
function isSettled(item: DownloadItem): boolean {
  return item.status === 'completed' || item.status === 'failed';
}

const SUMMARY_SEPARATOR = ' · ';
const MESSAGE_SHOWN_MS = 3000;
const ERROR_SHOWN_MS = 5000;
const DISCOVERY_LOOKUP_PAUSE_MS = 100;
const FOLDER_LOOKUP_PAUSE_MS = 50;
const SELECT_ALL_LIMIT = 1000;
// Items a batch adds to the queue in one change.
const APPEND_SLICE_ITEMS = 500;

// The browsing state the flows read, as getters on the browser's store, read at the moment a flow acts.
export interface BrowsingContext {
  getOpenProject(): Project | null;
  getFolderTree(): readonly Folder[];
  /** The videos the project view lists (after search, filter and sort). */
  getListedVideos(): readonly Video[];
  /** Whether the project has more pages of videos than are listed. */
  getHasMoreVideos(): boolean;
  /** The folder shown; null for the whole project. */
  getCurrentFolderId(): string | null;
  /** The folders selected in the sidebar, in the order they were selected. */
  getSelectedFolderIds(): readonly string[];
  clearFolderSelection(): void;
  openTransfersPanel(): void;
  /** The search text, status filter and sort the videos are listed by; without it, all as given. */
  getVideoListOptions?(): VideoListOptions;
}

export interface EnqueueSettings extends DownloadFolderSettings {
  getConflictStrategy(): ConflictStrategy;
}

export interface EnqueueShell extends DownloadFolderShell {
  invoke: Invoke;
}

export interface EnqueueWebService {
  /** Web-service requests through the endpoint failover, by path. */
  fetch: FailoverFetch;
  getSessionToken(): string;
}

export interface EnqueueDeps {
  store: DownloadQueueStore;
  browsing: BrowsingContext;
  settings: EnqueueSettings;
  shell: EnqueueShell;
  webService: EnqueueWebService;
  toast?: { success(message: string): void; error(message: string): void; info?(message: string): void };
  log?: Logger;
  now?: () => number;
  sleep?: (ms: number) => Promise<void>;
}

export interface EnqueueState {
  selectedVideos: ReadonlySet<string>;
  /** How many videos the last select-all found for the list it was made for; none once cleared. */
  selectAllReach: SelectAllReach | null;
  projectDownloadBusy: boolean;
  downloadActivityMessage: string | null;
}

export type EnqueueListener = (state: EnqueueState) => void;

// A manifest entry as the web service sends it; every field beyond those read here goes into the item.
export interface ManifestEntry {
  videoId: string;
  filename?: string;
  name?: string;
  folderId?: string | null;
  size?: number | string;
  downloadUrl?: string;
  downloadUrlExpiresAt?: string;
  [field: string]: unknown;
}

interface Manifest {
  rootName?: unknown;
  items?: unknown;
}

// The fields of the queue's own record: the target, the state and the bookkeeping that the scheduler,
// the engines, the actions and the saved state read. A manifest entry never sets any of them; the flow
// does. The type lists every declared field of the record, so a field added there must be added here.
type DeclaredItemField = keyof { [K in keyof DownloadItem as string extends K ? never : number extends K ? never : K]: true };
const QUEUE_FIELDS = new Set<string>(
  Object.keys({
    videoId: true,
    filename: true,
    relativePath: true,
    sizeBytes: true,
    downloadUrl: true,
    downloadUrlExpiresAt: true,
    url: true,
    progress: true,
    downloadedBytes: true,
    status: true,
    rootName: true,
    folderId: true,
    localPath: true,
    downloadFolder: true,
    overwrite: true,
    queuedAt: true,
    expectedSizeBytes: true,
    observedTotalBytes: true,
    speed: true,
    eta: true,
    lastUpdated: true,
    error: true,
    errorCode: true,
    retryCount: true,
    autoRestartCount: true,
    retryAt: true,
    autoResume: true,
    canCancel: true,
    partialOwner: true,
    announceAlreadyComplete: true,
  } satisfies Record<DeclaredItemField, true>),
);

// The fields of a manifest entry beyond those of the queue's record, which an item keeps as they came.
function entryExtras(entry: ManifestEntry): Record<string, unknown> {
  const extras: Record<string, unknown> = {};
  for (const [field, value] of Object.entries(entry)) if (!QUEUE_FIELDS.has(field)) extras[field] = value;
  return extras;
}

const defaultToast = {
  success: (message: string) => void showToast({ type: 'success', message }),
  error: (message: string) => void showErrorToast(message),
  info: (message: string) => void showToast({ type: 'info', message }),
};

const realSleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

// Processing, transcoding, uploading and pending videos have nothing to download yet; a video without any
// status counts as downloadable.
export function isDownloadableVideo(video: Pick<Video, 'status'>): boolean {
  const status = typeof video.status === 'string' ? video.status.toLowerCase() : '';
  if (status === 'ready' || status === 'completed' || status === 'done') return true;
  return !['process', 'transcod', 'upload'].some((word) => status.includes(word)) && status !== 'pending';
}

// The web service's size as the decimal text the queue keeps; "0" when unknown.
export function sizeText(size: unknown): string {
  return typeof size === 'number' || (typeof size === 'string' && size.trim() !== '') ? String(size) : '0';
}

// The footer's sums: all listed videos, or only the selected ones among them.
export function videoSizeSum(videos: readonly Video[], selected?: ReadonlySet<string>): number {
  return videos.reduce((sum, video) => (selected && !selected.has(String(video.id)) ? sum : sum + byteCount(video.size)), 0);
}

function isManifestEntry(entry: unknown): entry is ManifestEntry {
  return (
    typeof entry === 'object' &&
    entry !== null &&
    (typeof (entry as ManifestEntry).videoId === 'string' || typeof (entry as ManifestEntry).videoId === 'number')
  );
}

function listOf(body: AnswerBody): unknown[] {
  const data = answerPayload(body);
  return Array.isArray(data) ? data : [];
}

function isVideo(value: unknown): value is Video {
  return typeof value === 'object' && value !== null && (value as Video).id !== undefined && (value as Video).id !== null;
}

function preOrder(tree: readonly Folder[]): Folder[] {
  return tree.flatMap((folder) => [folder, ...preOrder(folder.children ?? [])]);
}

function summary(head: string, parts: Array<[number, (count: number) => string]>): string {
  return [head, ...parts.filter(([count]) => count > 0).map(([count, text]) => text(count))].join(SUMMARY_SEPARATOR);
}

// The items of a batch with their targets, each formed the first time it is needed (by the check asked
// ahead or by the flow), so that a batch of thousands does not hold the page while all are formed.
interface BatchItem {
  target: DownloadTarget;
  videoId: string;
  /** Whether the flow looks at the disk for this item. */
  check: boolean;
}

class BatchTargets<Source, Item extends BatchItem> {
  private readonly formed = new Map<number, Item>();

  constructor(
    private readonly sources: readonly Source[],
    private readonly form: (source: Source) => Item,
  ) {}

  get length(): number {
    return this.sources.length;
  }

  at(index: number): Item {
    let item = this.formed.get(index);
    if (item === undefined) {
      item = this.form(this.sources[index]);
      this.formed.set(index, item);
    }
    return item;
  }
}

// A video found below a folder, with the folder its list came from (for a video that names no folder).
interface FoundVideo {
  video: Video;
  folderId: string | null;
}

export class DownloadEnqueue {
  private state: EnqueueState = { selectedVideos: new Set(), selectAllReach: null, projectDownloadBusy: false, downloadActivityMessage: null };
  // The records of the selected videos as they were when selected (listed, or fetched by select-all past
  // the listed page), so that a selection larger than the list is counted and downloaded whole.
  private selectedRecords = new Map<string, Video>();
  // Moves on with every change of the selection made by the user: a select-all answer that comes after
  // one is dropped.
  private selectionGeneration = 0;
  private readonly listeners = new Set<EnqueueListener>();
  private messageGeneration = 0;
  private readonly messageTimers = new Set<ReturnType<typeof setTimeout>>();
  // Targets given out by flows that have not appended their items yet.
  private readonly targetsInFlight = new Set<string>();
  private readonly queuedTargets: QueuedTargets;
  private readonly fileInfo: FileInfoQuery;
  private readonly fileInfos: FileInfosQuery;
  private readonly toast: NonNullable<EnqueueDeps['toast']>;
  private readonly log: Logger;
  private readonly now: () => number;
  private readonly sleep: (ms: number) => Promise<void>;

  constructor(private readonly deps: EnqueueDeps) {
    this.fileInfo = fileInfoQuery(deps.shell.invoke);
    this.fileInfos = fileInfosQuery(deps.shell.invoke);
    this.queuedTargets = new QueuedTargets(deps.store);
    this.toast = deps.toast ?? defaultToast;
    this.log = deps.log ?? appLogger;
    this.now = deps.now ?? Date.now;
    this.sleep = deps.sleep ?? realSleep;
  }

  // ---- state -------------------------------------------------------------------------------------

  getState(): EnqueueState {
    return this.state;
  }

  subscribe(listener: EnqueueListener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  dispose(): void {
    for (const timer of this.messageTimers) clearTimeout(timer);
    this.messageTimers.clear();
    this.queuedTargets.stopFollowing();
  }

  private update(change: Partial<EnqueueState>): void {
    this.state = { ...this.state, ...change };
    for (const listener of [...this.listeners]) listener(this.state);
  }

  // A batch reaches the queue a slice at a time, each starting a turn of the page's own: every listener of the
  // queue (the schedulers, the saver, the panel's list) takes up a change as it comes, and ten thousand items
  // at once held the page for a fifth of a second.
  private async appendInSlices(items: readonly DownloadItem[], slices: WorkSlices): Promise<DownloadItem[]> {
    const added: DownloadItem[] = [];
    for (let start = 0; start < items.length; start += APPEND_SLICE_ITEMS) {
      await slices.pace();
      added.push(...this.deps.store.append(items.slice(start, start + APPEND_SLICE_ITEMS)));
    }
    return added;
  }

  private setBusy(busy: boolean): void {
    if (this.state.projectDownloadBusy !== busy) this.update({ projectDownloadBusy: busy });
  }

  // The message is shared by every flow and the last writer wins; a clear that was scheduled for an
  // earlier message leaves a newer one alone.
  private setMessage(message: string | null, clearAfterMs?: number): void {
    this.messageGeneration += 1;
    const generation = this.messageGeneration;
    this.update({ downloadActivityMessage: message });
    if (clearAfterMs === undefined) return;
    const timer = setTimeout(() => {
      this.messageTimers.delete(timer);
      if (this.messageGeneration === generation) this.setMessage(null);
    }, clearAfterMs);
    this.messageTimers.add(timer);
  }

  // ---- destination -------------------------------------------------------------------------------

  chooseDownloadFolder(): Promise<string | undefined> {
    return chooseDownloadFolder({ settings: this.deps.settings, shell: this.deps.shell, log: this.log });
  }

  resolveDownloadFolder(): Promise<string | undefined> {
    return resolveDownloadFolder({ settings: this.deps.settings, shell: this.deps.shell, log: this.log });
  }

  // ---- web service -------------------------------------------------------------------------------

  private get(path: string): Promise<Response> {
    return this.deps.webService.fetch(path, { headers: bearerHeaders(this.deps.webService.getSessionToken()) });
  }

  private async manifestOf(projectId: string): Promise<Manifest | undefined> {
    const response = await this.get(webServicePaths.projectDownloadManifest(projectId));
    const body = await readAnswerBody(response);
    if (!response.ok || body.success === false) {
      throw new WebServiceError(answerFailureText(body, ENQUEUE_TEXTS.manifestFailed), response.status);
    }
    const data = answerPayload<Manifest>(body);
    return data !== null && typeof data === 'object' ? data : undefined;
  }

  // The manifest only to look links up: a failure leaves an empty list.
  private async manifestEntriesOrNone(projectId: string): Promise<ManifestEntry[]> {
    try {
      const items = (await this.manifestOf(projectId))?.items;
      return Array.isArray(items) ? items.filter(isManifestEntry) : [];
    } catch (failure) {
      this.log.warn('Could not fetch manifest; falling back to discovery', failure);
      return [];
    }
  }

  private async videosAt(path: string): Promise<Video[]> {
    return listOf(await readAnswerBody(await this.get(path))).filter(isVideo);
  }

  // ---- targets -----------------------------------------------------------------------------------

  // The targets of the queue, but for the old items of the videos of `replacing`: the new download of
  // each takes over its own old item's target, and no other video's.
  private takenTargets(replacing: ReadonlySet<string> = new Set()): TakenTargets {
    this.queuedTargets.follow();
    return new TakenTargets(this.queuedTargets, this.targetsInFlight, replacing);
  }

  // Appends a batch's items in slices. The item of a video whose old item gave way takes that one's place
  // (at the end of the queue), with what is known of the partial beside its target, as a single new
  // download does; unless the old item went back on its way meanwhile (the user resumed it), which then
  // keeps its video. Answers what was added.
  private async appendReplacing(items: readonly DownloadItem[], replacing: ReadonlySet<string>, slices: WorkSlices): Promise<DownloadItem[]> {
    const { store } = this.deps;
    const gone: DownloadItem[] = [];
    const appended: DownloadItem[] = [];
    for (const item of items) {
      const old = replacing.has(item.videoId) ? store.find(item.videoId) : undefined;
      if (old === undefined) {
        appended.push(item);
        continue;
      }
      if (!isSettled(old)) continue;
      gone.push(old);
      appended.push(old.partialOwner !== undefined && old.localPath === item.localPath ? { ...item, partialOwner: old.partialOwner } : item);
    }
    // Each old item leaves in the same change that adds its new one, so no save (nor a close) ever sees
    // the video in neither; the videos new to the queue follow in slices.
    const goneIds = new Set(gone.map((old) => old.videoId));
    const replacements = appended.filter((item) => goneIds.has(item.videoId));
    if (gone.length > 0) store.setQueue((queue) => [...queue.filter((entry) => !goneIds.has(entry.videoId)), ...replacements]);
    const fresh = appended.filter((item) => !goneIds.has(item.videoId));
    const added = [...replacements, ...(await this.appendInSlices(fresh, slices))];
    // A partial an old item's engine made beside another target is nobody's once the old item is gone.
    const byId = new Map(appended.map((item) => [item.videoId, item]));
    for (const old of gone) {
      if (old.partialOwner !== 'engine' || !old.localPath || old.localPath === byId.get(old.videoId)?.localPath) continue;
      await nativeCommands(this.deps.shell.invoke)
        .delete_download_file({ path: old.localPath, videoId: old.videoId, keepTarget: true })
        .catch(() => undefined);
    }
    return added;
  }

  // A video whose item is still on its way is not queued twice: the user is told where it is. Answers
  // whether the flow must stop.
  private stillQueued(videoId: string): boolean {
    const { store } = this.deps;
    const item = store.find(videoId);
    if (item === undefined || isSettled(item)) return false;
    const name = item.filename || item.relativePath.split('/').at(-1) || videoId;
    const state = QUEUED_STATE_WORDS[item.status] ?? item.status;
    (this.toast.info ?? this.toast.success)(ENQUEUE_TEXTS.alreadyQueued(name, store.indexOf(videoId) + 1, store.size, state));
    this.deps.browsing.openTransfersPanel();
    return true;
  }

  private conflict(
    destination: string,
    target: DownloadTarget,
    videoId: string,
    check: boolean,
    taken: TakenTargets,
    fileInfo: FileInfoQuery = this.fileInfo,
  ): Promise<ConflictOutcome> {
    return resolveConflict({
      destination,
      target,
      videoId,
      strategy: this.deps.settings.getConflictStrategy(),
      check: check && this.deps.shell.isNative(),
      taken,
      fileInfo,
    });
  }

  // The check each item of a batch makes first (none where it looks at no disk): asked ahead, many to a
  // call, while the flow decides the items before it. A target that is taken, or that an earlier item of
  // the batch will hold by the time this one's turn comes, is not asked about: the item is renamed then.
  // The items' targets are formed as they are needed.
  private checksAhead(batch: Pick<BatchTargets<unknown, BatchItem>, 'length' | 'at'>, taken: TakenTargets): FileChecksAhead {
    const native = this.deps.shell.isNative();
    const planned = new Set<string>();
    return new FileChecksAhead(
      batch.length,
      (index): FileCheck | null => {
        const { target, videoId, check } = batch.at(index);
        const key = targetKey(target.localPath);
        const earlier = planned.has(key);
        planned.add(key);
        return check && native && !earlier && !taken.has(target.localPath, videoId) ? { path: target.localPath, videoId } : null;
      },
      this.fileInfo,
      this.fileInfos,
    );
  }

  // ---- one video ---------------------------------------------------------------------------------

  // The chosen download option of a video; a refused answer shows its text as an error toast and throws.
  private async downloadOptionOf(videoId: string): Promise<DownloadOption & { downloadUrl: string }> {
    const response = await this.get(webServicePaths.videoDownloads(videoId));
    const body = await readAnswerBody(response);
    if (!response.ok || body.success === false) {
      const message = answerFailureText(body, ENQUEUE_TEXTS.optionsFailed);
      this.log.error('Download URL request failed', { status: response.status });
      this.toast.error(message);
      throw markShown(new WebServiceError(message, response.status));
    }
    const downloads = downloadOptionsOf(body);
    if (downloads === undefined) throw new Error(ENQUEUE_TEXTS.noOptions);
    const option = chooseDownloadOption(downloads);
    if (!option) {
      this.log.error('No downloadable URL in response');
      throw new Error(ENQUEUE_TEXTS.noLink);
    }
    return option;
  }

  async enqueueVideoDownload(video: Video, destination?: string | null): Promise<void> {
    return this.queueVideo(video, destination, true);
  }

  // One video, alone (`alone`: a click on it, which hears "File already complete" when the engine finds
  // its file at the target to be the version served now) or as one of a selection (which stays quiet).
  private async queueVideo(video: Video, destination: string | null | undefined, alone: boolean): Promise<void> {
    if (!isDownloadableVideo(video)) {
      this.toast.error(ENQUEUE_TEXTS.processing);
      return;
    }
    const videoId = String(video.id);
    if (this.stillQueued(videoId)) return;
    const taken = this.takenTargets(new Set([videoId]));
    try {
      const folder = destination || (await this.resolveDownloadFolder());
      const project = this.deps.browsing.getOpenProject();
      if (!folder || !project) return;
      const option = await this.downloadOptionOf(videoId);
      const target = downloadTarget(folder, String(project.name ?? ''), videoPathNames(video, this.deps.browsing.getFolderTree()));
      const outcome = await this.conflict(folder, target, videoId, true, taken);
      const item: DownloadItem = {
        videoId,
        filename: outcome.target.filename,
        relativePath: outcome.target.relativePath,
        sizeBytes: sizeText(video.size),
        downloadUrl: option.downloadUrl,
        downloadUrlExpiresAt: option.downloadUrlExpiresAt,
        progress: 0,
        status: 'pending',
        rootName: outcome.target.rootName,
        folderId: video.folderId ?? null,
        localPath: outcome.target.localPath,
        downloadFolder: folder,
        overwrite: outcome.overwrite,
        queuedAt: this.now(),
      };
      // A file at the target that the engine finds to be the version served now is not fetched again;
      // the user who asked for this one video is told so then.
      if (alone) item.announceAlreadyComplete = true;
      if (item.downloadUrlExpiresAt === undefined) delete item.downloadUrlExpiresAt;
      // Asked again: the old item may have been resumed while the link and the disk were looked up.
      if (this.stillQueued(videoId)) return;
      const old = this.deps.store.find(videoId);
      if (old === undefined) this.deps.store.append([item]);
      else {
        this.deps.store.setQueue((queue) => {
          // What is known of the partial beside the target goes on with the download to the same target.
          const known = old.partialOwner !== undefined && old.localPath === item.localPath ? { partialOwner: old.partialOwner } : {};
          return [...queue.filter((entry) => entry.videoId !== videoId), { ...item, ...known }];
        });
      }
      // A partial the old item's engine made elsewhere is nobody's once the old item is gone.
      if (old?.partialOwner === 'engine' && old.localPath && old.localPath !== item.localPath) {
        await nativeCommands(this.deps.shell.invoke)
          .delete_download_file({ path: old.localPath, videoId, keepTarget: true })
          .catch(() => undefined);
      }
    } catch (failure) {
      this.log.error('Failed to start download', failure);
      throw failure;
    } finally {
      taken.release();
    }
  }

  // ---- selected videos ---------------------------------------------------------------------------

  toggleVideoSelection(videoId: string): void {
    this.selectionGeneration += 1;
    const selected = new Set(this.state.selectedVideos);
    if (selected.has(videoId)) {
      selected.delete(videoId);
      this.selectedRecords.delete(videoId);
    } else {
      selected.add(videoId);
      const record = this.deps.browsing.getListedVideos().find((video) => String(video.id) === videoId);
      if (record) this.selectedRecords.set(videoId, record);
    }
    this.update({ selectedVideos: selected });
  }

  clearVideoSelection(): void {
    this.selectionGeneration += 1;
    this.selectedRecords.clear();
    if (this.state.selectedVideos.size > 0 || this.state.selectAllReach !== null) this.update({ selectedVideos: new Set(), selectAllReach: null });
  }

  // The list's search text or status filter changed: the selection keeps only the videos the list now
  // lets through, so that nothing the user can no longer see stays selected for a delete or a download.
  narrowVideoSelection(options: VideoListOptions): void {
    if (this.state.selectedVideos.size === 0) return;
    this.selectionGeneration += 1;
    const kept = visibleVideos([...this.selectedRecords.values()], options);
    if (kept.length === this.state.selectedVideos.size) return;
    this.selectedRecords = new Map(kept.map((video) => [String(video.id), video]));
    // What a select-all had found, narrowed the same way, is what a select-all of the new list finds.
    const { browsing } = this.deps;
    const reach = this.state.selectAllReach
      ? { scope: videoListScope(browsing.getOpenProject(), browsing.getCurrentFolderId(), options), count: kept.length }
      : null;
    this.update({ selectedVideos: new Set(this.selectedRecords.keys()), selectAllReach: reach });
  }

  private listOptions(): VideoListOptions {
    return this.deps.browsing.getVideoListOptions?.() ?? UNNARROWED_LIST;
  }

  private listScope(): VideoListScope {
    const { browsing } = this.deps;
    return videoListScope(browsing.getOpenProject(), browsing.getCurrentFolderId(), this.listOptions());
  }

  // Selects what the list shows. Past the listed page the service is asked for the project's videos, and
  // only those the list's search and status filter let through are selected; an answer that comes after
  // the user left the list (another project, folder, search or filter) or changed the selection is dropped.
  async selectAllVideos(): Promise<void> {
    const { browsing } = this.deps;
    const listedVideos = browsing.getListedVideos();
    const listed = listedVideos.map((video) => String(video.id));
    const generation = ++this.selectionGeneration;
    if (listed.length > 0 && listed.every((id) => this.state.selectedVideos.has(id))) {
      this.selectedRecords.clear();
      this.update({ selectedVideos: new Set(), selectAllReach: null });
      return;
    }
    this.selectedRecords = new Map(listedVideos.map((video) => [String(video.id), video]));
    this.update({ selectedVideos: new Set(listed), selectAllReach: null });
    const project = browsing.getOpenProject();
    if (!project || browsing.getCurrentFolderId() !== null || !browsing.getHasMoreVideos()) return;
    const scope = this.listScope();
    try {
      const response = await this.get(webServicePaths.videos({ projectId: project.id, limit: SELECT_ALL_LIMIT }));
      const data = answerPayload(await readAnswerBody(response));
      if (!response.ok || !Array.isArray(data)) return;
      if (generation !== this.selectionGeneration || !sameListScope(scope, this.listScope())) return;
      const found = visibleVideos(data.filter(isVideo), this.listOptions());
      const selected = new Set(this.state.selectedVideos);
      for (const video of found) {
        const id = String(video.id);
        selected.add(id);
        if (!this.selectedRecords.has(id)) this.selectedRecords.set(id, video);
      }
      this.update({ selectedVideos: selected, selectAllReach: { scope, count: selected.size } });
    } catch {
      // the listed videos stay selected
    }
  }

  // The selected videos: the listed ones in list order, then those selected beyond the list, as selected.
  private selectedVideoRecords(selected: ReadonlySet<string>): Array<Video | { missing: string }> {
    const listed = this.deps.browsing.getListedVideos().filter((video) => selected.has(String(video.id)));
    const listedIds = new Set(listed.map((video) => String(video.id)));
    const rest: Array<Video | { missing: string }> = [];
    for (const id of selected) if (!listedIds.has(id)) rest.push(this.selectedRecords.get(id) ?? { missing: id });
    return [...listed, ...rest];
  }

  // Queues the whole selection, one video after another. A video that cannot be queued (still processing,
  // no link, a refused lookup) is named in an error toast and the run goes on with the rest. The run stops
  // when another project is opened meanwhile: its videos would go under that project's folder.
  async bulkDownloadSelected(): Promise<void> {
    const selected = this.state.selectedVideos;
    if (selected.size === 0) return;
    const projectId = String(this.deps.browsing.getOpenProject()?.id);
    const destination = await this.resolveDownloadFolder();
    if (!destination) return;
    const videos = this.selectedVideoRecords(selected);
    for (const [index, video] of videos.entries()) {
      if (String(this.deps.browsing.getOpenProject()?.id) !== projectId) {
        this.toast.error(ENQUEUE_TEXTS.selectionStopped(videos.length - index));
        return;
      }
      if ('missing' in video) {
        this.toast.error(ENQUEUE_TEXTS.notQueued(video.missing, ENQUEUE_TEXTS.noLink));
        continue;
      }
      const name = videoDisplayName(video);
      if (!isDownloadableVideo(video)) {
        this.toast.error(ENQUEUE_TEXTS.notQueued(name, ENQUEUE_TEXTS.processing));
        continue;
      }
      try {
        await this.queueVideo(video, destination, false);
      } catch (failure) {
        this.toast.error(ENQUEUE_TEXTS.notQueued(name, downloadErrorMessage(failure, ENQUEUE_TEXTS.noLink)));
      }
    }
  }

  // The sizes of the whole selection (listed or not), and of all listed videos.
  selectedVideosBytes(listed: readonly Video[] = this.deps.browsing.getListedVideos()): number {
    const byId = new Map(listed.map((video) => [String(video.id), video]));
    let sum = 0;
    for (const id of this.state.selectedVideos) {
      const video = byId.get(id) ?? this.selectedRecords.get(id);
      if (video) sum += byteCount(video.size);
    }
    return sum;
  }

  listedVideosBytes(listed: readonly Video[] = this.deps.browsing.getListedVideos()): number {
    return videoSizeSum(listed);
  }

  // ---- whole project -----------------------------------------------------------------------------

  async downloadProject(): Promise<void> {
    const project = this.deps.browsing.getOpenProject();
    if (!project) return;
    const destination = await this.resolveDownloadFolder();
    if (!destination) return;
    let discovered: DownloadItem[] = [];
    this.setBusy(true);
    this.setMessage(ENQUEUE_TEXTS.preparingProject(String(project.name ?? '')));
    // Reading a large answer takes a slice of its own: the page gets a turn before the items are formed.
    const slices = new WorkSlices();
    try {
      const manifest = await this.manifestOf(String(project.id));
      if (Array.isArray(manifest?.items)) await this.queueFromManifest(project, destination, manifest, slices);
      else discovered = await this.queueFromDiscovery(project, destination, slices);
    } catch (failure) {
      this.log.error('Failed to start project download', failure);
      this.setMessage(ENQUEUE_TEXTS.projectError(downloadErrorMessage(failure, ENQUEUE_TEXTS.projectErrorFallback)), ERROR_SHOWN_MS);
    } finally {
      this.setBusy(false);
    }
    await this.lookUpDiscoveredLinks(discovered);
  }

  private async queueFromManifest(project: Project, destination: string, manifest: Manifest, slices: WorkSlices): Promise<void> {
    await slices.pace();
    const root = typeof manifest.rootName === 'string' && manifest.rootName !== '' ? manifest.rootName : String(project.name ?? '');
    const { kept: entries, replacing } = await this.notOnTheirWay(
      (manifest.items as unknown[]).filter(isManifestEntry),
      (entry) => String(entry.videoId),
      slices,
    );
    const tree = this.deps.browsing.getFolderTree();
    const batch = new BatchTargets(entries, (entry) => {
      const videoId = String(entry.videoId);
      const webSize = byteCount(entry.size);
      const target = downloadTarget(destination, root, folderPathNames(tree, entry.folderId, entry.filename || entry.name || videoId));
      return { entry, videoId, webSize, target, check: webSize > 0 };
    });
    const taken = this.takenTargets(replacing);
    const checks = this.checksAhead(batch, taken);
    try {
      const items: DownloadItem[] = [];
      for (let index = 0; index < batch.length; index += 1) {
        await slices.pace();
        checks.reach(index);
        const { entry, videoId, webSize, target, check } = batch.at(index);
        const outcome = await this.conflict(destination, target, videoId, check, taken, checks.queryFor(index));
        const item: DownloadItem = {
          ...entryExtras(entry),
          videoId,
          folderId: entry.folderId ?? null,
          // The size from the first start on, so that the drive and space checks and the engine choice apply.
          sizeBytes: sizeText(entry.size),
          downloadUrl: typeof entry.downloadUrl === 'string' ? entry.downloadUrl : '',
          ...this.queuedFields(destination, outcome, webSize),
        };
        if (typeof entry.downloadUrlExpiresAt === 'string') item.downloadUrlExpiresAt = entry.downloadUrlExpiresAt;
        items.push(item);
      }
      const added = await this.appendReplacing(items, replacing, slices);
      this.setMessage(ENQUEUE_TEXTS.queuingFiles(added.length), MESSAGE_SHOWN_MS);
      this.deps.browsing.openTransfersPanel();
    } finally {
      checks.stop();
      taken.release();
    }
  }

  // The fields a batch flow sets on every item; they come after a manifest entry's own, so that the web
  // service's answer never chooses the target or the folder it is checked against.
  private queuedFields(destination: string, outcome: ConflictOutcome, webSize: number) {
    return {
      filename: outcome.target.filename,
      relativePath: outcome.target.relativePath,
      rootName: outcome.target.rootName,
      progress: resumedProgress(outcome.bytesOnDisk, webSize),
      downloadedBytes: outcome.bytesOnDisk,
      status: 'pending' as const,
      localPath: outcome.target.localPath,
      downloadFolder: destination,
      overwrite: outcome.overwrite,
      queuedAt: this.now(),
    };
  }

  // One video per id, only those with something to download, none whose item is still on its way or
  // holds its finished file (see `notOnTheirWay`).
  private newDownloadable(found: readonly FoundVideo[], slices: WorkSlices): Promise<{ kept: FoundVideo[]; replacing: Set<string> }> {
    const seen = new Set<string>();
    const downloadable = found.filter(({ video }) => {
      const id = String(video.id);
      if (seen.has(id)) return false;
      seen.add(id);
      return isDownloadableVideo(video);
    });
    return this.notOnTheirWay(downloadable, ({ video }) => String(video.id), slices);
  }

  // Of a batch's sources (one per video), those to queue: the videos without an item, and those whose
  // item gives way to a new download (`replacing`): a failed item, and a completed one whose file is no
  // longer whole at its target (gone, empty or shorter than the download, as the restore at start-up
  // reads it), so that the user who deleted downloaded files gets them again. An item still on its way,
  // or completed with its file in place, keeps its video out. The files are asked about many to a call.
  private async notOnTheirWay<T>(sources: readonly T[], idOf: (source: T) => string, slices: WorkSlices): Promise<{ kept: T[]; replacing: Set<string> }> {
    const { store, shell } = this.deps;
    const seen = new Set<string>();
    // Each source once, with its video's item when it has one that gave way or may have.
    const candidates: Array<{ source: T; old?: DownloadItem }> = [];
    for (const source of sources) {
      const videoId = idOf(source);
      if (seen.has(videoId)) continue;
      seen.add(videoId);
      const old = store.find(videoId);
      if (old === undefined || isSettled(old)) candidates.push({ source, old });
    }
    // A completed item that cannot be checked (outside the native shell, or without a target) keeps its
    // video out.
    const native = shell.isNative();
    const toCheck = candidates.flatMap(({ old }) => (old?.status === 'completed' && native && old.localPath ? [old] : []));
    const whole = await this.wholeFiles(toCheck, slices);
    const replacing = new Set<string>();
    const kept: T[] = [];
    for (const { source, old } of candidates) {
      if (old !== undefined) {
        if (old.status === 'completed' && (!native || !old.localPath || whole.has(old.videoId))) continue;
        replacing.add(old.videoId);
      }
      kept.push(source);
    }
    return { kept, replacing };
  }

  // The completed items whose file lies whole at their target: there, not empty, and not shorter than
  // the download. Asked of the disk many to a call, a few calls ahead.
  private async wholeFiles(items: readonly DownloadItem[], slices: WorkSlices): Promise<Set<string>> {
    const whole = new Set<string>();
    if (items.length === 0) return whole;
    const checks = new FileChecksAhead(
      items.length,
      (index) => ({ path: items[index].localPath, videoId: items[index].videoId }),
      this.fileInfo,
      this.fileInfos,
    );
    try {
      for (const [index, item] of items.entries()) {
        await slices.pace();
        checks.reach(index);
        const info = await checks.queryFor(index)(item.localPath, item.videoId);
        const size = byteCount(info?.size);
        if (info !== null && info.partial !== true && size > 0 && size >= downloadItemSize(item)) whole.add(item.videoId);
      }
    } finally {
      checks.stop();
    }
    return whole;
  }

  // Answers the items it appended; their links are looked up afterwards.
  private async queueFromDiscovery(project: Project, destination: string, slices: WorkSlices): Promise<DownloadItem[]> {
    this.setMessage(ENQUEUE_TEXTS.discovering);
    const projectId = String(project.id);
    const tree = this.deps.browsing.getFolderTree();
    const lists = await Promise.all([
      this.videosAt(webServicePaths.videos({ projectId })),
      ...preOrder(tree).map((folder) => this.videosAt(webServicePaths.videos({ projectId, folderId: folder.id }))),
    ]);
    await slices.pace();
    const { kept: videos, replacing } = await this.newDownloadable(
      lists.flat().map((video) => ({ video, folderId: video.folderId ?? null })),
      slices,
    );
    const batch = new BatchTargets(videos, ({ video, folderId }) => {
      const webSize = byteCount(video.size);
      const target = downloadTarget(destination, String(project.name ?? ''), folderPathNames(tree, folderId, videoDisplayName(video)));
      return { video, folderId, videoId: String(video.id), webSize, target, check: webSize > 0 };
    });
    const taken = this.takenTargets(replacing);
    const checks = this.checksAhead(batch, taken);
    try {
      const items: DownloadItem[] = [];
      for (let index = 0; index < batch.length; index += 1) {
        await slices.pace();
        checks.reach(index);
        const { video, folderId, videoId, webSize, target, check } = batch.at(index);
        const outcome = await this.conflict(destination, target, videoId, check, taken, checks.queryFor(index));
        items.push({ videoId, sizeBytes: sizeText(video.size), downloadUrl: '', folderId, ...this.queuedFields(destination, outcome, webSize) });
      }
      if (items.length === 0) {
        this.setMessage(null);
        return [];
      }
      const added = await this.appendReplacing(items, replacing, slices);
      this.setMessage(ENQUEUE_TEXTS.queuingFiles(added.length), MESSAGE_SHOWN_MS);
      this.deps.browsing.openTransfersPanel();
      this.setBusy(false);
      return added;
    } finally {
      checks.stop();
      taken.release();
    }
  }

  // The discovered items get their links one after another and stay "pending": the scheduler starts them
  // within its slots like any other item. An item that was removed, paused or started meanwhile is left
  // alone, before the lookup and after it.
  private async lookUpDiscoveredLinks(items: readonly DownloadItem[]): Promise<void> {
    const { store, webService } = this.deps;
    const stillWaiting = (videoId: string) => store.find(videoId)?.status === 'pending';
    for (const { videoId } of items) {
      await this.sleep(DISCOVERY_LOOKUP_PAUSE_MS);
      if (!stillWaiting(videoId)) continue;
      try {
        // The failover fetch takes paths, so the link lookup gets an empty base URL.
        const link = await fetchSourceDownloadUrl(videoId, '', webService.getSessionToken(), undefined, (path, init) => webService.fetch(path, init));
        if (!stillWaiting(videoId)) continue;
        if (link?.url) store.patch(videoId, { downloadUrl: link.url, downloadUrlExpiresAt: link.expiresAt });
        else store.patch(videoId, { status: 'failed', error: ENQUEUE_TEXTS.noUrl });
      } catch (failure) {
        // A service that does not answer fails no item: it waits, and its start looks the link up again.
        if (stillWaiting(videoId) && classifyDownloadError(failure).kind !== 'network')
          store.patch(videoId, { status: 'failed', error: downloadErrorMessage(failure, ENQUEUE_TEXTS.noUrl) });
      }
    }
  }

  // ---- folders -----------------------------------------------------------------------------------

  // The folder's own videos, then those of its children (asked at the same time), in tree order.
  private async folderVideos(folder: Folder): Promise<FoundVideo[]> {
    const [own, ...children] = await Promise.all([
      this.videosAt(webServicePaths.folderVideos(folder.id)),
      ...(folder.children ?? []).map((child) => this.folderVideos(child)),
    ]);
    const folderId = String(folder.id);
    return [...(own as Video[]).map((video) => ({ video, folderId: video.folderId ?? folderId })), ...(children as FoundVideo[][]).flat()];
  }

  private async folderLink(
    videoId: string,
    filename: string,
    manifestLinks: ReadonlyMap<string, ManifestEntry>,
  ): Promise<{ url: string; expiresAt?: string } | undefined> {
    const entry = manifestLinks.get(videoId);
    if (entry) return { url: entry.downloadUrl as string, expiresAt: entry.downloadUrlExpiresAt };
    this.setMessage(ENQUEUE_TEXTS.fetchingUrl(filename));
    await this.sleep(FOLDER_LOOKUP_PAUSE_MS);
    const response = await this.get(webServicePaths.videoDownloads(videoId));
    const body = await readAnswerBody(response);
    if (!response.ok || body.success === false) return undefined;
    const downloads = downloadOptionsOf(body);
    const option = downloads === undefined ? undefined : chooseDownloadOption(downloads);
    return option ? { url: option.downloadUrl, expiresAt: option.downloadUrlExpiresAt } : undefined;
  }

  async downloadFolder(folder: Folder, destination?: string | null, manifestItems?: readonly ManifestEntry[] | null): Promise<void> {
    const project = this.deps.browsing.getOpenProject();
    if (!project) return;
    const target = destination || (await this.resolveDownloadFolder());
    if (!target) return;
    const folderName = String(folder.name ?? '');
    this.setBusy(true);
    this.setMessage(ENQUEUE_TEXTS.scanningFolder(folderName));
    try {
      let manifest = manifestItems;
      if (!manifest) {
        this.setMessage(ENQUEUE_TEXTS.checkingManifest);
        manifest = await this.manifestEntriesOrNone(String(project.id));
      }
      this.setMessage(ENQUEUE_TEXTS.scanningVideos(folderName));
      const slices = new WorkSlices();
      const { kept: videos, replacing } = await this.newDownloadable(await this.folderVideos(folder), slices);
      if (videos.length === 0) {
        this.setMessage(ENQUEUE_TEXTS.noNewVideos, MESSAGE_SHOWN_MS);
        this.setBusy(false);
        return;
      }
      this.setMessage(ENQUEUE_TEXTS.preparingVideos(videos.length, folderName));
      await this.queueFolderVideos(project, target, videos, manifest, replacing, slices);
    } catch (failure) {
      this.log.error('Failed to download folder', failure);
      this.setBusy(false);
      this.setMessage(null);
    }
  }

  private folderTarget(project: Project, destination: string, { video, folderId }: FoundVideo): DownloadTarget {
    const names = folderPathNames(this.deps.browsing.getFolderTree(), folderId, videoDisplayName(video));
    return downloadTarget(destination, String(project.name ?? ''), names);
  }

  // One video of a folder run: its target (held in `taken`) and its link, or why it is left out.
  private async folderItem(
    project: Project,
    destination: string,
    found: FoundVideo,
    manifestLinks: ReadonlyMap<string, ManifestEntry>,
    taken: TakenTargets,
    fileInfo: FileInfoQuery,
  ): Promise<{ item: DownloadItem; resuming: boolean } | undefined> {
    const { video, folderId } = found;
    const videoId = String(video.id);
    const webSize = byteCount(video.size);
    const outcome = await this.conflict(destination, this.folderTarget(project, destination, found), videoId, true, taken, fileInfo);
    let link: { url: string; expiresAt?: string } | undefined;
    try {
      link = await this.folderLink(videoId, outcome.target.filename, manifestLinks);
      if (!link) this.log.error('Failed to get download URL', { videoId });
    } catch (failure) {
      this.log.error('Error fetching download URL', failure);
    }
    if (!link) {
      taken.drop(outcome.target.localPath);
      return undefined;
    }
    const item: DownloadItem = {
      videoId,
      sizeBytes: sizeText(video.size),
      downloadUrl: link.url,
      folderId,
      ...this.queuedFields(destination, outcome, webSize),
    };
    if (link.expiresAt !== undefined) item.downloadUrlExpiresAt = link.expiresAt;
    return { item, resuming: outcome.bytesOnDisk > 0 && !outcome.overwrite };
  }

  private async queueFolderVideos(
    project: Project,
    destination: string,
    videos: readonly FoundVideo[],
    manifest: readonly ManifestEntry[],
    replacing: ReadonlySet<string>,
    slices: WorkSlices,
  ): Promise<void> {
    // The first manifest entry of each video that carries a link.
    const manifestLinks = new Map<string, ManifestEntry>();
    for (const entry of manifest) {
      const videoId = String(entry.videoId);
      if (typeof entry.downloadUrl === 'string' && entry.downloadUrl !== '' && !manifestLinks.has(videoId)) manifestLinks.set(videoId, entry);
    }
    const taken = this.takenTargets(replacing);
    const batch = new BatchTargets(videos, (found) => ({
      target: this.folderTarget(project, destination, found),
      videoId: String(found.video.id),
      check: true,
    }));
    const checks = this.checksAhead(batch, taken);
    try {
      const items: DownloadItem[] = [];
      let resuming = 0;
      for (const [index, found] of videos.entries()) {
        await slices.pace();
        checks.reach(index);
        const prepared = await this.folderItem(project, destination, found, manifestLinks, taken, checks.queryFor(index));
        if (prepared) {
          items.push(prepared.item);
          if (prepared.resuming) resuming += 1;
        }
      }
      if (items.length === 0) {
        this.setMessage(ENQUEUE_TEXTS.nothingPrepared, MESSAGE_SHOWN_MS);
        this.setBusy(false);
        return;
      }
      const added = await this.appendReplacing(items, replacing, slices);
      this.setMessage(summary(ENQUEUE_TEXTS.queuingVideos(added.length), [[resuming, ENQUEUE_TEXTS.resuming]]), MESSAGE_SHOWN_MS);
      this.deps.browsing.openTransfersPanel();
      this.setBusy(false);
    } finally {
      checks.stop();
      taken.release();
    }
  }

  async downloadSelectedFolders(): Promise<void> {
    const { browsing } = this.deps;
    const selected = browsing.getSelectedFolderIds();
    const project = browsing.getOpenProject();
    if (selected.length === 0 || !project) return;
    const destination = await this.resolveDownloadFolder();
    if (!destination) return;
    this.setBusy(true);
    this.setMessage(ENQUEUE_TEXTS.checkingManifest);
    const manifest = await this.manifestEntriesOrNone(String(project.id));
    // A folder selected together with a folder above it is downloaded with that one's tree, not again.
    const folders = selectedFoldersInTree(browsing.getFolderTree(), selected);
    for (const folder of folders) await this.downloadFolder(folder, destination, manifest);
    if (folders.length === 0) {
      this.setBusy(false);
      this.setMessage(null);
    }
    browsing.clearFolderSelection();
  }
}
