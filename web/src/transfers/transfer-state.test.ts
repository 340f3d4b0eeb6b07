// The snapshot's normalisation as a table, the saved records' fields, and the restore over the fake bridge:
// the checks of completed downloads against the disk with their texts, uploads that resume by themselves,
// a failing read, and items queued while the saved state was being read.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, type FakeBridge } from '../../tests/support/fake-bridge.js';
import { fileFormatText } from './state-text';
import { GiB, queued } from '../../tests/support/download-scheduler-world';
import { queuedUpload } from '../../tests/support/transfer-records';
import type { DownloadItem } from '../downloads/download-item';
import { DownloadQueueStore } from '../downloads/download-queue-store';
import { downloadTarget, renamedFileName, withFileName, type DownloadTarget } from '../downloads/download-paths';
import { Logger } from '../lib/logger';
import { SETTINGS_KEYS, writeSetting, type SettingsStorage } from '../services/settings';
import type { UploadItem } from '../uploads/upload-item';
import { UploadQueueStore } from '../uploads/upload-queue-store';
import { TransferStateSaver } from './transfer-saver';
import {
  buildTransferState,
  normalizeForRestore,
  normalizeForSave,
  restoreTransferState,
  RESTORE_TEXTS,
  transferStateText,
  type TransferState,
} from './transfer-state';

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
    [
      'failed, with its retry time',
      { status: 'failed', error: 'Network', retryAt: NOW + 5 },
      { status: 'failed', error: 'Network', retryAt: NOW + 5 },
      { status: 'failed', retryAt: NOW + 5 },
    ],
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
    const [saved] = buildTransferState(
      [queued('v', { status: 'downloading', error: 'Verifying...', progress: 100, lastUpdated: NOW - 60_000 })],
      [],
      NOW,
    ).items;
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

  it('normalises each record once: the next save reuses what did not change and normalises what did', () => {
    const still = queued('still', { status: 'completed' });
    const moving = queued('moving', { status: 'downloading', ...MOVING });
    const up = upload('u1', { status: 'uploading', ...MOVING });
    const first = buildTransferState([still, moving], [up], NOW);
    const moved = { ...moving, progress: 60, downloadedBytes: 600 };
    const second = buildTransferState([still, moved], [up], NOW + 3000);
    expect(second.items[0]).toBe(first.items[0]);
    expect(second.uploads[0]).toBe(first.uploads[0]);
    expect(second.items[1]).not.toBe(first.items[1]);
    expect(second.items[1]).toMatchObject({ videoId: 'moving', status: 'pending', progress: 60, downloadedBytes: 600, speed: 0, eta: 0, lastUpdated: 0 });
    expect(second.savedAt).toBe(NOW + 3000);
  });

  it("writes the text of a state in the state file's own form, the changed records anew", () => {
    const still = queued('still', { status: 'completed', note: 'quote " and \\ and \u2028', retryAt: undefined });
    const moving = queued('moving', { status: 'downloading', ...MOVING });
    const checking = queued('checking', { status: 'downloading', error: 'Verifying...', progress: 100 });
    const up = upload('u1', { status: 'uploading', nativeSpeed: 9, ...MOVING });
    const states = [
      buildTransferState([], [], NOW),
      buildTransferState([still, moving, checking], [up], NOW),
      buildTransferState([still, { ...moving, progress: 61, downloadedBytes: 610 }, checking], [up], NOW + 3000),
      buildTransferState([checking], [{ ...up, status: 'paused' }], NOW + 6000),
    ];
    for (const state of states) {
      expect(transferStateText(state)).toBe(fileFormatText(JSON.parse(JSON.stringify(state))));
      expect(JSON.parse(transferStateText(state))).toEqual(JSON.parse(JSON.stringify(state)));
    }
  });
});

const DOWNLOADS = '/Users/ada/Downloads';

/** A file on disk as get_file_info answers for it; a number is a regular file of that size. */
type DiskEntry = number | 'unreadable' | { size: number; isFile: boolean; fileId: string };

