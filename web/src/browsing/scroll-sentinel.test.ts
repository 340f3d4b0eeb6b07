// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { watchScrollSentinel } from './scroll-sentinel';

// jsdom has no visibility observer; this one is driven by the test.
class TestObserver {
  static last: TestObserver;
  observed: Element[] = [];
  disconnected = false;
  constructor(
    readonly callback: (entries: Array<{ isIntersecting: boolean }>) => void,
    readonly options: IntersectionObserverInit,
  ) {
    TestObserver.last = this;
  }
  observe(element: Element) {
    this.observed.push(element);
  }
  disconnect() {
    this.disconnected = true;
  }
}

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('watchScrollSentinel', () => {
  it('asks for the next page each time the sentinel comes within 200 px, until the watch ends', () => {
    vi.stubGlobal('IntersectionObserver', TestObserver);
    const sentinel = document.createElement('div');
    const onVisible = vi.fn();
    const stop = watchScrollSentinel(sentinel, onVisible);
    const observer = TestObserver.last;
    expect([observer.observed, observer.options.rootMargin]).toEqual([[sentinel], '200px']);
    observer.callback([{ isIntersecting: false }]);
    observer.callback([{ isIntersecting: true }]);
    observer.callback([{ isIntersecting: true }]);
    expect(onVisible).toHaveBeenCalledTimes(2);
    stop();
    expect(observer.disconnected).toBe(true);
  });
});
