// Checks asked ahead of a batch flow: many to a call, never more than the calls allowed out at once and
// none further ahead of the flow, each handed to the item it was asked for; a check the plan did not
// foresee, and every check of a call that failed, is asked on its own.
import { describe, expect, it } from 'vitest';
import { FileChecksAhead, type FileCheck, type FileInfo } from './download-conflicts';

// File queries whose answers the test gives by hand: calls of many checks, and single checks.
function heldQueries() {
  const calls: Array<{ paths: string[]; answer: (infos: Array<FileInfo | null>) => void; fail: () => void }> = [];
  const single: string[] = [];
  const queryMany = (checks: readonly FileCheck[]) =>
    new Promise<Array<FileInfo | null> | undefined>((answer, fail) => {
      calls.push({ paths: checks.map((check) => check.path), answer, fail: () => fail(new Error('call failed')) });
    });
  const query = async (path: string) => {
    single.push(path);
    return { size: 9 };
  };
  const settle = async () => {
    for (let i = 0; i < 10; i += 1) await Promise.resolve();
  };
  return { calls, single, query, queryMany, settle, sent: () => calls.map((call) => call.paths) };
}

describe('FileChecksAhead', () => {
  it('asks full calls ahead of the flow, at most two out, and hands each answer to its item', async () => {
    const held = heldQueries();
    const plan = (index: number) => (index === 3 ? null : { path: `/t/${index}`, videoId: `v${index}` });
    const checks = new FileChecksAhead(10, plan, held.query, held.queryMany, 3, 2);
    checks.reach(0);
    // Item 3 looks at no disk; two calls are out, the third waits for one of them.
    expect(held.sent()).toEqual([
      ['/t/0', '/t/1', '/t/2'],
      ['/t/4', '/t/5'],
    ]);

    const first = checks.queryFor(0)('/t/0', 'v0');
    held.calls[0].answer([{ size: 1 }, { size: 2 }, null]);
    await expect(first).resolves.toEqual({ size: 1 });
    await held.settle();
    // A place is free, but items 6 to 8 lie further ahead of the flow than two calls.
    expect(held.calls).toHaveLength(2);
    checks.reach(2);
    expect(held.sent()[2]).toEqual(['/t/6', '/t/7', '/t/8']);

    // A check the plan did not foresee (a renamed candidate) is asked on its own; "nothing there" is an answer.
    await expect(checks.queryFor(1)('/t/1 (1)', undefined)).resolves.toEqual({ size: 9 });
    await expect(checks.queryFor(2)('/t/2', 'v2')).resolves.toBeNull();
    expect(held.single).toEqual(['/t/1 (1)']);

    // The checks of a call that failed are asked one by one as the flow meets them.
    held.calls[1].fail();
    await expect(checks.queryFor(4)('/t/4', 'v4')).resolves.toEqual({ size: 9 });
    expect(held.single).toEqual(['/t/1 (1)', '/t/4']);

    // The batch's last items go in a call of their own, however few; after stop nothing more is asked.
    checks.reach(6);
    expect(held.sent()[3]).toEqual(['/t/9']);
    checks.stop();
    held.calls[2].answer([null, null, null]);
    await held.settle();
    expect(held.calls).toHaveLength(4);
  });
});
