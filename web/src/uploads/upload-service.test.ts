// The upload run under fake timers, with the fake native bridge and an in-memory web service behind a
// scripted fetch: session resume, the file checks, URL refresh and requeue, deferred acknowledgements,
// pause, the stall watchdog, an empty file, a failed status check that must keep the session, and a
// file that changes while it uploads.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, type FakeBridge } from '../../tests/support/fake-bridge.js';
import type { Logger } from '../lib/logger';
import { applyUploadChange, type UploadItem, type UploadItemChange } from './upload-item';
import { UPLOAD_TEXTS, UploadService } from './upload-service';

const API = 'https://api.test';
const MiB = 1048576;
const CHUNK = 10 * MiB;
const FILE_SIZE = 25 * MiB; // three chunks of 10 MiB, the last one 5 MiB

interface Session {
  status: string;
  fileSize: number;
  chunkSize?: number;
  totalChunks?: number;
  completed: Set<number>;
}

type Fault = { status: number; body?: unknown } | 'down';

// The local file as the native file commands see it; a test changes it to edit the file mid-run.
interface Disk {
  fileId: string;
  size: number;
  mtime: number;
  // Nothing at the path any more (moved away, renamed or deleted); an open handle still reads the file.
  gone?: boolean;
}
type ChunkStep = 'hang' | string | { etag?: string } | undefined;

interface WorldOptions {
  item?: Partial<UploadItem>;
  sessions?: Record<string, Partial<Session>>;
  // Answers taken, in order, before the route answers by itself; keys are "status", "initiate",
  // "batch-chunk-urls", "completed-chunks", "chunk-complete", "complete".
  faults?: Record<string, Fault[]>;
  // An answer chosen by the request itself; nothing means the route answers.
  intercept?: (route: string, body: Record<string, unknown> | undefined) => Fault | undefined;
  chunk?: (args: Record<string, unknown>, call: number) => ChunkStep;
  batchUrls?: (indexes: number[]) => Array<{ chunkIndex: number; uploadUrl: string }>;
  open?: unknown;
  validate?: (args: Record<string, unknown>) => unknown;
  // When given, opening and checking the file answer from it as the native commands would.
  disk?: Disk;
}

function baseItem(overrides: Partial<UploadItem> = {}): UploadItem {
  return {
    id: 't-1',
    fileName: 'clip.mov',
    filePath: '/Users/ada/Movies/clip.mov',
    fileSize: FILE_SIZE,
    projectId: 'p-1',
    folderId: null,
    progress: 0,
    chunksCompleted: 0,
    totalChunks: 0,
    chunkSize: 0,
    status: 'uploading',
    queuedAt: 1,
    ...overrides,
  };
}

