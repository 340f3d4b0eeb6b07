// The upload queue with the real runs over one uplink that every chunk PUT in flight shares, under fake
// time: files of gigabytes at a few Mbit/s, whose chunks each take minutes (a 25 MiB chunk at a fifth of
// 1 Mbit/s takes over 17), must acknowledge every chunk once and complete their session once without
// being requeued, and show the link's rate as their native speed before their first chunk is through;
// a run whose chunk commands fall silent is still requeued by the sweep, and its next run resumes the
// session and finishes it.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { answerUploadCommands, SharedUplink } from '../../tests/support/shared-uplink';
import { ModelWebService } from '../../tests/support/transfer-model-web';
import { makeUploadWorld, queuedUpload } from '../../tests/support/upload-queue-world';
import type { Logger } from '../lib/logger';
import { chooseChunkSize } from './upload-geometry';
import type { UploadItem } from './upload-item';
import { STUCK_UPLOAD_AFTER_MS, UPLOAD_SCHEDULER_TEXTS, UPLOAD_SWEEP_EVERY_MS } from './upload-scheduler';
import { UploadService } from './upload-service';

const GIB = 1073741824;
const MBIT = 1_000_000;
const STEP_MS = 2000;
const quiet = { debug: () => {}, info: () => {}, warn: () => {}, error: () => {} } as unknown as Logger;

let sim: ReturnType<typeof makeSimulation> | undefined;

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(1_700_000_000_000);
});

afterEach(() => {
  sim?.stop();
  sim = undefined;
  vi.useRealTimers();
});

function makeSimulation(bitsPerSecond: number, sizes: number[]) {
  // The web service's chunked-upload routes, counting every acknowledgement of a chunk and every completion.
  const web = new ModelWebService([], () => false);
  const toasts: string[] = [];
  // The native speed each item showed when its first chunk was acknowledged.
  const speedAtFirstAck = new Map<string, number | undefined>();
  const fetchFn = (url: string, init: RequestInit = {}) => {
    if (url.endsWith('/chunk-complete') && typeof init.body === 'string') {
      const uploadId = (JSON.parse(init.body) as { uploadId: string }).uploadId;
      const item = world.store.getQueue().find((entry) => entry.uploadId === uploadId);
      if (item && !speedAtFirstAck.has(item.id)) speedAtFirstAck.set(item.id, item.nativeSpeed);
    }
    return web.fetch(url, init);
  };
  let services = 0;
  const world = makeUploadWorld({
    createService: (apiUrl, token, onUpdate) => {
      services += 1;
      return new UploadService(apiUrl, token, onUpdate, { fetch: fetchFn, log: quiet, showErrorToast: (text) => toasts.push(text) });
    },
  });
  const uplink = new SharedUplink(bitsPerSecond, (event) => world.scheduler.handleProgressEvent(event), STEP_MS);
  const files: Record<string, number> = {};
  const items: UploadItem[] = sizes.map((size, index) => {
    const chunkSize = chooseChunkSize(size);
    const item = queuedUpload(`u-${index}`, { fileSize: size, chunkSize, totalChunks: Math.ceil(size / chunkSize) });
    files[item.filePath] = size;
    return item;
  });
  answerUploadCommands(world.fake, uplink, files);
  // Every change of every item, with its time: what the queue showed on the way.
  const history: Array<{ at: number; item: UploadItem }> = [];
  const unsubscribe = world.store.subscribe(() => {
    for (const item of world.store.getQueue()) history.push({ at: Date.now(), item });
  });
  world.store.append(items);

  return {
    world,
    web,
    uplink,
    items,
    toasts,
    speedAtFirstAck,
    history,
    services: () => services,
    allProcessing: () => world.store.getQueue().every((item) => item.status === 'processing'),
    // Moves the fake clock a minute at a time until `done` holds or `limitMs` has passed; answers the time taken.
    async runUntil(done: () => boolean, limitMs: number): Promise<number> {
      const start = Date.now();
      while (!done() && Date.now() - start < limitMs) await vi.advanceTimersByTimeAsync(60_000);
      return Date.now() - start;
    },
    // Each item's session: every chunk acknowledged exactly once, and completed exactly once.
    expectEverySessionDoneOnce(): void {
      for (const item of world.store.getQueue()) {
        const session = web.sessions.get(item.uploadId!)!;
        const acks = Array.from({ length: session.totalChunks }, (_, index) => session.acks.get(index) ?? 0);
        expect(acks.every((count) => count === 1)).toBe(true);
        expect(session.acks.size).toBe(session.totalChunks);
        expect(session.completions).toBe(1);
      }
    },
    stop(): void {
      unsubscribe();
      uplink.stop();
      world.detach();
    },
  };
}

