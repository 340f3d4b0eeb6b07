// @vitest-environment jsdom
// Notices to the views at most once per frame: many changes in one frame give one notice, with the frame;
// listeners of several sources hear in the same turn; one that left hears nothing; and a page that draws
// no frames (hidden) still hears within the fallback time.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FRAME_FALLBACK_MS, oncePerFrame } from './frame-batch';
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
