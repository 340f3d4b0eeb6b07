// An ordered list of queue records, at most one per key, that every reader takes through `getQueue()` at
// the moment it acts and that changes only here; subscribers hear of each change. The download and the
// upload queue are two of these.
//
// A queue may hold tens of thousands of records while progress events change one of them several times a
// second, so nothing here walks the whole list for one record: an index finds a record by its key, the
// counts by status are kept as records change, and a change to one record replaces it in place unless
// the list has been handed out since the last change (then it is copied once, so a list a reader holds
// never changes under it). Listeners are told what changed, so that what they derive from the queue can
// follow one record instead of going over all of them.
import { applyChange } from './record-change';

/** What one change did: `patch` replaced one record, `append` added records at the end, `remove` took
 * records out, `replace` may have changed anything, `republish` changed nothing but the list's identity. */
export type QueueChange<T> =
  | { kind: 'patch'; key: string; before: T; after: T }
  | { kind: 'append'; items: readonly T[] }
  | { kind: 'remove'; items: readonly T[] }
  | { kind: 'replace' }
  | { kind: 'republish' };

export type QueueStoreListener<T> = (queue: readonly T[], change: QueueChange<T>) => void;
export type QueueChangeListener<T> = (change: QueueChange<T>) => void;

interface Subscriber<T> {
  wantsQueue: boolean;
  listener: QueueStoreListener<T> | QueueChangeListener<T>;
}

export class QueueStore<T extends { status: string }> {
  private items: T[] = [];
  // Whether `items` has been handed out (to a reader or a listener) since it was last copied.
  private shared = false;
  private readonly positions = new Map<string, number>();
  // A list set from outside may hold a key twice; the changes then go the long way, as before the index.
  private duplicates = false;
  private readonly statuses = new Map<string, number>();
  private readonly subscribers = new Set<Subscriber<T>>();
  private readonly pending: QueueChange<T>[] = [];
  private notifying = false;
  private changes = 0;
  readonly keyOf: (item: T) => string;

  constructor(keyOf: (item: T) => string) {
    this.keyOf = keyOf;
  }

  getQueue(): readonly T[] {
    this.shared = true;
    return this.items;
  }

  /** Counts the changes made so far: a reader that kept it knows whether anything changed since. */
  get version(): number {
    return this.changes;
  }

  get size(): number {
    return this.items.length;
  }

  find(key: string): T | undefined {
    const position = this.positions.get(key);
    return position === undefined ? undefined : this.items[position];
  }

  has(key: string): boolean {
    return this.positions.has(key);
  }

  /** The record's place in the queue (from 0), or -1 when it is not queued. */
  indexOf(key: string): number {
    return this.positions.get(key) ?? -1;
  }

  /** How many records have this status. */
  countOf(status: string): number {
    return this.statuses.get(status) ?? 0;
  }

  setQueue(next: readonly T[] | ((queue: readonly T[]) => readonly T[])): void {
    const queue = typeof next === 'function' ? next(this.getQueue()) : next;
    if (queue === this.items) return;
    // The caller may still hold the list it handed in.
    this.items = queue as T[];
    this.shared = true;
    this.reindex();
    this.notify({ kind: 'replace' });
  }

  // Appends in one step; a key already queued (or repeated in `items`) is left out. Answers what was added.
  append(items: readonly T[]): T[] {
    const added: T[] = [];
    const taken = new Set<string>();
    for (const item of items) {
      const key = this.keyOf(item);
      if (this.positions.has(key) || taken.has(key)) continue;
      taken.add(key);
      added.push(item);
    }
    if (added.length === 0) return added;
    const list = this.writable();
    for (const item of added) {
      this.positions.set(this.keyOf(item), list.length);
      list.push(item);
      this.count(item.status, 1);
    }
    this.notify({ kind: 'append', items: added });
    return added;
  }

  // Merges a change into the item with that key (a key present with `undefined` removes the field);
  // nothing when it has left the queue.
  patch(key: string, change: Partial<T>): void {
    const position = this.positions.get(key);
    if (position === undefined) return;
    if (this.duplicates) {
      this.setQueue((queue) => queue.map((item) => (this.keyOf(item) === key ? applyChange(item, change) : item)));
      return;
    }
    const before = this.items[position];
    const after = applyChange(before, change);
    this.writable()[position] = after;
    this.count(before.status, -1);
    this.count(after.status, 1);
    this.notify({ kind: 'patch', key, before, after });
  }

  remove(keys: Iterable<string>): void {
    const gone = new Set<string>();
    for (const key of keys) if (this.positions.has(key)) gone.add(key);
    if (gone.size === 0) return;
    const removed: T[] = [];
    const kept: T[] = [];
    for (const item of this.items) (gone.has(this.keyOf(item)) ? removed : kept).push(item);
    this.items = kept;
    this.shared = false;
    this.reindex();
    this.notify({ kind: 'remove', items: removed });
  }

  // Publishes the same items again as a new list, so that whoever reruns on a change (a scheduler) runs.
  republish(): void {
    this.items = this.items.slice();
    this.shared = false;
    this.notify({ kind: 'republish' });
  }

  /** Hears of every change with the queue as it is now. */
  subscribe(listener: QueueStoreListener<T>): () => void {
    return this.add({ wantsQueue: true, listener });
  }

  /** Hears of every change without being handed the list (which would cost the next change a copy). */
  onChange(listener: QueueChangeListener<T>): () => void {
    return this.add({ wantsQueue: false, listener });
  }

  private add(subscriber: Subscriber<T>): () => void {
    this.subscribers.add(subscriber);
    return () => this.subscribers.delete(subscriber);
  }

  private writable(): T[] {
    if (this.shared) {
      this.items = this.items.slice();
      this.shared = false;
    }
    return this.items;
  }

  private count(status: string, delta: number): void {
    const next = (this.statuses.get(status) ?? 0) + delta;
    if (next === 0) this.statuses.delete(status);
    else this.statuses.set(status, next);
  }

  private reindex(): void {
    this.positions.clear();
    this.statuses.clear();
    this.duplicates = false;
    this.items.forEach((item, position) => {
      const key = this.keyOf(item);
      if (this.positions.has(key)) this.duplicates = true;
      else this.positions.set(key, position);
      this.count(item.status, 1);
    });
  }

  // A change made by a listener while the others are being told of an earlier one is told after it, so
  // that every listener hears of the changes in the order they were made.
  private notify(change: QueueChange<T>): void {
    this.changes += 1;
    this.pending.push(change);
    if (this.notifying) return;
    this.notifying = true;
    try {
      for (let next = this.pending.shift(); next !== undefined; next = this.pending.shift()) {
        for (const subscriber of [...this.subscribers]) {
          if (subscriber.wantsQueue) (subscriber.listener as QueueStoreListener<T>)(this.getQueue(), next);
          else (subscriber.listener as QueueChangeListener<T>)(next);
        }
      }
    } finally {
      this.notifying = false;
      this.pending.length = 0;
    }
  }
}
