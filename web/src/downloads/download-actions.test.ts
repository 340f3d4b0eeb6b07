// The queue actions over the fake bridge with engines held open, under fake timers: the order a resume
// gives, a pause while the file check runs, what remove and clear may delete (over a small model of the
// native file queries), a pause and resume of one video while its first start is still ending, and what
// a manual verification compares against.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { makeWorld, queued, settle } from '../../tests/support/download-scheduler-world';
import { buildTransferState, restoreTransferState } from '../transfers/transfer-state';
import { UploadQueueStore } from '../uploads/upload-queue-store';
import { VERIFYING_TEXT } from './download-actions';

const NOW = 1_700_000_000_000;

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
});

afterEach(() => {
  vi.useRealTimers();
});

describe('pause and resume', () => {
  it('resuming a pending item in the middle of the queue makes it the first pending one', async () => {
    const world = makeWorld({ sessionToken: '' });
    world.store.append([
      queued('p1'),
      queued('done', { status: 'completed' }),
      queued('p2', { retryAt: NOW + 5000, retryCount: 4 }),
      queued('p3'),
      queued('off', { status: 'paused' }),
    ]);
    await world.actions.pauseOrResumeDownload(world.item('p2')!);
    expect(world.store.getQueue().map((item) => item.videoId)).toEqual(['done', 'off', 'p2', 'p1', 'p3']);
    expect(world.item('p2')).toMatchObject({ status: 'pending', retryCount: 0, autoRestartCount: 0, autoResume: true, lastUpdated: 0 });
    expect('retryAt' in world.item('p2')!).toBe(false);
    world.detach();
  });

  it('a pause while the finished file is being checked stays paused', async () => {
    const world = makeWorld();
    world.store.append([queued('v')]);
    await settle();
    const release = world.holdFileCheck();
    world.engineOf('v')!.complete();
    await settle();
    world.actions.pauseDownload('v');
    release();
    await settle();
    expect(world.item('v')).toMatchObject({ status: 'paused', autoResume: false });
    world.detach();
  });

  it('pause all stops every start, marks everything but completed items paused, and starts nothing meanwhile', async () => {
    const world = makeWorld();
    world.store.append(['a', 'b', 'c', 'd'].map((id) => queued(id)).concat(queued('ok', { status: 'completed' })));
    await settle();
    await world.actions.pauseAllDownloads();
    await settle();
    expect(world.store.getQueue().map((item) => item.status)).toEqual(['paused', 'paused', 'paused', 'paused', 'completed']);
    expect(world.scheduler.heldSlots().size).toBe(0);
    expect(world.scheduler.services()).toEqual([]);
    expect(world.engines.map((e) => e.videoId)).toEqual(['a', 'b', 'c']);
    world.actions.resumeAllDownloads();
    await settle();
    expect(world.running().slice(-3)).toEqual(['a', 'b', 'c']);
    world.detach();
  });

  it('a pause and resume while the first start is still ending leave the newer start its slot, service and item', async () => {
    const world = makeWorld();
    world.store.append(['v', 'b'].map((id) => queued(id)));
    await settle();
    const first = world.engineOf('v')!;
    await world.actions.pauseOrResumeDownload(world.item('v')!);
    expect(world.item('v')!.status).toBe('paused');
    await world.actions.pauseOrResumeDownload(world.item('v')!);
    await settle();
    // the second start of v runs while the first engine call has not answered yet
    const second = world.engines.filter((e) => e.videoId === 'v' && e.open);
    expect(second).toHaveLength(2);
    const newer = world.scheduler.runningService('v')!;
    world.store.append(['c', 'd'].map((id) => queued(id)));
    await settle();
    first.pause();
    await settle();
    expect(world.scheduler.holdsSlot('v')).toBe(true);
    expect(world.scheduler.runningService('v')).toBe(newer);
    expect(world.item('v')!.status).toBe('downloading');
    world.scheduler.handleProgressEvent({ videoId: 'v', progress: 10, downloadedBytes: 100, totalBytes: 1000 });
    expect(newer.lastProgressBytes).toBe(100);
    // three slots are still taken: the fourth item does not start
    expect(world.running().filter((id) => id === 'd')).toEqual([]);
    world.detach();
  });
});

type World = ReturnType<typeof makeWorld>;

