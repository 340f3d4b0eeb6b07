// A batch whose web service stops answering half-way, under fake timers: the browser's fetch rejects as
// WebKit words it ("Load failed"), the waiting items back off and are tried again rather than failed,
// the page's record of the service turns unreachable, and once the service answers again every item
// completes and the record reads connected.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { makeWorld, queued, settle } from '../../tests/support/download-scheduler-world';
import { webServiceReachability } from '../services/web-service-reachability';
import { DOWNLOAD_TEXTS } from './download-texts';

const NOW = 1_700_000_000_000;
const IDS = ['a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'];

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
  // Back-off waits without their jitter, so that the item texts are known.
  vi.spyOn(Math, 'random').mockReturnValue(0.5);
  webServiceReachability.noteAnswer();
});

afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('a batch whose web service goes away', () => {
  it('keeps its items waiting and retried while the service is gone, and completes them when it answers', async () => {
    const world = makeWorld();
    const answer = world.linkFetch.getMockImplementation()!;
    const failed = new Set<string>();
    const texts = new Set<string>();
    world.store.subscribe((queue) => {
      for (const item of queue) {
        if (item.status === 'failed') failed.add(item.videoId);
        if (item.error) texts.add(item.error);
      }
    });
    world.store.append(IDS.map((id) => queued(id)));
    await settle();
    expect(world.running()).toEqual(['a', 'b', 'c']);

    // The service goes away; the three running transfers still finish (storage is elsewhere).
    world.linkFetch.mockImplementation(async () => {
      throw new TypeError('Load failed');
    });
    for (const id of ['a', 'b', 'c']) world.engineOf(id)!.complete();
    await settle();
    expect(webServiceReachability.getState()).toBe('unreachable');
    // The link lookup tries again by itself first, then the item waits with the network back-off.
    expect(world.item('d')).toMatchObject({ status: 'downloading' });

    // Ten minutes without an answer: link requests keep coming, spaced by the back-off, and nothing fails.
    const before = world.linkFetch.mock.calls.length;
    for (let second = 0; second < 600; second += 5) await vi.advanceTimersByTimeAsync(5000);
    expect(failed).toEqual(new Set());
    expect(world.linkFetch.mock.calls.length - before).toBeGreaterThan(20);
    expect(texts).toContain(DOWNLOAD_TEXTS.networkError(2, 1));
    expect(texts).toContain(DOWNLOAD_TEXTS.networkError(4, 2));
    expect(texts).toContain(DOWNLOAD_TEXTS.connectionIssue);
    expect(world.engines).toHaveLength(3);
    for (const id of IDS.slice(3)) expect(['pending', 'downloading']).toContain(world.item(id)!.status);
    expect(webServiceReachability.getState()).toBe('unreachable');

    // The service answers again: every waiting item gets its link and completes.
    world.linkFetch.mockImplementation(answer);
    for (let second = 0; second < 600 && world.store.countOf('completed') < IDS.length; second += 5) {
      await vi.advanceTimersByTimeAsync(5000);
      for (const id of world.running()) world.engineOf(id)!.complete();
      await settle();
    }
    expect(world.store.getQueue().map((item) => [item.videoId, item.status])).toEqual(IDS.map((id) => [id, 'completed']));
    expect(failed).toEqual(new Set());
    expect(webServiceReachability.getState()).toBe('connected');
    world.detach();
  });
});