function makeWorld(options: WorldOptions = {}) {
  const target: Record<string, unknown> = {};
  const fake: FakeBridge = installFakeBridge(target);
  const bridgeObject = target.__ZAMREL__ as { invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown> };
  const bridge = (cmd: string, args?: Record<string, unknown>) => bridgeObject.invoke(cmd, args);

  const sessions = new Map<string, Session>();
  for (const [id, session] of Object.entries(options.sessions ?? {})) {
    sessions.set(id, { status: 'UPLOADING', fileSize: FILE_SIZE, completed: new Set(), ...session });
  }
  const faults = Object.fromEntries(Object.entries(options.faults ?? {}).map(([route, list]) => [route, [...list]]));
  let initiated = 0;
  let batches = 0;
  const requests: Array<{ route: string; body?: Record<string, unknown> }> = [];
  const json = (body: unknown, status = 200) => Promise.resolve(new Response(JSON.stringify(body), { status }));

  const fetchFn = vi.fn((url: string, init: RequestInit) => {
    const path = url.slice(API.length).replace('/api/videos/chunked-upload/', '');
    const body = typeof init.body === 'string' ? (JSON.parse(init.body) as Record<string, unknown>) : undefined;
    const [first, second] = path.split('/');
    const route = second ?? first;
    requests.push({ route, body });
    const fault = faults[route]?.shift() ?? options.intercept?.(route, body);
    if (fault === 'down') return Promise.reject(new TypeError('fetch failed'));
    if (fault) return json(fault.body ?? {}, fault.status);
    const sessionOf = (id: unknown) => sessions.get(String(id));
    switch (route) {
      case 'initiate': {
        initiated += 1;
        const id = `new-${initiated}`;
        sessions.set(id, {
          status: 'UPLOADING',
          fileSize: body!.fileSize as number,
          chunkSize: body!.chunkSize as number,
          totalChunks: body!.totalChunks as number,
          completed: new Set(),
        });
        return json({ data: { uploadId: id } });
      }
      case 'status': {
        const session = sessionOf(decodeURIComponent(first));
        if (!session) return json({ error: 'Upload not found' }, 404);
        const { completed: _completed, ...record } = session;
        return json({ data: record });
      }
      case 'completed-chunks': {
        const session = sessionOf(decodeURIComponent(first));
        if (!session) return json({}, 404);
        return json({ data: { completedChunkIndexes: [...session.completed] } });
      }
      case 'batch-chunk-urls': {
        const indexes = body!.chunkIndexes as number[];
        batches += 1;
        const urls =
          options.batchUrls?.(indexes) ??
          indexes.map((i) => ({ chunkIndex: i, uploadUrl: `https://storage.test/${String(body!.uploadId)}/${i}?sig=${batches}` }));
        return json({ data: { urls } });
      }
      case 'chunk-complete':
        sessionOf(body!.uploadId)?.completed.add(body!.chunkIndex as number);
        return json({ success: true });
      case 'complete': {
        const session = sessionOf(body!.uploadId);
        if (session) session.status = 'COMPLETED';
        return json({ success: true });
      }
      default:
        return json({ error: 'no route' }, 404);
    }
  });

  // The native side: a pause mark that refuses chunks until the next start, and chunks that hang until paused.
  let pausedMark = false;
  const hanging: Array<() => void> = [];
  let chunkCalls = 0;
  const chunkCommand = (args: Record<string, unknown>) => {
    if (pausedMark) return Promise.reject('Upload paused');
    chunkCalls += 1;
    const step = options.chunk?.(args, chunkCalls);
    if (step === 'hang') return new Promise((_, reject) => hanging.push(() => reject('Upload paused')));
    if (typeof step === 'string') return Promise.reject(step);
    return Promise.resolve(step ?? { etag: `etag-${String(args.offset)}` });
  };
  fake.respond('start_upload_transfer', () => {
    pausedMark = false;
    return true;
  });
  fake.respond('pause_upload', () => {
    pausedMark = true;
    const count = hanging.length;
    hanging.splice(0).forEach((reject) => reject());
    return count;
  });
  fake.respond('upload_chunk_from_handle', chunkCommand);
  fake.respond('upload_chunk_to_url', chunkCommand);
  const disk = options.disk;
  let opens = 0;
  const openFromDisk = (d: Disk) => (args: Record<string, unknown>) =>
    d.gone
      ? Promise.reject(`File not found: ${String(args.filePath)}`)
      : { fileId: d.fileId, fileSize: d.size, handleId: `upload_handle_${opens++}`, mtimeMs: d.mtime };
  const checkDisk = (d: Disk) => (args: Record<string, unknown>) =>
    d.gone
      ? { currentMtime: null, currentSize: 0, fileId: null, valid: false, reason: `File not found: ${String(args.filePath)}` }
      : {
          currentMtime: d.mtime,
          currentSize: d.size,
          fileId: d.fileId,
          valid: args.expectedSize === undefined || args.expectedSize === d.size,
        };
  fake.respond('open_upload_file', options.open ?? (disk ? openFromDisk(disk) : { handleId: 'upload_handle_0', fileSize: FILE_SIZE }));
  fake.respond('close_upload_file', true);
  fake.respond('abort_upload', true);
  fake.respond(
    'validate_file_for_upload',
    options.validate ?? (disk ? checkDisk(disk) : (args: Record<string, unknown>) => ({ valid: true, currentSize: args.expectedSize, currentMtime: 5000 })),
  );

  const patches: UploadItemChange[] = [];
  const toasts: string[] = [];
  const logLines: string[] = [];
  const record = (...args: unknown[]) => logLines.push(args.map((a) => (typeof a === 'string' ? a : JSON.stringify(a))).join(' '));
  const log = { debug: record, info: record, warn: record, error: record } as unknown as Logger;
  let item = baseItem(options.item);
  const newService = () =>
    new UploadService(
      API,
      'secret-token',
      (_id, patch) => {
        patches.push(patch);
        item = applyUploadChange(item, patch);
      },
      { fetch: fetchFn, log, showErrorToast: (message) => toasts.push(message) },
    );
  let service = newService();

  return {
    fake,
    sessions,
    requests,
    patches,
    toasts,
    logLines,
    get service() {
      return service;
    },
    get item() {
      return item;
    },
    async run() {
      const done = service.uploadFile(item, bridge);
      await vi.runAllTimersAsync();
      await done;
    },
    // A later start of the same item, as the queue makes it: a fresh service over the merged item.
    async runAgain() {
      service = newService();
      await this.run();
    },
    start() {
      return service.uploadFile(item, bridge);
    },
    bridge,
    chunkCalls: () => fake.calls.filter((c) => c.cmd.startsWith('upload_chunk_')),
    chunkOffsets: () => fake.calls.filter((c) => c.cmd.startsWith('upload_chunk_')).map((c) => (c.args.offset as number) / CHUNK),
    routes: (route: string) => requests.filter((r) => r.route === route),
    commands: () => fake.commands(),
  };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(Math, 'random').mockReturnValue(0.5);
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('a fresh upload', () => {
  it('opens a session, sends every chunk through the handle, acknowledges each and completes', async () => {
    const world = makeWorld();
    await world.run();
    expect(world.routes('initiate')[0].body).toEqual({
      projectId: 'p-1',
      filename: 'clip.mov',
      contentType: 'video/quicktime',
      fileSize: FILE_SIZE,
      chunkSize: CHUNK,
      totalChunks: 3,
    });
    expect(world.chunkCalls().map((c) => c.args)).toEqual(
      [0, 1, 2].map((i) => ({
        handleId: 'upload_handle_0',
        offset: i * CHUNK,
        length: i === 2 ? 5 * MiB : CHUNK,
        uploadUrl: `https://storage.test/new-1/${i}?sig=1`,
        contentType: 'video/quicktime',
        transferId: 't-1',
      })),
    );
    expect(world.routes('chunk-complete').map((r) => r.body)).toEqual([0, 1, 2].map((i) => ({ uploadId: 'new-1', chunkIndex: i, etag: `etag-${i * CHUNK}` })));
    expect(world.item).toMatchObject({
      status: 'processing',
      progress: 100,
      uploadedBytes: FILE_SIZE,
      chunksCompleted: 3,
      uploadId: 'new-1',
      fileMtimeMs: 5000,
      completedChunks: [0, 1, 2],
    });
    expect(world.commands()).toEqual(expect.arrayContaining(['start_upload_transfer', 'open_upload_file', 'close_upload_file']));
    expect(world.logLines.join('\n')).not.toContain('storage.test');
  });

  it('sends each chunk by path when the file cannot be opened once', async () => {
    const world = makeWorld();
    world.fake.fail('open_upload_file', 'Cannot open file: /Users/ada/Movies/clip.mov — Permission denied (os error 13)');
    await world.run();
    expect(world.chunkCalls().map((c) => [c.cmd, c.args.filePath])).toEqual(
      Array.from({ length: 3 }, () => ['upload_chunk_to_url', '/Users/ada/Movies/clip.mov']),
    );
    expect(world.commands()).not.toContain('close_upload_file');
    expect(world.item.status).toBe('processing');
  });

  it('opens a session of no chunks for an empty file, sends none and completes it', async () => {
    const world = makeWorld({ item: { fileSize: 0 }, open: { handleId: 'upload_handle_0', fileSize: 0 } });
    await world.run();
    expect(world.routes('initiate')[0].body).toMatchObject({ fileSize: 0, totalChunks: 0 });
    expect(world.chunkCalls()).toHaveLength(0);
    expect(world.routes('batch-chunk-urls')).toHaveLength(0);
    expect(world.routes('complete')).toHaveLength(1);
    expect(world.item).toMatchObject({ status: 'processing', progress: 100, totalChunks: 0 });
  });

  it('fails a file that grew after it was queued, before any session is opened', async () => {
    const world = makeWorld({ open: { handleId: 'upload_handle_0', fileSize: FILE_SIZE + 7 } });
    await world.run();
    const text = `File validation failed: File size changed (expected ${FILE_SIZE} bytes, found ${FILE_SIZE + 7} bytes)`;
    expect(world.item).toMatchObject({ status: 'failed', error: text, retryCount: 1, autoResume: false });
    expect(world.toasts).toEqual([`Upload failed: ${text}`]);
    expect(world.routes('initiate')).toHaveLength(0);
    expect(world.chunkCalls()).toHaveLength(0);
    expect(world.commands()).toContain('close_upload_file');
  });
});

describe('resuming a session', () => {
  const held = (overrides: Partial<UploadItem> = {}) => ({ uploadId: 'old', chunkSize: CHUNK, totalChunks: 3, completedChunks: [0], ...overrides });

  it('turns a finalised session into processing without opening the file', async () => {
    const world = makeWorld({ item: held(), sessions: { old: { status: 'completed', chunkSize: CHUNK, totalChunks: 3 } } });
    await world.run();
    expect(world.item).toMatchObject({
      status: 'processing',
      progress: 100,
      chunksCompleted: 3,
      completedChunks: [0, 1, 2],
      pendingChunkAcks: [],
      canCancel: false,
    });
    expect(world.commands()).not.toContain('open_upload_file');
    expect(world.chunkCalls()).toHaveLength(0);
  });

  it.each(['ABORTED', 'FAILED'])('starts afresh after a session that is %s and sends every chunk', async (status) => {
    const world = makeWorld({ item: held({ completedChunks: [0, 1] }), sessions: { old: { status, completed: new Set([0, 1]) } } });
    await world.run();
    expect(world.routes('initiate')).toHaveLength(1);
    expect(world.chunkOffsets()).toEqual([0, 1, 2]);
    expect(world.item).toMatchObject({ status: 'processing', uploadId: 'new-1' });
    expect(world.commands()).not.toContain('abort_upload');
  });

  it('resumes an open session and sends only the chunks the service lacks', async () => {
    const world = makeWorld({ item: held(), sessions: { old: { chunkSize: CHUNK, totalChunks: 3, completed: new Set([0, 2]) } } });
    await world.run();
    expect(world.routes('initiate')).toHaveLength(0);
    expect(world.chunkOffsets()).toEqual([1]);
    expect(world.routes('batch-chunk-urls')[0].body).toEqual({ uploadId: 'old', chunkIndexes: [1] });
    expect(world.item).toMatchObject({ status: 'processing', uploadId: 'old' });
  });

  it.each([
    [
      'a session of another size',
      { fileSize: FILE_SIZE + 1 },
      `File validation failed: upload session expects ${FILE_SIZE + 1} bytes, local file has ${FILE_SIZE} bytes`,
    ],
    ['a session with an invalid chunk size', { chunkSize: 4 * MiB }, `File validation failed: upload session has invalid chunk size ${4 * MiB}`],
    ['a session of another chunk count', { totalChunks: 4 }, 'File validation failed: upload session expects 4 chunks, local geometry requires 3'],
  ])('fails %s with a toast, and leaves no session to a retry', async (_, session, text) => {
    const world = makeWorld({ item: held(), sessions: { old: session } });
    await world.run();
    expect(world.item).toMatchObject({ status: 'failed', error: text, retryCount: 1, completedChunks: [] });
    expect(world.item.uploadId).toBeUndefined();
    expect(world.toasts).toEqual([`Upload failed: ${text}`]);
    expect(world.chunkCalls()).toHaveLength(0);
  });

  it.each([
    ['below the smallest size is not used', 4 * MiB, CHUNK, 3],
    ['smaller but valid stays in use', 5 * MiB, 5 * MiB, 5],
  ])('a recorded chunk size %s', async (_, recorded, used, chunks) => {
    // The status answer gives no chunk size: the run keeps the one it chose.
    const world = makeWorld({ item: held({ chunkSize: recorded, totalChunks: chunks, completedChunks: [] }), sessions: { old: { totalChunks: chunks } } });
    await world.run();
    expect(world.routes('initiate')).toHaveLength(0);
    expect(world.chunkCalls().map((c) => c.args.offset)).toEqual(Array.from({ length: chunks }, (__, i) => i * used));
    expect(world.item).toMatchObject({ status: 'processing', chunkSize: used, totalChunks: chunks });
  });

  it('gives up a session recorded with a larger chunk size than the geometry, and aborts it', async () => {
    const world = makeWorld({
      item: held({ chunkSize: 15 * MiB, totalChunks: 2, completedChunks: [0], pendingChunkAcks: [{ chunkIndex: 1, etag: 'e' }] }),
      sessions: { old: {} },
    });
    await world.run();
    expect(world.fake.calls.find((c) => c.cmd === 'abort_upload')!.args).toEqual({
      uploadId: 'old',
      apiUrl: API,
      sessionToken: 'secret-token',
      apiUrls: [API],
    });
    expect(world.routes('status')).toHaveLength(0);
    expect(world.routes('initiate')[0].body).toMatchObject({ chunkSize: CHUNK, totalChunks: 3 });
    expect(world.chunkOffsets()).toEqual([0, 1, 2]);
    expect(world.routes('chunk-complete').every((r) => r.body!.uploadId === 'new-1')).toBe(true);
  });

  it.each([
    ['the status record', { status: [{ status: 404, body: {} }] as Fault[] }],
    ['the completed-chunks record', { 'completed-chunks': [{ status: 404, body: {} }] as Fault[] }],
  ])('opens a fresh session when %s is gone', async (_, faults) => {
    const world = makeWorld({ item: held(), sessions: { old: {} }, faults });
    await world.run();
    expect(world.routes('initiate')).toHaveLength(1);
    expect(world.chunkOffsets()).toEqual([0, 1, 2]);
    expect(world.item).toMatchObject({ status: 'processing', uploadId: 'new-1' });
  });

  it.each([
    ['older', 4000],
    ['newer', 6000],
  ])('aborts the session of a file whose modification time is %s than recorded', async (_, mtime) => {
    const world = makeWorld({
      item: held({ fileMtimeMs: 5000 }),
      sessions: { old: { completed: new Set([0]) } },
      validate: (args) => ({ valid: true, currentSize: args.expectedSize, currentMtime: mtime }),
    });
    await world.run();
    expect(world.fake.calls.filter((c) => c.cmd === 'abort_upload').map((c) => c.args.uploadId)).toEqual(['old']);
    expect(world.chunkOffsets()).toEqual([0, 1, 2]);
    expect(world.item).toMatchObject({ status: 'processing', uploadId: 'new-1', fileMtimeMs: mtime });
  });

  it('keeps the session and what it holds when the status check fails with a network error, and resumes next time', async () => {
    const world = makeWorld({
      item: held({ completedChunks: [0, 1], pendingChunkAcks: [{ chunkIndex: 1, etag: 'e1' }] }),
      sessions: { old: { completed: new Set([0]) } },
      faults: { status: Array.from({ length: 5 }, () => 'down' as const) },
    });
    await world.run();
    expect(world.item).toMatchObject({
      status: 'pending',
      error: 'fetch failed. Retrying automatically…',
      uploadId: 'old',
      completedChunks: [0, 1],
      pendingChunkAcks: [{ chunkIndex: 1, etag: 'e1' }],
      retryCount: 1,
      autoResume: true,
    });
    expect(world.toasts).toEqual([]);
    await world.runAgain();
    expect(world.routes('initiate')).toHaveLength(0);
    expect(world.chunkOffsets()).toEqual([2]);
    expect(world.routes('chunk-complete').map((r) => r.body!.chunkIndex)).toEqual([2, 1]);
    expect(world.item).toMatchObject({ status: 'processing', uploadId: 'old', pendingChunkAcks: [] });
  });
});

describe('chunks', () => {
  it('refreshes the URL of a chunk refused with HTTP 403 once, and sends it again', async () => {
    const refused = 'S3 upload returned HTTP 403 Forbidden for chunk (offset=10485760, len=10485760): <Error><Code>AccessDenied</Code></Error>';
    const world = makeWorld({ chunk: (args, call) => (args.offset === CHUNK && call <= 2 ? refused : undefined) });
    await world.run();
    expect(world.routes('batch-chunk-urls').map((r) => r.body!.chunkIndexes)).toEqual([[0, 1, 2], [1]]);
    const second = world.chunkCalls().filter((c) => c.args.offset === CHUNK);
    expect(second.map((c) => c.args.uploadUrl)).toEqual(['https://storage.test/new-1/1?sig=1', 'https://storage.test/new-1/1?sig=2']);
    expect(world.item.status).toBe('processing');
  });

  it('takes the concurrency of the B2 store when its chunk URLs point there', async () => {
    const world = makeWorld({ batchUrls: (indexes) => indexes.map((i) => ({ chunkIndex: i, uploadUrl: `https://bucket.s3.us-west-004.example/${i}` })) });
    await world.run();
    expect(world.service.isB2).toBe(true);
    expect(world.logLines).toContain('[3/4] Uploading batch of 3 chunks (concurrency: 4, B2 mode)');
  });

  it('requeues the item when a batch answer lacks the URL of a chunk', async () => {
    const world = makeWorld({ batchUrls: (indexes) => indexes.filter((i) => i !== 1).map((i) => ({ chunkIndex: i, uploadUrl: `https://storage.test/${i}` })) });
    await world.run();
    expect(world.item).toMatchObject({
      status: 'pending',
      error: 'No presigned URL for chunk 1. Retrying automatically…',
      retryCount: 1,
      autoResume: true,
      uploadId: 'new-1',
    });
    expect(world.item.retryAt).toBeGreaterThan(Date.now());
    expect(world.commands()).toContain('pause_upload');
    expect(world.routes('complete')).toHaveLength(0);
    expect(world.toasts).toEqual([]);
  });

  it('queues an acknowledgement the service cannot take now, and sends it after the batch', async () => {
    let refusals = 0;
    const world = makeWorld({
      intercept: (route, body) =>
        route === 'chunk-complete' && body!.chunkIndex === 0 && ++refusals <= 5 ? { status: 503, body: { error: 'Service unavailable' } } : undefined,
    });
    await world.run();
    expect(world.patches.some((p) => p.pendingChunkAcks?.length === 1)).toBe(true);
    expect(world.logLines.some((line) => line.includes('[Ack] Deferred chunk acknowledgement for 0'))).toBe(true);
    const acks = world.routes('chunk-complete').map((r) => r.body!.chunkIndex);
    // five refused tries while the batch goes on, then the one sent by the flush after it
    expect(acks.filter((i) => i === 0)).toHaveLength(6);
    expect(acks.at(-1)).toBe(0);
    expect(world.sessions.get('new-1')!.completed).toEqual(new Set([0, 1, 2]));
    expect(world.item).toMatchObject({ status: 'processing', pendingChunkAcks: [] });
  });

  it('ends paused when paused during a chunk: retry count unchanged, session kept, no toast', async () => {
    const world = makeWorld({ item: { retryCount: 2 }, chunk: (args) => (args.offset === CHUNK ? 'hang' : undefined) });
    const done = world.start();
    await vi.advanceTimersByTimeAsync(10);
    world.service.pause();
    await world.bridge('pause_upload', { transferId: 't-1' });
    await vi.runAllTimersAsync();
    await done;
    expect(world.item).toMatchObject({ status: 'paused', retryCount: 2, uploadId: 'new-1', autoResume: false, canCancel: false });
    expect(world.item.error).toBeUndefined();
    expect(world.toasts).toEqual([]);
    expect(world.routes('complete')).toHaveLength(0);
  });

  it('shows the no-progress notice after 45 s, and after 180 s stops the transfer and requeues it', async () => {
    const world = makeWorld({ chunk: () => 'hang' });
    const done = world.start();
    await vi.advanceTimersByTimeAsync(44_000);
    expect(world.patches.some((p) => p.error === UPLOAD_TEXTS.noProgress)).toBe(false);
    await vi.advanceTimersByTimeAsync(2_000);
    expect(world.patches.at(-1)).toMatchObject({ error: UPLOAD_TEXTS.noProgress, speed: 0, eta: 0 });
    expect(world.commands()).not.toContain('pause_upload');
    await vi.advanceTimersByTimeAsync(135_000);
    expect(world.patches.some((p) => p.error === UPLOAD_TEXTS.stalled)).toBe(true);
    expect(world.commands()).toContain('pause_upload');
    await vi.runAllTimersAsync();
    await done;
    expect(world.item).toMatchObject({ status: 'pending', autoResume: true, retryCount: 1, uploadId: 'new-1' });
    expect(world.toasts).toEqual([]);
  });

  it('keeps a run alive while native progress events arrive', async () => {
    const world = makeWorld({ chunk: (_, call) => (call === 1 ? 'hang' : undefined) });
    void world.start();
    for (let elapsed = 0; elapsed < 300_000; elapsed += 10_000) {
      await vi.advanceTimersByTimeAsync(10_000);
      world.service.reportProgress();
    }
    expect(world.patches.some((p) => p.error === UPLOAD_TEXTS.noProgress || p.error === UPLOAD_TEXTS.stalled)).toBe(false);
    world.service.cancel();
    await world.bridge('pause_upload', { transferId: 't-1' });
    await vi.runAllTimersAsync();
  });

  it('leaves the transfer alone once it is no longer current: neither a failing chunk nor its watchdog pauses it', async () => {
    let failFirst: (why: string) => void = () => {};
    const world = makeWorld({
      chunk: (_args, call) => (call === 1 ? (new Promise((_resolve, reject) => (failFirst = reject)) as unknown as ChunkStep) : 'hang'),
    });
    const done = world.start();
    await vi.advanceTimersByTimeAsync(10);
    // The sweep has given the item to a new run: this one is cancelled while its chunk requests still wind down.
    world.service.cancel();
    const pauses = () => world.commands().filter((cmd) => cmd === 'pause_upload').length;
    failFirst('Upload request failed: connection reset');
    await vi.advanceTimersByTimeAsync(200_000);
    expect(pauses()).toBe(0);
    await world.bridge('pause_upload', { transferId: 't-1' });
    await vi.runAllTimersAsync();
    await done;
  });

  it('fails without retries when the source of a chunk is gone', async () => {
    const world = makeWorld({ chunk: () => 'S3 upload returned HTTP 404 Not Found for chunk (offset=0, len=10485760): NoSuchKey' });
    await world.run();
    expect(world.chunkCalls()).toHaveLength(3);
    expect(world.item).toMatchObject({ status: 'failed', retryCount: 1, uploadId: 'new-1' });
    expect(world.toasts).toHaveLength(1);
  });
});

describe('a file that changes while it uploads', () => {
  const aborted = (world: ReturnType<typeof makeWorld>) => world.fake.calls.filter((c) => c.cmd === 'abort_upload').map((c) => c.args.uploadId);
  const GROWN = FILE_SIZE + 5 * MiB;

  it.each([
    ['seen before completing: edited in place', (disk: Disk) => () => void (disk.mtime = 6000), FILE_SIZE, 6000],
    [
      'seen by a chunk read: grown',
      (disk: Disk) => () => {
        disk.size = GROWN;
        disk.mtime = 7000;
        return `File changed during upload: size was ${FILE_SIZE} bytes, now ${GROWN}`;
      },
      GROWN,
      7000,
    ],
  ])('%s — gives up the mixed session and uploads the file as it is now from its first chunk', async (_, edit, newSize, newMtime) => {
    const disk: Disk = { fileId: '7:100', size: FILE_SIZE, mtime: 5000 };
    const change = edit(disk);
    const world = makeWorld({ disk, item: { fileId: '7:100' }, chunk: (_args, call) => (call === 2 ? change() : undefined) });
    await world.run();
    // The session that holds parts of both versions is aborted and never completed.
    expect(aborted(world)).toEqual(['new-1']);
    expect(world.routes('complete').map((r) => r.body!.uploadId)).toEqual(['new-2']);
    expect(world.routes('initiate').map((r) => r.body!.fileSize)).toEqual([FILE_SIZE, newSize]);
    // The changed chunk is not sent again within the first session; the fresh one sends every chunk.
    expect(world.chunkCalls()).toHaveLength(6);
    expect(
      world
        .chunkCalls()
        .slice(3)
        .map((c) => [c.args.handleId, c.args.offset]),
    ).toEqual([0, 1, 2].map((i) => ['upload_handle_1', i * CHUNK]));
    expect(
      world
        .routes('chunk-complete')
        .filter((r) => r.body!.uploadId === 'new-2')
        .map((r) => r.body!.chunkIndex),
    ).toEqual([0, 1, 2]);
    expect(world.patches).toContainEqual(expect.objectContaining({ uploadId: 'new-2', status: 'uploading', error: UPLOAD_TEXTS.fileChanged }));
    expect(world.item).toMatchObject({ status: 'processing', uploadId: 'new-2', fileId: '7:100', fileSize: newSize, fileMtimeMs: newMtime, totalChunks: 3 });
    expect(world.item.error).toBeUndefined();
    expect(world.toasts).toEqual([]);
  });

  it('goes on through its handle when the file is moved away mid-run, and completes the same session', async () => {
    const disk: Disk = { fileId: '7:100', size: FILE_SIZE, mtime: 5000 };
    const world = makeWorld({
      disk,
      item: { fileId: '7:100' },
      chunk: (_args, call) => {
        if (call === 1) disk.gone = true;
        return undefined;
      },
    });
    await world.run();
    expect(aborted(world)).toEqual([]);
    expect(world.routes('initiate')).toHaveLength(1);
    expect(world.routes('complete').map((r) => r.body!.uploadId)).toEqual(['new-1']);
    expect(world.chunkCalls()).toHaveLength(3);
    expect(world.item).toMatchObject({ status: 'processing', uploadId: 'new-1' });
    expect(world.toasts).toEqual([]);
  });

  it('keeps the session and what was sent when a change is seen and nothing is left at the path to start again with', async () => {
    const disk: Disk = { fileId: '7:100', size: FILE_SIZE, mtime: 5000 };
    const world = makeWorld({
      disk,
      item: { fileId: '7:100' },
      chunk: (_args, call) => {
        if (call !== 2) return undefined;
        disk.gone = true;
        return 'File changed during upload: modified since it was opened';
      },
    });
    await world.run();
    // Nothing is given up on the web service: the file may come back as it was.
    expect(aborted(world)).toEqual([]);
    expect(world.routes('initiate')).toHaveLength(1);
    expect(world.routes('complete')).toHaveLength(0);
    expect(world.item).toMatchObject({ status: 'failed', uploadId: 'new-1' });
    expect(world.item.error).toContain('File not found');
    expect(world.item.completedChunks).toContain(0);
  });

  it('fails the item at the fourth change in one run instead of starting again for ever', async () => {
    const disk: Disk = { fileId: '7:100', size: FILE_SIZE, mtime: 5000 };
    const world = makeWorld({
      disk,
      item: { fileId: '7:100' },
      chunk: () => {
        disk.mtime += 1;
        return 'File changed during upload: modified since it was opened';
      },
    });
    await world.run();
    expect(world.routes('initiate')).toHaveLength(4);
    expect(aborted(world)).toEqual(['new-1', 'new-2', 'new-3', 'new-4']);
    expect(world.routes('complete')).toHaveLength(0);
    expect(world.item).toMatchObject({ status: 'failed', error: 'File changed during upload', autoResume: false, completedChunks: [] });
    expect(world.item.uploadId).toBeUndefined();
    expect(world.toasts).toEqual(['Upload failed: File changed during upload']);
  });

  it('starts a new session for a resumed item whose file was replaced by one of the same size and time', async () => {
    const disk: Disk = { fileId: '7:200', size: FILE_SIZE, mtime: 5000 };
    const world = makeWorld({
      disk,
      item: { uploadId: 'old', chunkSize: CHUNK, totalChunks: 3, completedChunks: [0], fileId: '7:100', fileMtimeMs: 5000 },
      sessions: { old: { chunkSize: CHUNK, totalChunks: 3, completed: new Set([0]) } },
    });
    await world.run();
    expect(aborted(world)).toEqual(['old']);
    expect(world.routes('initiate')).toHaveLength(1);
    expect(world.chunkOffsets()).toEqual([0, 1, 2]);
    expect(world.item).toMatchObject({ status: 'processing', uploadId: 'new-1', fileId: '7:200' });
  });

  it('takes the opened identity for an item queued without one, and sends it with each chunk by path', async () => {
    const disk: Disk = { fileId: '7:300', size: FILE_SIZE, mtime: 5000 };
    const world = makeWorld({
      disk,
      item: { uploadId: 'old', chunkSize: CHUNK, totalChunks: 3, completedChunks: [0] },
      sessions: { old: { completed: new Set([0]) } },
    });
    world.fake.fail('open_upload_file', 'Cannot open file: /Users/ada/Movies/clip.mov — Permission denied (os error 13)');
    await world.run();
    expect(aborted(world)).toEqual([]);
    expect(world.chunkCalls().map((c) => [c.cmd, c.args.offset, c.args.fileId])).toEqual([
      ['upload_chunk_to_url', CHUNK, '7:300'],
      ['upload_chunk_to_url', 2 * CHUNK, '7:300'],
    ]);
    expect(world.item).toMatchObject({ status: 'processing', uploadId: 'old', fileId: '7:300' });
  });
});
