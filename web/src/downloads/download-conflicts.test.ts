// Checks asked ahead of a batch flow: never more than the limit out at once, none more than the limit
// ahead of the flow, each asked once and handed to the item it was asked for; a call of the flow's own
// that finds every place taken goes before the checks still to be asked ahead.
import { describe, expect, it } from 'vitest';
import { FileChecksAhead, type FileInfo } from './download-conflicts';

// A file query whose answers the test gives by hand.
function heldQuery() {
  const open: Array<{ path: string; answer: (info: FileInfo | null) => void }> = [];
  const asked: string[] = [];
  const query = (path: string) =>
    new Promise<FileInfo | null>((answer) => {
      asked.push(path);
      open.push({ path, answer });
    });
  const answerFirst = async () => {
    open.shift()!.answer({ size: 1 });
    for (let i = 0; i < 5; i += 1) await Promise.resolve();
  };
  return { query, open, asked, answerFirst };
}

describe('FileChecksAhead', () => {
  it('keeps at most the limit out, asks in order and gives the flow its own calls first', async () => {
    const held = heldQuery();
    const plan = (index: number) => (index === 3 ? null : { path: `/t/${index}`, videoId: `v${index}` });
    const checks = new FileChecksAhead(10, plan, held.query, 2);
    checks.reach(0);
    expect(held.asked).toEqual(['/t/0', '/t/1']);

    // The flow's check of item 0 is the one asked ahead.
    const first = checks.queryFor(0)('/t/0', 'v0');
    await held.answerFirst();
    await expect(first).resolves.toEqual({ size: 1 });
    expect(held.asked).toEqual(['/t/0', '/t/1', '/t/2']);

    // A call the plan did not foresee (a renamed candidate of item 1) waits for a place, then goes first.
    checks.reach(1);
    const own = checks.queryFor(1)('/t/1 (1)', undefined);
    expect(held.open.map((call) => call.path)).toEqual(['/t/1', '/t/2']);
    await held.answerFirst();
    expect(held.open.map((call) => call.path)).toEqual(['/t/2', '/t/1 (1)']);
    await held.answerFirst();
    await held.answerFirst();
    await expect(own).resolves.toEqual({ size: 1 });
    // Item 3 asks nothing ahead; items up to the limit beyond the flow are asked, none further.
    expect(held.asked).toEqual(['/t/0', '/t/1', '/t/2', '/t/1 (1)']);
    checks.reach(2);
    expect(held.asked).toEqual(['/t/0', '/t/1', '/t/2', '/t/1 (1)', '/t/4']);
    checks.stop();
    await held.answerFirst();
    expect(held.asked).toHaveLength(5);
  });
});
