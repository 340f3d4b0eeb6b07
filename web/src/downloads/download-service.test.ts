// The download service under fake timers, with the fake native bridge and a scripted fetch: engine choice,
// the engine switches, the failure ladder, the stall watchdog, cancel, the link cache, the overwrite flag,
// sizes given as text, and signed links kept out of logs, toasts and the item.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, type FakeBridge } from '../../tests/support/fake-bridge.js';
import type { Logger } from '../lib/logger';
import { clearDownloadLinkCache, lookupCachedLink, storeCachedLink, URL_CACHE_MAX_AGE_MS } from './download-link-cache';
import {
  DOWNLOAD_STALL_MS,
  DOWNLOAD_TEXTS,
  DownloadService,
  downloadOptionsOf,
  PARALLEL_THRESHOLD_BYTES,
  type DownloadItemPatch,
  type DownloadRequest,
} from './download-service';

const API = 'https://api.test';
const GiB = 1073741824;
const EIO = 'Failed to write download chunk: Input/output error (os error 5) (EIO: uncategorized error)';

type EngineStep = { fail: string } | { result: Record<string, unknown> } | ((args: Record<string, unknown>) => Promise<unknown>);
type ApiStep = number | 'down';

interface WorldOptions {
  request?: Partial<DownloadRequest>;
  linkSize?: number | string;
  engine?: EngineStep[];
  api?: ApiStep[];
  head?: { length?: string } | 'fail' | 'hang';
  diskSpace?: Record<string, unknown>;
}

