// The snapshot's normalisation as a table, the saved records' fields, and the restore over the fake bridge:
// the checks of completed downloads against the disk with their texts, uploads that resume by themselves,
// a failing read, and items queued while the saved state was being read.
import { describe, expect, it } from 'vitest';
import { installFakeBridge, type FakeBridge } from '../../tests/support/fake-bridge.js';
import { GiB, queued } from '../../tests/support/download-scheduler-world';
import { queuedUpload } from '../../tests/support/transfer-records';
import type { DownloadItem } from '../downloads/download-item';
import { DownloadQueueStore } from '../downloads/download-queue-store';
import { Logger } from '../lib/logger';
import type { UploadItem } from '../uploads/upload-item';
import { UploadQueueStore } from '../uploads/upload-queue-store';
import { buildTransferState, normalizeForRestore, normalizeForSave, restoreTransferState, RESTORE_TEXTS } from './transfer-state';

const NOW = 1_700_000_000_000;
const MOVING = { speed: 5000, eta: 12, lastUpdated: NOW - 1000 };

function upload(id: string, extra: Partial<UploadItem> = {}): UploadItem {
  return queuedUpload(id, { progress: 40, chunksCompleted: 2, totalChunks: 5, chunkSize: 200, queuedAt: NOW, ...extra });
}

describe('normalisation', () => {
  const resumes = { status: 'pending', autoResume: true, retryAt: undefined };
  it.each([
    ['active', { status: 'downloading', autoResume: false, retryAt: NOW + 5 }, resumes, resumes],
    ['pending waiting for a retry time', { status: 'pending', retryAt: NOW + 60_000 }, resumes, resumes],
    ['paused for an automatic resume', { status: 'paused', autoResume: true }, { status: 'paused', autoResume: true }, resumes],
    ['paused by the user', { status: 'paused', autoResume: false }, { status: 'paused', autoResume: false }, { status: 'paused', autoResume: false }],
    ['paused without the flag', { status: 'paused' }, { status: 'paused', autoResume: undefined }, { status: 'paused', autoResume: undefined }],
    ['failed, with its retry time', { status: 'failed', error: 'Network', retryAt: NOW + 5 }, { status: 'failed', error: 'Network', retryAt: NOW + 5 }, { status: 'failed', retryAt: NOW + 5 }],
    ['completed', { status: 'completed', autoResume: false }, { status: 'completed', autoResume: false }, { status: 'completed', autoResume: false }],
  ])('%s', (_, fields, saved, restored) => {
    for (const [normalize, expected] of [
      [normalizeForSave, saved],
      [normalizeForRestore, restored],
    ] as const) {
      const result = normalize({ ...MOVING, ...fields }, 'downloading');
      const cleared = Object.keys(expected).filter((key) => expected[key as keyof typeof expected] === undefined);
      expect(result).toMatchObject({ ...Object.fromEntries(Object.entries(expected).filter(([, v]) => v !== undefined)), speed: 0, eta: 0, lastUpdated: 0 });
      for (const key of cleared) expect(Object.keys(result)).not.toContain(key);
    }
  });

  it('saves a completed file under check as completed, not as a download to start again', () => {
    const [saved] = buildTransferState([queued('v', { status: 'downloading', error: 'Verifying...', progress: 100, lastUpdated: NOW - 60_000 })], [], NOW).items;
    expect(saved).toMatchObject({ status: 'completed', progress: 100, speed: 0, eta: 0, lastUpdated: 0, canCancel: false });
    expect(Object.keys(saved)).not.toContain('error');
  });

  it('saves both queues in order with version 2, the epoch time and nothing of a run in the records', () => {
    const state = buildTransferState(
      [queued('d1', { status: 'downloading', canCancel: true, retryAt: NOW, ...MOVING }), queued('d2', { status: 'completed' })],
      [upload('u1', { status: 'uploading', canCancel: true, lastProgressAt: NOW, nativeSpeed: 900, retryAt: NOW, ...MOVING })],
      NOW,
    );
    expect([state.version, state.savedAt]).toEqual([2, NOW]);
    expect(state.items.map((item) => item.videoId)).toEqual(['d1', 'd2']);
    const saved = { speed: 0, eta: 0, lastUpdated: 0, canCancel: false };
    expect(state.items[0]).toMatchObject({ ...saved, status: 'pending', autoResume: true });
    expect(state.items[1]).toMatchObject({ ...saved, status: 'completed' });
    expect(state.uploads[0]).toMatchObject({ ...saved, lastProgressAt: 0, status: 'pending', autoResume: true });
    for (const key of ['retryAt', 'nativeSpeed']) expect(Object.keys(state.uploads[0])).not.toContain(key);
    expect(Object.keys(state.items[0])).not.toContain('retryAt');
    // what reaches the native side is plain JSON
    expect(JSON.parse(JSON.stringify(state))).toEqual(state);
  });
});

