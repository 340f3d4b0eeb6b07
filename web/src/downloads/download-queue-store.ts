// The one download queue of the window: an ordered list of items, at most one per video id. Flows,
// the scheduler and the actions read it through `getQueue()` at the moment they act, never through a list
// captured earlier, and change it only through this store, which tells its subscribers after each change.
import { applyItemChange, type DownloadItem, type DownloadItemChange } from './download-item';

export type QueueListener = (queue: readonly DownloadItem[]) => void;

export class DownloadQueueStore {
  private queue: readonly DownloadItem[] = [];
  private readonly listeners = new Set<QueueListener>();

  getQueue(): readonly DownloadItem[] {
    return this.queue;
  }

  find(videoId: string): DownloadItem | undefined {
    return this.queue.find((item) => item.videoId === videoId);
  }

  has(videoId: string): boolean {
    return this.find(videoId) !== undefined;
  }

  setQueue(next: readonly DownloadItem[] | ((queue: readonly DownloadItem[]) => readonly DownloadItem[])): void {
    const queue = typeof next === 'function' ? next(this.queue) : next;
    if (queue === this.queue) return;
    this.queue = queue;
    for (const listener of [...this.listeners]) listener(queue);
  }

  // Appends in one step; an item whose video id is queued already (or repeats in `items`) is left out.
  // Answers the items that were added.
  append(items: readonly DownloadItem[]): DownloadItem[] {
    const taken = new Set(this.queue.map((item) => item.videoId));
    const added = items.filter((item) => {
      if (taken.has(item.videoId)) return false;
      taken.add(item.videoId);
      return true;
    });
    if (added.length > 0) this.setQueue((queue) => [...queue, ...added]);
    return added;
  }

  // Merges a change into the item of that video; nothing when it has left the queue.
  patch(videoId: string, change: DownloadItemChange): void {
    if (!this.has(videoId)) return;
    this.setQueue((queue) => queue.map((item) => (item.videoId === videoId ? applyItemChange(item, change) : item)));
  }

  remove(videoIds: Iterable<string>): void {
    const gone = new Set(videoIds);
    if (!this.queue.some((item) => gone.has(item.videoId))) return;
    this.setQueue((queue) => queue.filter((item) => !gone.has(item.videoId)));
  }

  // Publishes the same items again as a new list, so that whoever reruns on a change (the scheduler) runs.
  republish(): void {
    this.setQueue((queue) => [...queue]);
  }

  subscribe(listener: QueueListener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }
}
