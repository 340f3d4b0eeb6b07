// The enqueue flows against the fake native bridge (get_file_info answers from a table of files on disk)
// and a scripted web service: conflict strategies and renames, targets kept apart, the resume values per
// flow, the processing refusal, bulk and select-all, and the folder choice.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, type FakeBridge } from '../../tests/support/fake-bridge.js';
import type { Folder, Project, Video } from '../browsing/browsing-records';
import type { ConflictStrategy } from '../services/settings';
import { wasShown } from '../services/toast-store';
import { RENAME_PROBE_LIMIT } from './download-conflicts';
import { DownloadEnqueue, ENQUEUE_TEXTS, type BrowsingContext } from './download-enqueue';
import type { DownloadItem } from './download-item';
import { DownloadQueueStore } from './download-queue-store';

const DEST = '/Users/ada/Downloads';
const PROJECT: Project = { id: 'p-1', name: 'Launch Film' };
const TREE: Folder[] = [{ id: 'f-a', name: 'A', children: [{ id: 'f-b', name: 'B', children: [] }] }];

type Route = (path: string) => unknown;

interface WorldOptions {
  strategy?: ConflictStrategy;
  native?: boolean;
  downloadPath?: string;
  askDownloadPath?: boolean;
  picker?: string | null;
  downloadsDir?: string;
  /** Files on disk by path; `partial` marks an unfinished download of the video asked about. */
  files?: Record<string, { size: number; partial?: boolean }>;
  fileInfo?: (args: { path: string; videoId?: string }) => unknown;
  routes?: Record<string, Route>;
  listed?: Video[];
  hasMore?: boolean;
  currentFolderId?: string | null;
  selectedFolders?: string[];
  queue?: DownloadItem[];
  sleep?: (ms: number) => Promise<void>;
}

function ok(data: unknown): Response {
  return new Response(JSON.stringify({ success: true, data }), { status: 200 });
}

function options(videoId: string, size = 1000): Response {
  return ok({
    downloads: [
      { type: 'proxy', downloadUrl: `https://storage.test/${videoId}.proxy?sig=1` },
      { type: 'source', sizeBytes: size, downloadUrl: `https://storage.test/${videoId}?sig=1`, downloadUrlExpiresAt: '2999-01-01T00:00:00.000Z' },
    ],
  });
}

function world(o: WorldOptions = {}) {
  const target: Record<string, unknown> = {};
  const files = o.files ?? {};
  const fake: FakeBridge = installFakeBridge(target, {
    responses: {
      get_file_info:
        o.fileInfo ??
        ((args: { path: string; videoId?: string }) => {
          const file = files[args.path];
          if (!file || (file.partial && args.videoId === undefined)) return Promise.reject(`Cannot read file: ${args.path}`);
          return { name: args.path.split('/').pop(), size: file.size, partial: file.partial === true };
        }),
    },
  });
  const bridge = target.__ZAMREL__ as { invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown> };
  const store = new DownloadQueueStore();
  if (o.queue) store.setQueue(o.queue);
  const settings = { downloadPath: o.downloadPath ?? DEST, askDownloadPath: o.askDownloadPath ?? false, strategy: o.strategy ?? 'resume' };
  const toasts: Array<[string, string]> = [];
  const requests: string[] = [];
  const messages: Array<string | null> = [];
  const browsing: BrowsingContext & { folderSelectionCleared: number; panelOpened: number } = {
    folderSelectionCleared: 0,
    panelOpened: 0,
    getOpenProject: () => PROJECT,
    getFolderTree: () => TREE,
    getListedVideos: () => o.listed ?? [],
    getHasMoreVideos: () => o.hasMore ?? false,
    getCurrentFolderId: () => o.currentFolderId ?? null,
    getSelectedFolderIds: () => o.selectedFolders ?? [],
    clearFolderSelection: () => void (browsing.folderSelectionCleared += 1),
    openTransfersPanel: () => void (browsing.panelOpened += 1),
  };
  const routes = o.routes ?? {};
  const flows = new DownloadEnqueue({
    store,
    browsing,
    settings: {
      getDownloadPath: () => settings.downloadPath,
      getAskDownloadPath: () => settings.askDownloadPath,
      getConflictStrategy: () => settings.strategy,
      setDownloadPath: (folder) => void (settings.downloadPath = folder),
    },
    shell: {
      isNative: () => o.native ?? true,
      pickFolder: async () => (o.picker === undefined ? null : o.picker),
      downloadDir: async () => o.downloadsDir ?? '/Users/ada/Downloads/',
      invoke: (cmd, args) => bridge.invoke(cmd, args),
    },
    webService: {
      getSessionToken: () => 'test-token',
      fetch: async (path, init) => {
        requests.push(path);
        expect((init?.headers as Record<string, string>).Authorization).toBe('Bearer test-token');
        const videoDownloads = /^\/api\/videos\/([^/]+)\/downloads$/.exec(path);
        const route = routes[path] ?? (videoDownloads ? () => options(decodeURIComponent(videoDownloads[1])) : undefined);
        if (!route) return new Response('{}', { status: 404 });
        const answer = await route(path);
        return answer instanceof Response ? answer : ok(answer);
      },
    },
    toast: {
      success: (m) => void toasts.push(['success', m]),
      error: (m) => void toasts.push(['error', m]),
      info: (m) => void toasts.push(['info', m]),
    },
    log: { debug() {}, info() {}, warn() {}, error() {} } as never,
    now: () => 1700000000000,
    sleep: o.sleep ?? (async () => {}),
  });
  let lastMessage: string | null = null;
  flows.subscribe((state) => {
    if (state.downloadActivityMessage !== lastMessage) messages.push(state.downloadActivityMessage);
    lastMessage = state.downloadActivityMessage;
  });
  return { fake, store, flows, settings, toasts, requests, messages, browsing };
}

function video(id: string, extra: Partial<Video> = {}): Video {
  return { id, filename: `${id}.mp4`, size: 1000, status: 'READY', folderId: null, ...extra };
}

const manifestRoute = (items: unknown[], rootName = 'Launch Film (export)') => ({
  [`/api/projects/p-1/download-manifest`]: () => ({ rootName, items }),
});

afterEach(() => {
  vi.useRealTimers();
});