function memoryStorage(initial: Record<string, string> = {}): SettingsStorage & { data: Map<string, string> } {
  const data = new Map(Object.entries(initial));
  return {
    data,
    getItem: (key) => data.get(key) ?? null,
    setItem: (key, value) => void data.set(key, value),
    removeItem: (key) => void data.delete(key),
  };
}

function restoreWorld(saved: unknown, disk: Record<string, DiskEntry> = {}, settingsStorage = memoryStorage({ zamrel_download_path: DOWNLOADS })) {
  const target: Record<string, unknown> = {};
  const fake: FakeBridge = installFakeBridge(target, {
    responses: {
      get_download_state: saved,
      get_file_info: (args: { path: string }) => {
        const entry = disk[args.path];
        if (entry === undefined || entry === 'unreadable') return Promise.reject(`Cannot read file: ${args.path}`);
        const file = typeof entry === 'number' ? { size: entry, isFile: true, fileId: '1:1' } : entry;
        return { name: args.path.split('/').at(-1), ...file };
      },
    },
  });
  const bridge = target.__ZAMREL__ as { invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown> };
  const downloads = new DownloadQueueStore();
  const uploads = new UploadQueueStore();
  const log = new Logger('[test]');
  const warnings: unknown[][] = [];
  for (const level of ['debug', 'info', 'error'] as const) log[level] = () => {};
  log.warn = (...args: unknown[]) => void warnings.push(args);
  const invoke = (cmd: string, args?: Record<string, unknown>) => bridge.invoke(cmd, args);
  const restore = (putBack?: (put: () => void) => void) => restoreTransferState({ invoke, downloads, uploads, log, settingsStorage, putBack });
  const fileChecks = () => fake.calls.filter((call) => call.cmd === 'get_file_info').map((call) => call.args.path);
  return { fake, invoke, downloads, uploads, restore, warnings, fileChecks, settingsStorage };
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
    const picked = { size: 1000, isFile: true, fileId: '7:42' };
    const world = restoreWorld({ uploads: [upload('u1', { fileId: '7:42', ...fields })] }, { '/Users/ada/Movies/u1.mov': picked });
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

// The saver wired to both queues as the app wires it: the restore's own putting back is not written
// back (the file already holds it), an item queued while the file was read is, with the restored ones.
describe('the saver over a restore', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it.each([
    ['nothing else', false, []],
    ['an item queued while the file was read', true, [['s1', 's2', 'new']]],
  ])('with %s', async (_, queueMeanwhile, expected) => {
    const world = restoreWorld({ items: [queued('s1', { status: 'paused', autoResume: false }), queued('s2', { status: 'paused', autoResume: false })] });
    const saves: string[][] = [];
    const saver = new TransferStateSaver({
      snapshot: () => buildTransferState(world.downloads.getQueue(), world.uploads.getQueue(), NOW),
      save: async (state) => void saves.push(state.items.map((item) => item.videoId)),
    });
    world.downloads.onChange(() => saver.changed());
    world.uploads.onChange(() => saver.changed());
    if (queueMeanwhile) world.downloads.append([queued('new', { status: 'paused', autoResume: false })]);
    await expect(world.restore((put) => saver.puttingBack(put))).resolves.toBe(true);
    saver.restoreFinished(true);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(world.downloads.getQueue().map((item) => item.videoId)).toEqual(['s1', 's2', ...(queueMeanwhile ? ['new'] : [])]);
    expect(saves).toEqual(expected);
  });
});

