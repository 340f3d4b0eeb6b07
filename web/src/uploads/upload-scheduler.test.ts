// The upload scheduler's rules as tables (which items start, the native speed, the ready keys, the
// counters), and the scheduler over the fake bridge with runs held open under fake timers: the slots, the
// retry wake-up, the sweep with its stuck and stale-slot rules, a late run that must not touch the newer
// run of its item, the processing poll with the clean-up, and the quiesce.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { makeUploadWorld, queuedUpload, settle } from '../../tests/support/upload-queue-world';
import type { Video } from '../browsing/browsing-records';
import { QuiesceGate } from '../lib/quiesce-gate';
import type { UploadItem } from './upload-item';
import {
  chooseUploadsToStart,
  markProcessedUploads,
  nativeSpeedSample,
  projectUploads,
  readyVideoKeys,
  selectedUploads,
  uploadCounters,
  UPLOAD_SCHEDULER_TEXTS,
} from './upload-scheduler';

const NOW = 1_700_000_000_000;
const MIB = 1048576;
const MINUTE = 60_000;

let world: ReturnType<typeof makeUploadWorld> | undefined;

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
});

afterEach(() => {
  world?.detach();
  world = undefined;
  vi.useRealTimers();
});

const ids = (items: readonly UploadItem[]) => items.map((item) => item.id);

describe('tables', () => {
  it.each<[string, UploadItem[], string[], string[]]>([
    ['five pending: the first three', ['a', 'b', 'c', 'd', 'e'].map((id) => queuedUpload(id)), [], ['a', 'b', 'c']],
    ['two slots held: one more', [queuedUpload('r1'), queuedUpload('r2'), queuedUpload('p1'), queuedUpload('p2')], ['r1', 'r2'], ['p1']],
    ['three held: none', [queuedUpload('p1')], ['x', 'y', 'z'], []],
    [
      'only pending, due and without a slot',
      [queuedUpload('f', { status: 'failed' }), queuedUpload('later', { retryAt: NOW + 1 }), queuedUpload('now', { retryAt: NOW }), queuedUpload('held')],
      ['held'],
      ['now'],
    ],
  ])('which items start: %s', (_, queue, held, started) => {
    expect(ids(chooseUploadsToStart(queue, new Set(held), NOW))).toEqual(started);
  });

  it.each([
    ['no sample', undefined, 5 * MIB, NOW, 0],
    ['growing: the rate', { bytes: MIB, time: NOW - 1000, speed: 0 }, 3 * MIB, NOW, 2 * MIB],
    ['growing after a speed: blended 0.6 / 0.4', { bytes: MIB, time: NOW - 1000, speed: 2 * MIB }, 4 * MIB, NOW, 0.6 * 2 * MIB + 0.4 * 3 * MIB],
    ['falling back (a new chunk request)', { bytes: 8 * MIB, time: NOW - 1000, speed: 2 * MIB }, MIB, NOW, 0],
    ['no time passed', { bytes: MIB, time: NOW, speed: 2 * MIB }, 2 * MIB, NOW, 0],
  ])('native speed: %s', (_, previous, streamedBytes, now, speed) => {
    expect(nativeSpeedSample(previous, streamedBytes, now)).toEqual({ bytes: streamedBytes, time: now, speed });
  });

  it('ready keys: ready statuses in any case, filename before name, names lower-cased, no folder as empty', () => {
    const videos: Video[] = [
      { id: '1', filename: 'Cut.MOV', folderId: 'f-e', status: 'READY' },
      { id: '2', name: 'Named.mp4', folderId: null, status: 'Completed' },
      { id: '3', filename: 'done.wav', folderId: 'f-e', status: 'done' },
      { id: '4', filename: 'busy.mov', folderId: 'f-e', status: 'PROCESSING' },
    ];
    expect([...readyVideoKeys(videos)]).toEqual(['f-e::cut.mov', '::named.mp4', 'f-e::done.wav']);
    const queue = [
      queuedUpload('in-folder', { status: 'processing', folderId: 'f-e', fileName: 'cut.mov' }),
      queuedUpload('top', { status: 'processing', folderId: null, fileName: 'NAMED.mp4' }),
      queuedUpload('other-folder', { status: 'processing', folderId: 'f-d', fileName: 'Cut.MOV' }),
      queuedUpload('other-project', { status: 'processing', projectId: 'p-2', folderId: 'f-e', fileName: 'Cut.MOV' }),
      queuedUpload('still-uploading', { status: 'uploading', folderId: 'f-e', fileName: 'Cut.MOV' }),
    ];
    const marked = markProcessedUploads(queue, 'p-1', readyVideoKeys(videos))!;
    expect(marked.map((item) => item.status)).toEqual(['completed', 'completed', 'processing', 'processing', 'uploading']);
    expect(markProcessedUploads(queue, 'p-1', new Set())).toBeNull();
  });

  it('counters, the open project uploads and the selection flags', () => {
    const queue = [
      queuedUpload('u', { status: 'uploading' }),
      queuedUpload('done', { status: 'completed' }),
      queuedUpload('proc', { status: 'processing' }),
      queuedUpload('elsewhere', { projectId: 'p-2', status: 'paused' }),
      queuedUpload('f', { status: 'failed' }),
    ];
    expect(uploadCounters(queue)).toEqual({ active: 1, completed: 2, total: 5 });
    expect(ids(projectUploads(queue, 'p-1'))).toEqual(['u', 'proc', 'f']);
    expect(projectUploads(queue, null)).toEqual([]);
    expect(selectedUploads(queue, new Set(['f', 'u']))).toMatchObject({ anyUploading: true, anyResumable: true });
    expect(ids(selectedUploads(queue, new Set(['f', 'u'])).items)).toEqual(['u', 'f']);
    expect(selectedUploads(queue, new Set(['done', 'proc']))).toMatchObject({ anyUploading: false, anyResumable: false });
  });
});

