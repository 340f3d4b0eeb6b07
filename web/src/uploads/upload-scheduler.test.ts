// The upload scheduler's rules as tables (which items start, the native speed, the ready keys, the
// counters), and the scheduler over the fake bridge with runs held open under fake timers: the slots, the
// retry wake-up, the native speed of interleaved chunk requests, the sweep with its stuck and stale-slot
// rules, a late run that must not touch the newer run of its item, the processing poll of every folder
// that holds a processing upload with the clean-up, and the quiesce.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { HeldRun, makeUploadWorld, queuedUpload, settle } from '../../tests/support/upload-queue-world';
import type { Video } from '../browsing/browsing-records';
import { PassRunner } from '../lib/pass-runner';
import { QuiesceGate } from '../lib/quiesce-gate';
import type { UploadItem } from './upload-item';
import { UploadQueueStore } from './upload-queue-store';
import {
  chooseUploadsToStart,
  markProcessedUploads,
  nativeSpeedSample,
  processingPlaces,
  progressEventBytes,
  projectUploads,
  readyVideoKeys,
  selectedUploads,
  uploadCounters,
  UPLOAD_SCHEDULER_TEXTS,
  UploadScheduler,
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
    ['a whole MiB', MIB, MIB],
    ['a later whole MiB of the same body', 15 * MIB, MIB],
    ['the end of a body: what its last MiB held', 4 * MIB + 12345, 12345],
    ['a body shorter than a MiB', 700_000, 700_000],
    ['nothing', 0, 0],
    ['a negative count', -MIB, 0],
    ['not a number', Number.NaN, 0],
  ])('bytes an event stands for: %s', (_, streamedBytes, bytes) => {
    expect(progressEventBytes(streamedBytes)).toBe(bytes);
  });

  it.each([
    ['a first event starts the window', undefined, 5 * MIB, { bytes: 0, time: NOW, speed: 0 }],
    [
      'within the window: its bytes added, the rate shown stays',
      { bytes: MIB, time: NOW - 500, speed: 7 },
      3 * MIB,
      { bytes: 2 * MIB, time: NOW - 500, speed: 7 },
    ],
    ['in the same millisecond', { bytes: MIB, time: NOW, speed: 7 }, 2 * MIB, { bytes: 2 * MIB, time: NOW, speed: 7 }],
    ['the window closed: the rate of the bytes summed', { bytes: 3 * MIB, time: NOW - 2000, speed: 0 }, MIB, { bytes: 0, time: NOW, speed: 2 * MIB }],
    [
      'a value lower than the last (another request) still counts',
      { bytes: MIB, time: NOW - 1000, speed: 0 },
      MIB + 4096,
      { bytes: 0, time: NOW, speed: MIB + 4096 },
    ],
    [
      'after a speed: blended 0.6 / 0.4',
      { bytes: 2 * MIB, time: NOW - 1000, speed: 2 * MIB },
      9 * MIB,
      { bytes: 0, time: NOW, speed: 0.6 * 2 * MIB + 0.4 * 3 * MIB },
    ],
    ['a clock set back starts the window again, the rate shown stays', { bytes: 2 * MIB, time: NOW + 5000, speed: 9 }, MIB, { bytes: 0, time: NOW, speed: 9 }],
  ])('native speed: %s', (_, previous, streamedBytes, sample) => {
    expect(nativeSpeedSample(previous, streamedBytes, NOW)).toEqual(sample);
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

  it('feeds progress events to the running run and shows the rate of its interleaved chunk requests together', async () => {
    world = makeUploadWorld();
    world.store.append([queuedUpload('u')]);
    await settle();
    // Two requests of one transfer, each 1 MiB per 500 ms, a quarter second apart: one far into its
    // body, one just begun; then a third ends its body 100 KiB into its last MiB.
    const events: Array<[number, number]> = [];
    for (let step = 0; step < 8; step += 1) events.push([250, step % 2 === 0 ? (8 + step / 2) * MIB : (1 + (step - 1) / 2) * MIB]);
    events.push([250, 3 * MIB + 102400]);
    const speeds: Array<number | undefined> = [];
    for (const [after, streamedBytes] of events) {
      vi.advanceTimersByTime(after);
      world.scheduler.handleProgressEvent({ transferId: 'u', streamedBytes });
      speeds.push(world.item('u')!.nativeSpeed);
    }
    // 4 MiB a second, as soon as a window of a second has passed, and kept through the next window
    expect(speeds).toEqual([undefined, undefined, undefined, undefined, 4 * MIB, 4 * MIB, 4 * MIB, 4 * MIB, 0.6 * 4 * MIB + 0.4 * (3 * MIB + 102400)]);
    expect(world.runOf('u')!.progressReports).toBe(9);
  });
});