describe('conflict strategies', () => {
  it.each<[string, string[], string]>([
    ['clip.mp4', ['clip.mp4', 'clip (1).mp4'], 'clip (2).mp4'],
    ['clip', ['clip'], 'clip (1)'],
    ['a.b.mp4', ['a.b.mp4'], 'a.b (1).mp4'],
  ])('"rename" gives %j beside %j the name %j', async (filename, present, renamed) => {
    const files = Object.fromEntries(present.map((name) => [`${DEST}/Launch Film/${name}`, { size: 5 }]));
    const { store, flows } = world({ strategy: 'rename', files });
    await flows.enqueueVideoDownload(video('v-1', { filename }));
    expect(store.getQueue()[0]).toMatchObject({
      filename: renamed,
      relativePath: renamed,
      rootName: 'Launch Film',
      localPath: `${DEST}/Launch Film/${renamed}`,
      overwrite: false,
    });
  });

  it('"overwrite" keeps the target and asks the engine to replace it; "resume" keeps it to resume', async () => {
    const files = { [`${DEST}/Launch Film/A/B/v-1.mp4`]: { size: 400 } };
    for (const [strategy, overwrite] of [
      ['overwrite', true],
      ['resume', false],
    ] as const) {
      const { store, flows } = world({ strategy, files });
      await flows.enqueueVideoDownload(video('v-1', { folderId: 'f-b' }));
      expect(store.getQueue()[0]).toMatchObject({ localPath: `${DEST}/Launch Film/A/B/v-1.mp4`, relativePath: 'A/B/v-1.mp4', overwrite });
    }
  });

  it('gives up the rename probe after its limit with a clear error', async () => {
    const { store, flows, fake } = world({ strategy: 'rename', fileInfo: () => ({ size: 1, partial: false }) });
    await expect(flows.enqueueVideoDownload(video('v-1'))).rejects.toThrow(`No free file name for v-1.mp4 after ${RENAME_PROBE_LIMIT} tries`);
    expect(fake.commands().filter((cmd) => cmd === 'get_file_info')).toHaveLength(RENAME_PROBE_LIMIT + 1);
    expect(store.getQueue()).toEqual([]);
  });

  it('a failing get_file_info counts as no file', async () => {
    const { store, flows } = world({ strategy: 'rename', fileInfo: () => Promise.reject('boom') });
    await flows.enqueueVideoDownload(video('v-1'));
    expect(store.getQueue()[0].filename).toBe('v-1.mp4');
  });
});

describe('targets are never shared', () => {
  it.each<ConflictStrategy>(['resume', 'overwrite', 'rename'])('two entries of one manifest batch with one target (%s)', async (strategy) => {
    const items = [
      { videoId: 'm-1', filename: 'clip.mp4', folderId: 'f-a', size: 10 },
      { videoId: 'm-2', filename: 'clip.mp4', folderId: 'f-a', size: 10 },
      { videoId: 'm-3', filename: 'CLIP.mp4', folderId: 'f-a', size: 10 },
    ];
    const { store, flows } = world({ strategy, routes: manifestRoute(items) });
    await flows.downloadProject();
    expect(store.getQueue().map((item) => item.relativePath)).toEqual(['A/clip.mp4', 'A/clip (1).mp4', 'A/CLIP (2).mp4']);
    expect(store.getQueue().every((item) => item.overwrite === false)).toBe(true);
  });

  it.each<ConflictStrategy>(['resume', 'rename'])('two flows that interleave never choose one target (%s)', async (strategy) => {
    const { store, flows } = world({ strategy, files: { [`${DEST}/Launch Film/same.mp4`]: { size: 10, partial: true } } });
    await Promise.all([flows.enqueueVideoDownload(video('v-1', { filename: 'same.mp4' })), flows.enqueueVideoDownload(video('v-2', { filename: 'same.mp4' }))]);
    const targets = store.getQueue().map((item) => item.localPath);
    expect(targets).toHaveLength(2);
    expect(new Set(targets).size).toBe(2);
    expect(targets.every((path) => path.startsWith(`${DEST}/Launch Film/same`))).toBe(true);
  });

  it("the queue's targets are followed between flows: a removed item frees its target, a moved one holds its new one", async () => {
    const queued = (videoId: string, filename: string) =>
      ({ videoId, filename, relativePath: filename, localPath: `${DEST}/Launch Film/${filename}`, status: 'completed' }) as DownloadItem;
    const { store, flows } = world({ queue: [queued('o-1', 'same.mp4'), queued('o-2', 'other.mp4')] });
    await flows.enqueueVideoDownload(video('v-0', { filename: 'first.mp4' }));
    store.remove(['o-1']);
    store.patch('o-2', { localPath: `${DEST}/Launch Film/moved.mp4` });
    await flows.enqueueVideoDownload(video('v-1', { filename: 'same.mp4' }));
    await flows.enqueueVideoDownload(video('v-2', { filename: 'moved.mp4' }));
    await flows.enqueueVideoDownload(video('v-3', { filename: 'other.mp4' }));
    expect(
      store
        .getQueue()
        .slice(2)
        .map((item) => [item.videoId, item.filename]),
    ).toEqual([
      ['v-1', 'same.mp4'],
      ['v-2', 'moved (1).mp4'],
      ['v-3', 'other.mp4'],
    ]);
  });

  it('an item already queued holds its target against a later flow', async () => {
    const queued = {
      videoId: 'q-1',
      filename: 'v-1.mp4',
      relativePath: 'v-1.mp4',
      localPath: `${DEST}/Launch Film/v-1.mp4`,
      status: 'completed',
    } as DownloadItem;
    const { store, flows } = world({ strategy: 'resume', queue: [queued], files: { [queued.localPath]: { size: 1000 } } });
    await flows.enqueueVideoDownload(video('v-1'));
    expect(store.getQueue().map((item) => item.localPath)).toEqual([queued.localPath, `${DEST}/Launch Film/v-1 (1).mp4`]);
  });

  // A failed item gives way only to a new download of its own video; when that one is not queued after all,
  // the old item stays and keeps its target, so another video of the batch never takes it.
  it.each<[string, (flows: DownloadEnqueue) => Promise<void>, Partial<WorldOptions>]>([
    [
      'its link is refused',
      (flows) => flows.downloadFolder(TREE[0]),
      {
        routes: {
          ...manifestRoute([]),
          '/api/folders/f-a/videos': () => [video('old', { filename: 'clip.mp4', folderId: 'f-a' }), video('new', { filename: 'clip.mp4', folderId: 'f-a' })],
          '/api/videos/old/downloads': () => new Response('{"success":false}', { status: 403 }),
        },
      },
    ],
  ])('a failed item whose video is not queued again keeps its target against the batch (%s)', async (_case, flow, options) => {
    const old = {
      videoId: 'old',
      filename: 'clip.mp4',
      relativePath: 'A/clip.mp4',
      localPath: `${DEST}/Launch Film/A/clip.mp4`,
      status: 'failed',
      queuedAt: 1,
    } as DownloadItem;
    const { store, flows } = world({ strategy: 'resume', queue: [old], ...options });
    await flow(flows);
    expect(store.getQueue().map((item) => [item.videoId, item.status, item.localPath])).toEqual([
      ['old', 'failed', old.localPath],
      ['new', 'pending', `${DEST}/Launch Film/A/clip (1).mp4`],
    ]);
  });

  // A finished file at the target never keeps its video out by its size: the web service may serve another
  // version of it now. Its video is queued for the target again, and the engine confirms it or replaces it.
  it('a failed item whose finished file lies at its target is queued there again under "resume"; the batch\'s other video takes the next name', async () => {
    const old = {
      videoId: 'old',
      filename: 'clip.mp4',
      relativePath: 'A/clip.mp4',
      localPath: `${DEST}/Launch Film/A/clip.mp4`,
      status: 'failed',
      queuedAt: 1,
    } as DownloadItem;
    const { store, flows, messages } = world({
      strategy: 'resume',
      queue: [old],
      routes: manifestRoute(
        [
          { videoId: 'old', filename: 'clip.mp4', folderId: 'f-a', size: 1000 },
          { videoId: 'new', filename: 'clip.mp4', folderId: 'f-a', size: 1000 },
        ],
        'Launch Film',
      ),
      files: { [old.localPath]: { size: 1000 } },
    });
    await flows.downloadProject();
    expect(store.getQueue().map((item) => [item.videoId, item.status, item.localPath, item.overwrite, item.downloadedBytes])).toEqual([
      ['old', 'pending', old.localPath, false, 0],
      ['new', 'pending', `${DEST}/Launch Film/A/clip (1).mp4`, false, 0],
    ]);
    expect(messages).toContain('Queuing 2 files');
    // A batch says nothing per item: a file the engine confirms simply shows completed.
    expect(store.getQueue().map((item) => item.announceAlreadyComplete)).toEqual([undefined, undefined]);
  });
});

