// The upload queue's actions over the scheduler with runs held open under fake timers: which removals
// abort the web service's session, pause all also holding pending items, and the selection actions.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { makeUploadWorld, queuedUpload, settle } from '../../tests/support/upload-queue-world';
import type { UploadStatus } from './upload-item';

const NOW = 1_700_000_000_000;

let world: ReturnType<typeof makeUploadWorld>;

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
  world = makeUploadWorld();
});

afterEach(() => {
  world.detach();
  vi.useRealTimers();
});

const session = { uploadId: 'session-1', apiUrl: 'https://api.test', apiUrls: ['https://api.test'], sessionToken: 'token' };

describe('remove', () => {
  it.each<[UploadStatus, boolean]>([
    ['uploading', true],
    ['paused', true],
    ['processing', false],
    ['completed', false],
  ])('of an item with a session that is %s: aborted %s', async (status, aborted) => {
    world.store.append([queuedUpload('u', status === 'uploading' ? {} : { status, uploadId: 'session-1' })]);
    await settle();
    const run = world.runOf('u');
    if (status === 'uploading') run!.patch({ uploadId: 'session-1' });
    await world.actions.removeUpload('u');
    expect(world.store.getQueue()).toEqual([]);
    expect(world.commands('pause_upload')).toEqual([{ transferId: 'u' }]);
    expect(world.commands('abort_upload')).toEqual(aborted ? [session] : []);
    if (run) expect([run.isCancelled, world.scheduler.heldSlots().size]).toEqual([true, 0]);
  });

  it('ignores failing native calls', async () => {
    world.fake.fail('pause_upload', 'gone');
    world.fake.fail('abort_upload', 'offline');
    world.store.append([queuedUpload('u', { status: 'failed', uploadId: 'session-1' })]);
    await expect(world.actions.removeUpload('u')).resolves.toBeUndefined();
    expect(world.store.getQueue()).toEqual([]);
  });
});

describe('pause and resume', () => {
  it('pause all pauses the running and the pending ones, and nothing starts until resumed', async () => {
    world.store.append(['a', 'b', 'c', 'd'].map((id) => queuedUpload(id)));
    world.store.append([queuedUpload('done', { status: 'processing' })]);
    await settle();
    expect(world.running()).toEqual(['a', 'b', 'c']);
    await world.actions.pauseAllUploads();
    expect(world.store.getQueue().map((item) => item.status)).toEqual(['paused', 'paused', 'paused', 'paused', 'processing']);
    expect(world.runs.map((run) => run.isPaused)).toEqual([true, true, true]);
    expect(world.fake.commands().filter((cmd) => cmd.includes('upload'))).toEqual(['pause_upload', 'pause_upload', 'pause_upload', 'pause_all_uploads']);
    for (const run of world.runs) run.end({ status: 'paused' });
    await vi.advanceTimersByTimeAsync(120_000);
    expect(world.runs).toHaveLength(3);
    world.actions.resumeAllUploads();
    await settle();
    expect(world.running()).toEqual(['a', 'b', 'c']);
    expect(world.item('d')).toMatchObject({ status: 'pending', autoResume: true, retryCount: 0 });
  });

  it('pause all also stops an upload that started while the native side was being paused', async () => {
    let release = () => {};
    world.fake.respond('pause_all_uploads', () => new Promise<null>((resolve) => (release = () => resolve(null))));
    world.store.append(['a', 'b', 'c', 'd'].map((id) => queuedUpload(id)));
    await settle();
    const pausing = world.actions.pauseAllUploads();
    // a run that ends by itself meanwhile frees its slot before its item is marked paused
    world.runOf('a')!.end({ status: 'processing' });
    await settle();
    expect(world.running()).toEqual(['b', 'c', 'd']);
    release();
    await pausing;
    expect(world.store.getQueue().map((item) => item.status)).toEqual(['processing', 'paused', 'paused', 'paused']);
    expect(world.runOf('d')!.isPaused).toBe(true);
    expect(world.commands('pause_upload')).toContainEqual({ transferId: 'd' });
  });

  it('pause of one stops its run; resume and retry requeue it', async () => {
    world.store.append([queuedUpload('u', { error: 'old' })]);
    await settle();
    world.actions.pauseUpload('u');
    expect(world.runOf('u')!.isPaused).toBe(true);
    expect(world.item('u')).toMatchObject({ status: 'paused', canCancel: false, autoResume: false, speed: 0, eta: 0 });
    expect(world.item('u')!.error).toBeUndefined();
    world.runOf('u')!.end({ status: 'paused' });
    await settle();
    world.store.patch('u', { status: 'failed', retryCount: 4, retryAt: NOW + 9000, error: 'boom' });
    world.actions.retryUpload(world.item('u')!);
    await settle();
    expect(world.item('u')).toMatchObject({ status: 'uploading', retryCount: 0, autoResume: true });
    expect(world.item('u')!.error).toBeUndefined();
  });

  it('a resume while the paused run still unwinds waits for the slot and then starts, keeping the session', async () => {
    world.store.append([queuedUpload('u')]);
    await settle();
    const first = world.runOf('u')!;
    first.patch({ uploadId: 'session-1' });
    world.actions.pauseUpload('u');
    world.actions.resumeUpload(world.item('u')!);
    await settle();
    expect(world.item('u')).toMatchObject({ status: 'pending', autoResume: true });
    expect(world.runs).toHaveLength(1);
    first.end({ status: 'paused', autoResume: false, canCancel: false, uploadId: 'session-1', chunksCompleted: 2, speed: 0 });
    await settle();
    expect(world.runs).toHaveLength(2);
    expect(world.item('u')).toMatchObject({ status: 'uploading', autoResume: true, uploadId: 'session-1', chunksCompleted: 2 });
  });
});