describe('uploads over one shared uplink', () => {
  it.each<[string, number[], number]>([
    ['one 1 GiB file at 2 Mbit/s', [GIB], 2 * MBIT],
    ['one 3 GiB file at 1 Mbit/s', [3 * GIB], 1 * MBIT],
    ['three 1 GiB files at 10 Mbit/s shared', [GIB, GIB, GIB], 10 * MBIT],
  ])('%s: every chunk acknowledged once, each session completed once, never requeued', async (_, sizes, bitsPerSecond) => {
    sim = makeSimulation(bitsPerSecond, sizes);
    const lineRateMs = (sizes.reduce((sum, size) => sum + size, 0) * 8 * 1000) / bitsPerSecond;
    const took = await sim.runUntil(sim.allProcessing, lineRateMs * 1.2);

    expect(sim.world.store.getQueue().map((item) => item.status)).toEqual(sizes.map(() => 'processing'));
    sim.expectEverySessionDoneOnce();
    expect(sim.web.sessions.size).toBe(sizes.length);
    expect(sim.services()).toBe(sizes.length);
    expect(sim.history.filter(({ item }) => item.error !== undefined)).toEqual([]);
    expect(sim.uplink.timeouts).toBe(0);
    expect(sim.toasts).toEqual([]);
    // The link was kept busy: the whole took little more than the bytes at the line rate.
    expect(took).toBeLessThan(lineRateMs * 1.05 + 60_000);
    // Each transfer's share of the link, as the native speed shown before its first chunk was through.
    const share = bitsPerSecond / 8 / sizes.length;
    for (const item of sim.items) {
      const speed = sim.speedAtFirstAck.get(item.id) ?? 0;
      expect(Math.abs(speed - share) / share).toBeLessThan(0.15);
    }
  });

  it('requeues a run whose chunk commands stay silent for ten minutes, and the next run resumes and finishes the session', async () => {
    sim = makeSimulation(10 * MBIT, [GIB]);
    // The first five chunks were through after about a minute; the next five are just short of their end,
    // so the last progress event is a minute after the last finished chunk.
    await vi.advanceTimersByTimeAsync(124_000);
    expect(sim.web.sessions.get('up-1')!.acks.size).toBe(5);
    expect(sim.uplink.wedge()).toBe(5);
    const lastEvent = sim.uplink.lastEventAt('u-0')!;

    await sim.runUntil(() => sim!.history.some(({ item }) => item.error === UPLOAD_SCHEDULER_TEXTS.stuck), 20 * 60_000);
    // requeued, and started again at once in the same session
    const stuck = sim.history.find(({ item }) => item.error === UPLOAD_SCHEDULER_TEXTS.stuck)!;
    expect(stuck.item).toMatchObject({ autoResume: true, uploadId: 'up-1' });
    expect(stuck.at - lastEvent).toBeGreaterThanOrEqual(STUCK_UPLOAD_AFTER_MS);
    expect(stuck.at - lastEvent).toBeLessThan(STUCK_UPLOAD_AFTER_MS + UPLOAD_SWEEP_EVERY_MS);
    expect(sim.services()).toBe(2);

    await sim.runUntil(sim.allProcessing, 30 * 60_000);
    expect(sim.world.item('u-0')!.status).toBe('processing');
    sim.expectEverySessionDoneOnce();
    expect(sim.web.sessions.size).toBe(1);
    expect(sim.toasts).toEqual([]);
  });
});
