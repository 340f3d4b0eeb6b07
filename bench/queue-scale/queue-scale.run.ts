// The transfer queues at 10,000 items, front end: the project's own modules in Node, timed. Run by
// run-benchmark.sh, never in CI.
//   progress_event_ms_10k    one download-progress event through the scheduler and the queue store, with
//                            everything the views derive from it (the panel's merged list, summary and
//                            selection, the rows it draws, the counters and per-video states), median;
//   enqueue_10k_onto_10k_s   "Download All Files" of a project of 10,000 videos from its manifest onto a
//                            queue that holds 10,000 already, through the real enqueue flow, with a fake web
//                            service and a fake native side that answers every call of file checks in a
//                            task of its own (as the window's bridge does); some targets lie on disk
//                            complete or in part, some file names repeat;
//   snapshot_ms_10k          one save's snapshot of the transfer state and its text (as the saver writes it),
//                            while three downloads run, median.
// Every figure's outputs are checked: the queue's length and order, no two items with one target, the
// state's records. Prints one line:
//   FRONTEND progress_event_ms_10k=<ms> enqueue_10k_onto_10k_s=<s> snapshot_ms_10k=<ms>
// and, on standard error, what each is made of.
import { DownloadEnqueue } from '../../web/src/downloads/download-enqueue';
import type { DownloadItem } from '../../web/src/downloads/download-item';
import { targetKey } from '../../web/src/downloads/download-paths';
import { DownloadQueueStore } from '../../web/src/downloads/download-queue-store';
import { DownloadQueueViews, DownloadScheduler } from '../../web/src/downloads/download-scheduler';
import { Logger } from '../../web/src/lib/logger';
import { SelectionHolder } from '../../web/src/lib/selection';
import { downloadRowInputs, uploadRowInputs } from '../../web/src/transfers/queue-entries';
import { TransferList } from '../../web/src/transfers/transfer-list';
import { buildTransferState, transferStateText } from '../../web/src/transfers/transfer-state';
import { UploadQueueStore } from '../../web/src/uploads/upload-queue-store';
import { median } from '../window-waits';

const COUNT = 10_000;
const EVENTS = 600;
const SNAPSHOTS = 25;
const ROWS_ON_SCREEN = 14;
const DEST = '/home/ada/Downloads';
const NOW = 1_700_000_000_000;

const silent = new Logger('[bench]');
for (const level of ['debug', 'info', 'warn', 'error'] as const) silent[level] = () => {};

function log(line: string): void {
  process.stderr.write(`${line}\n`);
}


function check(condition: boolean, what: string): void {
  if (!condition) throw new Error(`benchmark output wrong: ${what}`);
}

// A presigned link of the length storage hands out.
const link = (id: string) =>
  `https://storage.example/media/${id}.mov?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=${'A'.repeat(120)}&X-Amz-Date=20240101T000000Z&X-Amz-Expires=82800&X-Amz-SignedHeaders=host&X-Amz-Signature=${'f'.repeat(380)}`;

function queuedItem(i: number, prefix: string, root: string): DownloadItem {
  const id = `${prefix}-${i}`;
  const folder = `Day ${i % 7}`;
  return {
    videoId: id,
    filename: `clip-${i}.mov`,
    relativePath: `${folder}/clip-${i}.mov`,
    sizeBytes: String(100_000_000 + i),
    downloadUrl: link(id),
    downloadUrlExpiresAt: '2999-01-01T00:00:00.000Z',
    progress: 0,
    status: 'pending',
    rootName: root,
    folderId: `f-${i % 7}`,
    localPath: `${DEST}/${root}/${folder}/clip-${i}.mov`,
    downloadFolder: DEST,
    overwrite: false,
    queuedAt: NOW + i,
    downloadedBytes: 0,
  };
}

const never = new Promise(() => {});