describe('the selection', () => {
  it('pauses, resumes and clears the selected items only', async () => {
    world.store.append([queuedUpload('a'), queuedUpload('b'), queuedUpload('c', { status: 'failed', uploadId: 's-c', error: 'boom' })]);
    await settle();
    const seen: number[] = [];
    world.actions.subscribeSelection((selection) => seen.push(selection.size));
    for (const id of ['a', 'c', 'b', 'b']) world.actions.toggleUploadSelection(id);
    expect([...world.actions.getSelection()]).toEqual(['a', 'c']);
    expect(seen).toEqual([1, 2, 3, 2]);

    world.actions.pauseSelectedUploads();
    expect(world.store.getQueue().map((item) => item.status)).toEqual(['paused', 'uploading', 'failed']);
    expect(world.commands('pause_upload')).toEqual([{ transferId: 'a' }]);

    // the paused run still holds its slot until it ends; the failed one starts at once
    world.actions.resumeSelectedUploads();
    expect(world.store.getQueue().map((item) => item.status)).toEqual(['pending', 'uploading', 'uploading']);
    expect(world.running()).toEqual(['a', 'b', 'c']);

    await world.actions.clearSelectedUploads();
    expect(world.store.getQueue().map((item) => item.id)).toEqual(['b']);
    expect(world.actions.getSelection().size).toBe(0);
    expect(world.commands('abort_upload')).toEqual([{ ...session, uploadId: 's-c' }]);
    expect([world.runOf('a')!.isCancelled, world.runOf('c')!.isCancelled, world.runOf('b')!.isCancelled]).toEqual([true, true, false]);
  });

  it('clear selected takes the rows out in one change before telling the native side, then tells it of each', async () => {
    world.store.append(['a', 'b', 'c', 'd', 'e'].map((id) => queuedUpload(id)));
    await settle();
    world.actions.setUploadSelection(['a', 'b', 'd', 'e']);
    const atRemoval: number[] = [];
    world.store.onChange((change) => {
      if (change.kind === 'remove') atRemoval.push(world.commands('pause_upload').length);
    });
    await world.actions.clearSelectedUploads();
    expect(world.store.getQueue().map((item) => item.id)).toEqual(['c']);
    expect(atRemoval).toEqual([0]);
    expect(world.commands('pause_upload')).toEqual(['a', 'b', 'd', 'e'].map((transferId) => ({ transferId })));
    expect([world.runOf('a')!.isCancelled, world.runOf('b')!.isCancelled, world.runOf('c')!.isCancelled]).toEqual([true, true, false]);
  });

  it('clear all stops every run, aborts open sessions and empties the list and the selection', async () => {
    world.store.append([
      queuedUpload('a'),
      queuedUpload('p', { status: 'processing', uploadId: 's-p' }),
      queuedUpload('f', { status: 'failed', uploadId: 's-f' }),
    ]);
    await settle();
    world.actions.toggleUploadSelection('a');
    await world.actions.clearAllUploads();
    expect(world.store.getQueue()).toEqual([]);
    expect(world.actions.getSelection().size).toBe(0);
    expect(world.runOf('a')!.isCancelled).toBe(true);
    expect(world.scheduler.heldSlots().size).toBe(0);
    expect(world.commands('pause_all_uploads')).toHaveLength(1);
    expect(world.commands('abort_upload')).toEqual([{ ...session, uploadId: 's-f' }]);
  });
});
