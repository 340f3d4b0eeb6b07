// The world the upload scheduler and action tests run in: the fake native bridge, upload runs that stay
// open until a test ends them (each records its patches' target and can send patches as a real run does)
// or, when a test hands in their factory, the real runs, the download scheduler as the holder of the
// shared tick and wake-up timer, a browsing stand-in that records what the queue asks of it, and the
// upload store, scheduler and actions over them.
import { vi } from 'vitest';
import { installFakeBridge, type FakeBridge } from './fake-bridge.js';
import type { Video } from '../../src/browsing/browsing-records';
import { DownloadQueueStore } from '../../src/downloads/download-queue-store';
import { DownloadScheduler } from '../../src/downloads/download-scheduler';
import type { QuiesceState } from '../../src/lib/quiesce-gate';
import { UploadActions } from '../../src/uploads/upload-actions';
import type { UploadItem, UploadItemChange } from '../../src/uploads/upload-item';
import { UploadQueueStore } from '../../src/uploads/upload-queue-store';
import type { Invoke as CommandBridge } from '../../src/native/commands';
import { UploadScheduler, type UploadRun, type UploadServiceFactory } from '../../src/uploads/upload-scheduler';
import { queuedUpload } from './transfer-records';

export { queuedUpload };

export class HeldRun implements UploadRun {
  isPaused = false;
  isCancelled = false;
  progressReports = 0;
  lastProgressAt: number | undefined;
  open = false;
  item: UploadItem | undefined;
  private finish: () => void = () => {};

  constructor(private readonly onUpdate: (transferId: string, patch: UploadItemChange) => void) {}

  uploadFile(item: UploadItem, _bridge: CommandBridge): Promise<void> {
    this.item = item;
    this.open = true;
    this.lastProgressAt = Date.now();
    return new Promise((resolve) => (this.finish = resolve));
  }

  pause(): void {
    this.isPaused = true;
  }

  cancel(): void {
    this.isCancelled = true;
  }

  reportProgress(): void {
    this.progressReports += 1;
    this.lastProgressAt = Date.now();
  }

  patch(change: UploadItemChange): void {
    this.onUpdate(this.item!.id, change);
  }

  // Ends the run, after a last patch when one is given.
  end(change?: UploadItemChange): void {
    if (change) this.patch(change);
    this.open = false;
    this.finish();
  }
}

// Resolves everything that is ready, promise chains included, without moving the fake clock.
export async function settle(): Promise<void> {
  for (let i = 0; i < 20; i += 1) await vi.advanceTimersByTimeAsync(0);
}

export interface UploadWorldOptions {
  /** Answers of GET /api/videos, by call. */
  videos?: (url: string) => Response | Promise<Response>;
  gate?: QuiesceState;
  projectId?: string | null;
  folderId?: string | null;
  /** The runs to make instead of held ones (the real upload service). */
  createService?: UploadServiceFactory;
}

export function makeUploadWorld(options: UploadWorldOptions = {}) {
  const target: Record<string, unknown> = {};
  const fake: FakeBridge = installFakeBridge(target);
  const bridge = target.__ZAMREL__ as { invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown> };
  const invoke: CommandBridge = (cmd, args) => bridge.invoke(cmd, args);
  fake.respond('pause_upload', null);
  fake.respond('pause_all_uploads', null);
  fake.respond('abort_upload', null);

  const runs: HeldRun[] = [];
  const store = new UploadQueueStore();
  const downloads = new DownloadScheduler({ store: new DownloadQueueStore(), invoke, getUploads: () => store.getQueue() });
  const fetched: string[] = [];
  const replaced: Array<{ projectId: string; folderId: string | null; videos: Video[] }> = [];
  const reloaded: Array<{ projectId: string; folderId: string | null }> = [];
  const scheduler = new UploadScheduler({
    store,
    invoke,
    createService: (apiUrl, token, onUpdate) => {
      if (options.createService) return options.createService(apiUrl, token, onUpdate);
      const run = new HeldRun(onUpdate);
      runs.push(run);
      return run;
    },
    tick: downloads,
    failoverFetch: async (path) => {
      fetched.push(path);
      return options.videos ? options.videos(path) : new Response('{}', { status: 200 });
    },
    browsing: {
      replaceListedVideos: (projectId, folderId, videos) => replaced.push({ projectId, folderId, videos }),
      loadVideos: (projectId, folderId) => reloaded.push({ projectId, folderId }),
    },
    gate: options.gate,
  });
  const actions = new UploadActions(scheduler);
  // As the hook wires them: the shared wake-up timer hears of every change of the upload list.
  const detachDownloads = downloads.attach();
  const unwake = store.subscribe(() => downloads.refreshWakeup());
  const detach = scheduler.attach();
  scheduler.setContext({
    apiUrl: 'https://api.test',
    sessionToken: 'token',
    projectId: options.projectId === undefined ? 'p-1' : options.projectId,
    folderId: options.folderId ?? null,
  });

  return {
    fake,
    store,
    scheduler,
    actions,
    downloads,
    runs,
    fetched,
    replaced,
    reloaded,
    detach: () => {
      detach();
      unwake();
      detachDownloads();
    },
    /** Open runs, by item id. */
    running: () => runs.filter((run) => run.open).map((run) => run.item!.id),
    runOf: (id: string) => runs.filter((run) => run.item?.id === id).at(-1),
    item: (id: string) => store.find(id),
    commands: (name: string) => fake.calls.filter((c) => c.cmd === name).map((c) => c.args),
  };
}
