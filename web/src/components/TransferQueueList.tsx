// The transfers panel's scrolling list, "Transfer queue": only the rows on screen (and a few around them)
// are drawn, however long the queues are. Rows are placed by their measured heights (an estimate until a
// row has been drawn once), which the source keeps with their tops as the entries change, so that neither
// a draw nor the panel opened again sums the rows up from the first; a row that holds the keyboard focus
// stays drawn while it is scrolled away, so focus is never lost to the list; each row tells assistive
// technology its place in the whole list.
import { useEffect, useLayoutEffect, useRef, useState, type FocusEvent, type ReactNode } from 'react';
import { flushSync } from 'react-dom';
import type { RowOffsets } from '../lib/row-offsets';
import type { QueueEntry } from '../transfers/queue-entries';
import { TRANSFER_ROW_METRICS } from '../transfers/transfer-list';

/** What the list draws from: the merged entries as they are now and the tops of their rows. */
export interface QueueListSource {
  readonly length: number;
  entryAt(index: number): QueueEntry | undefined;
  /** The place of the entry with this key, or -1. */
  indexOf(key: string): number;
  readonly rows: Pick<RowOffsets, 'top' | 'rowAt'>;
  /** The height of the entry's row as drawn; answers whether the rows moved. */
  measureRow(key: string, height: number): boolean;
}

export interface TransferQueueListProps {
  source: QueueListSource;
  renderRow: (entry: QueueEntry) => ReactNode;
  /** Shown when the list is empty. */
  empty: ReactNode;
}

const ROW_GAP_PX = TRANSFER_ROW_METRICS.gap;
// Drawn beyond the visible part, above and below, so that a fast scroll or the Tab key finds rows there.
const OVERSCAN_PX = 480;
const HAS_RESIZE_OBSERVER = typeof ResizeObserver === 'function';

// Rows are measured as they are laid out: a ResizeObserver reports a row drawn or resized after the
// layout, so reading its height there forces no layout of its own (reading it after each drawing forced
// one per drawing, half of the frame that opens the panel). A change is drawn before the screen shows it.
function useRowMeasures(source: QueueListSource, redraw: () => void) {
  const rows = useRef(new Map<string, HTMLDivElement>());
  const latest = useRef({ source, redraw });
  latest.current = { source, redraw };
  const [observer] = useState(() =>
    HAS_RESIZE_OBSERVER
      ? new ResizeObserver((entries) => {
          let changed = false;
          for (const entry of entries) {
            const element = entry.target as HTMLElement;
            const key = element.dataset.entryKey;
            if (key !== undefined && latest.current.source.measureRow(key, element.offsetHeight)) changed = true;
          }
          if (changed) flushSync(latest.current.redraw);
        })
      : null,
  );
  useEffect(() => {
    for (const element of rows.current.values()) observer?.observe(element);
    return () => observer?.disconnect();
  }, [observer]);

  // Without an observer, the heights are read after every drawing; it draws again only when a height
  // changed, so the chain ends once the heights stand.
  useLayoutEffect(() => {
    if (observer) return;
    let changed = false;
    for (const [key, element] of rows.current) if (source.measureRow(key, element.offsetHeight)) changed = true;
    if (changed) redraw();
  });

  // One ref callback per entry while its row is drawn, so that drawing a row again does not detach it.
  const refs = useRef(new Map<string, (element: HTMLDivElement | null) => void>());
  return (key: string) => {
    let ref = refs.current.get(key);
    if (!ref) {
      ref = (element) => {
        const previous = rows.current.get(key);
        if (previous && previous !== element) {
          observer?.unobserve(previous);
          rows.current.delete(key);
        }
        if (element) {
          rows.current.set(key, element);
          observer?.observe(element);
        } else refs.current.delete(key);
      };
      refs.current.set(key, ref);
    }
    return ref;
  };
}