describe('the file checks of a batch', () => {
  it('asks the disk in one call for many items, in the batch order, and decides each item as one at a time would', async () => {
    // 40 entries in folder A: every tenth a finished file on disk (queued like the rest: its size proves
    // nothing of its version), two partial, one with the name of the one before.
    const items = Array.from({ length: 40 }, (_, i) => ({
      videoId: `m-${i}`,
      filename: i === 25 ? 'clip-24.mp4' : `clip-${i}.mp4`,
      folderId: 'f-a',
      size: 1000,
    }));
    const path = (name: string) => `${DEST}/Launch Film (export)/A/${name}`;
    const files: Record<string, { size: number; partial?: boolean }> = {};
    for (const i of [0, 10, 20, 30]) files[path(`clip-${i}.mp4`)] = { size: 1000 };
    for (const i of [5, 15]) files[path(`clip-${i}.mp4`)] = { size: 400, partial: true };
    const asked: string[] = [];
    const { store, flows, fake } = world({
      routes: manifestRoute(items),
      fileInfo: async (args) => {
        asked.push(`${args.videoId ?? '-'} ${args.path.split('/').at(-1)}`);
        await new Promise((resolve) => setTimeout(resolve, 1));
        const file = files[args.path];
        if (!file || (file.partial && args.videoId === undefined)) throw `Cannot read file: ${args.path}`;
        return { name: args.path.split('/').at(-1), size: file.size, partial: file.partial === true };
      },
    });
    await flows.downloadProject();
    // Each target once, with its video, in the batch order, in one call; then the renamed candidate of the
    // repeated name on its own.
    const plain = items.filter((_, i) => i !== 25).map((item) => `${item.videoId} ${item.filename}`);
    expect(asked).toEqual([...plain, '- clip-24 (1).mp4']);
    expect(fake.commands().filter((cmd) => cmd === 'get_files_info')).toHaveLength(1);
    expect(store.getQueue().map((item) => [item.videoId, item.filename, item.downloadedBytes])).toEqual(
      items.map((item, i): [string, string, number] => [item.videoId, i === 25 ? 'clip-24 (1).mp4' : item.filename, i === 5 || i === 15 ? 400 : 0]),
    );
  });

  it('decides the same items one by one when the call for many fails', async () => {
    const items = [
      { videoId: 'm-1', filename: 'one.mov', folderId: null, size: 1000 },
      { videoId: 'm-2', filename: 'two.mov', folderId: null, size: 1000 },
    ];
    const { store, flows, fake } = world({
      files: { [`${DEST}/Launch Film (export)/one.mov`]: { size: 1000 } },
      routes: manifestRoute(items),
    });
    fake.fail('get_files_info', 'Command get_files_info not found');
    await flows.downloadProject();
    expect(store.getQueue().map((item) => [item.videoId, item.downloadedBytes])).toEqual([
      ['m-1', 0],
      ['m-2', 0],
    ]);
    expect(fake.commands().filter((cmd) => cmd === 'get_file_info')).toHaveLength(2);
  });
});

describe('a large batch', () => {
  it('reaches the queue 500 items to a change, all of them in the batch order', async () => {
    const items = Array.from({ length: 1_234 }, (_, i) => ({ videoId: `m-${i}`, filename: `clip-${i}.mp4`, folderId: 'f-a', size: 1000 }));
    const { store, flows } = world({ routes: manifestRoute(items) });
    const appended: number[] = [];
    store.onChange((change) => {
      if (change.kind === 'append') appended.push(change.items.length);
    });
    await flows.downloadProject();
    expect(appended).toEqual([500, 500, 234]);
    expect(store.getQueue().map((item) => item.videoId)).toEqual(items.map((item) => item.videoId));
  });
});