describe('the sweep', () => {
  it('keeps an upload whose chunk requests report bytes however long its chunk takes, requeues it ten minutes after they fall silent, and its late run leaves the new run alone', async () => {
    world = makeUploadWorld();
    world.store.append([queuedUpload('u')]);
    await settle();
    const first = world.runOf('u')!;
    first.patch({ uploadId: 'session-1', status: 'uploading', lastProgressAt: NOW });
    // no chunk finishes for fifteen minutes, but bytes flow
    for (let minute = 1; minute <= 15; minute += 1) {
      await vi.advanceTimersByTimeAsync(MINUTE);
      world.scheduler.handleProgressEvent({ transferId: 'u', streamedBytes: minute * MIB });
    }
    expect(world.runs).toHaveLength(1);
    expect(world.commands('pause_upload')).toEqual([]);
    // the item is not patched per event
    expect(world.item('u')!.lastProgressAt).toBe(NOW);
    // silent since the last event: kept for nine minutes, requeued by the sweep at ten
    await vi.advanceTimersByTimeAsync(9 * MINUTE);
    expect(world.runs).toHaveLength(1);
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
  // The root's one processing upload: the project's newest two videos.
  const ROOT_PAGE = '/api/videos/infinite?projectId=p-1&limit=2';
  const answer = (videos: Video[]) => () => new Response(JSON.stringify({ data: videos }), { status: 200 });

  // Each folder's own videos, as the web service lists them for a `folderId`.
  const byFolder = (folders: Record<string, Video[]>) => (url: string) => {
    const folderId = new URL(url, 'https://api.test').searchParams.get('folderId') ?? '';
    return new Response(JSON.stringify({ data: folders[folderId] ?? [] }), { status: 200 });
  };

  it('processing places: each folder once, the root as null and first, only of the project and only processing', () => {
    const queue = [
      queuedUpload('a', { status: 'processing', folderId: 'f-e' }),
      queuedUpload('b', { status: 'processing', folderId: 'f-d' }),
      queuedUpload('c', { status: 'processing', folderId: 'f-e' }),
      queuedUpload('d', { status: 'processing', folderId: null }),
      queuedUpload('e', { status: 'uploading', folderId: 'f-x' }),
      queuedUpload('f', { status: 'processing', folderId: 'f-y', projectId: 'p-2' }),
    ];
    expect(processingPlaces(queue, 'p-1')).toEqual([null, 'f-d', 'f-e']);
    expect(processingPlaces(queue, 'p-3')).toEqual([]);
  });

  it('marks completed what is ready in every folder that holds a processing upload, lists only the folder shown, then drops them and reloads the videos', async () => {
    const shown: Video[] = [
      { id: 'v1', filename: 'cut.mov', folderId: 'f-e', status: 'READY' },
      { id: 'v2', filename: 'other.mov', folderId: 'f-e', status: 'PROCESSING' },
    ];
    const elsewhere: Video[] = [{ id: 'v3', filename: 'cut.mov', folderId: 'f-d', status: 'ready' }];
    world = makeUploadWorld({ folderId: 'f-e', videos: byFolder({ 'f-e': shown, 'f-d': elsewhere }) });
    world.store.append([
      queuedUpload('here', { status: 'processing', folderId: 'f-e', fileName: 'Cut.MOV' }),
      queuedUpload('elsewhere', { status: 'processing', folderId: 'f-d', fileName: 'cut.mov' }),
      queuedUpload('not-ready', { status: 'processing', folderId: 'f-e', fileName: 'other.mov' }),
    ]);
    await vi.advanceTimersByTimeAsync(7999);
    expect(world.fetched).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    await settle();
    expect(world.fetched).toEqual(['/api/videos?projectId=p-1&folderId=f-d', '/api/videos?projectId=p-1&folderId=f-e']);
    expect(world.replaced).toEqual([{ projectId: 'p-1', folderId: 'f-e', videos: shown }]);
    expect(world.store.getQueue().map((item) => [item.id, item.status])).toEqual([['not-ready', 'processing']]);
    expect(world.reloaded.length).toBeGreaterThan(0);
    expect(world.reloaded.every((place) => place.projectId === 'p-1' && place.folderId === 'f-e')).toBe(true);
  });

  it('lists the root as the newest page of the project, and polls again as the folders that hold processing uploads change', async () => {
    const top: Video[] = [{ id: 'v1', filename: 'top.mov', folderId: null, status: 'processing' }];
    world = makeUploadWorld({ videos: byFolder({ '': top, 'f-9': [{ id: 'v2', filename: 'deep.mov', folderId: 'f-9', status: 'ready' }] }) });
    world.store.append([queuedUpload('top', { status: 'processing', folderId: null })]);
    await vi.advanceTimersByTimeAsync(8000);
    expect(world.fetched).toEqual([ROOT_PAGE]);
    // a folder upload's file in a subfolder turns processing: from the next tick on, both are listed
    await vi.advanceTimersByTimeAsync(4000);
    world.store.append([queuedUpload('deep', { status: 'processing', folderId: 'f-9' })]);
    await vi.advanceTimersByTimeAsync(7999);
    expect(world.fetched).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    await settle();
    expect(world.fetched.slice(1)).toEqual([ROOT_PAGE, '/api/videos?projectId=p-1&folderId=f-9']);
    expect(world.replaced.map((answer) => answer.folderId)).toEqual([null, null]);
    expect(world.store.getQueue().map((item) => [item.id, item.status])).toEqual([['top', 'processing']]);
    // the subfolder has nothing processing any more: only the root again
    await vi.advanceTimersByTimeAsync(8000);
    expect(world.fetched.slice(3)).toEqual([ROOT_PAGE]);
  });

  it('polls only while the open project has processing uploads', async () => {
    world = makeUploadWorld({ videos: answer([]) });
    world.store.append([queuedUpload('p2', { status: 'processing', projectId: 'p-2' }), queuedUpload('paused', { status: 'paused' })]);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(world.fetched).toEqual([]);
    world.scheduler.setContext({ projectId: 'p-2' });
    await vi.advanceTimersByTimeAsync(8000);
    expect(world.fetched).toEqual(['/api/videos/infinite?projectId=p-2&limit=2']);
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

// The scheduler alone over a long queue: every pass over the queue reads it from the store, and every
// start decision runs as a pass, so counting both shows what one event costs.
describe('at ten thousand uploads', () => {
  it('a progress event runs no pass over the queue; a change of state runs them and decides as before', async () => {
    const store = new UploadQueueStore();
    const runs: HeldRun[] = [];
    const scheduler = new UploadScheduler({
      store,
      invoke: async () => null,
      createService: (_apiUrl, _token, onUpdate) => {
        const run = new HeldRun(onUpdate);
        runs.push(run);
        return run;
      },
      tick: { onTick: () => () => {}, bumpTick: () => {} },
      failoverFetch: async () => new Response('{}', { status: 200 }),
      browsing: { replaceListedVideos: () => {}, loadVideos: () => {} },
    });
    const statuses = ['pending', 'paused', 'processing', 'failed'] as const;
    store.append(Array.from({ length: 10_000 }, (_, i) => queuedUpload(`u${i}`, { status: statuses[i % 4], folderId: `f-${i % 50}` })));
    const detach = scheduler.attach();
    scheduler.setContext({ apiUrl: 'https://api.test', sessionToken: 'token', projectId: 'p-1', folderId: null });
    await settle();
    expect(runs.map((run) => run.item!.id)).toEqual(['u0', 'u4', 'u8']);

    const reads = vi.spyOn(store, 'getQueue');
    const passes = vi.spyOn(PassRunner.prototype, 'run');
    for (let event = 1; event <= 1000; event += 1) {
      vi.setSystemTime(NOW + event * 5);
      scheduler.handleProgressEvent({ transferId: runs[event % 3].item!.id, streamedBytes: event * MIB });
    }
    await settle();
    expect([reads.mock.calls.length, passes.mock.calls.length]).toEqual([0, 0]);
    expect(runs.map((run) => run.progressReports)).toEqual([333, 334, 333]);
    expect(store.find('u4')!.nativeSpeed).toBeGreaterThan(0);

    // A run that ends processing frees its slot: the passes run and the next pending item starts.
    runs[1].end({ status: 'processing' });
    await settle();
    expect(reads.mock.calls.length).toBeGreaterThan(0);
    expect(passes.mock.calls.length).toBeGreaterThan(0);
    expect(runs.filter((run) => run.open).map((run) => run.item!.id)).toEqual(['u0', 'u8', 'u12']);
    detach();
  });
});
