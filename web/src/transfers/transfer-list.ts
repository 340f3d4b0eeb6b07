// What the transfers panel shows of both queues, kept up to date change by change: the merged list in the
// order the transfers were queued, its counts by status, and the counts of the selection. A progress event
// replaces one entry and leaves the list's order alone, so it costs the same with ten items as with tens of
// thousands; only a change that may move entries (a restore, a resume that reorders the queue, a removal)
// builds the list again. It also keeps where the panel's rows lie (their measured heights, by entry), so
// that the panel, opened again, finds the list and its rows' places as they are. Plain TypeScript; the
// app builds one for its life and the panel subscribes to it while it is shown.
import type { DownloadItem } from '../downloads/download-item';
import type { QueueChange, QueueStore } from '../lib/queue-store';
import { RowOffsets, type RowMetrics } from '../lib/row-offsets';
import type { UploadItem } from '../uploads/upload-item';
import { mergeTransferQueue, type QueueEntry, type QueueSummary, type TransferKind } from './queue-entries';

/** A selection of one queue's keys that can be watched (the actions' selection holders). */
export interface SelectionSource {
  getSelection(): ReadonlySet<string>;
  subscribeSelection(listener: (selection: ReadonlySet<string>) => void): () => void;
}

export interface TransferListSources {
  uploads: QueueStore<UploadItem>;
  downloads: QueueStore<DownloadItem>;
  uploadSelection: SelectionSource;
  downloadSelection: SelectionSource;
}

/** The panel's rows: a row's height before any is measured (one without a wrapped message), and the gap
 * below each. */
export const TRANSFER_ROW_METRICS: RowMetrics = { estimatedHeight: 66, gap: 8 };

/** The selected transfers that are in the queues, as the toolbar needs them. */
export interface TransferSelection {
  count: number;
  /** A selected upload is uploading or a selected download is downloading. */
  anyActive: boolean;
  /** A selected transfer is paused, failed or pending. */
  anyResumable: boolean;
}

const RESUMABLE = ['paused', 'failed', 'pending'] as const;

function sortTime(queuedAt: unknown): number | null {
  return typeof queuedAt === 'number' && Number.isFinite(queuedAt) && queuedAt >= 0 ? queuedAt : null;
}

function entryKey(kind: TransferKind, key: string): string {
  return `${kind}:${key}`;
}

// One queue's part: its store, its selection and how many selected items it holds of each status.
class Side<T extends UploadItem | DownloadItem> {
  selection: ReadonlySet<string>;
  readonly selected = new Map<string, number>();
  selectedCount = 0;

  constructor(
    readonly kind: TransferKind,
    readonly store: QueueStore<T>,
    readonly source: SelectionSource,
  ) {
    this.selection = source.getSelection();
  }

  countSelected(status: string, delta: number): void {
    this.selectedCount += delta;
    const next = (this.selected.get(status) ?? 0) + delta;
    if (next === 0) this.selected.delete(status);
    else this.selected.set(status, next);
  }

  recountSelection(): void {
    this.selected.clear();
    this.selectedCount = 0;
    for (const key of this.selection) {
      const item = this.store.find(key);
      if (item) this.countSelected(item.status, 1);
    }
  }

  entryOf(item: T): QueueEntry {
    const key = this.store.keyOf(item);
    return { key: entryKey(this.kind, key), kind: this.kind, item } as QueueEntry;
  }
}

export class TransferList {
  private readonly uploads: Side<UploadItem>;
  private readonly downloads: Side<DownloadItem>;
  private list: QueueEntry[] = [];
  private readonly positions = new Map<string, number>();
  // The measured heights of the rows drawn so far, by entry key, and the rows' tops in the list's order.
  private readonly heights = new Map<string, number>();
  private readonly offsets = new RowOffsets(TRANSFER_ROW_METRICS);
  private builtAt: [number, number] = [-1, -1];
  private readonly listeners = new Set<() => void>();
  private changes = 0;
  private layouts = 0;

