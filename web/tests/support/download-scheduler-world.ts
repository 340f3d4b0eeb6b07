// The world the scheduler and action tests run in: the fake native bridge with engines that stay open until
// a test ends them, a small file table behind the file queries, a scripted link answer, a queue store, and
// the scheduler and actions over them.
import { vi } from 'vitest';
import { installFakeBridge, type FakeBridge } from './fake-bridge.js';
import { Logger } from '../../src/lib/logger';
import { DownloadActions } from '../../src/downloads/download-actions';
import type { DownloadItem } from '../../src/downloads/download-item';
import { clearDownloadLinkCache } from '../../src/downloads/download-link-cache';
import { DownloadQueueStore } from '../../src/downloads/download-queue-store';
import { DownloadScheduler } from '../../src/downloads/download-scheduler';
import type { QuiesceState } from '../../src/lib/quiesce-gate';

export const GiB = 1073741824;

export interface HeldEngine {
  open: boolean;
  cmd: string;
  videoId: string;
  args: Record<string, unknown>;
  complete(size?: number): void;
  pause(): void;
  fail(text: string): void;
}

export interface WorldOptions {
  diskSpace?: Record<string, unknown> | ((args: Record<string, unknown>) => unknown);
  /** Paths present before anything runs (targets or partial files). */
  onDisk?: string[];
  sessionToken?: string;
  /** The quiesce flag the scheduler reads. */
  gate?: QuiesceState;
}

// Resolves everything that is ready, promise chains included, without moving the fake clock.
export async function settle(): Promise<void> {
  for (let i = 0; i < 30; i += 1) await vi.advanceTimersByTimeAsync(0);
}

export function queued(videoId: string, extra: Partial<DownloadItem> = {}): DownloadItem {
  return {
    videoId,
    filename: `${videoId}.mov`,
    relativePath: `${videoId}.mov`,
    sizeBytes: '1000',
    downloadUrl: '',
    progress: 0,
    status: 'pending',
    rootName: 'Film',
    localPath: `/Users/ada/Downloads/Film/${videoId}.mov`,
    queuedAt: 0,
    ...extra,
  };
}

export function makeWorld(options: WorldOptions = {}) {
  clearDownloadLinkCache();
  const target: Record<string, unknown> = {};
  const fake: FakeBridge = installFakeBridge(target);
  const bridge = target.__ZAMREL__ as { invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown> };
  const invoke = (cmd: string, args?: Record<string, unknown>) => bridge.invoke(cmd, args);
  const engines: HeldEngine[] = [];
  const disk = new Map<string, number>((options.onDisk ?? []).map((path) => [path, 1]));
  // While set, the file check after a finished download waits for it.
  let fileCheckGate: Promise<void> | null = null;

  const engine = (cmd: string) => (args: Record<string, unknown>) =>
    new Promise((resolve, reject) => {
      const localPath = String(args.localPath);
      const held: HeldEngine = {
        open: true,
        cmd,
        videoId: String(args.videoId),
        args,
        complete: (size = 1000) => {
          held.open = false;
          disk.set(localPath, size);
          resolve({ status: 'completed', finalSize: size, expectedSize: size });
        },
        pause: () => {
          held.open = false;
          resolve({ status: 'paused' });
        },
        fail: (text) => {
          held.open = false;
          reject(text);
        },
      };
      engines.push(held);
    });
  fake.respond('download_file_resumable', engine('download_file_resumable'));
  fake.respond('download_file_parallel', engine('download_file_parallel'));
  fake.respond('start_download_transfer', true);
  fake.respond('pause_download', true);
  fake.respond('pause_all_downloads', 0);
  fake.respond('delete_download_file', true);
  fake.respond('save_download_state', null);
  fake.respond('check_disk_space', options.diskSpace ?? { availableBytes: -1, mountPoint: null, mountMissing: false, mountedOn: null });
  fake.respond('get_file_info', async (args: { path: string; videoId?: string }) => {
    if (args.videoId === undefined && fileCheckGate) await fileCheckGate;
    if (!disk.has(args.path)) throw `Cannot read file: ${args.path}`;
    return { name: args.path.split('/').at(-1), partial: false, size: disk.get(args.path) };
  });

  const fetchFn = vi.fn(async (url: string) => {
    const videoId = decodeURIComponent(/\/api\/videos\/([^/]+)\/downloads/.exec(url)?.[1] ?? '');
    const downloads = [
      {
        type: 'source',
        format: 'mov',
        sizeBytes: 1000,
        downloadUrl: `https://storage.test/${videoId}.mov?X-Sig=1`,
        downloadUrlExpiresAt: new Date(Date.now() + 3600_000).toISOString(),
      },
    ];
    return new Response(JSON.stringify({ data: { downloads } }), { status: 200 });
  });

  const silent = new Logger('[test]');
  for (const level of ['debug', 'info', 'warn', 'error'] as const) silent[level] = () => {};
  const store = new DownloadQueueStore();
  const scheduler = new DownloadScheduler({
    store,
    invoke,
    serviceOptions: { fetch: fetchFn, showErrorToast: () => {}, log: silent, endpoints: ['https://api.test'] },
    log: silent,
    gate: options.gate,
  });
  const actions = new DownloadActions(scheduler, { lookupStreamUrl: async () => undefined, rootLog: silent });
  scheduler.setContext({ native: true, apiUrl: 'https://api.test', sessionToken: options.sessionToken ?? 'token', downloadPath: '/Users/ada/Downloads' });
  const detach = scheduler.attach();

  return {
    fake,
    store,
    scheduler,
    actions,
    engines,
    disk,
    detach,
    /** The web service's link answer; a test may swap its implementation. */
    linkFetch: fetchFn,
    /** Engine calls still open, by video. */
    running: () => engines.filter((e) => e.open).map((e) => e.videoId),
    /** The open engine call of a video. */
    engineOf: (videoId: string) => engines.find((e) => e.open && e.videoId === videoId),
    commands: (name: string) => fake.calls.filter((c) => c.cmd === name).map((c) => c.args),
    item: (videoId: string) => store.find(videoId),
    holdFileCheck() {
      let release = () => {};
      fileCheckGate = new Promise<void>((resolve) => {
        release = () => {
          fileCheckGate = null;
          resolve();
        };
      });
      return () => release();
    },
  };
}
