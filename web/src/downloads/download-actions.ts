// The user's actions on the download queue (the transfers panel's buttons): pause, resume and retry, the
// same for all or the selected items, remove and clear, and verifying a completed file again.
// Plain TypeScript over the scheduler, which holds the slots and services these actions stop.
import { ignoreFailure } from '../lib/async';
import { logger as rootLogger, type Logger } from '../lib/logger';
import { SelectionHolder } from '../lib/selection';
import { nativeCommands, type NativeCommands, type VerifyResult } from '../native/commands';
import { buildEndpointList, ControlPlaneClient, type FetchFunction } from '../services/control-plane-client';
import { downloadErrorMessage } from './download-error-classifier';
import { applyItemChange, downloadItemSize, type DownloadItem, type DownloadItemChange } from './download-item';
import { fetchSourceDownloadUrl } from './download-service';
import type { DownloadScheduler, DownloadStart } from './download-scheduler';

export const VERIFYING_TEXT = 'Verifying...';

const PAUSED_BY_USER: DownloadItemChange = { status: 'paused', autoResume: false, retryAt: undefined, speed: 0, eta: 0 };

const REQUEUED: DownloadItemChange = {
  status: 'pending',
  speed: 0,
  eta: 0,
  lastUpdated: 0,
  error: undefined,
  retryCount: 0,
  autoRestartCount: 0,
  retryAt: undefined,
  autoResume: true,
};

export interface DownloadActionsDeps {
  /** The state to save once every download is cleared (the current uploads); null while nothing may be saved. */
  clearedTransferState?: () => unknown | null;
  /** The link lookup of a manual verification (the web service's download options). */
  lookupStreamUrl?: (videoId: string) => Promise<string | undefined>;
  fetch?: FetchFunction;
  /** The root logger ("[Zamrel]"), which the verification's warning goes to. */
  rootLog?: Logger;
}

export class DownloadActions extends SelectionHolder {
  private readonly scheduler: DownloadScheduler;
  private readonly deps: DownloadActionsDeps;
  private readonly rootLog: Logger;
  // The newest check of each video being verified: only its result may end the verifying state.
  private readonly verifications = new Map<string, object>();

  constructor(scheduler: DownloadScheduler, deps: DownloadActionsDeps = {}) {
    super();
    this.scheduler = scheduler;
    this.deps = deps;
    this.rootLog = deps.rootLog ?? rootLogger;
  }

  private get store() {
    return this.scheduler.store;
  }

  private get native(): boolean {
    return this.scheduler.getContext().native;
  }

  private invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown> {
    return this.scheduler.invoke(cmd, args);
  }

  // Over the scheduler's invoke as it is when each call is made.
  private readonly commands: NativeCommands = nativeCommands((cmd, args) => this.invoke(cmd, args));

  get selectedDownloads(): ReadonlySet<string> {
    return this.selection;
  }

  // A completed file being checked again by the user: it shows as downloading while the check runs, but
  // nothing downloads, so a pause has nothing to stop and must not turn the finished file into a paused
  // download. A start that took the video meanwhile is a download again.
  private underCheck(videoId: string): boolean {
    return this.verifications.has(videoId) && !this.scheduler.holdsSlot(videoId) && this.store.find(videoId)?.status === 'downloading';
  }

  // The checks of items that leave the queue end with them: a later download of the video is not under
  // their check, and their results are not applied to it.
  private forgetChecks(videoIds: Iterable<string>): void {
    for (const videoId of videoIds) this.verifications.delete(videoId);
  }

  // Marks items paused by the user. A start that began for one of them meanwhile is stopped as well, so a
  // paused item never keeps a running download. A file under check is left to its check.
  private markPaused(videoIds: Iterable<string>): void {
    const ids = new Set([...videoIds].filter((videoId) => !this.underCheck(videoId)));
    for (const videoId of ids) {
      const start = this.scheduler.currentStart(videoId);
      if (!start) continue;
      this.scheduler.forgetService(start);
      void ignoreFailure(() => this.commands.pause_download({ videoId }));
      this.scheduler.releaseSlot(start);
    }
    this.store.setQueue((queue) => queue.map((item) => (ids.has(item.videoId) && item.status !== 'completed' ? applyItemChange(item, PAUSED_BY_USER) : item)));
  }

  // The row's pause button.
  pauseDownload(videoId: string): void {
    if (!this.native) return;
    const start = this.scheduler.currentStart(videoId);
    if (start) this.scheduler.forgetService(start);
    void ignoreFailure(() => this.commands.pause_download({ videoId }));
    if (start) this.scheduler.releaseSlot(start);
    this.store.patch(videoId, PAUSED_BY_USER);
  }

