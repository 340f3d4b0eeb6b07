// The scheduler's rules as tables (which items start, the space a start needs, speed and time left, the
// wake-up delay), and the start step over the fake bridge with engines held open under fake timers: the
// slots, the drive and space gate with their texts, the file check, and the sweep.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { GiB, makeWorld, queued, settle } from '../../tests/support/download-scheduler-world';
import type { QueueChange } from '../lib/queue-store';
import type { DownloadItem } from './download-item';
import { DownloadQueueStore } from './download-queue-store';
import {
  chooseDownloadsToStart,
  downloadCounts,
  DownloadQueueViews,
  downloadStateByVideo,
  downloadTarget,
  idleSweep,
  movesQueue,
  progressChange,
  retryWakeupDelay,
  SCHEDULER_TEXTS,
  spaceNeeded,
} from './download-scheduler';

const NOW = 1_700_000_000_000;
const MB = 1_000_000;

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
});

afterEach(() => {
  vi.useRealTimers();
});

describe('which due items start', () => {
  const small = (id: string, extra: Partial<DownloadItem> = {}) => queued(id, extra);
  const large = (id: string) => queued(id, { sizeBytes: String(12 * GiB) });
  it.each<[string, DownloadItem[], string[], string[]]>([
    ['three running: none', [small('r1'), small('r2'), small('r3'), small('p1')], ['r1', 'r2', 'r3'], []],
    ['12 GiB first while a small one runs: none, the small ones behind it wait', [small('r1'), large('big'), small('p1')], ['r1'], []],
    ['12 GiB alone when idle', [large('big'), small('p1'), small('p2')], [], ['big']],
    ['a large one running keeps the rest waiting', [large('big'), small('p1')], ['big'], []],
    [
      'unknown sizes count as small',
      [small('a', { sizeBytes: '0' }), small('b', { sizeBytes: '' }), small('c', { sizeBytes: '0' }), small('d', { sizeBytes: '0' })],
      [],
      ['a', 'b', 'c'],
    ],
    ['small ones fill the free slots up to a large one', [small('r1'), small('p1'), large('big')], ['r1'], ['p1']],
    ['only pending and due items', [small('f', { status: 'failed' }), small('later', { retryAt: NOW + 1 }), small('now', { retryAt: NOW })], [], ['now']],
    ['the checked size counts before the listed one', [queued('x', { sizeBytes: '5', expectedSizeBytes: 11 * GiB }), small('p1')], ['p0'], []],
  ])('%s', (_, queue, held, started) => {
    expect(chooseDownloadsToStart(queue, new Set(held), NOW).map((item) => item.videoId)).toEqual(started);
  });
});