function makeWorld(options: WorldOptions = {}) {
  const target: Record<string, unknown> = {};
  const fake: FakeBridge = installFakeBridge(target);
  const bridgeObject = target.__ZAMREL__ as { invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown> };
  const bridge = (cmd: string, args?: Record<string, unknown>) => bridgeObject.invoke(cmd, args);
  const engine = [...(options.engine ?? [])];
  const api = [...(options.api ?? [])];
  let linkCount = 0;
  const fetchCalls: Array<{ url: string; method: string; headers: Record<string, string> }> = [];
  const patches: DownloadItemPatch[] = [];
  const toasts: string[] = [];
  const successes: string[] = [];
  const logLines: unknown[][] = [];
  const log = {
    debug: (...args: unknown[]) => logLines.push(args),
    info: (...args: unknown[]) => logLines.push(args),
    warn: (...args: unknown[]) => logLines.push(args),
    error: (...args: unknown[]) => logLines.push(args),
  } as unknown as Logger;

  const fetchFn = vi.fn((url: string, init: RequestInit) => {
    const method = init.method ?? 'GET';
    fetchCalls.push({ url, method, headers: { ...(init.headers as Record<string, string>) } });
    if (method === 'HEAD') {
      const head = options.head ?? { length: '0' };
      if (head === 'fail') return Promise.reject(new TypeError('Failed to fetch'));
      if (head === 'hang') {
        return new Promise<Response>((_, reject) => init.signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError'))));
      }
      return Promise.resolve(new Response(null, { status: 200, headers: head.length ? { 'Content-Length': head.length } : {} }));
    }
    const step = api.shift() ?? 200;
    if (step === 'down') return Promise.reject(new TypeError('fetch failed'));
    if (step !== 200) return Promise.resolve(new Response(JSON.stringify({ error: `busy ${step}` }), { status: step }));
    linkCount += 1;
    const downloads = [
      { type: 'proxy', format: 'mp4', downloadUrl: `https://storage.test/proxy.mp4?X-Sig=p${linkCount}` },
      {
        type: 'source',
        format: 'mov',
        sizeFormatted: '1 KB',
        sizeBytes: options.linkSize ?? 1000,
        downloadUrl: `https://storage.test/source.mov?X-Sig=s${linkCount}`,
        downloadUrlExpiresAt: new Date(Date.now() + 3600_000).toISOString(),
      },
    ];
    return Promise.resolve(new Response(JSON.stringify({ data: { downloads } }), { status: 200 }));
  });

  const engineCalls: Array<{ cmd: string; args: Record<string, unknown> }> = [];
  const runEngine = (cmd: string) => (args: Record<string, unknown>) => {
    engineCalls.push({ cmd, args });
    const step = engine.shift();
    if (step === undefined) return { status: 'completed', finalSize: 1000, expectedSize: 1000 };
    if (typeof step === 'function') return step(args);
    if ('fail' in step) return Promise.reject(step.fail);
    return step.result;
  };
  fake.respond('download_file_resumable', runEngine('download_file_resumable'));
  fake.respond('download_file_parallel', runEngine('download_file_parallel'));
  fake.respond('start_download_transfer', true);
  fake.respond('pause_download', true);
  fake.respond('check_disk_space', options.diskSpace ?? { mountMissing: false, mountPoint: null, availableBytes: 1e12 });

  const service = new DownloadService(API, 'secret-token', (_id, patch) => patches.push(patch), {
    fetch: fetchFn,
    showErrorToast: (message) => toasts.push(message),
    showSuccessToast: (message) => successes.push(message),
    log,
  });
  const request: DownloadRequest = { id: 'v-1', videoId: 'v-1', fileName: 'clip.mov', fileSize: 1000, ...options.request };
  let outcome: Promise<unknown> | undefined;

  return {
    service,
    fake,
    patches,
    toasts,
    successes,
    logLines,
    fetchCalls,
    engineCalls,
    request,
    start() {
      outcome = service.startDownload(request, bridge, '/Users/ada/Downloads/Film/clip.mov');
      return outcome;
    },
    async finish() {
      await vi.runAllTimersAsync();
      return outcome;
    },
    errors: () => patches.filter((p) => 'error' in p).map((p) => p.error),
    last: () => patches.at(-1)!,
    linkFetches: () => fetchCalls.filter((c) => c.url.endsWith('/downloads')).length,
    commands: () => fake.commands(),
  };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(Math, 'random').mockReturnValue(0.5);
  clearDownloadLinkCache();
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('engine choice and switches', () => {
  it.each([
    ['exactly 1 GiB', { fileSize: GiB }, 'download_file_parallel'],
    ['1 GiB less one byte', { fileSize: GiB - 1 }, 'download_file_resumable'],
    ['1 GiB as text', { fileSize: 0, expectedSizeBytes: String(GiB) }, 'download_file_parallel'],
    ['no size at all', { fileSize: 0 }, 'download_file_resumable'],
  ])('%s uses %s', async (_, request, command) => {
    const world = makeWorld({ request });
    world.start();
    await world.finish();
    expect(world.engineCalls.map((c) => c.cmd)).toEqual([command]);
    const keys = ['url', 'localPath', 'videoId', 'overwrite', 'expectedSize', ...(command === 'download_file_parallel' ? ['numWorkers'] : [])];
    expect(Object.keys(world.engineCalls[0].args)).toEqual(keys);
    expect(world.engineCalls[0].args).toMatchObject({
      url: 'https://storage.test/source.mov?X-Sig=s1',
      localPath: '/Users/ada/Downloads/Film/clip.mov',
      videoId: 'v-1',
      overwrite: false,
      expectedSize: null,
    });
    if (command === 'download_file_parallel') expect(world.engineCalls[0].args.numWorkers).toBe(8);
    expect(world.commands().slice(0, 1)).toEqual(['start_download_transfer']);
  });

  it('keeps the single stream for a size learned from the link, and records that size', async () => {
    const world = makeWorld({ request: { fileSize: 0 }, linkSize: 5 * GiB, engine: [{ result: { status: 'completed', finalSize: 5 * GiB } }] });
    world.start();
    expect(await world.finish()).toEqual({ finalSize: 5 * GiB, expectedSize: 5 * GiB });
    expect(world.engineCalls[0].cmd).toBe('download_file_resumable');
    expect(world.patches).toContainEqual(expect.objectContaining({ status: 'downloading', expectedSizeBytes: 5 * GiB }));
  });

  it.each([
    [
      'a server without ranges falls back to the single stream',
      { fileSize: PARALLEL_THRESHOLD_BYTES },
      'RANGE_UNSUPPORTED: server does not honor Range requests — use single-stream download',
      ['download_file_parallel', 'download_file_resumable'],
      DOWNLOAD_TEXTS.singleStream,
    ],
    [
      'a parallel partial file switches to the parallel engine',
      { fileSize: 10 },
      'PARALLEL_STATE: partial file belongs to a parallel download — use download_file_parallel',
      ['download_file_resumable', 'download_file_parallel'],
      undefined,
    ],
  ])('%s for the same attempt', async (_, request, text, commands, notice) => {
    const world = makeWorld({ request, engine: [{ fail: text }] });
    world.start();
    expect(await world.finish()).toEqual({ finalSize: 1000, expectedSize: 1000 });
    expect(world.engineCalls.map((c) => c.cmd)).toEqual(commands);
    const { numWorkers: _workers, ...sameArgs } = world.engineCalls[0].args;
    expect(world.engineCalls[1].args).toEqual(commands[1] === 'download_file_parallel' ? { ...sameArgs, numWorkers: 8 } : sameArgs);
    if (notice) expect(world.errors()).toContain(notice);
    expect(world.commands().filter((c) => c === 'start_download_transfer')).toHaveLength(1);
  });

  it('tries the parallel engine again on the next attempt', async () => {
    const world = makeWorld({
      request: { fileSize: GiB },
      engine: [{ fail: 'RANGE_UNSUPPORTED: server omitted the total size — use single-stream download' }, { fail: 'Connection reset by peer' }],
    });
    world.start();
    await world.finish();
    expect(world.engineCalls.map((c) => c.cmd)).toEqual(['download_file_parallel', 'download_file_resumable', 'download_file_parallel']);
  });
});

describe('failure ladder', () => {
  it('refreshes the link on three link failures, then fails with a toast', async () => {
    const world = makeWorld({ engine: Array.from({ length: 4 }, () => ({ fail: 'Server returned 403 Forbidden' })) });
    world.start();
    expect(await world.finish()).toBeUndefined();
    expect(world.errors().filter((e) => e!.startsWith('Refreshing'))).toEqual([
      DOWNLOAD_TEXTS.refreshing(2),
      DOWNLOAD_TEXTS.refreshing(3),
      DOWNLOAD_TEXTS.refreshing(4),
    ]);
    expect(world.linkFetches()).toBe(4);
    expect(world.last()).toMatchObject({ status: 'failed', error: 'Server returned 403 Forbidden', errorCode: 'HTTP_403', retryCount: 3, autoResume: false });
    expect('retryAt' in world.last() && world.last().retryAt === undefined).toBe(true);
    expect(world.toasts).toEqual(['Download failed: Server returned 403 Forbidden']);
  });

  it.each([
    ['network', 'Connection reset by peer', DOWNLOAD_TEXTS.networkError, 'pending'],
    ['server busy', 'chunk 2 failed: chunk 67108864-100663295 returned 503 Service Unavailable', DOWNLOAD_TEXTS.serverBusy, 'pending'],
    ['transient I/O', 'Failed to sync file: Device or resource busy (os error 16) (EBUSY: resource busy)', DOWNLOAD_TEXTS.diskBusy, 'failed'],
  ])('%s on every attempt: nine back-offs, then %s', async (_, text, itemText, finalStatus) => {
    const world = makeWorld({ engine: Array.from({ length: 10 }, () => ({ fail: text })) });
    const started = Date.now();
    world.start();
    await world.finish();
    const seconds = [2, 4, 8, 16, 32, 60, 60, 60, 60];
    expect(world.errors().filter((e) => / retrying in /.test(e!))).toEqual(seconds.map((s, i) => itemText(s, i + 1)));
    expect(world.engineCalls).toHaveLength(10);
    expect(Date.now() - started).toBeGreaterThanOrEqual(seconds.reduce((a, b) => a + b) * 1000);
    // attempts 3, 6 and 9 ask for a fresh link besides the first one
    expect(world.linkFetches()).toBe(4);
    if (finalStatus === 'pending') {
      expect(world.last()).toMatchObject({ status: 'pending', error: DOWNLOAD_TEXTS.connectionIssue, retryCount: 9, autoRestartCount: 1, autoResume: true });
      expect(world.last().retryAt).toBeGreaterThan(Date.now());
      expect(world.toasts).toEqual([]);
    } else {
      expect(world.last()).toMatchObject({ status: 'failed', errorCode: 'IO_TRANSIENT' });
      expect(world.toasts).toHaveLength(1);
    }
  });

  it.each([
    [0, 'pending'],
    [1, 'pending'],
    [2, 'pending'],
    [3, 'failed'],
  ])('a changed source after %d automatic restarts: %s', async (restarts, status) => {
    const text = 'SOURCE_CHANGED: server reports 10 bytes but the partial file holds 20 bytes (object replaced?) — partial discarded, restart the download';
    const world = makeWorld({ request: { autoRestartCount: restarts, observedTotalBytes: 20 }, engine: [{ fail: text }] });
    world.start();
    await world.finish();
    if (status === 'pending') {
      expect(world.last()).toMatchObject({
        status: 'pending',
        error: DOWNLOAD_TEXTS.sourceChanged,
        errorCode: 'SOURCE_CHANGED',
        autoRestartCount: restarts + 1,
        overwrite: true,
      });
      expect('observedTotalBytes' in world.last() && world.last().observedTotalBytes === undefined).toBe(true);
      expect(world.toasts).toEqual([]);
    } else {
      expect(world.last()).toMatchObject({ status: 'failed', error: text, errorCode: 'SOURCE_CHANGED' });
      expect(world.toasts).toEqual([`Download failed: ${text}`]);
    }
    expect(world.engineCalls).toHaveLength(1);
  });

  it.each([
    [
      'the drive text',
      "Drive '/Volumes/Backup' isn't connected (EDRIVE: target volume is not mounted). Plug the drive back in and the download will resume automatically.",
      { mountMissing: false },
      { status: 'pending', error: DOWNLOAD_TEXTS.driveWait('target'), errorCode: 'EDRIVE' },
    ],
    [
      'EIO with the drive gone',
      EIO,
      { mountMissing: true, mountPoint: '/Volumes/Backup' },
      { status: 'pending', error: DOWNLOAD_TEXTS.driveWait("'/Volumes/Backup'") },
    ],
    // an unclassified text refreshes the link first; the disk-busy back-off comes from attempt 3 on
    ['EIO with the drive there', EIO, { mountMissing: false }, { status: 'downloading', error: DOWNLOAD_TEXTS.refreshing(2) }],
    [
      'a vanished path with the drive gone',
      'Failed to open partial download: No such file or directory (os error 2) (ENOENT: entity not found)',
      { mountMissing: true, mountPoint: null },
      { status: 'pending', error: DOWNLOAD_TEXTS.driveWait("'external'") },
    ],
    [
      'a vanished path with the drive there',
      'Failed to open partial download: No such file or directory (os error 2) (ENOENT: entity not found)',
      { mountMissing: false },
      { status: 'failed', errorCode: 'ENOENT' },
    ],
    [
      'a full disk',
      'Failed to write download chunk: No space left on device (os error 28) (ENOSPC: no storage space)',
      { mountMissing: false },
      { status: 'pending', error: DOWNLOAD_TEXTS.diskFull, errorCode: 'ENOSPC' },
    ],
    [
      'a refused write',
      'Failed to create download directory: Permission denied (os error 13) (EACCES: permission denied)',
      { mountMissing: false },
      { status: 'failed', errorCode: 'EACCES' },
    ],
  ])('%s', async (_, text, diskSpace, expected) => {
    const world = makeWorld({ engine: [{ fail: text }], diskSpace });
    world.start();
    await vi.advanceTimersByTimeAsync(1000);
    const first = world.patches.find((p) => p.status === 'pending' || p.status === 'failed' || (p.status === 'downloading' && p.error));
    expect(first).toMatchObject(expected);
    await world.finish();
  });

  it('treats a wrong final size as a size mismatch (link refreshed, then failed), never as a busy server', async () => {
    const wrong = { result: { status: 'completed', finalSize: 1429, expectedSize: 1500000 } };
    const world = makeWorld({ engine: [wrong, wrong, wrong, wrong] });
    world.start();
    await world.finish();
    const text = 'Downloaded file size mismatch: expected 1500000 bytes, got 1429 bytes';
    expect(world.errors().some((e) => e!.startsWith('Server busy'))).toBe(false);
    expect(world.last()).toMatchObject({ status: 'failed', error: text, errorCode: 'SIZE_MISMATCH' });
    expect(world.engineCalls).toHaveLength(4);
  });

  it.each([
    ['a text size in the item', { expectedSizeBytes: '1000' }, 1000, { finalSize: 1000, expectedSize: 0 }],
    ['text sizes in the result', {}, 1000, { finalSize: '1000', expectedSize: '1000' }],
    ['a text size from the link', {}, '1000', { finalSize: 1000 }],
    ['no final size', {}, 1000, { finalSize: 0, expectedSize: 5 }],
    ['no expected size', { fileSize: 0 }, 0, { finalSize: 77 }],
  ])('passes the size check with %s', async (_, request, linkSize, result) => {
    const world = makeWorld({ request, linkSize, engine: [{ result: { status: 'completed', ...result } }] });
    world.start();
    expect(await world.finish()).toBeDefined();
    expect(world.patches.some((p) => p.status === 'failed' || p.error?.startsWith('Refreshing'))).toBe(false);
  });
});

describe('stall watchdog', () => {
  // An engine call that runs until pause_download arrives, with repeated byte counts in between.
  function hangingEngine(world: ReturnType<typeof makeWorld>, onPause: 'paused' | 'rejects') {
    return () =>
      new Promise((resolve, reject) => {
        const repeat = setInterval(() => world.service.reportProgress(500), 10_000);
        world.fake.respond('pause_download', () => {
          clearInterval(repeat);
          if (onPause === 'paused') resolve({ status: 'paused' });
          else reject('Connection reset by peer');
          return true;
        });
      });
  }

  it.each([['paused'], ['rejects']] as const)('requeues a download without growth for 120 s when the engine then %s', async (onPause) => {
    const world = makeWorld();
    world.fake.respond('download_file_resumable', hangingEngine(world, onPause));
    world.start();
    await vi.advanceTimersByTimeAsync(DOWNLOAD_STALL_MS + 15_000);
    await world.finish();
    expect(world.commands()).toContain('pause_download');
    expect(world.errors()).toContain(DOWNLOAD_TEXTS.stallNotice);
    expect(world.last()).toMatchObject({ status: 'pending', error: DOWNLOAD_TEXTS.stalled, autoRestartCount: 1, autoResume: true });
    expect('retryCount' in world.last()).toBe(false);
    expect(world.toasts).toEqual([]);
  });

  it('keeps a slow parallel download alive while its in-flight bytes grow', async () => {
    const world = makeWorld({ request: { fileSize: 2 * GiB } });
    world.fake.respond('download_file_parallel', () => {
      let received = 0;
      const events = setInterval(() => {
        received += 1_000_000;
        world.service.handleProgressEvent({ videoId: 'v-1', downloadedBytes: 0, receivedBytes: received, totalBytes: 2 * GiB });
      }, 10_000);
      return new Promise((resolve) =>
        setTimeout(() => {
          clearInterval(events);
          resolve({ status: 'completed', finalSize: 2 * GiB, expectedSize: 2 * GiB });
        }, 400_000),
      );
    });
    world.start();
    expect(await world.finish()).toEqual({ finalSize: 2 * GiB, expectedSize: 2 * GiB });
    expect(world.commands()).not.toContain('pause_download');
  });
});

describe('a refill from byte 0', () => {
  const MB = 1_000_000;
  const TOTAL = 100 * MB;
  const climb = (from: number, to: number, step: number) => Array.from({ length: Math.floor((to - from) / step) + 1 }, (_, i) => from + i * step);
  const toSixtyPercent = climb(10 * MB, 60 * MB, 10 * MB);
  const drop = 'connection error: transfer closed with 40000000 bytes remaining to read';
  const completed = { status: 'completed', finalSize: TOTAL, expectedSize: TOTAL };

  // An engine call that reports one byte count every 10 s, then fails or answers; a pause ends it.
  interface Seen {
    events: Array<{ at: number; bytes: number }>;
    pausedAt?: number;
  }

  function reporting(
    world: ReturnType<typeof makeWorld>,
    counts: number[],
    end: { fail: string } | { result: Record<string, unknown> },
    seen: Seen = { events: [] },
  ) {
    return () =>
      new Promise((resolve, reject) => {
        let next = 0;
        const timer = setInterval(() => {
          if (next < counts.length) {
            seen.events.push({ at: Date.now(), bytes: counts[next] });
            world.service.handleProgressEvent({ videoId: 'v-1', downloadedBytes: counts[next], totalBytes: TOTAL });
            next += 1;
            return;
          }
          clearInterval(timer);
          if ('fail' in end) reject(end.fail);
          else resolve(end.result);
        }, 10_000);
        world.fake.respond('pause_download', () => {
          seen.pausedAt = Date.now();
          clearInterval(timer);
          resolve({ status: 'paused' });
          return true;
        });
      });
  }

  it.each([
    [
      'the next attempt after a drop at 60 %',
      (world: ReturnType<typeof makeWorld>) => [
        reporting(world, toSixtyPercent, { fail: drop }),
        reporting(world, climb(0, TOTAL, MB / 2), { result: completed }),
      ],
    ],
    [
      'the same call, refilled by the engine',
      (world: ReturnType<typeof makeWorld>) => [reporting(world, [...toSixtyPercent, ...climb(0, TOTAL, MB / 2)], { result: completed })],
    ],
  ])('climbing slowly again in %s is progress, not a stall', async (_, engine) => {
    const world = makeWorld({ request: { fileSize: TOTAL } });
    const steps = engine(world);
    world.fake.respond('download_file_resumable', () => steps.shift()!());
    world.start();
    expect(await world.finish()).toEqual({ finalSize: TOTAL, expectedSize: TOTAL });
    expect(world.commands()).not.toContain('pause_download');
    expect(world.errors()).not.toContain(DOWNLOAD_TEXTS.stallNotice);
  });

  it('still stops a refill that stops growing, at the limit', async () => {
    const world = makeWorld({ request: { fileSize: TOTAL } });
    const seen: Seen = { events: [] };
    const steps = [
      reporting(world, toSixtyPercent, { fail: drop }),
      reporting(world, [0, MB, 2 * MB, ...Array.from({ length: 100 }, () => 2 * MB)], { result: completed }, seen),
    ];
    world.fake.respond('download_file_resumable', () => steps.shift()!());
    world.start();
    expect(await world.finish()).toBeUndefined();
    const lastGrowth = seen.events.find((event) => event.bytes === 2 * MB)!.at;
    const pausedAt = seen.pausedAt ?? Number.NaN;
    expect(pausedAt - lastGrowth).toBeGreaterThanOrEqual(DOWNLOAD_STALL_MS);
    expect(pausedAt - lastGrowth).toBeLessThanOrEqual(DOWNLOAD_STALL_MS + 15_000);
    expect(world.last()).toMatchObject({ status: 'pending', error: DOWNLOAD_TEXTS.stalled });
  });
});

describe('dropped connections', () => {
  it.each([
    [
      'single stream',
      { fileSize: 1000 },
      'download_file_resumable',
      [
        'connection error: transfer closed with 1500000 bytes remaining to read',
        'connection error: transfer closed with 250000 bytes remaining to read',
        'connection error: transfer closed with 1403000 bytes remaining to read',
        'connection error: transfer closed with 52401000 bytes remaining to read',
      ],
    ],
    [
      'parallel',
      { fileSize: 2 * GiB },
      'download_file_parallel',
      [
        'chunk 7 failed: connection error: transfer closed with 1500000 bytes remaining to read',
        'chunk 2 failed: chunk 67108864-100663295 short read: got 250000 of 33554432 bytes',
        'chunk 12 failed: chunk 401604608-435159039 short read: got 1403000 of 33554432 bytes',
        'chunk 401 failed: connection error: transfer closed with 52401000 bytes remaining to read',
      ],
    ],
  ])('%s: four drops whose byte counts hold status digits, then the fifth attempt completes', async (_, request, command, drops) => {
    const world = makeWorld({ request, engine: drops.map((fail) => ({ fail })) });
    world.start();
    expect(await world.finish()).toEqual({ finalSize: 1000, expectedSize: 1000 });
    expect(world.engineCalls.map((c) => c.cmd)).toEqual(Array(5).fill(command));
    expect(world.errors()).toEqual([2, 4, 8, 16].map((seconds, i) => DOWNLOAD_TEXTS.networkError(seconds, i + 1)));
    expect(world.patches.some((p) => p.status === 'failed' || p.status === 'pending')).toBe(false);
    expect(world.toasts).toEqual([]);
    // the link is fetched first and on the forced refresh of attempt 3, never dropped as expired
    expect(world.linkFetches()).toBe(2);
    expect(world.logLines.some((line) => String(line[0]).startsWith('URL/auth error'))).toBe(false);
  });
});

describe('cancel', () => {
  it('ends a 60-second back-off with the pause patch within a quarter second', async () => {
    const world = makeWorld({ engine: Array.from({ length: 6 }, () => ({ fail: 'Connection reset by peer' })) });
    const outcome = world.start();
    await vi.advanceTimersByTimeAsync((2 + 4 + 8 + 16 + 32) * 1000 + 1000);
    expect(world.last().error).toBe(DOWNLOAD_TEXTS.networkError(60, 6));
    world.service.cancel();
    let done = false;
    void outcome.then(() => (done = true));
    await vi.advanceTimersByTimeAsync(250);
    expect(done).toBe(true);
    expect(world.last()).toEqual({ status: 'paused', speed: 0, eta: 0, autoResume: false, canCancel: true });
  });

  it('still marks the pause natively when cancelled right before the transfer starts', async () => {
    const world = makeWorld();
    world.fake.respond('start_download_transfer', () => {
      world.service.cancel();
      return true;
    });
    world.start();
    expect(await world.finish()).toBeUndefined();
    expect(world.commands()).toEqual(['start_download_transfer', 'pause_download']);
    expect(world.last()).toMatchObject({ status: 'paused' });
  });
});

describe('links', () => {
  it('uses a cached link on the next start and the stored link of the item', async () => {
    const first = makeWorld();
    first.start();
    await first.finish();
    const second = makeWorld();
    second.start();
    await second.finish();
    expect(second.linkFetches()).toBe(0);
    expect(second.engineCalls[0].args.url).toBe('https://storage.test/source.mov?X-Sig=s1');

    clearDownloadLinkCache();
    const stored = makeWorld({ request: { url: 'https://storage.test/stored.mov?X-Sig=old' } });
    stored.start();
    await stored.finish();
    expect(stored.linkFetches()).toBe(0);
    expect(stored.engineCalls[0].args.url).toBe('https://storage.test/stored.mov?X-Sig=old');
  });

  // A video the web service replaced may be served under a new link only: the one the item was queued
  // with is newer than one cached by an earlier download of the video.
  it("takes the item's fresh link over an older cached one; the same link keeps its cache entry", async () => {
    storeCachedLink('v-1', 'https://storage.test/source.mov?X-Sig=earlier', 1000, Date.now() + 3600_000);
    const fresh = makeWorld({ request: { url: 'https://storage.test/source.mov?X-Sig=fresh' } });
    fresh.start();
    await fresh.finish();
    expect(fresh.linkFetches()).toBe(0);
    expect(fresh.engineCalls.map((call) => call.args.url)).toEqual(['https://storage.test/source.mov?X-Sig=fresh']);
    expect(lookupCachedLink('v-1')?.url).toBe('https://storage.test/source.mov?X-Sig=fresh');

    // The same link again is not made younger: it still ages out 23 hours after it was fetched.
    const fetchedAt = lookupCachedLink('v-1')!.fetchedAt;
    vi.advanceTimersByTime(3600_000 / 2);
    const again = makeWorld({ request: { url: 'https://storage.test/source.mov?X-Sig=fresh' } });
    again.start();
    await again.finish();
    expect(lookupCachedLink('v-1')?.fetchedAt).toBe(fetchedAt);
  });

  it('does not cache a stored link that has expired', async () => {
    const world = makeWorld({
      request: { url: 'https://storage.test/stored.mov?X-Sig=old', downloadUrlExpiresAt: new Date(Date.now() - 1).toISOString() },
    });
    world.start();
    await world.finish();
    expect(world.linkFetches()).toBe(1);
    expect(world.engineCalls[0].args.url).toBe('https://storage.test/source.mov?X-Sig=s1');
  });

  it('forgets a cached link after 23 hours', () => {
    storeCachedLink('v-9', 'https://storage.test/x', 1, undefined);
    vi.advanceTimersByTime(URL_CACHE_MAX_AGE_MS);
    expect(lookupCachedLink('v-9')).toBeDefined();
    vi.advanceTimersByTime(1);
    expect(lookupCachedLink('v-9')).toBeUndefined();
  });

  it.each([
    ['an hour old', 3600_000, 'https://storage.test/cached'],
    ['a day old', 24 * 3600_000, undefined],
  ])('falls back to a cached link %s when the web service stays busy', async (_, age, url) => {
    const world = makeWorld({ api: [503, 503, 503, 503, 503] });
    storeCachedLink('v-1', 'https://storage.test/cached', 1, Date.now() + 48 * 3600_000);
    vi.advanceTimersByTime(age);
    const answer = world.service.fetchDownloadUrl('v-1', true).then(
      (link) => link.url,
      (error: Error) => error,
    );
    await vi.runAllTimersAsync();
    if (url) expect(await answer).toBe(url);
    else expect(await answer).toMatchObject({ message: 'busy 503', status: 503 });
    expect(world.linkFetches()).toBe(5);
  });

  it('asks the web service with the bearer header and storage without it', async () => {
    const world = makeWorld({ request: { fileSize: 0 }, linkSize: 0, head: { length: '4321' } });
    world.start();
    await world.finish();
    const [get, head] = world.fetchCalls;
    expect(get).toMatchObject({ url: `${API}/api/videos/v-1/downloads`, headers: { Authorization: 'Bearer secret-token' } });
    expect(head).toMatchObject({ method: 'HEAD', url: 'https://storage.test/source.mov?X-Sig=s1', headers: {} });
    expect(world.patches).toContainEqual(expect.objectContaining({ expectedSizeBytes: 4321 }));
  });

  it.each([['fail'], ['hang']] as const)('goes on without a size when the HEAD request %ss', async (head) => {
    const world = makeWorld({ request: { fileSize: 0 }, linkSize: 0, head });
    world.start();
    expect(await world.finish()).toBeDefined();
    expect(world.patches.some((p) => 'expectedSizeBytes' in p)).toBe(false);
  });
});

describe('a file confirmed in place', () => {
  const confirmed = { result: { confirmed: true, status: 'completed', finalSize: 1000, expectedSize: 1000 } };
  it.each([
    ['confirmed, for one video the user asked for', confirmed, true, ['File already complete: clip.mov']],
    ['confirmed, in a batch', confirmed, undefined, []],
    ['downloaded, for one video the user asked for', { result: { status: 'completed', finalSize: 1000, expectedSize: 1000 } }, true, []],
  ] as const)('%s', async (_, step, announce, said) => {
    const world = makeWorld({ engine: [step], request: { announceAlreadyComplete: announce } });
    world.start();
    expect(await world.finish()).toEqual({ finalSize: 1000, expectedSize: 1000 });
    expect(world.successes).toEqual(said);
    expect(world.toasts).toEqual([]);
  });
});

describe('downloadOptionsOf', () => {
  const options = [{ type: 'source', downloadUrl: 'https://s/v' }];
  it.each<[string, unknown, unknown[] | undefined]>([
    ['the list inside data', { data: { downloads: options } }, options],
    ['an empty list', { data: { downloads: [] } }, []],
    ['a list at the top only', { downloads: options }, undefined],
    ['data that is a list', { data: [options] }, undefined],
    ['downloads that are not a list', { data: { downloads: { 0: options[0] } } }, undefined],
    ['a body that is not an object', 'downloads', undefined],
    ['null', null, undefined],
  ])('reads %s', (_, answer, read) => {
    expect(downloadOptionsOf(answer)).toEqual(read);
  });
});

describe('overwrite', () => {
  it('keeps overwrite for the next attempt until the engine has acted on it', async () => {
    const world = makeWorld({
      request: { overwrite: true },
      engine: [
        { fail: 'Connection refused' },
        () => {
          world.service.reportProgress(0);
          return Promise.reject('Connection reset by peer');
        },
        { result: { status: 'completed', finalSize: 1000, expectedSize: 1000 } },
      ],
    });
    world.start();
    await world.finish();
    expect(world.engineCalls.map((c) => c.args.overwrite)).toEqual([true, true, false]);
    const cleared = world.patches.findIndex((p) => p.overwrite === false);
    expect(world.patches.filter((p) => p.overwrite === false)).toHaveLength(1);
    expect(world.patches.slice(0, cleared).filter((p) => p.error?.startsWith('Network error'))).toHaveLength(1);
  });

  it('clears overwrite once the engine answers', async () => {
    const world = makeWorld({ request: { overwrite: true } });
    world.start();
    await world.finish();
    expect(world.patches).toContainEqual({ overwrite: false, canCancel: true });
  });
});

describe('signed links stay out of texts', () => {
  it('never logs, shows or stores the address quoted in a native failure', async () => {
    const text = 'Server returned 404 Not Found for https://storage.test/source.mov?X-Sig=SECRET-SIG';
    const world = makeWorld({ engine: Array.from({ length: 4 }, () => ({ fail: text })) });
    world.start();
    await world.finish();
    expect(world.last()).toMatchObject({ status: 'failed', error: 'Server returned 404 Not Found for [link]' });
    const texts = [...world.toasts, ...world.patches.flatMap((p) => [p.error ?? '']), ...world.logLines.map((line) => JSON.stringify(line))];
    expect(texts.filter((t) => t.includes('SECRET-SIG') || t.includes('storage.test'))).toEqual([]);
    expect(world.toasts).toEqual(['Download failed: Server returned 404 Not Found for [link]']);
  });
});