  async pauseOrResumeDownload(item: DownloadItem): Promise<void> {
    if (!this.native) return;
    const videoId = item.videoId;
    const current = this.store.find(videoId);
    if (!current) return;
    if (current.status === 'downloading') {
      const start = this.scheduler.currentStart(videoId);
      if (start) this.scheduler.forgetService(start);
      try {
        await this.commands.pause_download({ videoId });
      } catch {
        return; // the cancelled service still reports the item as paused
      }
      if (start) this.scheduler.releaseSlot(start);
      this.store.patch(videoId, PAUSED_BY_USER);
      return;
    }
    // Requeued as the next to start: after every item that is not waiting, before the other waiting ones.
    this.store.setQueue((queue) => {
      const found = queue.find((entry) => entry.videoId === videoId);
      if (!found) return queue;
      const requeued = applyItemChange(found, REQUEUED);
      const others = queue.filter((entry) => entry.videoId !== videoId);
      return [...others.filter((entry) => entry.status !== 'pending'), requeued, ...others.filter((entry) => entry.status === 'pending')];
    });
  }

  async pauseAllDownloads(): Promise<void> {
    if (!this.native) return;
    const starts = [...this.scheduler.heldSlots()].flatMap((videoId) => this.scheduler.currentStart(videoId) ?? []);
    for (const start of starts) this.scheduler.forgetService(start);
    await ignoreFailure(() => this.commands.pause_all_downloads());
    for (const start of starts) this.scheduler.releaseSlot(start);
    this.markPaused(
      this.store
        .getQueue()
        .filter((item) => item.status !== 'completed')
        .map((item) => item.videoId),
    );
  }

  resumeAllDownloads(): void {
    if (!this.native) return;
    this.store.setQueue((queue) => queue.map((item) => (item.status === 'paused' || item.status === 'failed' ? applyItemChange(item, REQUEUED) : item)));
  }

  toggleDownloadSelection(videoId: string): void {
    this.toggleSelected(videoId);
  }

  /** Selects exactly these videos, in one change (the panel's select-all box). */
  setDownloadSelection(videoIds: Iterable<string>): void {
    this.setSelection(new Set(videoIds));
  }

  async pauseSelectedDownloads(): Promise<void> {
    if (!this.native) return;
    const selected = [...this.selection];
    for (const videoId of selected) {
      if (this.underCheck(videoId)) continue;
      const status = this.store.find(videoId)?.status;
      // As for a removal: a waiting item's engine of an earlier page is told to stop, without waiting.
      if (status === 'pending') void ignoreFailure(() => this.commands.pause_download({ videoId }));
      if (status !== 'downloading') continue;
      const start = this.scheduler.currentStart(videoId);
      if (start) this.scheduler.forgetService(start);
      try {
        await this.commands.pause_download({ videoId });
      } catch {
        return;
      }
      if (start) this.scheduler.releaseSlot(start);
    }
    this.markPaused(selected);
  }

  resumeSelectedDownloads(): void {
    const selected = this.selection;
    this.store.setQueue((queue) =>
      queue.map((item) =>
        selected.has(item.videoId) && (item.status === 'paused' || item.status === 'failed' || item.status === 'pending')
          ? applyItemChange(item, REQUEUED)
          : item,
      ),
    );
  }

  private async stopStart(start: DownloadStart | undefined, videoId: string): Promise<void> {
    if (start) this.scheduler.forgetService(start);
    if (this.native) await ignoreFailure(() => this.commands.pause_download({ videoId }));
    if (start) this.scheduler.releaseSlot(start);
  }

  // A waiting item is stopped too: after a reload of the page, its engine of the earlier page may still run.
  async removeDownload(videoId: string): Promise<void> {
    const start = this.scheduler.currentStart(videoId);
    const waiting = this.store.find(videoId)?.status === 'pending';
    if (start || waiting) await this.stopStart(start, videoId);
    const item = this.store.find(videoId);
    this.store.remove([videoId]);
    this.forgetChecks([videoId]);
    if (this.selection.has(videoId)) {
      const next = new Set(this.selection);
      next.delete(videoId);
      this.setSelection(next);
    }
    if (item) await this.scheduler.deletePartialData(item);
  }