describe('resume with what lies on disk, per flow', () => {
  const partial = (path: string) => ({ [path]: { size: 250, partial: true } });

  it('one video: queued with progress 0', async () => {
    const { store, flows } = world({ files: partial(`${DEST}/Launch Film/v-1.mp4`) });
    await flows.enqueueVideoDownload(video('v-1'));
    expect(store.getQueue()[0]).toMatchObject({ progress: 0, status: 'pending', sizeBytes: '1000', downloadUrl: 'https://storage.test/v-1?sig=1' });
    expect(store.getQueue()[0].downloadedBytes).toBeUndefined();
  });

  it('project manifest: progress and bytes from disk; sizes as text; the entry fields kept', async () => {
    const items = [
      { videoId: 'm-1', filename: 'one.mov', folderId: 'f-b', size: 1000, downloadUrl: 'https://storage.test/m-1?sig=1', checksum: 'abc' },
      { videoId: 'm-2', name: 'two.mov', folderId: null, size: '3000' },
    ];
    const files = { ...partial(`${DEST}/Launch Film (export)/A/B/one.mov`), [`${DEST}/Launch Film (export)/two.mov`]: { size: 3000 } };
    const { store, flows, messages, browsing } = world({ files, routes: manifestRoute(items) });
    await flows.downloadProject();
    expect(store.getQueue()).toEqual([
      expect.objectContaining({
        videoId: 'm-1',
        filename: 'one.mov',
        relativePath: 'A/B/one.mov',
        rootName: 'Launch Film (export)',
        sizeBytes: '1000',
        progress: 25,
        downloadedBytes: 250,
        downloadUrl: 'https://storage.test/m-1?sig=1',
        checksum: 'abc',
        status: 'pending',
        queuedAt: 1700000000000,
      }),
      // A finished file of the listed size is queued for its target all the same; nothing of it counts as kept.
      expect.objectContaining({ videoId: 'm-2', relativePath: 'two.mov', sizeBytes: '3000', progress: 0, downloadedBytes: 0, overwrite: false }),
    ]);
    expect(messages).toContain('Queuing 2 files');
    expect(browsing.panelOpened).toBe(1);
    expect(flows.getState().projectDownloadBusy).toBe(false);
  });

  it('project manifest: a shorter file at the target itself counts for nothing; it is replaced, not resumed', async () => {
    const items = [{ videoId: 'm-1', filename: 'one.mov', folderId: null, size: 1000 }];
    const { store, flows, messages } = world({
      files: { [`${DEST}/Launch Film (export)/one.mov`]: { size: 750, partial: false } },
      routes: manifestRoute(items),
    });
    await flows.downloadProject();
    expect(store.getQueue()).toEqual([expect.objectContaining({ videoId: 'm-1', overwrite: false, progress: 0, downloadedBytes: 0 })]);
    expect(messages.join('\n')).not.toContain('resuming from partial');
  });

  it('project manifest: an entry of unknown size is not checked; a queued video adds nothing', async () => {
    const items = [
      { videoId: 'm-1', filename: 'one.mov', size: 0 },
      { videoId: 'q-1', filename: 'q.mov', size: 5 },
    ];
    const { store, flows, fake } = world({
      files: { [`${DEST}/Launch Film (export)/one.mov`]: { size: 99 } },
      routes: manifestRoute(items),
      queue: [{ videoId: 'q-1', localPath: '/elsewhere/q.mov' } as DownloadItem],
    });
    await flows.downloadProject();
    expect(fake.commands()).not.toContain('get_file_info');
    expect(store.getQueue().map((item) => [item.videoId, item.sizeBytes, item.downloadedBytes])).toEqual([
      ['q-1', undefined, undefined],
      ['m-1', '0', 0],
    ]);
  });

  it('project discovery: same values, links looked up afterwards, items left pending for the scheduler', async () => {
    const { store, flows, messages } = world({
      files: partial(`${DEST}/Launch Film/A/d-2.mp4`),
      routes: {
        '/api/videos?projectId=p-1': () => [video('d-1'), video('d-p', { status: 'PROCESSING' })],
        '/api/videos?projectId=p-1&folderId=f-a': () => [video('d-2', { folderId: 'f-a' }), video('d-1')],
        '/api/videos?projectId=p-1&folderId=f-b': () => [video('d-3', { folderId: 'f-b', size: undefined })],
        '/api/projects/p-1/download-manifest': () => ({ rootName: 'ignored' }),
        '/api/videos/d-3/downloads': () => ({ downloads: [] }),
      },
    });
    await flows.downloadProject();
    expect(messages).toEqual(['Preparing download for Launch Film...', 'Discovering project files...', 'Queuing 3 files']);
    expect(
      store.getQueue().map(({ videoId, relativePath, progress, downloadedBytes, status, downloadUrl, error, sizeBytes }) => ({
        videoId,
        relativePath,
        progress,
        downloadedBytes,
        status,
        downloadUrl,
        error,
        sizeBytes,
      })),
    ).toEqual([
      {
        videoId: 'd-1',
        relativePath: 'd-1.mp4',
        progress: 0,
        downloadedBytes: 0,
        status: 'pending',
        downloadUrl: 'https://storage.test/d-1?sig=1',
        error: undefined,
        sizeBytes: '1000',
      },
      {
        videoId: 'd-2',
        relativePath: 'A/d-2.mp4',
        progress: 25,
        downloadedBytes: 250,
        status: 'pending',
        downloadUrl: 'https://storage.test/d-2?sig=1',
        error: undefined,
        sizeBytes: '1000',
      },
      {
        videoId: 'd-3',
        relativePath: 'A/B/d-3.mp4',
        progress: 0,
        downloadedBytes: 0,
        status: 'failed',
        downloadUrl: '',
        error: ENQUEUE_TEXTS.noUrl,
        sizeBytes: '0',
      },
    ]);
  });

  it('project discovery: an item removed or paused while links are looked up is left alone', async () => {
    let pauses = 0;
    let release = () => {};
    const firstPause = new Promise<void>((resolve) => (release = resolve));
    const { store, flows, requests } = world({
      sleep: (ms) => {
        expect(ms).toBe(100);
        pauses += 1;
        return pauses === 1 ? firstPause : Promise.resolve();
      },
      routes: {
        '/api/videos?projectId=p-1': () => [video('d-1'), video('d-2'), video('d-3')],
        '/api/projects/p-1/download-manifest': () => ({}),
      },
    });
    const done = flows.downloadProject();
    // The first lookup waits for its pause; the user acts on the queue meanwhile.
    await vi.waitFor(() => expect(pauses).toBe(1));
    expect(store.getQueue()).toHaveLength(3);
    store.remove(['d-2']);
    store.patch('d-3', { status: 'paused' });
    release();
    await done;
    expect(requests.filter((path) => path.endsWith('/downloads'))).toEqual(['/api/videos/d-1/downloads']);
    expect(store.getQueue().map((item) => [item.videoId, item.status, item.downloadUrl])).toEqual([
      ['d-1', 'pending', 'https://storage.test/d-1?sig=1'],
      ['d-3', 'paused', ''],
    ]);
  });

  it('project discovery: a lookup that gets no answer leaves its item waiting; a refused one fails it', async () => {
    const { store, flows } = world({
      routes: {
        '/api/videos?projectId=p-1': () => [video('d-1'), video('d-2'), video('d-3'), video('d-4')],
        '/api/projects/p-1/download-manifest': () => ({}),
        '/api/videos/d-2/downloads': () => {
          throw new TypeError('Load failed');
        },
        '/api/videos/d-3/downloads': () => {
          throw new TypeError('Failed to fetch');
        },
        '/api/videos/d-4/downloads': () => {
          throw new Error('Unexpected token < in JSON');
        },
      },
    });
    await flows.downloadProject();
    expect(store.getQueue().map((item) => [item.videoId, item.status, item.downloadUrl, item.error])).toEqual([
      ['d-1', 'pending', 'https://storage.test/d-1?sig=1', undefined],
      ['d-2', 'pending', '', undefined],
      ['d-3', 'pending', '', undefined],
      ['d-4', 'failed', '', 'Unexpected token < in JSON'],
    ]);
  });

  it('folder: progress from disk, 0 when the size is unknown, links from the manifest or fetched', async () => {
    const files = {
      ...partial(`${DEST}/Launch Film/A/f-1.mp4`),
      [`${DEST}/Launch Film/A/B/f-2.mp4`]: { size: 70, partial: true },
      [`${DEST}/Launch Film/A/f-3.mp4`]: { size: 1000 },
    };
    const { store, flows, messages, requests } = world({
      files,
      routes: {
        ...manifestRoute([{ videoId: 'f-1', downloadUrl: 'https://storage.test/from-manifest?sig=1' }]),
        '/api/folders/f-a/videos': () => [video('f-1', { folderId: 'f-a' }), video('f-3', { folderId: 'f-a' }), video('f-p', { status: 'uploading' })],
        '/api/folders/f-b/videos': () => [video('f-2', { size: undefined })],
      },
    });
    await flows.downloadFolder(TREE[0]);
    expect(
      store
        .getQueue()
        .map(({ videoId, relativePath, progress, downloadedBytes, downloadUrl }) => [videoId, relativePath, progress, downloadedBytes, downloadUrl]),
    ).toEqual([
      ['f-1', 'A/f-1.mp4', 25, 250, 'https://storage.test/from-manifest?sig=1'],
      ['f-3', 'A/f-3.mp4', 0, 0, 'https://storage.test/f-3?sig=1'],
      ['f-2', 'A/B/f-2.mp4', 0, 70, 'https://storage.test/f-2?sig=1'],
    ]);
    expect(requests.filter((path) => path.endsWith('/downloads'))).toEqual(['/api/videos/f-3/downloads', '/api/videos/f-2/downloads']);
    expect(messages).toEqual([
      'Scanning folder A...',
      'Checking project manifest...',
      'Scanning for videos in A...',
      'Preparing downloads for 3 videos from A...',
      'Fetching URL for f-3.mp4...',
      'Fetching URL for f-2.mp4...',
      'Queuing 3 videos · 2 resuming from partial',
    ]);
  });

  it.each([
    ['of unknown size', undefined],
    ['smaller than the file', 2],
    ["of the file's size", 3],
  ])('"resume" queues a video %s for the finished file at its target, for the engine to confirm or replace', async (_, size) => {
    const { store, flows, toasts } = world({ files: { [`${DEST}/Launch Film/v-1.mp4`]: { size: 3 } } });
    await flows.enqueueVideoDownload(video('v-1', { size }));
    expect(store.getQueue()).toEqual([
      expect.objectContaining({ localPath: `${DEST}/Launch Film/v-1.mp4`, overwrite: false, progress: 0, status: 'pending', announceAlreadyComplete: true }),
    ]);
    expect(store.getQueue()[0].downloadedBytes).toBeUndefined();
    // "File already complete" waits for the engine's confirmation.
    expect(toasts).toEqual([]);
  });
});