// The native side of a running window: engines that run until the end, no files on disk.
async function engineNative(cmd: string): Promise<unknown> {
  if (cmd === 'download_file_resumable' || cmd === 'download_file_parallel') return never;
  if (cmd === 'get_file_info') throw 'Cannot read file: no such file';
  if (cmd === 'check_disk_space') return { availableBytes: -1, mountMissing: false };
  return null;
}

const nextTask = () => new Promise<void>((resolve) => setImmediate(resolve));

class Selection extends SelectionHolder {}

// Three downloads running in a queue of 10,000, the transfers panel open over it.
async function progressEvent(): Promise<{ figure: number; store: DownloadQueueStore }> {
  const store = new DownloadQueueStore();
  const uploads = new UploadQueueStore();
  store.setQueue(Array.from({ length: COUNT }, (_, i) => queuedItem(i, 'v', 'Old Reel')));
  const scheduler = new DownloadScheduler({
    store,
    invoke: engineNative,
    log: silent,
    serviceOptions: { log: silent, showErrorToast: () => {}, endpoints: ['https://api.test'], fetch: async () => new Response('{}') },
  });
  scheduler.setContext({ native: true, apiUrl: 'https://api.test', sessionToken: 'token', downloadPath: DEST });
  const detach = scheduler.attach();
  for (let i = 0; i < 50 && store.countOf('downloading') < 3; i += 1) await nextTask();
  const running = [...scheduler.heldSlots()];
  check(running.length === 3 && store.countOf('downloading') === 3, 'three downloads running');

  const list = new TransferList({ uploads, downloads: store, uploadSelection: new Selection(), downloadSelection: new Selection() });
  const stopList = list.start();
  const views = new DownloadQueueViews(store);
  let viewNotices = 0;
  const stopViews = views.subscribe(() => (viewNotices += 1));

  const times: number[] = [];
  let bytes = 0;
  for (let k = 0; k < EVENTS; k += 1) {
    bytes += 1_000_000;
    const videoId = running[k % 3];
    const started = performance.now();
    scheduler.handleProgressEvent({ videoId, progress: bytes / 1e6, downloadedBytes: bytes, totalBytes: 100_000_000 });
    // What the panel and the views read for the frame.
    const summary = list.summary();
    const selection = list.selection();
    const anyResumable = list.anyResumable();
    for (let row = 0; row < ROWS_ON_SCREEN; row += 1) {
      const entry = list.entryAt(row)!;
      if (entry.kind === 'upload') uploadRowInputs(entry.item);
      else downloadRowInputs(entry.item);
    }
    const { downloadCounts, downloadStateByVideo } = views.current();
    times.push(performance.now() - started);
    check(summary.total === COUNT && summary.active === 3 && summary.queued === COUNT - 3 && selection.count === 0 && anyResumable, 'summary');
    check(downloadCounts.active === 3 && downloadCounts.total === COUNT && downloadStateByVideo.get(videoId)?.progress === bytes / 1e6, 'views');
    check(list.entryAt(list.indexOf(`download:${videoId}`))?.item === store.find(videoId), 'the panel shows the newest record');
  }
  check(list.length === COUNT && list.entries().every((entry, i) => entry.item === store.getQueue()[i]), 'merged order');
  check(viewNotices > 0, 'views told');
  stopViews();
  stopList();
  detach();
  const figure = median(times.slice(50));
  log(`progress event: median ${figure.toFixed(3)} ms, 90th ${[...times].sort((a, b) => a - b)[Math.floor(times.length * 0.9)].toFixed(3)} ms over ${EVENTS} events`);
  return { figure, store };
}

// The manifest of the new project: every 400th file lies complete at its target, every 400th + 1 in part;
// one in 250 has the file name of the one before it, in the same folder.
const repeatsName = (i: number) => i % 250 === 7;

function manifestOf(count: number) {
  return Array.from({ length: count }, (_, i) => {
    const own = repeatsName(i) ? i - 1 : i;
    return {
      videoId: `new-${i}`,
      filename: `clip-${own}.mov`,
      folderId: `f-${own % 7}`,
      size: 100_000_000 + i,
      downloadUrl: link(`new-${i}`),
      downloadUrlExpiresAt: '2999-01-01T00:00:00.000Z',
    };
  });
}