// A saved state may have been written by someone else (a home synced from another machine, another
// program): what it holds starts by itself only when this app would have made it so.
describe('restoring a saved state this app did not write', () => {
  const HOME = '/Users/ada';
  const MEDIA = '/Volumes/Media';
  // Saved by an app that had /Volumes/Media as its download folder before the current one.
  const settingsWithHistory = () => {
    const storage = memoryStorage();
    writeSetting(SETTINGS_KEYS.downloadPath, MEDIA, storage);
    writeSetting(SETTINGS_KEYS.downloadPath, DOWNLOADS, storage);
    return storage;
  };
  const fieldsOf = ({ rootName, relativePath, filename, localPath }: DownloadTarget) => ({ rootName, relativePath, filename, localPath });
  const under = (folder: string, root: string, names: string[]) => fieldsOf(downloadTarget(folder, root, names));
  const formed = under(DOWNLOADS, 'Film', ['Cuts', 'a.mov']);
  // As the "rename" strategy forms it when a.mov and a (1).mov lie there.
  const renamed = fieldsOf(withFileName(DOWNLOADS, downloadTarget(DOWNLOADS, 'Film', ['Cuts', 'a.mov']), renamedFileName('a.mov', 2)));
  const held = (error: string) => ({ status: 'paused' as const, autoResume: false, error });
  const outside = held(RESTORE_TEXTS.outsideFolder);
  const unknownFolder = held(RESTORE_TEXTS.unknownFolder);
  const resumes = { status: 'pending' as const, autoResume: true };
  const waiting = (fields: Partial<DownloadItem>) => queued('a', { status: 'downloading', downloadFolder: DOWNLOADS, ...formed, ...fields });

  it('a renamed target is formed from the same root and a relative path ending in the new name', () => {
    expect(renamed).toEqual({ rootName: 'Film', relativePath: 'Cuts/a (2).mov', filename: 'a (2).mov', localPath: `${DOWNLOADS}/Film/Cuts/a (2).mov` });
  });

  it.each<[string, DownloadItem, Partial<DownloadItem>]>([
    ['its target inside the folder recorded with it', waiting({}), resumes],
    ['the folder recorded with a trailing separator', waiting({ downloadFolder: `${DOWNLOADS}//` }), resumes],
    ['a renamed target ("a (2).mov")', waiting(renamed), resumes],
    ['a folder the settings held before', waiting({ downloadFolder: MEDIA, ...under(MEDIA, 'Film', ['a.mov']) }), resumes],
    ['an older item without a recorded folder, under the current one', waiting({ downloadFolder: undefined }), resumes],
    ['paused for a resume, its target elsewhere', waiting({ status: 'paused', autoResume: true, localPath: `${HOME}/Documents/thesis.doc` }), outside],
    ['its target ~/Documents/thesis.doc', waiting({ localPath: `${HOME}/Documents/thesis.doc` }), outside],
    ['its target ~/.config/autostart/x.desktop', waiting({ localPath: `${HOME}/.config/autostart/x.desktop` }), outside],
    ['names that climb out of the folder', waiting({ relativePath: '../../.ssh/authorized_keys', localPath: `${HOME}/.ssh/authorized_keys` }), outside],
    ['a recorded folder the settings never held', waiting({ downloadFolder: HOME, ...under(HOME, '.config', ['autostart', 'x.desktop']) }), unknownFolder],
    [
      'an older item without a recorded folder, under a folder held before',
      waiting({ downloadFolder: undefined, ...under(MEDIA, 'Film', ['a.mov']) }),
      outside,
    ],
    ['a relative path that is not text', waiting({ relativePath: 7 as unknown as string }), outside],
    ['a recorded folder that is not text', waiting({ downloadFolder: ['/'] as unknown as string }), unknownFolder],
    ['a status this app does not know', waiting({ status: 'exploded' as DownloadItem['status'] }), held(RESTORE_TEXTS.unreadable)],
  ])('a download to resume: %s', async (_, item, expected) => {
    const world = restoreWorld({ items: [item] }, {}, settingsWithHistory());
    await expect(world.restore()).resolves.toBe(true);
    expect(world.downloads.getQueue()).toEqual([expect.objectContaining(expected)]);
    expect(world.fileChecks()).toEqual([]);
  });

  it('a download to resume, with no download folder set at all, does not start', async () => {
    const world = restoreWorld({ items: [waiting({ downloadFolder: undefined })] }, {}, memoryStorage());
    await world.restore();
    expect(world.downloads.getQueue()).toEqual([expect.objectContaining(unknownFolder)]);
  });

  it.each<[string, Partial<DownloadItem>]>([
    ['its target outside its folder', { localPath: `${HOME}/Documents/thesis.doc` }],
    ['its folder not one chosen here', { downloadFolder: HOME, ...under(HOME, 'Documents', ['thesis.doc']) }],
  ])('a completed download, %s, stays completed and its target is not looked at', async (_, fields) => {
    const world = restoreWorld({ items: [done('a', { downloadFolder: DOWNLOADS, ...formed, ...fields })] }, {}, settingsWithHistory());
    await world.restore();
    expect(world.downloads.getQueue()).toEqual([expect.objectContaining({ status: 'completed', progress: 100 })]);
    expect(world.downloads.getQueue()[0].error).toBeUndefined();
    expect(world.fileChecks()).toEqual([]);
  });

  it('a completed download under its folder is still checked on disk and downloads again when gone', async () => {
    const world = restoreWorld({ items: [done('a', { downloadFolder: DOWNLOADS, ...formed })] });
    await world.restore();
    expect(world.fileChecks()).toEqual([formed.localPath]);
    expect(world.downloads.getQueue()).toEqual([expect.objectContaining({ status: 'pending', error: RESTORE_TEXTS.notFound })]);
  });

  const PICKED = '/Users/ada/Movies/u1.mov';
  const picked = { size: 1000, isFile: true, fileId: '7:42' };
  it.each<[string, Partial<UploadItem>, DiskEntry | undefined, Partial<UploadItem>]>([
    ['the same file as picked', { fileId: '7:42' }, picked, resumes],
    ['no identity recorded', {}, picked, held(RESTORE_TEXTS.notPickedFile)],
    ['another file at the path', { fileId: '7:42' }, { size: 1000, isFile: true, fileId: '7:99' }, held(RESTORE_TEXTS.notPickedFile)],
    ['not a regular file', { fileId: '7:42' }, { size: 0, isFile: false, fileId: '7:42' }, held(RESTORE_TEXTS.notRegularFile)],
    ['the file query fails', { fileId: '7:42' }, undefined, held(RESTORE_TEXTS.uploadFileNotFound)],
    ['a path that is not text', { fileId: '7:42', filePath: { path: PICKED } as unknown as string }, picked, held(RESTORE_TEXTS.notPickedFile)],
  ])('an upload to resume: %s', async (_, fields, file, expected) => {
    const disk: Record<string, DiskEntry> = file === undefined ? {} : { [PICKED]: file };
    const world = restoreWorld({ uploads: [upload('u1', { status: 'uploading', uploadId: 's-1', filePath: PICKED, ...fields })] }, disk);
    await world.restore();
    expect(world.uploads.getQueue()).toEqual([expect.objectContaining(expected)]);
    const asked = typeof fields.fileId === 'string' && typeof (fields.filePath ?? PICKED) === 'string';
    expect(world.fileChecks()).toEqual(asked ? [PICKED] : []);
  });

  it('checks every upload and completed download at the same time', async () => {
    let answer: () => void = () => {};
    const gate = new Promise<void>((resolve) => (answer = resolve));
    const world = restoreWorld({
      items: [done('a', { downloadFolder: DOWNLOADS, ...formed })],
      uploads: [upload('u1', { fileId: '7:1', filePath: '/m/1.mov' }), upload('u2', { fileId: '7:2', filePath: '/m/2.mov' })],
    });
    world.fake.respond('get_file_info', async (args: { path: string }) => {
      await gate;
      return { size: 1000, isFile: true, fileId: args.path === '/m/1.mov' ? '7:1' : '7:2' };
    });
    const restoring = world.restore();
    await vi.waitFor(() => expect(world.fileChecks()).toHaveLength(3));
    answer();
    await restoring;
    expect(world.uploads.getQueue().map((item) => item.status)).toEqual(['pending', 'pending']);
  });

  it('what is held back stays paused through the next save and the start after it', async () => {
    const first = restoreWorld({
      items: [waiting({ localPath: `${HOME}/Documents/thesis.doc` })],
      uploads: [upload('u1', { status: 'uploading', uploadId: 's-1' })],
    });
    await first.restore();
    const saved = buildTransferState(first.downloads.getQueue(), first.uploads.getQueue(), NOW);
    expect(saved.items[0]).toMatchObject(held(RESTORE_TEXTS.outsideFolder));
    expect(saved.uploads[0]).toMatchObject(held(RESTORE_TEXTS.notPickedFile));
    const second = restoreWorld(JSON.parse(JSON.stringify(saved)));
    await second.restore();
    expect(second.downloads.getQueue()).toEqual([expect.objectContaining(held(RESTORE_TEXTS.outsideFolder))]);
    expect(second.uploads.getQueue()).toEqual([expect.objectContaining(held(RESTORE_TEXTS.notPickedFile))]);
  });

  it('skips records that are not items, restores the rest, and the next save keeps them', async () => {
    const garbage = [null, 5, 'secret-looking text', [queued('in-a-list')], { filename: 'no id.mov' }, { videoId: '' }];
    const world = restoreWorld({
      items: [
        garbage[0],
        queued('kept', { status: 'paused', autoResume: false }),
        ...garbage.slice(1),
        queued('num', { videoId: 42 as unknown as string, status: 'failed' }),
      ],
      uploads: [null, upload('u-kept', { status: 'failed' }), 'x'],
    });
    await expect(world.restore()).resolves.toBe(true);
    expect(world.downloads.getQueue().map((item) => [item.videoId, item.status])).toEqual([
      ['kept', 'paused'],
      ['42', 'failed'],
    ]);
    expect(world.uploads.getQueue().map((item) => item.id)).toEqual(['u-kept']);
    expect(world.warnings).toEqual([[expect.any(String), { count: 8 }]]);
    expect(JSON.stringify(world.warnings)).not.toMatch(/secret|no id|in-a-list/);

    // The saver opens once the restore has answered; its save holds the restored items.
    const saves: TransferState[] = [];
    const saver = new TransferStateSaver({
      snapshot: () => buildTransferState(world.downloads.getQueue(), world.uploads.getQueue(), NOW),
      save: async (state) => void saves.push(state),
      delayMs: 0,
    });
    saver.restoreFinished(true);
    world.downloads.append([queued('new')]);
    saver.changed();
    await vi.waitFor(() => expect(saves).toHaveLength(1));
    expect(saves[0].items.map((item) => item.videoId)).toEqual(['kept', '42', 'new']);
    expect(saves[0].uploads.map((item) => item.id)).toEqual(['u-kept']);
  });
});