describe('one video', () => {
  it.each<[string | undefined, boolean]>([
    ['PROCESSING', false],
    ['transcoding', false],
    ['Uploading', false],
    ['pending', false],
    [undefined, true],
    ['READY', true],
    ['queued', true],
  ])('status %j is downloadable: %s', async (status, downloadable) => {
    const { store, flows, toasts, requests } = world();
    await flows.enqueueVideoDownload(video('v-1', { status }));
    expect(store.getQueue()).toHaveLength(downloadable ? 1 : 0);
    expect(toasts).toEqual(downloadable ? [] : [['error', ENQUEUE_TEXTS.processing]]);
    expect(requests).toHaveLength(downloadable ? 1 : 0);
  });

  it.each<[Route, string, boolean]>([
    [() => new Response(JSON.stringify({ message: 'Video gone' }), { status: 410 }), 'Video gone', true],
    [() => ({ nothing: true }), ENQUEUE_TEXTS.noOptions, false],
    [() => ({ downloads: [{ type: 'source' }] }), ENQUEUE_TEXTS.noLink, false],
    [() => new Response(JSON.stringify({ success: false }), { status: 200 }), ENQUEUE_TEXTS.optionsFailed, true],
  ])('a refused link lookup throws %#', async (route, message, toasted) => {
    const { store, flows, toasts } = world({ routes: { '/api/videos/v-1/downloads': route } });
    const failure = await flows.enqueueVideoDownload(video('v-1')).catch((error: unknown) => error);
    expect(String(failure)).toContain(message);
    // The card or row that called the flow shows a failure only when the flow has not shown it.
    expect([toasts, wasShown(failure)]).toEqual([toasted ? [['error', message]] : [], toasted]);
    expect(store.getQueue()).toEqual([]);
  });

  const TARGET = `${DEST}/Launch Film/v-1.mp4`;
  const old = (status: DownloadItem['status'], extra: Partial<DownloadItem> = {}): DownloadItem => ({
    videoId: 'v-1',
    filename: 'v-1.mp4',
    relativePath: 'v-1.mp4',
    sizeBytes: '1000',
    downloadUrl: '',
    progress: 40,
    status,
    rootName: 'Launch Film',
    localPath: TARGET,
    queuedAt: 5,
    ...extra,
  });
  const other = (id: string): DownloadItem => ({ ...old('pending'), videoId: id, filename: `${id}.mp4`, localPath: `${DEST}/Launch Film/${id}.mp4` });

  it.each([
    ['pending', 'queued'],
    ['downloading', 'downloading'],
    ['paused', 'paused'],
  ] as const)('a video whose item is %s is not queued again and the user is told where it is', async (status, word) => {
    const { store, flows, toasts, requests, browsing } = world({ queue: [other('a'), old(status)] });
    await flows.enqueueVideoDownload(video('v-1'));
    expect(toasts).toEqual([['info', `v-1.mp4 is already in the transfers list (download 2 of 2, ${word})`]]);
    expect(browsing.panelOpened).toBe(1);
    expect(requests).toEqual([]);
    expect(store.getQueue()).toEqual([other('a'), old(status)]);
  });

  it.each([
    ['a completed item, "overwrite"', 'completed', 'overwrite', { size: 1000 }, { localPath: TARGET, overwrite: true, partialOwner: 'engine' }],
    ['a completed item, "rename"', 'completed', 'rename', { size: 1000 }, { localPath: `${DEST}/Launch Film/v-1 (1).mp4`, overwrite: false }],
    [
      'a failed item, "resume" of its partial',
      'failed',
      'resume',
      { size: 400, partial: true },
      { localPath: TARGET, overwrite: false, partialOwner: 'engine' },
    ],
  ] as const)('a new download of %s takes the old item’s place', async (_, status, strategy, file, expected) => {
    const { store, flows, toasts, fake } = world({ strategy, queue: [old(status, { partialOwner: 'engine' }), other('a')], files: { [TARGET]: file } });
    await flows.enqueueVideoDownload(video('v-1', { size: 1000 }));
    expect(toasts).toEqual([]);
    expect(store.getQueue().map((item) => item.videoId)).toEqual(['a', 'v-1']);
    const queued = store.find('v-1')!;
    expect(queued).toMatchObject({ status: 'pending', ...expected });
    if (!('partialOwner' in expected)) expect(queued.partialOwner).toBeUndefined();
    // The old item's partial beside another target is nobody's once the old item is gone.
    const deleted = fake.calls.filter((call) => call.cmd === 'delete_download_file').map((call) => call.args);
    expect(deleted).toEqual(expected.localPath === TARGET ? [] : [{ path: TARGET, videoId: 'v-1', keepTarget: true }]);
  });

  it('a completed item whose file is whole gives way to a new download of its target under "resume"', async () => {
    const { store, flows, toasts } = world({ queue: [old('completed', { progress: 100 })], files: { [TARGET]: { size: 1000 } } });
    await flows.enqueueVideoDownload(video('v-1', { size: 1000 }));
    expect(toasts).toEqual([]);
    expect(store.getQueue()).toEqual([
      expect.objectContaining({ videoId: 'v-1', status: 'pending', localPath: TARGET, overwrite: false, progress: 0, announceAlreadyComplete: true }),
    ]);
  });
});