async function enqueue(): Promise<number> {
  const store = new DownloadQueueStore();
  store.setQueue(Array.from({ length: COUNT }, (_, i) => queuedItem(i, 'old', 'Old Reel')));
  const before = store.getQueue();
  const manifest = manifestOf(COUNT);
  // The web service's answer, written before the clock starts: its cost is the service's.
  const manifestText = JSON.stringify({ success: true, data: { rootName: 'New Reel', items: manifest } });
  const tree = Array.from({ length: 7 }, (_, i) => ({ id: `f-${i}`, name: `Day ${i}`, children: [] }));
  const onDisk = new Map<string, { size: number; partial: boolean }>();
  for (let i = 0; i < COUNT; i += 400) onDisk.set(`${DEST}/New Reel/Day ${i % 7}/clip-${i}.mov`, { size: 100_000_000 + i, partial: false });
  for (let i = 1; i < COUNT; i += 400) onDisk.set(`${DEST}/New Reel/Day ${i % 7}/clip-${i}.mov`, { size: 5_000_000, partial: true });
  let out = 0;
  let mostOut = 0;
  let checks = 0;
  let calls = 0;
  let largestCall = 0;
  const fileInfo = (path: unknown, videoId: unknown) => {
    const file = onDisk.get(String(path));
    return !file || (file.partial && videoId === undefined) ? null : { name: 'x', size: file.size, partial: file.partial };
  };
  // Each answer comes in a task of its own, as the window's bridge replies: a call of many checks
  // (get_files_info, answered in order, null where nothing is there) or a single one.
  const invoke = (cmd: string, args?: Record<string, unknown>) =>
    new Promise((resolve, reject) => {
      if (cmd !== 'get_file_info' && cmd !== 'get_files_info') return resolve(null);
      const files = cmd === 'get_files_info' ? (args?.files as Array<{ path: unknown; videoId?: unknown }>) : [{ path: args?.path, videoId: args?.videoId }];
      checks += files.length;
      calls += 1;
      largestCall = Math.max(largestCall, files.length);
      out += 1;
      mostOut = Math.max(mostOut, out);
      setImmediate(() => {
        out -= 1;
        const answers = files.map((file) => fileInfo(file.path, file.videoId));
        if (cmd === 'get_files_info') resolve(answers);
        else if (answers[0] === null) reject('Cannot read file: no such file');
        else resolve(answers[0]);
      });
    });
  const flows = new DownloadEnqueue({
    store,
    browsing: {
      getOpenProject: () => ({ id: 'p-new', name: 'New Reel' }),
      getFolderTree: () => tree,
      getListedVideos: () => [],
      getHasMoreVideos: () => false,
      getCurrentFolderId: () => null,
      getSelectedFolderIds: () => [],
      clearFolderSelection() {},
      openTransfersPanel() {},
    },
    settings: { getDownloadPath: () => DEST, getAskDownloadPath: () => false, getConflictStrategy: () => 'resume', setDownloadPath() {} },
    shell: { isNative: () => true, pickFolder: async () => null, downloadDir: async () => DEST, invoke },
    webService: {
      getSessionToken: () => 'token',
      fetch: async () => new Response(manifestText),
    },
    toast: { success() {}, error() {}, info() {} },
    log: silent,
    now: () => NOW + COUNT,
    sleep: async () => {},
  });
  // The longest stretch the flow keeps the thread to itself: how long a frame could wait for it. A task
  // of the watcher's own runs between any two of the flow's (a message, queued as the flow's turns are).
  let longest = 0;
  let running = true;
  let last = performance.now();
  const turn = () =>
    new Promise<void>((resolve) => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => {
        channel.port1.close();
        resolve();
      };
      channel.port2.postMessage(null);
    });
  const watch = (async () => {
    while (running) {
      await turn();
      const now = performance.now();
      longest = Math.max(longest, now - last);
      last = now;
    }
  })();
  const started = performance.now();
  await flows.downloadProject();
  const seconds = (performance.now() - started) / 1000;
  running = false;
  await watch;
  flows.dispose();

  const queue = store.getQueue();
  // A finished file at its target is queued like any other: the engine confirms it or replaces it.
  check(queue.length === 2 * COUNT, `queue length ${queue.length}`);
  check(queue.slice(0, COUNT).every((item, i) => item === before[i]), 'the queued items first, unchanged');
  const expectedNew = manifest.map((entry) => entry.videoId);
  check(queue.slice(COUNT).every((item, i) => item.videoId === expectedNew[i]), 'the new items in the manifest order');
  check(new Set(queue.map((item) => targetKey(item.localPath))).size === queue.length, 'no two items with one target');
  check(queue.filter((item) => item.downloadedBytes === 5_000_000).length === Math.floor((COUNT - 1) / 400) + 1, 'partial files resumed');
  check(queue.filter((item) => /\(1\)\.mov$/.test(item.filename)).length === manifest.filter((_, i) => repeatsName(i)).length, 'repeated names renamed');
  check(mostOut <= 2 && largestCall <= 250, `at most 2 calls of at most 250 checks out (${mostOut}, ${largestCall})`);
  log(`enqueue: ${seconds.toFixed(3)} s, ${checks} file checks in ${calls} calls, at most ${mostOut} out at once, the longest stretch without a turn for the page ${longest.toFixed(1)} ms`);
  return seconds;
}