  constructor(sources: TransferListSources) {
    this.uploads = new Side('upload', sources.uploads, sources.uploadSelection);
    this.downloads = new Side('download', sources.downloads, sources.downloadSelection);
    this.rebuild();
    this.uploads.recountSelection();
    this.downloads.recountSelection();
  }

  /** Follows the queues and the selections until the answered function is called. */
  start(): () => void {
    const stops = [
      this.uploads.store.onChange((change) => this.follow(this.uploads, change)),
      this.downloads.store.onChange((change) => this.follow(this.downloads, change)),
      this.uploads.source.subscribeSelection((selection) => this.select(this.uploads, selection)),
      this.downloads.source.subscribeSelection((selection) => this.select(this.downloads, selection)),
    ];
    // What changed while nobody followed.
    if (this.builtAt[0] !== this.uploads.store.version || this.builtAt[1] !== this.downloads.store.version) this.rebuild();
    this.select(this.uploads, this.uploads.source.getSelection());
    this.select(this.downloads, this.downloads.source.getSelection());
    return () => {
      for (const stop of stops) stop();
    };
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  /** Counts every change; a view compares it to know whether to draw again. */
  get version(): number {
    return this.changes;
  }

  /** Counts the changes that may have moved entries (not those that only replaced one). */
  get layoutVersion(): number {
    return this.layouts;
  }

  get length(): number {
    return this.list.length;
  }

  entryAt(index: number): QueueEntry | undefined {
    return this.list[index];
  }

  indexOf(key: string): number {
    return this.positions.get(key) ?? -1;
  }

  /** The tops of the panel's rows, in the list's order (read only: the list keeps them). */
  get rows(): Pick<RowOffsets, 'length' | 'top' | 'rowAt' | 'heightAt'> {
    return this.offsets;
  }

  /** The height of the entry's row as drawn; answers whether the rows moved. */
  measureRow(key: string, height: number): boolean {
    const position = this.positions.get(key);
    if (position === undefined || !(height > 0) || this.heights.get(key) === height) return false;
    this.heights.set(key, height);
    return this.offsets.measure(position, height);
  }

  /** The merged list as it is now; it changes as the queues change, so callers read it at once. */
  entries(): readonly QueueEntry[] {
    return this.list;
  }

  get uploadCount(): number {
    return this.uploads.store.size;
  }

  get downloadCount(): number {
    return this.downloads.store.size;
  }

  summary(): QueueSummary {
    const count = (status: string) => this.uploads.store.countOf(status) + this.downloads.store.countOf(status);
    return {
      total: this.uploads.store.size + this.downloads.store.size,
      active: count('uploading') + count('downloading'),
      queued: count('pending'),
      paused: count('paused'),
      failed: count('failed'),
      completed: count('completed'),
      processing: count('processing'),
    };
  }

  /** Some transfer is paused, failed or pending. */
  anyResumable(): boolean {
    return RESUMABLE.some((status) => this.uploads.store.countOf(status) + this.downloads.store.countOf(status) > 0);
  }

  selection(): TransferSelection {
    const { uploads, downloads } = this;
    return {
      count: uploads.selectedCount + downloads.selectedCount,
      anyActive: (uploads.selected.get('uploading') ?? 0) + (downloads.selected.get('downloading') ?? 0) > 0,
      anyResumable: RESUMABLE.some((status) => (uploads.selected.get(status) ?? 0) + (downloads.selected.get(status) ?? 0) > 0),
    };
  }

  isSelected(entry: QueueEntry): boolean {
    return entry.kind === 'upload' ? this.uploads.selection.has(entry.item.id) : this.downloads.selection.has(entry.item.videoId);
  }

  private follow<T extends UploadItem | DownloadItem>(side: Side<T>, change: QueueChange<T>): void {
    if (change.kind === 'patch') this.followPatch(side, change.key, change.before, change.after);
    else if (change.kind === 'append') this.followAppend(side, change.items);
    else if (change.kind === 'remove') this.followRemove(side, change.items);
    else if (change.kind === 'replace') {
      this.rebuild();
      side.recountSelection();
    } else return; // republished: the same items
    this.builtAt = [this.uploads.store.version, this.downloads.store.version];
    this.changed();
  }

  // The store's own record goes in: a change told later may already have replaced the one this change names.
  private followPatch<T extends UploadItem | DownloadItem>(side: Side<T>, key: string, before: T, after: T): void {
    if (side.selection.has(key)) {
      side.countSelected(before.status, -1);
      side.countSelected(after.status, 1);
    }
    const position = this.positions.get(entryKey(side.kind, key));
    const current = side.store.find(key);
    if (position === undefined || current === undefined || sortTime(before.queuedAt) !== sortTime(after.queuedAt)) this.rebuild();
    else this.list[position] = side.entryOf(current);
  }

  // New items come at the end of their queue, and nearly always after every entry listed (queued now);
  // anything else is sorted in by building the list again.
  private followAppend<T extends UploadItem | DownloadItem>(side: Side<T>, items: readonly T[]): void {
    for (const item of items) if (side.selection.has(side.store.keyOf(item))) side.countSelected(item.status, 1);
    for (const item of items) {
      const current = side.store.find(side.store.keyOf(item));
      if (current === undefined) continue;
      const entry = side.entryOf(current);
      const last = this.list.at(-1);
      if (last !== undefined && this.compare(entry, last) <= 0) {
        this.rebuild();
        return;
      }
      this.positions.set(entry.key, this.list.length);
      this.list.push(entry);
      this.offsets.push(this.heights.get(entry.key));
    }
    this.layouts += 1;
  }

  private followRemove<T extends UploadItem | DownloadItem>(side: Side<T>, items: readonly T[]): void {
    const gone = new Set<string>();
    for (const item of items) {
      const key = side.store.keyOf(item);
      gone.add(entryKey(side.kind, key));
      if (side.selection.has(key)) side.countSelected(item.status, -1);
    }
    this.list = this.list.filter((entry) => !gone.has(entry.key));
    this.reindex();
  }

  private select<T extends UploadItem | DownloadItem>(side: Side<T>, selection: ReadonlySet<string>): void {
    side.selection = selection;
    side.recountSelection();
    this.changed();
  }

  // The order of the merged list, as `mergeTransferQueue` sorts it: entries without a time first, then by
  // time; equal times (and no times) keep the order of the uploads followed by the downloads.
  private compare(a: QueueEntry, b: QueueEntry): number {
    const ta = sortTime(a.item.queuedAt);
    const tb = sortTime(b.item.queuedAt);
    if (ta === null && tb !== null) return -1;
    if (ta !== null && tb === null) return 1;
    if (ta !== null && tb !== null && ta !== tb) return ta - tb;
    if (a.kind !== b.kind) return a.kind === 'upload' ? -1 : 1;
    return this.sourceIndex(a) - this.sourceIndex(b);
  }

  private sourceIndex(entry: QueueEntry): number {
    return entry.kind === 'upload' ? this.uploads.store.indexOf(entry.item.id) : this.downloads.store.indexOf(entry.item.videoId);
  }

  private rebuild(): void {
    this.list = mergeTransferQueue(this.uploads.store.getQueue(), this.downloads.store.getQueue());
    this.reindex();
  }

  private reindex(): void {
    this.positions.clear();
    this.list.forEach((entry, position) => this.positions.set(entry.key, position));
    // Only rows once drawn have a height: few, whatever the length of the list.
    for (const key of this.heights.keys()) if (!this.positions.has(key)) this.heights.delete(key);
    this.offsets.reset(this.list.length, (row) => this.heights.get(this.list[row].key));
    this.builtAt = [this.uploads.store.version, this.downloads.store.version];
    this.layouts += 1;
  }

  private changed(): void {
    this.changes += 1;
    for (const listener of [...this.listeners]) listener();
  }
}