describe('tables', () => {
  it.each([
    ['its own target first', { localPath: '/dl/P/a.mp4', rootName: 'X', relativePath: 'b.mp4' }, '/dl/P/a.mp4'],
    ['root and relative path', { localPath: '', rootName: '/P/', relativePath: '/A/b.mp4' }, '/dl/P/A/b.mp4'],
    ['no root', { localPath: '', rootName: '', relativePath: 'b.mp4' }, '/dl/b.mp4'],
    ['".." segments stay below the folder', { localPath: '', rootName: '..', relativePath: '../../etc/x.mp4' }, '/dl/_/_/_/etc/x.mp4'],
    ['control characters go', { localPath: '', rootName: 'P\u0000', relativePath: 'a\u0007b.mp4' }, '/dl/P/ab.mp4'],
  ])('start-step target: %s', (_, item, target) => {
    expect(downloadTarget(item, '/dl/')).toBe(target);
  });

  it.each([
    ['10 GiB with 2 GiB on disk', 10 * GiB, 2 * GiB, 8.5 * GiB],
    ['20 GiB needs a 1 GiB margin', 20 * GiB, 0, 21 * GiB],
    ['on-disk bytes beyond the size count as the size', 1 * GiB, 5 * GiB, 0.5 * GiB],
    ['no on-disk count', 1 * GiB, undefined, 1.5 * GiB],
  ])('space needed: %s', (_, size, have, need) => {
    expect(spaceNeeded(size, have)).toBe(need);
  });

  it('speed: the first event records the time, then 10 MB/s, then 0.6 × 10 + 0.4 × 20 = 14 MB/s', () => {
    let item = queued('v', { status: 'downloading', error: 'old note' });
    const step = (at: number, downloadedBytes: number) => {
      item = { ...item, ...progressChange(item, { videoId: 'v', progress: 0, downloadedBytes, totalBytes: 100 * MB }, at) };
      return [item.speed, item.eta, item.lastUpdated, item.error];
    };
    expect(step(NOW, 0)).toEqual([undefined, undefined, NOW, undefined]);
    expect(step(NOW + 1000, 10 * MB)).toEqual([10 * MB, 9, NOW + 1000, undefined]);
    expect(step(NOW + 2000, 30 * MB)).toEqual([14 * MB, 5, NOW + 2000, undefined]);
    expect(item).toMatchObject({ expectedSizeBytes: 100 * MB, observedTotalBytes: 100 * MB, downloadedBytes: 30 * MB });
    // no time passed: speed and sample time stay; no total: no time left
    const same = progressChange(item, { videoId: 'v', downloadedBytes: 31 * MB, totalBytes: 0 }, NOW + 2000);
    expect(same).toMatchObject({ speed: 14 * MB, lastUpdated: NOW + 2000, eta: 0 });
    expect('expectedSizeBytes' in same).toBe(false);
  });

  it.each([
    ['a retry 10 ms ahead wakes after 25 ms', [{ status: 'pending', retryAt: NOW + 10 }], [], 25],
    ['the earliest of both queues', [{ status: 'pending', retryAt: NOW + 9000 }], [{ status: 'pending', retryAt: NOW + 4000 }], 4000],
    // its own timer may have been replaced, unfired, by a change of the other queue
    ['a retry time that has just come wakes after 25 ms', [{ status: 'pending', retryAt: NOW - 1 }], [], 25],
    ['absent or not pending: none', [{ status: 'pending' }, { status: 'failed', retryAt: NOW + 50 }], [], undefined],
  ])('wake-up: %s', (_, downloads, uploads, delay) => {
    expect(retryWakeupDelay(downloads, uploads, NOW)).toBe(delay);
  });

  it('wake-up after the timer fired: only the times still to come', () => {
    const waiting = [
      { status: 'pending', retryAt: NOW - 1 },
      { status: 'pending', retryAt: NOW + 4000 },
    ];
    expect([retryWakeupDelay(waiting, [], NOW), retryWakeupDelay(waiting, [], NOW, false)]).toEqual([25, 4000]);
  });

  it('idle sweep marks a download quiet for 45 s once, and leaves the others', () => {
    const queue = [
      queued('quiet', { status: 'downloading', lastUpdated: NOW - 45000, speed: 5, eta: 9 }),
      queued('recent', { status: 'downloading', lastUpdated: NOW - 44999, speed: 5 }),
      queued('never', { status: 'downloading', lastUpdated: 0 }),
      queued('waiting', { status: 'pending', lastUpdated: NOW - 90000 }),
    ];
    const swept = idleSweep(queue, NOW)!;
    expect(swept.map((item) => [item.videoId, item.speed, item.error])).toEqual([
      ['quiet', 0, SCHEDULER_TEXTS.idle],
      ['recent', 5, undefined],
      ['never', undefined, undefined],
      ['waiting', undefined, undefined],
    ]);
    expect(idleSweep(swept, NOW)).toBeNull();
  });

  it('counts and per-video states', () => {
    const queue = [
      queued('a', { status: 'downloading' }),
      queued('b', { status: 'completed', progress: 100 }),
      queued('c', { errorCode: 'EDRIVE', error: 'x' }),
    ];
    expect(downloadCounts(queue)).toEqual({ active: 1, completed: 1, total: 3 });
    expect(downloadStateByVideo(queue).get('c')).toEqual({ status: 'pending', progress: 0, error: 'x', errorCode: 'EDRIVE' });
  });

  it.each<[string, (store: DownloadQueueStore) => void, boolean]>([
    ['progress of a download', (store) => store.patch('a', { progress: 40, downloadedBytes: 400 }), true],
    ['speed alone', (store) => store.patch('a', { speed: 9, eta: 3 }), false],
    ['a status', (store) => store.patch('b', { status: 'failed', error: 'Disk full', errorCode: 'ENOSPC' }), true],
    ['an item appended', (store) => store.append([queued('d')]), true],
    ['an item removed', (store) => store.remove(['b']), true],
    ['the queue replaced', (store) => store.setQueue((queue) => [queue[2], queue[0]]), true],
    ['the queue republished', (store) => store.republish(), false],
  ])('counts and per-video states follow %s', (_name, change, told) => {
    const store = new DownloadQueueStore();
    store.setQueue([
      queued('a', { status: 'downloading' }),
      queued('b', { status: 'completed', progress: 100 }),
      queued('c', { errorCode: 'EDRIVE', error: 'x' }),
    ]);
    const views = new DownloadQueueViews(store);
    let notices = 0;
    const stop = views.subscribe(() => (notices += 1));
    const before = views.current();
    change(store);
    const after = views.current();
    const queue = store.getQueue();
    expect(after.downloadCounts).toEqual(downloadCounts(queue));
    expect(Object.fromEntries(after.downloadStateByVideo)).toEqual(Object.fromEntries(downloadStateByVideo(queue)));
    expect([notices > 0, after !== before]).toEqual([told, told]);
    // A video whose state did not move keeps the one object, so its card is not drawn again.
    for (const [videoId, state] of after.downloadStateByVideo) {
      const old = before.downloadStateByVideo.get(videoId);
      if (old && Object.entries(old).every(([key, value]) => state[key as keyof typeof state] === value)) expect(state).toBe(old);
    }
    stop();
  });

  it.each<[string, boolean, QueueChange<DownloadItem>]>([
    [
      'progress',
      false,
      { kind: 'patch', key: 'v', before: queued('v', { status: 'downloading' }), after: queued('v', { status: 'downloading', progress: 5, speed: 9 }) },
    ],
    ['a status', true, { kind: 'patch', key: 'v', before: queued('v'), after: queued('v', { status: 'downloading' }) }],
    ['a retry time', true, { kind: 'patch', key: 'v', before: queued('v'), after: queued('v', { retryAt: NOW + 30000 }) }],
    [
      'a size that makes it large',
      true,
      { kind: 'patch', key: 'v', before: queued('v', { status: 'downloading' }), after: queued('v', { status: 'downloading', expectedSizeBytes: 12 * GiB }) },
    ],
    ['an append', true, { kind: 'append', items: [queued('v')] }],
    ['a republish', true, { kind: 'republish' }],
  ])('a change of %s moves the queue: %s', (_name, moves, change) => {
    expect(movesQueue(change)).toBe(moves);
  });
});