function snapshot(store: DownloadQueueStore): number {
  const plainText: number[] = [];
  const build: number[] = [];
  const text: number[] = [];
  const first = performance.now();
  buildTransferState(store.getQueue(), []);
  const cold = performance.now() - first;
  const running = store.getQueue().filter((item) => item.status === 'downloading').map((item) => item.videoId);
  let bytes = 0;
  let length = 0;
  for (let k = 0; k < SNAPSHOTS; k += 1) {
    // What changes between two saves while three downloads run.
    bytes += 3_000_000;
    for (const videoId of running) store.patch(videoId, { downloadedBytes: bytes, progress: bytes / 1e6, speed: 1e6, lastUpdated: NOW + k });
    const started = performance.now();
    const state = buildTransferState(store.getQueue(), []);
    const built = performance.now();
    // As the saver sends it: the state's text from the kept texts of its records, in the call's arguments.
    const message = `{"state":${transferStateText(state)}}`;
    const ended = performance.now();
    build.push(built - started);
    text.push(ended - built);
    const plain = performance.now();
    const whole = JSON.stringify({ state });
    plainText.push(performance.now() - plain);
    check(whole === message, 'the saved text is what JSON.stringify writes');
    length = message.length;
    check(state.items.length === COUNT && state.items.every((item, i) => item.videoId === store.getQueue()[i].videoId), 'saved records');
    const saved = state.items.find((item) => item.videoId === running[0])!;
    check(saved.status === 'pending' && saved.speed === 0 && saved.downloadedBytes === bytes, 'the newest record, normalised');
  }
  const figure = median(build.map((b, i) => b + text[i]));
  log(`snapshot: median ${figure.toFixed(2)} ms = build ${median(build).toFixed(2)} ms + text ${median(text).toFixed(2)} ms (${(length / 1048576).toFixed(1)} MiB); the first build ${cold.toFixed(1)} ms; written whole by JSON.stringify it would take ${median(plainText).toFixed(2)} ms`);
  return figure;
}

it('measures the transfer queues at 10,000 items', async () => {
  const progress = await progressEvent();
  const enqueued = await enqueue();
  const saved = snapshot(progress.store);
  const line = `FRONTEND progress_event_ms_10k=${progress.figure.toFixed(3)} enqueue_10k_onto_10k_s=${enqueued.toFixed(3)} snapshot_ms_10k=${saved.toFixed(2)}`;
  log(line);
  const file = process.env.BENCH_RESULT_FILE;
  if (file) (await import('node:fs')).appendFileSync(file, `${line}\n`);
});
