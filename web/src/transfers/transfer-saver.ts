// Writes the newest snapshot of both queues to the native state file within 3 s of a change: the first
// change after a quiet time opens a window, later changes fall into it, and the end of the window saves
// the snapshot of the queues as they are then (the newest; it is built once, not at every progress
// event). A save is not sent while this saver's previous one is still unanswered (a long queue takes a
// while to write): the window's end then waits for the answer, and the snapshot built at that moment, the
// newest, goes at once. Until the saved state has been read back, nothing may overwrite it.
import type { TransferState } from './transfer-state';

export const TRANSFER_SAVE_DELAY_MS = 3000;

export interface TransferSaverDeps {
  /** The snapshot of the newest queues. */
  snapshot: () => TransferState;
  /** `leaving`: the page is going away, so the save must be sent whole now. */
  save: (state: TransferState, leaving: boolean) => Promise<unknown>;
  delayMs?: number;
}

// "restoring": the saved state is being read; "held": reading it failed and no queue has changed since;
// "open": saves go ahead.
type SaverPhase = 'restoring' | 'held' | 'open';

export class TransferStateSaver {
  private readonly deps: TransferSaverDeps;
  private phase: SaverPhase = 'restoring';
  private changedWhileRestoring = false;
  private restoreIsPutting = false;
  private dirty = false;
  private timer: ReturnType<typeof setTimeout> | undefined;
  // The number of the latest save call, whether it is still unanswered, and whether a window ended
  // while it was.
  private calls = 0;
  private unanswered = false;
  private dueAfterAnswer = false;

  constructor(deps: TransferSaverDeps) {
    this.deps = deps;
  }

  /** Whether a snapshot may be written now (by this saver or by a close, quiesce or clear). */
  get mayWrite(): boolean {
    return this.phase === 'open';
  }

  // After a failed read the file may still hold transfers this run never saw; only a change made after
  // that (the user's) may replace it.
  restoreFinished(restored: boolean): void {
    if (this.phase !== 'restoring') return;
    const pending = this.changedWhileRestoring;
    this.changedWhileRestoring = false;
    this.phase = restored ? 'open' : 'held';
    if (restored && pending) this.changed();
  }

  // The restore putting the saved queues back: what they then hold follows from the file (a start after
  // this one derives it again), so that change alone is not written back, and a long queue is not
  // rewritten at every start. A change made while the file was read is still saved.
  puttingBack(put: () => void): void {
    this.restoreIsPutting = true;
    try {
      put();
    } finally {
      this.restoreIsPutting = false;
    }
  }

  changed(): void {
    if (this.restoreIsPutting) return;
    if (this.phase === 'restoring') {
      this.changedWhileRestoring = true;
      return;
    }
    this.phase = 'open';
    this.dirty = true;
    if (this.timer !== undefined) return;
    this.timer = setTimeout(() => this.flush(), this.deps.delayMs ?? TRANSFER_SAVE_DELAY_MS);
  }

  // The page is going away (a reload, a navigation): the change waiting in the window, or held back
  // behind an unanswered save, is written now, or the next page would restore a queue without it.
  flushNow(): void {
    if (this.timer === undefined && !this.dueAfterAnswer) return;
    if (this.dirty) this.send(true);
  }

  stop(): void {
    if (this.timer !== undefined) clearTimeout(this.timer);
    this.timer = undefined;
    this.dirty = false;
    this.dueAfterAnswer = false;
  }

  private flush(): void {
    this.timer = undefined;
    if (!this.dirty) return;
    if (this.unanswered) {
      this.dueAfterAnswer = true;
      return;
    }
    this.send();
  }

  // Sends the newest snapshot; it holds every change so far, so a window that is open ends with it.
  private send(leaving = false): void {
    if (this.timer !== undefined) clearTimeout(this.timer);
    this.timer = undefined;
    this.dirty = false;
    this.dueAfterAnswer = false;
    const call = ++this.calls;
    this.unanswered = true;
    const answered = () => this.answered(call);
    // A failed save is left alone: the next change schedules another. The call is made at once, so that a
    // page going away still sends it.
    try {
      this.deps.save(this.deps.snapshot(), leaving).then(answered, answered);
    } catch {
      answered(); // as a failed save
    }
  }

  private answered(call: number): void {
    if (call !== this.calls) return; // a later save is still out
    this.unanswered = false;
    if (this.dueAfterAnswer && this.dirty) this.send();
  }
}