describe('the scheduler', () => {
  it('starts three of five and the fourth when a run ends', async () => {
    world = makeUploadWorld();
    world.store.append(['a', 'b', 'c', 'd', 'e'].map((id) => queuedUpload(id)));
    await settle();
    expect(world.running()).toEqual(['a', 'b', 'c']);
    expect(world.store.getQueue().map((item) => item.status)).toEqual(['uploading', 'uploading', 'uploading', 'pending', 'pending']);
    expect(world.item('a')).toMatchObject({ autoResume: true, lastUpdated: NOW });
    world.runOf('b')!.end({ status: 'processing' });
    await settle();
    expect(world.running()).toEqual(['a', 'c', 'd']);
  });

  it('starts nothing without a session token', async () => {
    world = makeUploadWorld();
    world.scheduler.setContext({ sessionToken: '' });
    world.store.append([queuedUpload('a')]);
    await settle();
    expect(world.running()).toEqual([]);
    world.scheduler.setContext({ sessionToken: 'token' });
    await settle();
    expect(world.running()).toEqual(['a']);
  });

  it('leaves an item with a future retry time waiting until the wake-up comes', async () => {
    world = makeUploadWorld();
    world.store.append([queuedUpload('later', { retryAt: NOW + 5000 })]);
    await vi.advanceTimersByTimeAsync(4999);
    expect(world.running()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    await settle();
    expect(world.running()).toEqual(['later']);
  });

  it('feeds progress events to the running run and keeps the native speed, 0 when the count falls back', async () => {
    world = makeUploadWorld();
    world.store.append([queuedUpload('u')]);
    await settle();
    const speeds: Array<number | undefined> = [];
    for (const [after, streamedBytes] of [
      [0, MIB],
      [1000, 3 * MIB],
      [1000, MIB / 2],
    ] as const) {
      vi.advanceTimersByTime(after);
      world.scheduler.handleProgressEvent({ transferId: 'u', streamedBytes });
      speeds.push(world.item('u')!.nativeSpeed);
    }
    expect(speeds).toEqual([undefined, 2 * MIB, 0]);
    expect(world.runOf('u')!.progressReports).toBe(3);
  });
});

describe('the sweep', () => {
  it('requeues an upload with no recorded progress for ten minutes even while bytes flow, and its late run leaves the new run alone', async () => {
    world = makeUploadWorld();
    world.store.append([queuedUpload('u')]);
    await settle();
    const first = world.runOf('u')!;
    first.patch({ uploadId: 'session-1', status: 'uploading', lastProgressAt: NOW });
    for (let minute = 1; minute < 10; minute += 1) {
      await vi.advanceTimersByTimeAsync(MINUTE);
      world.scheduler.handleProgressEvent({ transferId: 'u', streamedBytes: minute * MIB });
    }
    expect(world.runs).toHaveLength(1);
    expect(world.commands('pause_upload')).toEqual([]);
    await vi.advanceTimersByTimeAsync(MINUTE);
    await settle();
    expect(first.isCancelled).toBe(true);
    expect(world.commands('pause_upload')).toEqual([{ transferId: 'u' }]);
    // requeued, and the scheduler started it again at once
    const second = world.runOf('u')!;
    expect(second).not.toBe(first);
    expect(world.item('u')).toMatchObject({ status: 'uploading', error: UPLOAD_SCHEDULER_TEXTS.stuck, speed: 0, eta: 0, autoResume: true });
    expect(second.item).toMatchObject({ status: 'uploading', uploadId: 'session-1' });

    // the cancelled run ends late: its patch, slot release and service removal must not reach the new run
    first.end({ status: 'paused', autoResume: false, error: undefined });
    await settle();
    expect(world.item('u')).toMatchObject({ status: 'uploading', error: UPLOAD_SCHEDULER_TEXTS.stuck });
    expect(world.scheduler.runningService('u')).toBe(second);
    world.scheduler.handleProgressEvent({ transferId: 'u', streamedBytes: MIB });
    expect(second.progressReports).toBe(1);
    world.store.append(['x', 'y', 'z'].map((id) => queuedUpload(id)));
    await settle();
    expect(world.running()).toEqual(['u', 'x', 'y']);
    second.patch({ progress: 40 });
    expect(world.item('u')!.progress).toBe(40);
  });

  it('frees a slot held by a pending, due item for more than three minutes', async () => {
    world = makeUploadWorld();
    world.store.append([queuedUpload('u')]);
    await settle();
    const first = world.runOf('u')!;
    // a run that reported its requeue but has not ended
    first.patch({ status: 'pending', retryAt: NOW + 1000 });
    await vi.advanceTimersByTimeAsync(4 * MINUTE);
    expect(world.runs).toHaveLength(1);
    expect(first.isCancelled).toBe(false);
    await vi.advanceTimersByTimeAsync(MINUTE);
    await settle();
    expect(first.isCancelled).toBe(true);
    expect(world.runs).toHaveLength(2);
    expect(world.running()).toEqual(['u', 'u']);
    expect(world.scheduler.runningService('u')).toBe(world.runs[1]);
  });
});

describe('processing', () => {
  const answer = (videos: Video[]) => () => new Response(JSON.stringify({ data: videos }), { status: 200 });

  it('marks completed only what is ready in the folder shown, then drops it and reloads the videos', async () => {
    const listed: Video[] = [
      { id: 'v1', filename: 'cut.mov', folderId: 'f-e', status: 'READY' },
      { id: 'v2', filename: 'other.mov', folderId: 'f-e', status: 'PROCESSING' },
    ];
    world = makeUploadWorld({ folderId: 'f-e', videos: answer(listed) });
    world.store.append([
      queuedUpload('here', { status: 'processing', folderId: 'f-e', fileName: 'Cut.MOV' }),
      queuedUpload('elsewhere', { status: 'processing', folderId: 'f-d', fileName: 'cut.mov' }),
      queuedUpload('not-ready', { status: 'processing', folderId: 'f-e', fileName: 'other.mov' }),
    ]);
    await vi.advanceTimersByTimeAsync(7999);
    expect(world.fetched).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    await settle();
    expect(world.fetched).toEqual(['/api/videos?projectId=p-1&folderId=f-e']);
    expect(world.replaced).toEqual([{ projectId: 'p-1', folderId: 'f-e', videos: listed }]);
    expect(world.store.getQueue().map((item) => [item.id, item.status])).toEqual([
      ['elsewhere', 'processing'],
      ['not-ready', 'processing'],
    ]);
    expect(world.reloaded).toEqual([{ projectId: 'p-1', folderId: 'f-e' }]);
  });

  it('polls only while the open project has processing uploads', async () => {
    world = makeUploadWorld({ videos: answer([]) });
    world.store.append([queuedUpload('p2', { status: 'processing', projectId: 'p-2' }), queuedUpload('paused', { status: 'paused' })]);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(world.fetched).toEqual([]);
    world.scheduler.setContext({ projectId: 'p-2' });
    await vi.advanceTimersByTimeAsync(8000);
    expect(world.fetched).toEqual(['/api/videos?projectId=p-2']);
  });
});

describe('the quiesce', () => {
  it('starts nothing while quiescing, and a run that ends paused is kept to resume on its own', async () => {
    const gate = new QuiesceGate();
    world = makeUploadWorld({ gate });
    world.store.append([queuedUpload('running')]);
    await settle();
    gate.begin();
    world.store.append([queuedUpload('waiting')]);
    await vi.advanceTimersByTimeAsync(MINUTE);
    expect(world.running()).toEqual(['running']);
    world.runOf('running')!.end({ status: 'paused', autoResume: false, retryAt: undefined });
    await settle();
    expect(world.item('running')).toMatchObject({ status: 'pending', autoResume: true });
    expect(world.item('running')!.retryAt).toBeUndefined();
    expect(world.running()).toEqual([]);
  });
});
