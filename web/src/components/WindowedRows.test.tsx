// @vitest-environment jsdom
// The windowed list in a laid-out scroll area (jsdom lays nothing out, so the area's size, its scroll
// position and the rows' heights are given here): scrolled to the end while the list grows, as it does
// when the next page arrives, it draws the last rows and settles instead of redrawing for ever.
import { act, cleanup, render, screen } from '@testing-library/react';
import { Component, useEffect, useRef, useState, useSyncExternalStore, type ReactNode } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { WindowedRows } from './WindowedRows';

const ROW_PX = 100;
const AREA_PX = 600;

// The area (the element marked "area") scrolls a block that starts at its top; every row is ROW_PX tall.
let scrollTop = 0;
const isArea = (element: Element) => (element as HTMLElement).dataset?.testid === 'area';

beforeEach(() => {
  scrollTop = 0;
  vi.spyOn(HTMLElement.prototype, 'offsetHeight', 'get').mockImplementation(function (this: HTMLElement) {
    return this.dataset.windowRow !== undefined ? ROW_PX : 0;
  });
  vi.spyOn(Element.prototype, 'clientHeight', 'get').mockImplementation(function (this: Element) {
    return isArea(this) ? AREA_PX : 0;
  });
  vi.spyOn(Element.prototype, 'scrollTop', 'get').mockImplementation(function (this: Element) {
    return isArea(this) ? scrollTop : 0;
  });
  vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function (this: Element) {
    const top = isArea(this) ? 0 : -scrollTop;
    return { top, bottom: top, left: 0, right: 0, width: 0, height: 0, x: 0, y: top, toJSON: () => ({}) } as DOMRect;
  });
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

// A list whose length lives in an outside store, as the browser's videos do: each change of the store
// (another page, or only its loading mark) draws at once.
function lengthStore(initial: number) {
  let state = { length: initial };
  const listeners = new Set<() => void>();
  return {
    get: () => state,
    set(length: number) {
      state = { length };
      for (const listener of listeners) listener();
    },
    subscribe(listener: () => void) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

class Guard extends Component<{ children: ReactNode; onFailure: (error: unknown) => void }, { failed: boolean }> {
  state = { failed: false };
  static getDerivedStateFromError() {
    return { failed: true };
  }
  componentDidCatch(error: unknown) {
    this.props.onFailure(error);
  }
  render() {
    return this.state.failed ? <p>failed</p> : this.props.children;
  }
}

function List({ store }: { store: ReturnType<typeof lengthStore> }) {
  const count = useSyncExternalStore(store.subscribe, store.get).length;
  const area = useRef<HTMLDivElement>(null);
  // The rows come once the area is in the page, as the videos do after their first answer.
  const [loaded, setLoaded] = useState(false);
  useEffect(() => setLoaded(true), []);
  return (
    <div ref={area} data-testid="area">
      {loaded && (
        <WindowedRows
          scrollArea={area}
          rowCount={count}
          estimatedRowHeight={ROW_PX}
          rowGap={0}
          layoutKey="rows"
          renderRow={(row) => <span>{`row ${row}`}</span>}
        />
      )}
    </div>
  );
}

const drawnRows = () =>
  screen
    .queryAllByText(/^row \d+$/)
    .map((node) => Number(node.textContent?.slice(4)))
    .sort((a, b) => a - b);

describe('WindowedRows', () => {
  it.each([
    ['grows by a page while the scroll event is still unhandled', 100, 150],
    ['changes, but not its length', 100, 100],
  ])('scrolled to the end of 100 rows, the list %s, and it draws its last rows', async (_, before, after) => {
    const store = lengthStore(before);
    const failures: unknown[] = [];
    // React reports a failure on the console too; the guard records it.
    vi.spyOn(console, 'error').mockImplementation(() => {});
    render(
      <Guard onFailure={(error) => failures.push(error)}>
        <List store={store} />
      </Guard>,
    );
    expect(drawnRows()[0]).toBe(0);

    // The end of the list in view: the scroll event asks for a new band, and before that is drawn the
    // store changes, which draws at once.
    await act(async () => {
      scrollTop = before * ROW_PX - AREA_PX;
      screen.getByTestId('area').dispatchEvent(new Event('scroll'));
      store.set(after);
      await new Promise((done) => setTimeout(done, 20));
    });

    expect(failures).toEqual([]);
    const rows = drawnRows();
    // The band on screen (rows 94 to 99) with a screen's height of rows on either side.
    expect(rows[0]).toBe(before - 12);
    expect(rows.at(-1)).toBe(Math.min(after, before + 6) - 1);
  });
});