describe('selected videos', () => {
  const listed = [video('s-1'), video('s-2', { size: '2000' }), video('s-3')];

  it('bulk download names a video whose link lookup is refused and goes on with the rest', async () => {
    const { store, flows, requests, toasts } = world({
      listed,
      routes: { '/api/videos/s-2/downloads': () => new Response('{"error":"busy"}', { status: 503 }) },
    });
    for (const { id } of listed) flows.toggleVideoSelection(id);
    await flows.bulkDownloadSelected();
    expect(store.getQueue().map((item) => item.videoId)).toEqual(['s-1', 's-3']);
    expect(requests).toEqual(['/api/videos/s-1/downloads', '/api/videos/s-2/downloads', '/api/videos/s-3/downloads']);
    expect(toasts).toContainEqual(['error', 'Could not download s-2.mp4: busy']);
  });

  it('select all asks for up to 1000 ids when more pages exist; bulk queues the whole selection, listed ones first', async () => {
    const { store, flows, requests } = world({
      listed: listed.slice(0, 2),
      hasMore: true,
      routes: { '/api/videos?projectId=p-1&limit=1000': () => [video('s-9'), video('s-1'), video('s-2')] },
    });
    await flows.selectAllVideos();
    expect([...flows.getState().selectedVideos]).toEqual(['s-1', 's-2', 's-9']);
    expect(requests).toEqual(['/api/videos?projectId=p-1&limit=1000']);
    // The listed records count for the listed videos (s-2 is 2000 bytes there), the fetched one for s-9.
    expect(flows.selectedVideosBytes()).toBe(4000);
    expect(flows.listedVideosBytes()).toBe(3000);
    await flows.bulkDownloadSelected();
    expect(store.getQueue().map((item) => [item.videoId, item.sizeBytes])).toEqual([
      ['s-1', '1000'],
      ['s-2', '2000'],
      ['s-9', '1000'],
    ]);
    await flows.selectAllVideos();
    expect(flows.getState().selectedVideos.size).toBe(0);
  });

  it('bulk download queues the finished files at their targets quietly under "resume": nothing is said per item', async () => {
    const files = Object.fromEntries(listed.map((v) => [`${DEST}/Launch Film/${v.id}.mp4`, { size: 1000 }]));
    const { store, flows, toasts } = world({ listed, files });
    for (const { id } of listed) flows.toggleVideoSelection(id);
    await flows.bulkDownloadSelected();
    expect(store.getQueue().map((item) => [item.videoId, item.localPath, item.overwrite, item.announceAlreadyComplete])).toEqual(
      listed.map((v) => [v.id, `${DEST}/Launch Film/${v.id}.mp4`, false, undefined]),
    );
    expect(toasts).toEqual([]);
  });

  it('select all inside a folder asks nothing more', async () => {
    const { flows, requests } = world({ listed, hasMore: true, currentFolderId: 'f-a' });
    await flows.selectAllVideos();
    expect(flows.getState().selectedVideos.size).toBe(3);
    expect(requests).toEqual([]);
  });
});

