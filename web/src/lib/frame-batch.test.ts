// @vitest-environment jsdom
// Notices to the views at most once per frame: many changes in one frame give one notice, with the frame;
// listeners of several sources hear in the same turn; one that left hears nothing; and a page that draws
// no frames (hidden) still hears within the fallback time. A view held to an interval hears at most once
// in it, the first change after a quiet interval still with the next frame.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { atMostEvery, flushFrameNotices, FRAME_FALLBACK_MS, oncePerFrame } from './frame-batch';
import { QueueStore } from './queue-store';

interface Item {
  id: string;
  status: string;
  n?: number;
}

function source() {
  const store = new QueueStore<Item>((item) => item.id);
  store.setQueue([{ id: 'a', status: 'downloading' }]);
  return { store, subscribe: oncePerFrame((listener) => store.onChange(listener)) };
}

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe('oncePerFrame', () => {
  it('gathers the changes of a frame into one notice given with the frame', () => {
    const first = source();
    const second = source();
    const heard: string[] = [];
    const stops = [first.subscribe(() => heard.push('first')), second.subscribe(() => heard.push('second'))];
    for (let n = 0; n < 50; n += 1) first.store.patch('a', { n });
    second.store.patch('a', { n: 1 });
    expect(heard).toEqual([]);
    vi.advanceTimersToNextFrame();
    expect(heard).toEqual(['first', 'second']);
    vi.advanceTimersByTime(1000);
    expect(heard).toEqual(['first', 'second']);
    first.store.patch('a', { n: 99 });
    vi.advanceTimersToNextFrame();
    expect(heard).toEqual(['first', 'second', 'first']);
    for (const stop of stops) stop();
  });

  it('tells nothing to a listener that left before the frame', () => {
    const { store, subscribe } = source();
    const heard: number[] = [];
    const stop = subscribe(() => heard.push(1));
    const stay = subscribe(() => heard.push(2));
    store.patch('a', { n: 1 });
    stop();
    vi.advanceTimersToNextFrame();
    expect(heard).toEqual([2]);
    stay();
  });

  it('tells a page that draws no frames within the fallback time', () => {
    vi.stubGlobal('requestAnimationFrame', () => 0);
    const { store, subscribe } = source();
    const heard: number[] = [];
    const stop = subscribe(() => heard.push(1));
    store.patch('a', { n: 1 });
    vi.advanceTimersByTime(FRAME_FALLBACK_MS - 1);
    expect(heard).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(heard).toEqual([1]);
    stop();
  });
});

describe('atMostEvery', () => {
  it('gives the first change with the next frame and the later ones once the interval has passed', () => {
    const store = new QueueStore<Item>((item) => item.id);
    store.setQueue([{ id: 'a', status: 'downloading' }]);
    const subscribe = atMostEvery(100, (listener) => store.onChange(listener));
    const heard: number[] = [];
    const stop = subscribe(() => heard.push(Date.now()));
    const start = Date.now();
    store.patch('a', { n: 1 });
    vi.advanceTimersToNextFrame();
    expect(heard.map((at) => at - start)).toEqual([16]);
    // A change every frame for half a second: heard once per 100 ms, each time with a frame.
    for (let frame = 0; frame < 30; frame += 1) {
      store.patch('a', { n: frame + 2 });
      vi.advanceTimersToNextFrame();
    }
    const gaps = heard.slice(1).map((at, i) => at - heard[i]);
    expect(heard.length).toBeGreaterThanOrEqual(4);
    expect(heard.length).toBeLessThanOrEqual(6);
    expect(gaps.every((gap) => gap >= 100 && gap < 100 + 2 * 16)).toBe(true);
    // The last change is never lost, and after a quiet interval a change is heard with the next frame.
    const before = heard.length;
    vi.advanceTimersByTime(200);
    expect(heard.length).toBe(before + 1);
    store.patch('a', { n: 100 });
    const at = Date.now();
    vi.advanceTimersToNextFrame();
    expect(heard.length).toBe(before + 2);
    expect(heard.at(-1)! - at).toBeLessThanOrEqual(16);
    stop();
  });

  it('hears nothing after leaving, and gives a held-back notice when the notices are flushed', () => {
    const store = new QueueStore<Item>((item) => item.id);
    store.setQueue([{ id: 'a', status: 'downloading' }]);
    const subscribe = atMostEvery(100, (listener) => store.onChange(listener));
    const heard: string[] = [];
    const stopLeaving = subscribe(() => heard.push('left'));
    const stop = subscribe(() => heard.push('stayed'));
    store.patch('a', { n: 1 });
    vi.advanceTimersToNextFrame();
    expect(heard).toEqual(['left', 'stayed']);
    store.patch('a', { n: 2 });
    stopLeaving();
    flushFrameNotices();
    expect(heard).toEqual(['left', 'stayed', 'stayed']);
    vi.advanceTimersByTime(500);
    expect(heard).toEqual(['left', 'stayed', 'stayed']);
    stop();
  });
});