// Drawn again with the panel, which draws again whenever an entry changed; the rows themselves are drawn
// again only when their entry did.
export function TransferQueueList({ source, renderRow, empty }: TransferQueueListProps) {
  const scroller = useRef<HTMLDivElement>(null);
  const [, setMeasured] = useState(0);
  const rowRef = useRowMeasures(source, () => setMeasured((value) => value + 1));
  const [scrollTop, setScrollTop] = useState(0);
  const [viewport, setViewport] = useState(0);
  const [overscan, setOverscan] = useState(false);
  const [focusedKey, setFocusedKey] = useState<string | null>(null);
  const count = source.length;
  const offsets = source.rows;

  // The visible height, as the observer reports it once the list is laid out (or, without one, read
  // at once); before that (or where nothing is laid out) the window's height.
  useLayoutEffect(() => {
    const element = scroller.current;
    if (!element) return;
    const read = () => setViewport(element.clientHeight || window.innerHeight);
    if (!HAS_RESIZE_OBSERVER) {
      read();
      window.addEventListener('resize', read);
      return () => window.removeEventListener('resize', read);
    }
    // The first report comes with the frame that first draws the list: the rows follow with the next
    // frame (drawn at its start, laid out and painted with it), so that the paint of the panel and the
    // drawing of its rows fall in two frames.
    let firstReport = true;
    let frame = 0;
    const observer = new ResizeObserver(() => {
      if (!firstReport) return read();
      firstReport = false;
      frame = requestAnimationFrame(() => flushSync(read));
    });
    observer.observe(element);
    return () => {
      cancelAnimationFrame(frame);
      observer.disconnect();
    };
  }, []);

  // The panel's work on opening is spread over frames: the frame first (the observer reports its height
  // after the layout that draws it), then the rows that show, then those around them.
  useEffect(() => {
    if (viewport > 0) setOverscan(true);
  }, [viewport]);
  const waiting = HAS_RESIZE_OBSERVER && viewport === 0;
  const seen = waiting ? 0 : viewport || (typeof window === 'undefined' ? 0 : window.innerHeight);
  const margin = overscan ? OVERSCAN_PX : 0;
  const first = count === 0 ? 0 : Math.min(offsets.rowAt(Math.max(0, scrollTop - margin)), count - 1);
  let last = first;
  while (!waiting && last < count && offsets.top(last) < scrollTop + seen + margin) last += 1;

  const shown: number[] = [];
  for (let index = first; index < last; index += 1) shown.push(index);
  // The row with the focus stays while it is scrolled away.
  const focused = focusedKey === null ? -1 : source.indexOf(focusedKey);
  if (focused >= 0 && (focused < first || focused >= last)) shown.push(focused);

  const onFocus = (event: FocusEvent<HTMLDivElement>) => {
    const row = (event.target as HTMLElement).closest<HTMLElement>('[data-entry-key]');
    setFocusedKey(row?.dataset.entryKey ?? null);
  };
  const onBlur = (event: FocusEvent<HTMLDivElement>) => {
    const next = event.relatedTarget as Node | null;
    if (!next || !scroller.current?.contains(next)) setFocusedKey(null);
  };

  return (
    <div
      ref={scroller}
      role="list"
      aria-label="Transfer queue"
      // Its size comes from the panel, so it is contained: what changes inside lays out nothing outside.
      className="min-h-0 flex-1 overflow-y-auto p-3 [contain:strict]"
      onScroll={(event) => setScrollTop(event.currentTarget.scrollTop)}
      onFocus={onFocus}
      onBlur={onBlur}
    >
      {count === 0 ? (
        empty
      ) : (
        <div role="presentation" className="relative" style={{ height: offsets.top(count) - ROW_GAP_PX }}>
          {shown.map((index) => {
            const entry = source.entryAt(index);
            if (!entry) return null;
            return (
              <div
                key={entry.key}
                role="listitem"
                aria-setsize={count}
                aria-posinset={index + 1}
                data-entry-key={entry.key}
                className="absolute inset-x-0"
                style={{ top: offsets.top(index) }}
                ref={rowRef(entry.key)}
              >
                {renderRow(entry)}
              </div>
            );
          })}
        </div>
      )}
    </div>
  );
}