describe('download folder', () => {
  it.each<[Partial<WorldOptions>, string | undefined, string]>([
    [{ askDownloadPath: false }, undefined, DEST],
    [{ askDownloadPath: true, picker: '/Volumes/Media' }, '/Volumes/Media', '/Volumes/Media'],
    [{ askDownloadPath: true, picker: null }, undefined, DEST],
    [{ askDownloadPath: true, picker: null, downloadPath: '' }, '/Users/ada/Downloads', '/Users/ada/Downloads'],
  ])('resolves %j', async (options, stored, folder) => {
    const { flows, settings } = world({ downloadPath: DEST, ...options });
    const before = settings.downloadPath;
    expect(await flows.resolveDownloadFolder()).toBe(folder);
    expect(settings.downloadPath).toBe(stored ?? before);
  });

  it('askDownloadPath on and the picker cancelled: the stored folder is used for the download', async () => {
    const { store, flows } = world({ askDownloadPath: true, picker: null, downloadPath: '/Volumes/Stored' });
    await flows.enqueueVideoDownload(video('v-1'));
    expect(store.getQueue()[0].localPath).toBe('/Volumes/Stored/Launch Film/v-1.mp4');
  });

  // The restore trusts a saved target only under the folder recorded with it, so every flow records the
  // folder it was given, and a manifest entry's own fields never choose it.
  it.each<[string, (flows: DownloadEnqueue) => Promise<void>, Partial<WorldOptions>]>([
    ['one video', (flows) => flows.enqueueVideoDownload(video('v-1')), {}],
    [
      'selected videos',
      async (flows) => {
        flows.toggleVideoSelection('v-1');
        await flows.bulkDownloadSelected();
      },
      { listed: [video('v-1')] },
    ],
    [
      'a folder',
      (flows) => flows.downloadFolder(TREE[0]),
      {
        routes: { '/api/folders/f-a/videos': () => [video('v-1', { folderId: 'f-a' })], '/api/folders/f-b/videos': () => [] },
      },
    ],
    [
      'a project manifest',
      (flows) => flows.downloadProject(),
      {
        routes: manifestRoute([
          { videoId: 'v-1', filename: 'v-1.mp4', size: 1000, downloadFolder: '/Users/ada', localPath: '/Users/ada/.config/autostart/x.desktop' },
        ]),
      },
    ],
    [
      'a project by discovery',
      (flows) => flows.downloadProject(),
      {
        routes: { '/api/projects/p-1/download-manifest': () => ({}), '/api/videos?projectId=p-1': () => [video('v-1')] },
      },
    ],
  ])('%s records the download folder its target was formed under', async (_, run, options) => {
    const { store, flows } = world({ downloadPath: '/Volumes/Media/', ...options });
    await run(flows);
    const [item] = store.getQueue();
    expect(item).toMatchObject({ videoId: 'v-1', downloadFolder: '/Volumes/Media/' });
    expect(item.localPath.startsWith(`/Volumes/Media/${item.rootName}/`)).toBe(true);
  });

  it('outside the native shell: no picker and no folder, and the flow stops quietly', async () => {
    const { store, flows, requests } = world({ native: false, downloadPath: '', askDownloadPath: true, picker: '/x' });
    expect(await flows.chooseDownloadFolder()).toBeUndefined();
    await flows.enqueueVideoDownload(video('v-1'));
    expect([store.getQueue(), requests]).toEqual([[], []]);
  });
});

describe('selected folders and activity messages', () => {
  it('runs a folder selected with a folder below it once, with one manifest, then clears the selection', async () => {
    const { store, flows, requests, browsing, messages } = world({
      selectedFolders: ['f-b', 'missing', 'f-a'],
      routes: {
        ...manifestRoute([]),
        '/api/folders/f-a/videos': () => [video('a-1', { folderId: 'f-a' })],
        '/api/folders/f-b/videos': () => [video('b-1', { folderId: 'f-b' })],
      },
    });
    await flows.downloadSelectedFolders();
    // B went with A's tree: its videos were asked for once, and no run of its own ends on "nothing new".
    expect(store.getQueue().map((item) => item.relativePath)).toEqual(['A/a-1.mp4', 'A/B/b-1.mp4']);
    expect(requests.filter((path) => path.startsWith('/api/folders/'))).toEqual(['/api/folders/f-a/videos', '/api/folders/f-b/videos']);
    expect(requests.filter((path) => path.includes('manifest'))).toHaveLength(1);
    expect(messages).not.toContain(ENQUEUE_TEXTS.noNewVideos);
    expect(flows.getState().downloadActivityMessage).toBe('Queuing 2 videos');
    expect(browsing.folderSelectionCleared).toBe(1);
    expect(flows.getState().projectDownloadBusy).toBe(false);
  });

  it('clears a summary after 3 s and an error after 5 s; an earlier clear leaves a newer message alone', async () => {
    vi.useFakeTimers();
    let manifest: Route = () => ({ items: [{ videoId: 'q-1', filename: 'q.mov' }] });
    const { flows, browsing } = world({
      queue: [{ videoId: 'q-1', localPath: '/elsewhere/q.mov' } as DownloadItem],
      routes: { '/api/projects/p-1/download-manifest': (path) => manifest(path), '/api/folders/f-b/videos': () => [] },
    });
    const message = () => flows.getState().downloadActivityMessage;
    await flows.downloadProject();
    expect([message(), browsing.panelOpened]).toEqual(['Queuing 0 files', 1]);
    await vi.advanceTimersByTimeAsync(2000);
    await flows.downloadFolder(TREE[0].children![0]);
    expect(message()).toBe(ENQUEUE_TEXTS.noNewVideos);
    await vi.advanceTimersByTimeAsync(1000);
    expect(message()).toBe(ENQUEUE_TEXTS.noNewVideos);
    await vi.advanceTimersByTimeAsync(2000);
    expect(message()).toBeNull();
    manifest = () => new Response('{"error":"nope"}', { status: 500 });
    await flows.downloadProject();
    expect(message()).toBe('Error: nope');
    await vi.advanceTimersByTimeAsync(4999);
    expect(message()).toBe('Error: nope');
    await vi.advanceTimersByTimeAsync(1);
    expect([message(), flows.getState().projectDownloadBusy]).toEqual([null, false]);
  });

  it('ends discovery with nothing downloadable with the message cleared and the busy flag off', async () => {
    const { flows, store, browsing } = world({
      routes: { '/api/projects/p-1/download-manifest': () => ({}), '/api/videos?projectId=p-1': () => [video('x', { status: 'processing' })] },
    });
    await flows.downloadProject();
    expect(flows.getState()).toMatchObject({ downloadActivityMessage: null, projectDownloadBusy: false });
    expect([store.getQueue(), browsing.panelOpened]).toEqual([[], 0]);
  });
});

