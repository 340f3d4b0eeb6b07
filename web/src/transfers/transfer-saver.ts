// Writes the newest snapshot of both queues to the native state file within 3 s of a change: the first
// change after a quiet time opens a window, later changes fall into it, and the end of the window saves
// the snapshot of the queues as they are then (the newest; it is built once, not at every progress
// event). Until the saved state has been read back, nothing may overwrite it.
import type { TransferState } from './transfer-state';

export const TRANSFER_SAVE_DELAY_MS = 3000;

export interface TransferSaverDeps {
  /** The snapshot of the newest queues. */
  snapshot: () => TransferState;
  save: (state: TransferState) => Promise<unknown>;
  delayMs?: number;
}

// "restoring": the saved state is being read; "held": reading it failed and no queue has changed since;
// "open": saves go ahead.
type SaverPhase = 'restoring' | 'held' | 'open';

export class TransferStateSaver {
  private readonly deps: TransferSaverDeps;
  private phase: SaverPhase = 'restoring';
  private changedWhileRestoring = false;
  private dirty = false;
  private timer: ReturnType<typeof setTimeout> | undefined;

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

  changed(): void {
    if (this.phase === 'restoring') {
      this.changedWhileRestoring = true;
      return;
    }
    this.phase = 'open';
    this.dirty = true;
    if (this.timer !== undefined) return;
    this.timer = setTimeout(() => this.flush(), this.deps.delayMs ?? TRANSFER_SAVE_DELAY_MS);
  }

  // The page is going away (a reload, a navigation): the change waiting in the window is written now, or
  // the next page would restore a queue without it.
  flushNow(): void {
    if (this.timer === undefined) return;
    clearTimeout(this.timer);
    this.flush();
  }

  stop(): void {
    if (this.timer !== undefined) clearTimeout(this.timer);
    this.timer = undefined;
    this.dirty = false;
  }

  private flush(): void {
    this.timer = undefined;
    if (!this.dirty) return;
    this.dirty = false;
    // A failed save is left alone: the next change schedules another. The call is made at once, so that a
    // page going away still sends it.
    try {
      this.deps.save(this.deps.snapshot()).catch(() => {});
    } catch {
      // as a failed save
    }
  }
}