describe('start step', () => {
  it('runs three at a time in queue order; an ending start lets the next one in', async () => {
    const world = makeWorld();
    world.store.append(['a', 'b', 'c', 'd'].map((id) => queued(id)));
    await settle();
    expect(world.running()).toEqual(['a', 'b', 'c']);
    expect(world.item('a')).toMatchObject({ status: 'downloading', autoResume: true });
    world.engineOf('b')!.complete();
    await settle();
    expect(world.item('b')).toMatchObject({ status: 'completed', progress: 100, autoResume: false, canCancel: false });
    expect(world.running()).toEqual(['a', 'c', 'd']);
    world.detach();
  });

  it.each([
    ['10 GiB with 2 GiB on disk and 2 GiB free', 10 * GiB, 2 * GiB, 2 * GiB, 'Not enough disk space on /Volumes/Media: need 8.5 GB, only 2 GB available'],
    ['20 GiB with 20.5 GiB free', 20 * GiB, 0, 20.5 * GiB, 'Not enough disk space on /Volumes/Media: need 21 GB, only 20.5 GB available'],
  ])('fails a start without enough space: %s', async (_, size, have, free, message) => {
    const world = makeWorld({ diskSpace: { availableBytes: free, mountPoint: '/Volumes/Media', mountMissing: false, mountedOn: '/Volumes/Media' } });
    world.store.append([queued('v', { sizeBytes: String(size), downloadedBytes: have })]);
    await settle();
    expect(world.item('v')).toMatchObject({ status: 'failed', error: message, autoResume: false, canCancel: false });
    expect(world.engines).toEqual([]);
    expect(world.scheduler.heldSlots().size).toBe(0);
    world.detach();
  });

  it.each([
    ['free space unknown (-1)', { availableBytes: -1 }],
    ['free space 0', { availableBytes: 0 }],
    ['the query fails', 'fail'],
  ])('skips the space test when %s', async (_, answer) => {
    const world = makeWorld({ diskSpace: answer === 'fail' ? () => Promise.reject('df failed') : { mountMissing: false, ...(answer as object) } });
    world.store.append([queued('v', { sizeBytes: String(10 * GiB) })]);
    await settle();
    expect(world.running()).toEqual(['v']);
    world.detach();
  });

  it('asks nothing about the drive or space for an item of unknown size', async () => {
    const world = makeWorld();
    world.store.append([queued('v', { sizeBytes: '0' })]);
    await settle();
    expect(world.commands('check_disk_space')).toEqual([]);
    expect(world.running()).toEqual(['v']);
    world.detach();
  });

  it('puts a start on a missing drive back for 30 s with the drive text, then tries again', async () => {
    let mounted = false;
    const world = makeWorld({ diskSpace: () => ({ availableBytes: -1, mountPoint: '/Volumes/Backup', mountMissing: !mounted }) });
    world.store.append([queued('v', { localPath: '/Volumes/Backup/Film/v.mov', autoRestartCount: 1 })]);
    await settle();
    expect(world.item('v')).toMatchObject({
      status: 'pending',
      error: "Drive '/Volumes/Backup' isn't connected — plug it back in to resume automatically…",
      retryAt: NOW + 30000,
      autoRestartCount: 2,
      autoResume: true,
      canCancel: false,
    });
    expect(world.engines).toEqual([]);
    mounted = true;
    await vi.advanceTimersByTimeAsync(29999);
    expect(world.commands('check_disk_space')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    await settle();
    expect(world.running()).toEqual(['v']);
    world.detach();
  });

  it.each([
    ['an empty file', 0, 1000, SCHEDULER_TEXTS.emptyFile],
    ['a short file', 400, 1000, 'File incomplete: 400 B of 1000 B'],
  ])('fails a finished download whose file check finds %s', async (_, onDisk, expected, message) => {
    const world = makeWorld();
    world.store.append([queued('v')]);
    await settle();
    // the engine answers the size it expected; the file on disk says otherwise
    world.fake.respond('get_file_info', async (args: { path: string; videoId?: string }) => {
      if (args.videoId !== undefined) throw 'Cannot read file';
      return { size: onDisk };
    });
    world.engineOf('v')!.complete(expected);
    await settle();
    expect(world.item('v')).toMatchObject({ status: 'failed', error: message });
    world.detach();
  });

  it('turns progress events into the running service and the item', async () => {
    const world = makeWorld();
    world.store.append([queued('v')]);
    await settle();
    const service = world.scheduler.runningService('v')!;
    world.scheduler.handleProgressEvent({ videoId: 'v', progress: 50, downloadedBytes: 500, totalBytes: 1000 });
    expect(service.lastProgressBytes).toBe(500);
    expect(service.lastObservedTotal).toBe(1000);
    expect(world.item('v')).toMatchObject({ progress: 50, downloadedBytes: 500, observedTotalBytes: 1000 });
    world.detach();
  });

  // A paused engine's last event, or one of an engine an earlier page started, must not move or clear
  // an item that this page does not run.
  it.each([
    ['paused', { status: 'paused' as const, error: 'Paused by you' }],
    ['failed', { status: 'failed' as const, error: 'Network error' }],
    ['waiting', { status: 'pending' as const, error: 'Connection restored — resuming…' }],
  ])('leaves a %s item as it is on a progress event', async (_, state) => {
    const world = makeWorld({ sessionToken: '' });
    world.store.append([queued('v', { ...state, progress: 20, downloadedBytes: 200 })]);
    world.scheduler.handleProgressEvent({ videoId: 'v', progress: 50, downloadedBytes: 500, totalBytes: 1000 });
    expect(world.item('v')).toMatchObject({ ...state, progress: 20, downloadedBytes: 200 });
    world.detach();
  });

  it('starts the items behind a download that its progress shows is not large after all', async () => {
    const world = makeWorld();
    const link = { downloadUrl: 'https://storage.test/big.mov?X-Sig=1', downloadUrlExpiresAt: new Date(NOW + 3600_000).toISOString() };
    world.store.append([queued('big', { sizeBytes: String(12 * GiB), ...link }), queued('a'), queued('b')]);
    await settle();
    expect(world.running()).toEqual(['big']);
    world.scheduler.handleProgressEvent({ videoId: 'big', progress: 1, downloadedBytes: 10, totalBytes: 1000 });
    await settle();
    expect(world.running()).toEqual(['big', 'a', 'b']);
    world.detach();
  });

  it('sweeps every 15 s and marks a download without a sample for 45 s', async () => {
    const world = makeWorld();
    world.store.append([queued('v')]);
    await settle();
    world.scheduler.handleProgressEvent({ videoId: 'v', progress: 1, downloadedBytes: 10, totalBytes: 1000 });
    await vi.advanceTimersByTimeAsync(30000);
    expect(world.item('v')!.error).toBeUndefined();
    await vi.advanceTimersByTimeAsync(15000);
    expect(world.item('v')).toMatchObject({ status: 'downloading', speed: 0, eta: 0, error: SCHEDULER_TEXTS.idle });
    world.detach();
  });

  it('makes waiting items that may resume by themselves due when the network returns', async () => {
    const world = makeWorld({ sessionToken: '' });
    world.store.append([queued('auto', { retryAt: NOW + 60000, autoResume: true }), queued('user', { retryAt: NOW + 60000, autoResume: false })]);
    world.scheduler.resumeOnline();
    expect(world.item('auto')).toMatchObject({ error: SCHEDULER_TEXTS.online });
    expect('retryAt' in world.item('auto')!).toBe(false);
    expect(world.item('user')).toMatchObject({ retryAt: NOW + 60000 });
    world.detach();
  });
});