  // Every selected item is told to stop at once and the answers are awaited together: one call after
  // another keeps thousands of rows on screen for seconds. They leave the queue in one change.
  async clearSelectedDownloads(): Promise<void> {
    const selected = [...this.selection];
    const starts = selected.flatMap((videoId) => this.scheduler.currentStart(videoId) ?? []);
    for (const start of starts) this.scheduler.forgetService(start);
    if (this.native) await Promise.all(selected.map((videoId) => ignoreFailure(() => this.commands.pause_download({ videoId }))));
    for (const start of starts) this.scheduler.releaseSlot(start);
    // A start that took one of them while the answers came is stopped as well.
    for (const videoId of selected) {
      const late = this.scheduler.currentStart(videoId);
      if (late) void this.stopStart(late, videoId);
    }
    const chosen = new Set(selected);
    const items = this.store.getQueue().filter((item) => chosen.has(item.videoId));
    this.store.remove(selected);
    this.forgetChecks(selected);
    this.setSelection(new Set());
    for (const item of items) void this.scheduler.deletePartialData(item);
  }

  // Every service is stopped and the queue emptied first, so that nothing starts again while the native
  // side is paused and the leftovers are deleted.
  async clearAllDownloads(): Promise<void> {
    const items = [...this.store.getQueue()];
    for (const videoId of this.scheduler.heldSlots()) {
      const start = this.scheduler.currentStart(videoId);
      if (!start) continue;
      this.scheduler.forgetService(start);
      this.scheduler.releaseSlot(start);
    }
    this.store.setQueue([]);
    this.forgetChecks(items.map((item) => item.videoId));
    this.setSelection(new Set());
    if (!this.native) return;
    await ignoreFailure(() => this.commands.pause_all_downloads());
    for (const item of items) void this.scheduler.deletePartialData(item);
    const state = this.deps.clearedTransferState?.() ?? null;
    if (state !== null) await ignoreFailure(() => this.commands.save_download_state({ state }));
  }

  private async lookupStreamUrl(videoId: string): Promise<string | undefined> {
    if (this.deps.lookupStreamUrl) return this.deps.lookupStreamUrl(videoId);
    const { apiUrl, sessionToken } = this.scheduler.getContext();
    const client = new ControlPlaneClient(buildEndpointList(apiUrl));
    const fetchFn: FetchFunction = this.deps.fetch ?? ((url, init) => fetch(url, init));
    return (await fetchSourceDownloadUrl(videoId, apiUrl, sessionToken, client, fetchFn))?.url;
  }

  // Checks a completed file again: against the sizes the item knows, else the storage's answer to a HEAD.
  async verifyDownload(item: DownloadItem): Promise<void> {
    const videoId = item.videoId;
    const current = this.store.find(videoId) ?? item;
    if (!this.native || !current.localPath) return;
    const done = this.scheduler.markVerifying(videoId);
    const check = {};
    this.verifications.set(videoId, check);
    try {
      this.store.patch(videoId, { status: 'downloading', error: VERIFYING_TEXT, speed: 0, eta: 0 });
      let streamUrl: string | undefined;
      try {
        streamUrl = await this.lookupStreamUrl(videoId);
      } catch (failure) {
        this.rootLog.warn('Download verification could not refresh storage URL', downloadErrorMessage(failure));
      }
      const expected = downloadItemSize(current);
      let change: DownloadItemChange;
      try {
        const result: Partial<VerifyResult> | null = await this.commands.verify_download_file({
          localPath: current.localPath,
          streamUrl: streamUrl ?? null,
          expectedSize: expected > 0 ? expected : null,
        });
        const status = result?.status;
        if (status === 'incomplete' || status === 'missing') change = { status: 'pending', speed: 0, eta: 0, lastUpdated: 0, error: undefined };
        else if (status === 'complete') change = { status: 'completed', progress: 100, speed: 0, eta: 0, error: undefined };
        else change = { status: 'failed', error: typeof result?.message === 'string' ? result.message : undefined, speed: 0, eta: 0 };
      } catch (failure) {
        const message = downloadErrorMessage(failure, 'storage metadata could not be checked');
        change = { status: 'failed', speed: 0, eta: 0, error: `Verification failed: ${message}` };
      }
      // A pause or a start that came while the check ran keeps its own state, and so does a newer check.
      // The text is not what tells: a timer or a progress event may have replaced it meanwhile.
      const now = this.store.find(videoId);
      if (now?.status === 'downloading' && !this.scheduler.holdsSlot(videoId) && this.verifications.get(videoId) === check) {
        this.store.patch(videoId, change);
      }
    } finally {
      if (this.verifications.get(videoId) === check) this.verifications.delete(videoId);
      done();
    }
  }
}