describe('what remove and clear delete', () => {
  const TARGET = '/Users/ada/Downloads/Film/v.mov';
  const PARTIAL = '/Users/ada/Downloads/Film/.v.mov.v.zamrel-part';
  const partialOf = (path: string, videoId: string) => path.replace(/[^/]+$/, (name) => `.${name}.${videoId}.zamrel-part`);

  // The native file queries over the world's file table: the target answers first, else the partial
  // file of the video; the delete takes the target too unless it is told to keep it.
  function nativeFiles(world: World): void {
    world.fake.respond('get_file_info', async (args: { path: string; videoId?: string }) => {
      if (world.disk.has(args.path)) return { name: 'v.mov', partial: false, size: world.disk.get(args.path) };
      const partial = args.videoId === undefined ? undefined : partialOf(args.path, args.videoId);
      if (partial && world.disk.has(partial)) return { name: 'v.mov', partial: true, size: world.disk.get(partial) };
      throw `Cannot read file: ${args.path}`;
    });
    world.fake.respond('delete_download_file', async (args: { path: string; videoId?: string; keepTarget?: boolean }) => {
      const doomed = [...(args.keepTarget === true ? [] : [args.path]), ...(args.videoId === undefined ? [] : [partialOf(args.path, args.videoId)])];
      return doomed.filter((path) => world.disk.delete(path)).length > 0;
    });
  }

  const removeIt = (world: World) => world.actions.removeDownload('v');
  const clearItSelected = (world: World) => {
    world.actions.toggleDownloadSelection('v');
    return world.actions.clearSelectedDownloads();
  };
  const clearEverything = (world: World) => world.actions.clearAllDownloads();

  it('remove of a downloading item pauses it first and deletes the partial data its engine made', async () => {
    const world = makeWorld();
    world.store.append([queued('v')]);
    await settle();
    await world.actions.removeDownload('v');
    await settle();
    const sequence = world.fake.commands().filter((cmd) => ['pause_download', 'delete_download_file'].includes(cmd));
    expect(sequence).toEqual(['pause_download', 'delete_download_file']);
    expect(world.commands('delete_download_file')).toEqual([{ path: TARGET, videoId: 'v', keepTarget: true }]);
    expect(world.store.has('v')).toBe(false);
    world.detach();
  });

  it.each([
    ['a never-started item, its target there before', { status: 'paused' as const }, [TARGET]],
    ['a completed item', { status: 'completed' as const }, []],
    ['an item without a target path', { status: 'failed' as const, localPath: '' }, []],
  ])('remove keeps what lies on disk for %s', async (_, extra, onDisk) => {
    const world = makeWorld({ onDisk });
    world.store.append([queued('v', extra)]);
    await settle();
    await world.actions.removeDownload('v');
    await settle();
    expect(world.commands('delete_download_file')).toEqual([]);
    world.detach();
  });

  it.each([
    ['overwrite, then remove', true, removeIt],
    ['resume, then clear selected', false, clearItSelected],
    ['overwrite, then clear all', true, clearEverything],
  ])('a user’s file at the target: %s deletes the partial written beside it and keeps the file', async (_, overwrite, act) => {
    const world = makeWorld({ onDisk: [TARGET] });
    nativeFiles(world);
    world.store.append([queued('v', { overwrite })]);
    await settle();
    expect(world.engineOf('v')!.args.overwrite).toBe(overwrite);
    world.disk.set(PARTIAL, 400); // the engine's new file, beside the user's
    await act(world);
    await settle();
    expect(world.commands('delete_download_file')).toEqual([{ path: TARGET, videoId: 'v', keepTarget: true }]);
    expect([...world.disk]).toEqual([[TARGET, 1]]);
    world.detach();
  });

  it.each([
    ['a partial file that was there before its first start', [PARTIAL], false, false],
    ['a completed item that replaced a user’s file', [TARGET], true, true],
  ])('remove deletes nothing for %s', async (_, onDisk, overwrite, finish) => {
    const world = makeWorld({ onDisk });
    nativeFiles(world);
    world.store.append([queued('v', { overwrite })]);
    await settle();
    expect(world.running()).toEqual(['v']);
    if (finish) world.engineOf('v')!.complete();
    await settle();
    expect(world.item('v')!.status).toBe(finish ? 'completed' : 'downloading');
    const before = [...world.disk];
    await world.actions.removeDownload('v');
    await settle();
    expect(world.commands('delete_download_file')).toEqual([]);
    expect([...world.disk]).toEqual(before);
    world.detach();
  });

  it('remove during the file check keeps the file', async () => {
    const world = makeWorld();
    world.store.append([queued('v')]);
    await settle();
    const release = world.holdFileCheck();
    world.engineOf('v')!.complete();
    await settle();
    await world.actions.removeDownload('v');
    release();
    await settle();
    expect(world.commands('delete_download_file')).toEqual([]);
    world.detach();
  });

  it('remove keeps a promoted file at the target of a failed item', async () => {
    const world = makeWorld();
    world.store.append([queued('v')]);
    await settle();
    world.engineOf('v')!.complete();
    await settle();
    world.store.patch('v', { status: 'failed', error: 'Oversized' });
    await world.actions.removeDownload('v');
    await settle();
    expect(world.commands('delete_download_file')).toEqual([]);
    world.detach();
  });

  // The first run's engine wrote the partial; the second run knows it only from the saved state.
  it.each([
    ['remove', 'paused', removeIt],
    ['clear selected', 'paused', clearItSelected],
    ['clear all', 'paused', clearEverything],
    ['remove', 'downloading', removeIt],
    ['clear all', 'downloading', clearEverything],
  ])('after a restart, %s of an item %s before it deletes the partial its engine made', async (_, before, act) => {
    const first = makeWorld();
    nativeFiles(first);
    first.store.append([queued('v')]);
    await settle();
    first.disk.set(PARTIAL, 400);
    if (before === 'paused') first.actions.pauseDownload('v');
    await settle();
    const saved = buildTransferState(first.store.getQueue(), []);
    first.detach();

    const second = makeWorld();
    nativeFiles(second);
    second.disk.set(PARTIAL, 400);
    second.fake.respond('get_download_state', saved);
    // The settings of the app that queued it: its download folder.
    const settingsStorage = { getItem: (key: string) => (key === 'zamrel_download_path' ? '/Users/ada/Downloads' : null), setItem() {}, removeItem() {} };
    await restoreTransferState({
      invoke: (cmd, args) => second.scheduler.invoke(cmd, args),
      downloads: second.store,
      uploads: new UploadQueueStore(),
      settingsStorage,
    });
    await settle();
    expect(second.running()).toEqual(before === 'paused' ? [] : ['v']);
    await act(second);
    await settle();
    expect(second.commands('delete_download_file')).toEqual([{ path: TARGET, videoId: 'v', keepTarget: true }]);
    expect(second.disk.has(PARTIAL)).toBe(false);
    second.detach();
  });

  it.each([
    ['a later item of the same video does not take the earlier one’s word: a partial found is kept', false, false],
    ['an overwrite start makes what its engine writes the item’s own, though it found a partial', true, true],
  ])('%s', async (_, overwrite, deleted) => {
    const world = makeWorld();
    nativeFiles(world);
    world.store.append([queued('v')]);
    await settle();
    await world.actions.removeDownload('v');
    world.disk.set(PARTIAL, 400); // left by another copy of the app, say
    world.store.append([queued('v', { overwrite, queuedAt: 1 })]);
    await settle();
    expect(world.engines.map((engine) => engine.args.overwrite)).toEqual([false, overwrite]);
    await world.actions.removeDownload('v');
    await settle();
    expect(world.disk.has(PARTIAL)).toBe(!deleted);
    world.detach();
  });

  it('a check still running for a cleared item does not keep a later item of the video from deleting its partial', async () => {
    const world = makeWorld();
    nativeFiles(world);
    world.fake.respond('verify_download_file', () => new Promise(() => {}));
    world.store.append([queued('v', { status: 'completed', progress: 100 })]);
    void world.actions.verifyDownload(world.item('v')!);
    await world.actions.clearAllDownloads();
    world.store.append([queued('v', { relativePath: 'v (1).mov', localPath: '/Users/ada/Downloads/Film/v (1).mov', queuedAt: 1 })]);
    await settle();
    const partial = partialOf('/Users/ada/Downloads/Film/v (1).mov', 'v');
    world.disk.set(partial, 400);
    await world.actions.clearAllDownloads();
    await settle();
    expect(world.disk.has(partial)).toBe(false);
    world.detach();
  });

  it.each([
    ['clear all', (world: ReturnType<typeof makeWorld>) => world.actions.clearAllDownloads()],
    [
      'clear selected',
      (world: ReturnType<typeof makeWorld>) => {
        world.actions.setDownloadSelection(['v']);
        return world.actions.clearSelectedDownloads();
      },
    ],
    ['remove', (world: ReturnType<typeof makeWorld>) => world.actions.removeDownload('v')],
  ])('after %s, a check still running for the item does not keep pause all from pausing a later download of the video', async (_, clear) => {
    const world = makeWorld();
    let answer = (_: unknown) => {};
    world.fake.respond('verify_download_file', () => new Promise((resolve) => (answer = resolve)));
    world.store.append([queued('v', { status: 'completed', progress: 100 })]);
    const checking = world.actions.verifyDownload(world.item('v')!);
    await settle();
    await clear(world);
    world.store.append([queued('v', { relativePath: 'v (1).mov', localPath: '/Users/ada/Downloads/Film/v (1).mov', queuedAt: 1 })]);
    await settle();
    expect(world.scheduler.holdsSlot('v')).toBe(true);
    await world.actions.pauseAllDownloads();
    expect(world.item('v')).toMatchObject({ status: 'paused', autoResume: false });
    answer({ status: 'incomplete', message: 'Incomplete: 10 of 20 bytes' });
    await checking;
    expect(world.item('v')).toMatchObject({ status: 'paused', localPath: '/Users/ada/Downloads/Film/v (1).mov' });
    world.detach();
  });

  it('remove of a waiting item stops an engine an earlier page may have left running', async () => {
    const world = makeWorld({ sessionToken: '' });
    world.store.append([queued('v', { status: 'pending', partialOwner: 'engine' })]);
    await world.actions.removeDownload('v');
    await settle();
    expect(world.fake.commands().filter((cmd) => ['pause_download', 'delete_download_file'].includes(cmd))).toEqual(['pause_download', 'delete_download_file']);
    world.detach();
  });

  it('clear all stops everything, deletes only the engines’ partial data, and saves nothing before the restore', async () => {
    const world = makeWorld();
    world.store.append([
      queued('run'),
      queued('old', { status: 'paused', localPath: '/Users/ada/Downloads/Film/old.mov' }),
      queued('ok', { status: 'completed' }),
    ]);
    await settle();
    await world.actions.clearAllDownloads();
    await settle();
    expect(world.store.getQueue()).toEqual([]);
    expect(world.scheduler.heldSlots().size).toBe(0);
    expect(world.commands('pause_all_downloads')).toHaveLength(1);
    expect(world.commands('delete_download_file')).toEqual([{ path: '/Users/ada/Downloads/Film/run.mov', videoId: 'run', keepTarget: true }]);
    expect(world.commands('save_download_state')).toEqual([]);
    world.detach();
  });

  it('clear selected asks every selected item to pause at once, then removes them all in one change', async () => {
    const world = makeWorld();
    const ids = ['a', 'b', 'c', 'd', 'e', 'f'];
    world.store.append([...ids.map((id) => queued(id)), queued('kept')]);
    await settle();
    expect(world.running()).toEqual(['a', 'b', 'c']);
    const answers: Array<(value: boolean) => void> = [];
    world.fake.respond('pause_download', () => new Promise<boolean>((resolve) => answers.push(resolve)));
    for (const id of ids) world.actions.toggleDownloadSelection(id);
    const changes: string[] = [];
    const stop = world.store.onChange((change) => changes.push(change.kind));
    const clearing = world.actions.clearSelectedDownloads();
    await settle();
    // Every call is out before the first answer comes.
    expect(world.commands('pause_download')).toEqual(ids.map((videoId) => ({ videoId })));
    expect(world.store.size).toBe(7);
    for (const answer of answers) answer(true);
    await clearing;
    await settle();
    stop();
    expect(world.store.getQueue().map((item) => item.videoId)).toEqual(['kept']);
    expect(changes.filter((kind) => kind === 'remove')).toEqual(['remove']);
    expect(world.store.find('a')).toBeUndefined();
    expect(world.scheduler.heldSlots()).toEqual(new Set(['kept']));
    expect(world.actions.selectedDownloads.size).toBe(0);
    world.detach();
  });

  it('clear selected ends when some pauses fail, and removes every selected item', async () => {
    const world = makeWorld({ sessionToken: '' });
    world.store.append([queued('a'), queued('b', { status: 'paused' })]);
    world.fake.fail('pause_download', 'gone');
    world.actions.setDownloadSelection(['a', 'b']);
    await world.actions.clearSelectedDownloads();
    expect(world.store.getQueue()).toEqual([]);
    expect(world.commands('pause_download')).toHaveLength(2);
    world.detach();
  });

  it('clear selected pauses and removes only the selected items', async () => {
    const world = makeWorld();
    world.store.append([queued('a'), queued('b')]);
    await settle();
    world.actions.toggleDownloadSelection('a');
    await world.actions.clearSelectedDownloads();
    await settle();
    expect(world.store.getQueue().map((item) => item.videoId)).toEqual(['b']);
    expect(world.commands('pause_download')).toEqual([{ videoId: 'a' }]);
    expect(world.commands('delete_download_file')).toEqual([{ path: '/Users/ada/Downloads/Film/a.mov', videoId: 'a', keepTarget: true }]);
    expect(world.actions.selectedDownloads.size).toBe(0);
    world.detach();
  });
});