const silent = new Logger('[test]');
for (const level of ['debug', 'info', 'warn', 'error'] as const) silent[level] = () => {};

function restoreWorld(saved: unknown, disk: Record<string, number | 'unreadable'> = {}) {
  const target: Record<string, unknown> = {};
  const fake: FakeBridge = installFakeBridge(target, {
    responses: {
      get_download_state: saved,
      get_file_info: (args: { path: string }) => {
        const size = disk[args.path];
        if (size === undefined || size === 'unreadable') return Promise.reject(`Cannot read file: ${args.path}`);
        return { name: args.path.split('/').at(-1), size };
      },
    },
  });
  const bridge = target.__ZAMREL__ as { invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown> };
  const downloads = new DownloadQueueStore();
  const uploads = new UploadQueueStore();
  const restore = () => restoreTransferState({ invoke: (cmd, args) => bridge.invoke(cmd, args), downloads, uploads, log: silent });
  return { fake, downloads, uploads, restore };
}

const done = (videoId: string, extra: Partial<DownloadItem> = {}) =>
  queued(videoId, { status: 'completed', progress: 100, autoResume: false, speed: 0, eta: 0, lastUpdated: 0, ...extra });

describe('restoreTransferState', () => {
  const again = { status: 'pending' as const, speed: 0, eta: 0, lastUpdated: 0 };

  // A page loaded again in a running window: the earlier page's downloads must not run on beside the
  // ones this page starts for the same items.
  it('stops the downloads an earlier page started before it reads the saved state', async () => {
    const { fake, downloads, restore } = restoreWorld({ items: [queued('a', { status: 'pending' })] });
    await restore();
    expect(fake.commands().slice(0, 2)).toEqual(['pause_all_downloads', 'get_download_state']);
    expect(downloads.getQueue().map((item) => item.videoId)).toEqual(['a']);
  });

  it.each<[string, DownloadItem, Record<string, number | 'unreadable'>, Partial<DownloadItem>]>([
    ['its file deleted', done('a'), {}, { ...again, progress: 0, error: RESTORE_TEXTS.notFound }],
    ['its file empty', done('a'), { '/Users/ada/Downloads/Film/a.mov': 0 }, { ...again, progress: 0, error: RESTORE_TEXTS.missing }],
    [
      '1 GiB of 2 GiB on disk',
      done('a', { sizeBytes: String(2 * GiB) }),
      { '/Users/ada/Downloads/Film/a.mov': GiB },
      { ...again, progress: 50, downloadedBytes: GiB, error: 'Incomplete: 1 GB of 2 GB' },
    ],
    [
      'the checked size counts before the listed one',
      done('a', { sizeBytes: '1000', expectedSizeBytes: 4000 }),
      { '/Users/ada/Downloads/Film/a.mov': 1000 },
      { ...again, progress: 25, downloadedBytes: 1000, error: 'Incomplete: 1000 B of 3.9 KB' },
    ],
    ['the file query fails', done('a'), { '/Users/ada/Downloads/Film/a.mov': 'unreadable' }, { ...again, progress: 0, error: RESTORE_TEXTS.notFound }],
    ['its file complete', done('a'), { '/Users/ada/Downloads/Film/a.mov': 1000 }, { status: 'completed', progress: 100 }],
    ['no local path: not checked', done('a', { localPath: '' }), {}, { status: 'completed', progress: 100 }],
    ['failed stays failed', queued('a', { status: 'failed', error: 'Forbidden' }), {}, { status: 'failed', error: 'Forbidden' }],
    ['downloading comes back due', queued('a', { status: 'downloading', retryAt: NOW }), {}, { status: 'pending', autoResume: true }],
  ])('a completed or other download: %s', async (_, item, disk, expected) => {
    const world = restoreWorld({ version: 2, savedAt: NOW, items: [item] }, disk);
    await expect(world.restore()).resolves.toBe(true);
    expect(world.downloads.getQueue()).toEqual([expect.objectContaining(expected)]);
    expect(world.downloads.getQueue()[0].retryAt).toBeUndefined();
    const checks = world.fake.calls.filter((call) => call.cmd === 'get_file_info');
    expect(checks).toHaveLength(item.status === 'completed' && item.localPath ? 1 : 0);
  });

  it.each<[string, Partial<UploadItem>, Partial<UploadItem>]>([
    ['paused with a session and no flag', { status: 'paused', uploadId: 's-1' }, { status: 'pending', autoResume: true }],
    ['paused without a session', { status: 'paused' }, { status: 'paused', autoResume: false }],
    ['paused by the user', { status: 'paused', uploadId: 's-1', autoResume: false }, { status: 'paused', autoResume: false }],
    ['uploading', { status: 'uploading', uploadId: 's-1', retryAt: NOW }, { status: 'pending', autoResume: true }],
    ['failed', { status: 'failed', error: 'Upload session expired' }, { status: 'failed', error: 'Upload session expired' }],
    ['processing', { status: 'processing' }, { status: 'processing' }],
  ])('an upload %s', async (_, fields, expected) => {
    const world = restoreWorld({ uploads: [upload('u1', fields)] });
    await world.restore();
    expect(world.uploads.getQueue()).toEqual([expect.objectContaining(expected)]);
    expect(world.uploads.getQueue()[0].retryAt).toBeUndefined();
  });

  it.each([
    ['the command fails', undefined],
    ['the file is empty', {}],
  ])('%s: the queues stay as they are', async (name, saved) => {
    const world = restoreWorld(saved);
    if (saved === undefined) world.fake.fail('get_download_state', 'Primary state invalid: x; backup invalid: y');
    world.downloads.setQueue([queued('live')]);
    const before = world.downloads.getQueue();
    await expect(world.restore()).resolves.toBe(name === 'the file is empty');
    expect(world.downloads.getQueue()).toBe(before);
    expect(world.uploads.getQueue()).toEqual([]);
  });

  it('merges items queued meanwhile: the saved order first, a key in both keeps the live item', async () => {
    const world = restoreWorld({ items: [queued('s1'), queued('both', { progress: 10 }), queued('s2')], uploads: [upload('u-saved'), upload('u-both')] });
    world.downloads.setQueue([queued('new'), queued('both', { progress: 70, status: 'downloading' })]);
    world.uploads.setQueue([upload('u-both', { progress: 90 }), upload('u-new')]);
    await world.restore();
    expect(world.downloads.getQueue().map((item) => [item.videoId, item.progress])).toEqual([
      ['s1', 0],
      ['both', 70],
      ['s2', 0],
      ['new', 0],
    ]);
    expect(world.uploads.getQueue().map((item) => [item.id, item.progress])).toEqual([
      ['u-saved', 40],
      ['u-both', 90],
      ['u-new', 40],
    ]);
  });
});