// The start-up of a long queue: its files are asked of the disk in calls of many files, a few at a time,
// and the queue comes back as the calls of one file each made it.
describe('restoring ten thousand completed downloads', () => {
  const COUNT = 10_000;
  const UPLOADS = 10;
  // What lies at each item's target, by its number modulo the table's length, and what the item becomes:
  // most complete, some gone, empty, short or unreadable.
  const KINDS: Array<[DiskEntry | undefined, Partial<DownloadItem>]> = [
    [1000, { status: 'completed', progress: 100 }],
    [1000, { status: 'completed', progress: 100 }],
    [1000, { status: 'completed', progress: 100 }],
    [undefined, { status: 'pending', progress: 0, error: RESTORE_TEXTS.notFound }],
    [0, { status: 'pending', progress: 0, error: RESTORE_TEXTS.missing }],
    [400, { status: 'pending', progress: 40, downloadedBytes: 400, error: 'Incomplete: 400 B of 1000 B' }],
    ['unreadable', { status: 'pending', progress: 0, error: RESTORE_TEXTS.notFound }],
  ];
  const onDisk = (i: number) => KINDS[i % KINDS.length][0];
  const expectedFor = (i: number) => KINDS[i % KINDS.length][1];

  function tenThousand() {
    const items = Array.from({ length: COUNT }, (_, i) => done(`v${i}`));
    const uploads = Array.from({ length: UPLOADS }, (_, i) => upload(`u${i}`, { status: 'uploading', uploadId: `s-${i}`, fileId: '1:1' }));
    const disk: Record<string, DiskEntry> = {};
    items.forEach((item, i) => {
      const entry = onDisk(i);
      if (entry !== undefined) disk[item.localPath] = entry;
    });
    uploads.forEach((item, i) => (disk[item.filePath] = i % 2 === 0 ? 1000 : { size: 1000, isFile: true, fileId: '9:9' }));
    const world = restoreWorld({ version: 2, savedAt: NOW, items, uploads }, disk);
    // get_files_info over the same disk, answering a turn later; `failing` names the calls (by number) that fail.
    const batches: number[] = [];
    let out = 0;
    let mostOut = 0;
    const failing = new Set<number>();
    let shortAnswer = -1;
    world.fake.respond('get_files_info', async (args: { files: Array<{ path: string }> }) => {
      const call = batches.push(args.files.length) - 1;
      out += 1;
      mostOut = Math.max(mostOut, out);
      await new Promise((resolve) => setTimeout(resolve, 0));
      out -= 1;
      if (failing.has(call)) throw 'Command failed';
      const answers = args.files.map(({ path }) => {
        const entry = disk[path];
        if (entry === undefined || entry === 'unreadable') return null;
        return { name: path.split('/').at(-1), ...(typeof entry === 'number' ? { size: entry, isFile: true, fileId: '1:1' } : entry) };
      });
      return call === shortAnswer ? answers.slice(1) : answers;
    });
    const singleChecks = () => world.fake.calls.filter((call) => call.cmd === 'get_file_info').length;
    const fail = (...calls: number[]) => calls.forEach((call) => failing.add(call));
    const answerShort = (call: number) => (shortAnswer = call);
    return { ...world, batches, mostOut: () => mostOut, singleChecks, fail, answerShort };
  }

  const restoredUploads = Array.from({ length: UPLOADS }, (_, i) =>
    i % 2 === 0 ? { status: 'pending', autoResume: true } : { status: 'paused', autoResume: false, error: RESTORE_TEXTS.notPickedFile },
  );

  function expectRestored(world: ReturnType<typeof tenThousand>) {
    const queue = world.downloads.getQueue();
    expect(queue).toHaveLength(COUNT);
    const wrong = queue.filter(
      (item, i) => item.videoId !== `v${i}` || !Object.entries(expectedFor(i)).every(([key, value]) => item[key as keyof DownloadItem] === value),
    );
    expect(wrong).toEqual([]);
    expect(world.uploads.getQueue()).toEqual(restoredUploads.map((fields) => expect.objectContaining(fields)));
  }

  it('asks in calls of at most 1000 files, two at a time, and restores what one call per file gave', async () => {
    const batched = tenThousand();
    await expect(batched.restore()).resolves.toBe(true);
    expect(batched.batches).toEqual([...Array<number>(10).fill(1000), UPLOADS]);
    expect(batched.mostOut()).toBe(2);
    expect(batched.singleChecks()).toBe(0);
    expectRestored(batched);

    // The same state where every file is asked on its own.
    const single = tenThousand();
    single.fake.fail('get_files_info', 'Command get_files_info not found');
    await single.restore();
    expect(single.singleChecks()).toBe(COUNT + UPLOADS);
    expect(single.downloads.getQueue()).toEqual(batched.downloads.getQueue());
    expect(single.uploads.getQueue()).toEqual(batched.uploads.getQueue());
  });

  it.each<[string, (world: ReturnType<typeof tenThousand>) => void, number]>([
    ['the third call failing', (world) => world.fail(2), 1000],
    ['the third call answering one file short', (world) => world.answerShort(2), 1000],
    ['the last call (the uploads) failing', (world) => world.fail(10), UPLOADS],
  ])('%s: its files are asked one by one, none lost or marked gone', async (_, spoil, singles) => {
    const world = tenThousand();
    spoil(world);
    await expect(world.restore()).resolves.toBe(true);
    expect(world.singleChecks()).toBe(singles);
    expectRestored(world);
  });
});