describe('downloaded files the user deleted', () => {
  const root = `${DEST}/Launch Film`;
  const done = (videoId: string, localPath: string, extra: Partial<DownloadItem> = {}): DownloadItem => ({
    videoId,
    filename: localPath.split('/').at(-1)!,
    relativePath: localPath.slice(root.length + 1),
    sizeBytes: '1000',
    downloadUrl: '',
    progress: 100,
    downloadedBytes: 1000,
    status: 'completed',
    rootName: 'Launch Film',
    localPath,
    downloadFolder: DEST,
    queuedAt: 1,
    ...extra,
  });
  const manifest = (ids: string[]) =>
    manifestRoute(
      ids.map((videoId) => ({ videoId, filename: `${videoId}.mp4`, folderId: null, size: 1000 })),
      'Launch Film',
    );

  it('the project manifest queues again a completed video whose file is gone, empty or short, at its own target', async () => {
    const queue = [
      done('gone', `${root}/gone.mp4`, { partialOwner: 'engine' }),
      done('empty', `${root}/empty.mp4`),
      done('short', `${root}/short.mp4`),
      done('whole', `${root}/whole.mp4`),
      { ...done('running', `${root}/running.mp4`), status: 'downloading' as const, progress: 40 },
      { ...done('failed', `${root}/failed.mp4`, { partialOwner: 'engine' }), status: 'failed' as const, progress: 30 },
    ];
    const files = {
      [`${root}/empty.mp4`]: { size: 0 },
      [`${root}/short.mp4`]: { size: 999 },
      [`${root}/whole.mp4`]: { size: 1000 },
      [`${root}/failed.mp4`]: { size: 300, partial: true },
    };
    const { store, flows, messages } = world({ queue, files, routes: manifest(['gone', 'empty', 'short', 'whole', 'running', 'failed', 'new']) });
    // No change of the queue (which a save may take) ever holds a video in neither its old nor its new item.
    const missing = new Set<string>();
    store.subscribe((now) => {
      for (const item of queue) if (!now.some((entry) => entry.videoId === item.videoId)) missing.add(item.videoId);
    });
    await flows.downloadProject();
    expect(missing).toEqual(new Set());
    expect(store.getQueue().map((item) => [item.videoId, item.status, item.localPath])).toEqual([
      ['whole', 'completed', `${root}/whole.mp4`],
      ['running', 'downloading', `${root}/running.mp4`],
      ['gone', 'pending', `${root}/gone.mp4`],
      ['empty', 'pending', `${root}/empty.mp4`],
      ['short', 'pending', `${root}/short.mp4`],
      ['failed', 'pending', `${root}/failed.mp4`],
      ['new', 'pending', `${root}/new.mp4`],
    ]);
    // What is known of the partial beside a target goes on with the new download of it.
    expect(store.find('gone')).toMatchObject({ progress: 0, downloadedBytes: 0, partialOwner: 'engine' });
    expect(store.find('failed')).toMatchObject({ progress: 30, downloadedBytes: 300, partialOwner: 'engine' });
    expect(store.find('short')).toMatchObject({ progress: 0, overwrite: false });
    expect(messages).toContain('Queuing 5 files');
  });

  it('the project discovery queues it again and looks its link up', async () => {
    const { store, flows, requests } = world({
      queue: [done('d-1', `${root}/d-1.mp4`)],
      routes: { '/api/projects/p-1/download-manifest': () => ({}), '/api/videos?projectId=p-1': () => [video('d-1')] },
    });
    await flows.downloadProject();
    expect(store.getQueue()).toEqual([
      expect.objectContaining({ videoId: 'd-1', status: 'pending', localPath: `${root}/d-1.mp4`, downloadUrl: 'https://storage.test/d-1?sig=1' }),
    ]);
    expect(requests).toContain('/api/videos/d-1/downloads');
  });

  it('a folder queues it again instead of finding nothing new', async () => {
    const { store, flows, messages } = world({
      queue: [done('b-1', `${root}/A/B/b-1.mp4`)],
      routes: { ...manifestRoute([]), '/api/folders/f-b/videos': () => [video('b-1', { folderId: 'f-b' })] },
    });
    await flows.downloadFolder(TREE[0].children![0]);
    expect(store.getQueue()).toEqual([expect.objectContaining({ videoId: 'b-1', status: 'pending', localPath: `${root}/A/B/b-1.mp4` })]);
    expect(messages).not.toContain(ENQUEUE_TEXTS.noNewVideos);
    expect(flows.getState().downloadActivityMessage).toBe('Queuing 1 videos');
  });

  it('outside the native shell a completed video stays as it is', async () => {
    const { store, flows, fake } = world({ native: false, queue: [done('gone', `${root}/gone.mp4`)], routes: manifest(['gone']) });
    await flows.downloadProject();
    expect(store.getQueue()).toEqual([done('gone', `${root}/gone.mp4`)]);
    expect(fake.commands()).not.toContain('get_file_info');
  });

  it('checks 10,000 completed videos many to a call and queues them again in one batch', async () => {
    const ids = Array.from({ length: 10_000 }, (_, i) => `m-${i}`);
    const { store, flows, fake } = world({ queue: ids.map((id) => done(id, `${root}/${id}.mp4`)), routes: manifest(ids) });
    await flows.downloadProject();
    expect(store.getQueue().map((item) => item.videoId)).toEqual(ids);
    expect(store.getQueue().every((item) => item.status === 'pending' && !/\(\d+\)/.test(item.localPath))).toBe(true);
    // The completed files and then the targets, 250 to a call; nothing asked one by one.
    const commands = fake.commands();
    expect(commands.filter((cmd) => cmd === 'get_files_info')).toHaveLength(80);
    expect(commands.filter((cmd) => cmd === 'get_file_info')).toHaveLength(20_000);
  });
});

describe('manifest entries', () => {
  it("never set the queue's own fields of an item; other fields are kept", async () => {
    const entry = {
      videoId: 'm-1',
      filename: 'one.mov',
      folderId: 'f-a',
      size: 1000,
      downloadUrl: 'https://storage.test/m-1?sig=1',
      downloadUrlExpiresAt: '2999-01-01T00:00:00.000Z',
      checksum: 'abc',
      status: 'completed',
      progress: 100,
      downloadedBytes: 1000,
      localPath: '/etc/one.mov',
      relativePath: '../../one.mov',
      rootName: '..',
      downloadFolder: '/etc',
      overwrite: true,
      partialOwner: 'engine',
      url: 'https://elsewhere.test/one.mov',
      expectedSizeBytes: 1,
      observedTotalBytes: 1,
      retryAt: 9_000_000_000_000_000,
      autoResume: false,
      canCancel: false,
      error: 'from the service',
      errorCode: 'SOURCE_CHANGED',
      retryCount: 9,
      autoRestartCount: 9,
      speed: 5,
      eta: 5,
      lastUpdated: 5,
      queuedAt: 5,
      sizeBytes: '1',
    };
    const { store, flows } = world({ strategy: 'overwrite', routes: manifestRoute([entry]) });
    await flows.downloadProject();
    expect(store.getQueue()).toEqual([
      {
        videoId: 'm-1',
        filename: 'one.mov',
        folderId: 'f-a',
        size: 1000,
        checksum: 'abc',
        downloadUrl: 'https://storage.test/m-1?sig=1',
        downloadUrlExpiresAt: '2999-01-01T00:00:00.000Z',
        sizeBytes: '1000',
        relativePath: 'A/one.mov',
        rootName: 'Launch Film (export)',
        progress: 0,
        downloadedBytes: 0,
        status: 'pending',
        localPath: `${DEST}/Launch Film (export)/A/one.mov`,
        downloadFolder: DEST,
        overwrite: false,
        queuedAt: 1700000000000,
      },
    ]);
  });
});