describe('verify', () => {
  it.each([
    ['the checked size', { expectedSizeBytes: 1200, sizeBytes: '1000' }, 1200],
    ['the listed size when nothing was checked', { sizeBytes: '1000' }, 1000],
    ['nothing known: the storage answers', { sizeBytes: '0' }, null],
  ])('compares against %s', async (_, sizes, expectedSize) => {
    const world = makeWorld({ sessionToken: '' });
    world.fake.respond('verify_download_file', { status: 'complete', message: 'File verified complete' });
    world.store.append([queued('v', { status: 'completed', ...sizes })]);
    await world.actions.verifyDownload(world.item('v')!);
    expect(world.commands('verify_download_file')).toEqual([{ localPath: '/Users/ada/Downloads/Film/v.mov', streamUrl: null, expectedSize }]);
    expect(world.item('v')).toMatchObject({ status: 'completed', progress: 100 });
    world.detach();
  });

  it.each([
    ['incomplete', { status: 'incomplete', message: 'Incomplete: 10 of 20 bytes' }, { status: 'pending' }],
    ['oversized', { status: 'oversized', message: 'Oversized: 30 vs 20 bytes' }, { status: 'failed', error: 'Oversized: 30 vs 20 bytes' }],
    ['a failing call', 'fail', { status: 'failed', error: 'Verification failed: boom' }],
  ])('ends a verification that answers %s', async (_, answer, state) => {
    const world = makeWorld({ sessionToken: '' });
    if (answer === 'fail') world.fake.fail('verify_download_file', 'boom');
    else world.fake.respond('verify_download_file', answer);
    world.store.append([queued('v', { status: 'completed' })]);
    const running = world.actions.verifyDownload(world.item('v')!);
    expect(world.item('v')).toMatchObject({ status: 'downloading', error: VERIFYING_TEXT });
    await running;
    expect(world.item('v')).toMatchObject(state);
    world.detach();
  });

  it.each([
    ['pause all', (world: ReturnType<typeof makeWorld>) => world.actions.pauseAllDownloads()],
    [
      'pause selected',
      (world: ReturnType<typeof makeWorld>) => {
        world.actions.setDownloadSelection(['v', 'other']);
        return world.actions.pauseSelectedDownloads();
      },
    ],
  ])('%s while a finished file is checked leaves it to the check, which ends it completed', async (_, pause) => {
    const world = makeWorld({ sessionToken: '' });
    let answer = (_: unknown) => {};
    world.fake.respond('verify_download_file', () => new Promise((resolve) => (answer = resolve)));
    world.store.append([queued('v', { status: 'completed', progress: 100 }), queued('other', { status: 'failed' })]);
    const checking = world.actions.verifyDownload(world.item('v')!);
    await settle();
    await pause(world);
    expect(world.item('v')).toMatchObject({ status: 'downloading', error: VERIFYING_TEXT });
    expect(world.item('other')).toMatchObject({ status: 'paused' });
    expect(world.commands('pause_download')).not.toContainEqual({ videoId: 'v' });
    answer({ status: 'complete', message: 'File verified complete' });
    await checking;
    expect(world.item('v')).toMatchObject({ status: 'completed', progress: 100 });
    expect(world.item('v')?.error).toBeUndefined();
    world.detach();
  });

  it('a check of a download finished long ago that spans the idle sweep still ends it', async () => {
    const world = makeWorld();
    let answer = (_: unknown) => {};
    world.fake.respond('verify_download_file', () => new Promise((resolve) => (answer = resolve)));
    world.store.append([queued('v', { status: 'completed', progress: 100, lastUpdated: NOW - 60_000 })]);
    const running = world.actions.verifyDownload(world.item('v')!);
    await vi.advanceTimersByTimeAsync(31_000);
    expect(world.item('v')).toMatchObject({ status: 'downloading', error: VERIFYING_TEXT });
    answer({ status: 'complete', message: 'File verified complete' });
    await running;
    expect(world.item('v')).toMatchObject({ status: 'completed', progress: 100 });
    expect(world.item('v')?.error).toBeUndefined();
    world.detach();
  });
});
