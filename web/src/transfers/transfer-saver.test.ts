// The saver under fake timers: one save per window holding the newest snapshot, failures ignored, no save
// sent while the previous one is unanswered, and nothing written before the restore has finished or, after
// a failed restore, before the next change.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { TransferStateSaver } from './transfer-saver';
import type { TransferState } from './transfer-state';

const NOW = 1_700_000_000_000;

let revision: number;
let saves: number[];
let failing: boolean;
// When set, each save stays unanswered until the test settles it.
let answers: { resolve: () => void; reject: (e: unknown) => void }[] | undefined;

function makeSaver() {
  const snapshot = () => ({ version: 2, savedAt: Date.now(), items: [], uploads: [], revision }) as unknown as TransferState;
  const save = vi.fn(async (state: TransferState) => {
    saves.push((state as unknown as { revision: number }).revision);
    if (answers) await new Promise<void>((resolve, reject) => answers!.push({ resolve, reject }));
    if (failing) throw 'No space left on device (os error 28)';
  });
  return new TransferStateSaver({ snapshot, save });
}

function change(saver: TransferStateSaver) {
  revision += 1;
  saver.changed();
}

// A saver whose first save is out and unanswered, with a newer state held behind it; `out` settles saves.
async function saverWithASaveOut() {
  const out: NonNullable<typeof answers> = [];
  answers = out;
  const saver = makeSaver();
  saver.restoreFinished(true);
  change(saver);
  await vi.advanceTimersByTimeAsync(3000);
  change(saver);
  await vi.advanceTimersByTimeAsync(3000);
  return { saver, out };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
  revision = 0;
  saves = [];
  failing = false;
  answers = undefined;
});

afterEach(() => {
  vi.useRealTimers();
});

describe('TransferStateSaver', () => {
  it('ten changes within one second give one save, 3 s after the first, holding the tenth', async () => {
    const saver = makeSaver();
    saver.restoreFinished(true);
    for (let i = 0; i < 10; i += 1) {
      change(saver);
      await vi.advanceTimersByTimeAsync(100);
    }
    await vi.advanceTimersByTimeAsync(2999 - 1000);
    expect(saves).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(saves).toEqual([10]);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(saves).toEqual([10]);
  });

  it('a page going away writes the change waiting in the window at once, and only once', async () => {
    const saver = makeSaver();
    saver.restoreFinished(true);
    saver.flushNow();
    expect(saves).toEqual([]);
    change(saver);
    change(saver);
    saver.flushNow();
    expect(saves).toEqual([2]);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(saves).toEqual([2]);
  });

  it('a page going away before the restore has finished writes nothing', async () => {
    const saver = makeSaver();
    change(saver);
    saver.flushNow();
    saver.restoreFinished(false);
    saver.flushNow();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(saves).toEqual([]);
  });

  it('a failed save is ignored and the next change saves again', async () => {
    const saver = makeSaver();
    saver.restoreFinished(true);
    failing = true;
    change(saver);
    await vi.advanceTimersByTimeAsync(3000);
    failing = false;
    change(saver);
    await vi.advanceTimersByTimeAsync(3000);
    expect(saves).toEqual([1, 2]);
  });

  it('saves nothing before the restore has finished, then the newest state 3 s after it', async () => {
    const saver = makeSaver();
    for (let i = 0; i < 8; i += 1) {
      change(saver);
      await vi.advanceTimersByTimeAsync(500);
    }
    expect([saves, saver.mayWrite]).toEqual([[], false]);
    change(saver);
    saver.restoreFinished(true);
    expect(saver.mayWrite).toBe(true);
    await vi.advanceTimersByTimeAsync(3000);
    expect(saves).toEqual([9]);
  });

  it('after a failed restore saves nothing until a queue changes after it', async () => {
    const saver = makeSaver();
    change(saver);
    saver.restoreFinished(false);
    await vi.advanceTimersByTimeAsync(10_000);
    expect([saves, saver.mayWrite]).toEqual([[], false]);
    change(saver);
    expect(saver.mayWrite).toBe(true);
    await vi.advanceTimersByTimeAsync(3000);
    expect(saves).toEqual([2]);
  });

  it('a finished restore with nothing changed saves nothing by itself', async () => {
    const saver = makeSaver();
    saver.restoreFinished(true);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(saves).toEqual([]);
  });

  it.each([
    ['the restore alone', false, []],
    ['a change while the file was read', true, [2]],
  ])('the restore putting back the saved queues is not written back: %s', async (_, userChanged, expected) => {
    const saver = makeSaver();
    if (userChanged) change(saver);
    saver.puttingBack(() => change(saver));
    saver.restoreFinished(true);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(saves).toEqual(expected);
    // The next change is saved as any other.
    change(saver);
    await vi.advanceTimersByTimeAsync(3000);
    expect(saves).toEqual([...expected, userChanged ? 3 : 2]);
  });

  it('sends no save while the previous one is unanswered, then the newest snapshot at once, and never two within 3 s', async () => {
    answers = [];
    const saver = makeSaver();
    saver.restoreFinished(true);
    change(saver);
    await vi.advanceTimersByTimeAsync(3000);
    expect(saves).toEqual([1]);
    change(saver); // opens a window that ends while the first save is still out
    await vi.advanceTimersByTimeAsync(3000);
    change(saver);
    await vi.advanceTimersByTimeAsync(1000);
    expect(saves).toEqual([1]);
    answers[0].resolve();
    await vi.advanceTimersByTimeAsync(0);
    expect(saves).toEqual([1, 3]);
    // The next change opens a window of its own after that save, answered or not.
    change(saver);
    await vi.advanceTimersByTimeAsync(2999);
    expect(saves).toEqual([1, 3]);
    answers[1].resolve();
    await vi.advanceTimersByTimeAsync(1);
    expect(saves).toEqual([1, 3, 4]);
    answers[2].resolve();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(saves).toEqual([1, 3, 4]);
  });

  it('a failed save lets the one held behind it go', async () => {
    const { out } = await saverWithASaveOut();
    expect(saves).toEqual([1]);
    out[0].reject('Disk full');
    await vi.advanceTimersByTimeAsync(0);
    expect(saves).toEqual([1, 2]);
  });

  it('a page going away sends at once, even while a save is unanswered, and nothing more after it', async () => {
    answers = [];
    const saver = makeSaver();
    saver.restoreFinished(true);
    change(saver);
    await vi.advanceTimersByTimeAsync(3000);
    change(saver);
    saver.flushNow(); // the window is still open
    expect(saves).toEqual([1, 2]);
    change(saver);
    await vi.advanceTimersByTimeAsync(3000); // that window ends behind the unanswered saves
    saver.flushNow();
    expect(saves).toEqual([1, 2, 3]);
    answers.forEach((answer) => answer.resolve());
    await vi.advanceTimersByTimeAsync(10_000);
    expect(saves).toEqual([1, 2, 3]);
  });

  it('a stopped saver sends nothing when its unanswered save settles', async () => {
    const { saver, out } = await saverWithASaveOut();
    saver.stop();
    out[0].resolve();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(saves).toEqual([1]);
  });
});
