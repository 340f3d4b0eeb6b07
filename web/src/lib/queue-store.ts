// An ordered list of queue records, at most one per key, that every reader takes through `getQueue()` at
// the moment it acts and that changes only here; subscribers hear of each change. The download and the
// upload queue are two of these.
import { applyChange } from './record-change';

export type QueueStoreListener<T> = (queue: readonly T[]) => void;

export class QueueStore<T extends object> {
  private queue: readonly T[] = [];
  private readonly listeners = new Set<QueueStoreListener<T>>();
  private readonly keyOf: (item: T) => string;

  constructor(keyOf: (item: T) => string) {
    this.keyOf = keyOf;
  }

  getQueue(): readonly T[] {
    return this.queue;
  }

  find(key: string): T | undefined {
    return this.queue.find((item) => this.keyOf(item) === key);
  }

  has(key: string): boolean {
    return this.find(key) !== undefined;
  }

  setQueue(next: readonly T[] | ((queue: readonly T[]) => readonly T[])): void {
    const queue = typeof next === 'function' ? next(this.queue) : next;
    if (queue === this.queue) return;
    this.queue = queue;
    for (const listener of [...this.listeners]) listener(queue);
  }

  // Appends in one step; a key already queued (or repeated in `items`) is left out. Answers what was added.
  append(items: readonly T[]): T[] {
    const taken = new Set(this.queue.map(this.keyOf));
    const added = items.filter((item) => {
      const key = this.keyOf(item);
      if (taken.has(key)) return false;
      taken.add(key);
      return true;
    });
    if (added.length > 0) this.setQueue((queue) => [...queue, ...added]);
    return added;
  }

  // Merges a change into the item with that key (a key present with `undefined` removes the field);
  // nothing when it has left the queue.
  patch(key: string, change: Partial<T>): void {
    if (!this.has(key)) return;
    this.setQueue((queue) => queue.map((item) => (this.keyOf(item) === key ? applyChange(item, change) : item)));
  }

  remove(keys: Iterable<string>): void {
    const gone = new Set(keys);
    if (!this.queue.some((item) => gone.has(this.keyOf(item)))) return;
    this.setQueue((queue) => queue.filter((item) => !gone.has(this.keyOf(item))));
  }

  // Publishes the same items again as a new list, so that whoever reruns on a change (a scheduler) runs.
  republish(): void {
    this.setQueue((queue) => [...queue]);
  }

  subscribe(listener: QueueStoreListener<T>): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }
}
