// The user's actions on the upload queue (upload cards and rows, the transfers panel): pause, resume and
// retry, the same for the selected or all items, remove and clear with the abort of their sessions, and
// the panel's selection. Plain TypeScript over the scheduler, which holds the slots and runs they stop.
import { ignoreFailure } from '../lib/async';
import { SelectionHolder } from '../lib/selection';
import { nativeCommands, type NativeCommands } from '../native/commands';
import { buildEndpointList } from '../services/control-plane-client';
import { applyUploadChange, isResumableUpload, type UploadItem, type UploadItemChange } from './upload-item';
import type { UploadScheduler } from './upload-scheduler';

const PAUSED: UploadItemChange = { status: 'paused', canCancel: false, autoResume: false, retryAt: undefined, speed: 0, eta: 0 };

const RESUMED: UploadItemChange = { status: 'pending', error: undefined, retryAt: undefined, autoResume: true };

const REQUEUED: UploadItemChange = { ...RESUMED, retryCount: 0 };

// A session the web service still holds open for the item: neither finished nor being processed.
function hasOpenSession(item: UploadItem): item is UploadItem & { uploadId: string } {
  return Boolean(item.uploadId) && item.status !== 'completed' && item.status !== 'processing';
}

export class UploadActions extends SelectionHolder {
  private readonly scheduler: UploadScheduler;

  constructor(scheduler: UploadScheduler) {
    super();
    this.scheduler = scheduler;
  }

  private get store() {
    return this.scheduler.store;
  }

  private invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown> {
    return this.scheduler.invoke(cmd, args);
  }

  // Over the scheduler's invoke as it is when each call is made.
  private readonly commands: NativeCommands = nativeCommands((cmd, args) => this.invoke(cmd, args));

  get selectedUploads(): ReadonlySet<string> {
    return this.selection;
  }

  private pauseRun(id: string): void {
    this.scheduler.runningService(id)?.pause();
    void ignoreFailure(() => this.commands.pause_upload({ transferId: id }));
  }

  private abortSession(item: UploadItem & { uploadId: string }): Promise<void> {
    const { apiUrl, sessionToken } = this.scheduler.getContext();
    return ignoreFailure(() => this.commands.abort_upload({ uploadId: item.uploadId, apiUrl, apiUrls: buildEndpointList(apiUrl), sessionToken }));
  }

  // Stops the item's run (service cancelled, slot released) and tells the native side to stop its
  // requests; answers the item as it was, for the abort of its session.
  // Ends the upload's run on this side; the native side is told by `stop`, or by the caller.
  private stopRun(id: string): UploadItem | undefined {
    const start = this.scheduler.currentStart(id);
    if (start) this.scheduler.stopStart(start);
    return this.store.find(id);
  }

  private stop(id: string): UploadItem | undefined {
    const item = this.stopRun(id);
    void ignoreFailure(() => this.commands.pause_upload({ transferId: id }));
    return item;
  }

  pauseUpload(id: string): void {
    this.pauseRun(id);
    this.store.patch(id, { ...PAUSED, error: undefined });
  }

  resumeUpload(item: UploadItem): void {
    this.store.patch(item.id, RESUMED);
  }

  retryUpload(item: UploadItem): void {
    this.store.patch(item.id, REQUEUED);
  }

  async removeUpload(id: string): Promise<void> {
    const item = this.stop(id);
    this.store.remove([id]);
    if (item && hasOpenSession(item)) await this.abortSession(item);
  }

  async clearAllUploads(): Promise<void> {
    const items = [...this.store.getQueue()];
    for (const id of this.scheduler.heldSlots()) {
      const start = this.scheduler.currentStart(id);
      if (start) this.scheduler.stopStart(start);
    }
    this.store.setQueue([]);
    this.setSelection(new Set());
    await ignoreFailure(() => this.commands.pause_all_uploads());
    await Promise.all(items.filter(hasOpenSession).map((item) => this.abortSession(item)));
  }

  toggleUploadSelection(id: string): void {
    this.toggleSelected(id);
  }

  /** Selects exactly these uploads, in one change (the panel's select-all box). */
  setUploadSelection(ids: Iterable<string>): void {
    this.setSelection(new Set(ids));
  }

  pauseSelectedUploads(): void {
    const uploading = new Set([...this.selection].filter((id) => this.store.find(id)?.status === 'uploading'));
    for (const id of uploading) this.pauseRun(id);
    this.store.setQueue((queue) => queue.map((item) => (uploading.has(item.id) ? applyUploadChange(item, PAUSED) : item)));
  }

  resumeSelectedUploads(): void {
    const selected = this.selection;
    this.store.setQueue((queue) => queue.map((item) => (selected.has(item.id) && isResumableUpload(item) ? applyUploadChange(item, REQUEUED) : item)));
  }

  // The rows leave first, in one change, and the native side is told to stop their requests right after,
  // in the same turn (so nothing can start between): thousands of messages to the bridge no longer keep
  // the rows on screen.
  async clearSelectedUploads(): Promise<void> {
    const selected = [...this.selection];
    const items = selected.flatMap((id) => this.stopRun(id) ?? []);
    this.store.remove(selected);
    this.setSelection(new Set());
    for (const id of selected) void ignoreFailure(() => this.commands.pause_upload({ transferId: id }));
    await Promise.all(items.filter(hasOpenSession).map((item) => this.abortSession(item)));
  }

  // A pending item that started while the native side was being paused is stopped too, so an item
  // shown as paused never keeps a running upload.
  async pauseAllUploads(): Promise<void> {
    const paused = new Set<string>();
    for (const item of this.store.getQueue()) {
      if (item.status !== 'uploading') continue;
      this.pauseRun(item.id);
      paused.add(item.id);
    }
    await ignoreFailure(() => this.commands.pause_all_uploads());
    const toMark = new Set(
      this.store
        .getQueue()
        .filter((item) => item.status === 'uploading' || item.status === 'pending')
        .map((item) => item.id),
    );
    for (const id of toMark) if (!paused.has(id) && this.scheduler.currentStart(id)) this.pauseRun(id);
    this.store.setQueue((queue) => queue.map((item) => (toMark.has(item.id) ? applyUploadChange(item, PAUSED) : item)));
  }

  resumeAllUploads(): void {
    this.store.setQueue((queue) => queue.map((item) => (isResumableUpload(item) ? applyUploadChange(item, REQUEUED) : item)));
  }
}
