// The transfers panel's scrolling list, "Transfer queue": only the rows on screen (and a few around them)
// are drawn, however long the queues are. Rows are placed by their measured heights (an estimate until a
// row has been drawn once); a row that holds the keyboard focus stays drawn while it is scrolled away, so
// focus is never lost to the list; each row tells assistive technology its place in the whole list.
import { useLayoutEffect, useMemo, useRef, useState, type FocusEvent, type ReactNode } from 'react';
import type { QueueEntry } from '../transfers/queue-entries';

/** What the list draws from: the merged entries as they are now, and a count of the changes that may
 * have moved them. */
export interface QueueListSource {
  readonly length: number;
  readonly layoutVersion: number;
  entryAt(index: number): QueueEntry | undefined;
  /** The place of the entry with this key, or -1. */
  indexOf(key: string): number;
}

export interface TransferQueueListProps {
  source: QueueListSource;
  renderRow: (entry: QueueEntry) => ReactNode;
  /** Shown when the list is empty. */
  empty: ReactNode;
}

/** A row's height before it has been drawn (a row without a wrapped message), and the gap below it. */
export const ESTIMATED_ROW_PX = 66;
export const ROW_GAP_PX = 8;
// Drawn beyond the visible part, above and below, so that a fast scroll or the Tab key finds rows there.
const OVERSCAN_PX = 480;

// The first index whose top is at or below `y` (offsets are ascending, offsets[0] = 0).
function firstAtOrBelow(offsets: Float64Array, count: number, y: number): number {
  let low = 0;
  let high = count;
  while (low < high) {
    const middle = (low + high) >>> 1;
    if (offsets[middle + 1] <= y) low = middle + 1;
    else high = middle;
  }
  return low;
}

// Drawn again with the panel, which draws again whenever an entry changed; the rows themselves are drawn
// again only when their entry did.
export function TransferQueueList({ source, renderRow, empty }: TransferQueueListProps) {
  const scroller = useRef<HTMLDivElement>(null);
  const rows = useRef(new Map<string, HTMLDivElement>());
  const heights = useRef(new Map<string, number>());
  const [measured, setMeasured] = useState(0);
  const [scrollTop, setScrollTop] = useState(0);
  const [viewport, setViewport] = useState(0);
  const [focusedKey, setFocusedKey] = useState<string | null>(null);
  const count = source.length;

  // The top of every row and the end of the last, from the heights known; rebuilt only when entries may
  // have moved or a drawn row changed its height, not when an entry's progress changed.
  const offsets = useMemo(() => {
    const known = heights.current;
    let sum = 0;
    for (const height of known.values()) sum += height;
    const estimate = known.size > 0 ? sum / known.size : ESTIMATED_ROW_PX;
    const tops = new Float64Array(count + 1);
    for (let index = 0; index < count; index += 1) {
      const entry = source.entryAt(index);
      tops[index + 1] = tops[index] + (entry ? (known.get(entry.key) ?? estimate) : estimate) + ROW_GAP_PX;
    }
    return tops;
    // `measured` and the layout version stand for what the heights and the entries' order are now.
    // eslint-disable-next-line react-hooks/exhaustive-deps -- they are versions, not read inside
  }, [source, source.layoutVersion, count, measured]);

  // The visible height; before the first layout (or where nothing is laid out) the window's height.
  useLayoutEffect(() => {
    const element = scroller.current;
    if (!element) return;
    const read = () => setViewport(element.clientHeight || window.innerHeight);
    read();
    window.addEventListener('resize', read);
    const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(read) : null;
    observer?.observe(element);
    return () => {
      window.removeEventListener('resize', read);
      observer?.disconnect();
    };
  }, []);

  const seen = viewport || (typeof window === 'undefined' ? 0 : window.innerHeight);
  const first = count === 0 ? 0 : firstAtOrBelow(offsets, count, Math.max(0, scrollTop - OVERSCAN_PX));
  let last = first;
  while (last < count && offsets[last] < scrollTop + seen + OVERSCAN_PX) last += 1;

  const shown: number[] = [];
  for (let index = first; index < last; index += 1) shown.push(index);
  // The row with the focus stays while it is scrolled away.
  const focused = focusedKey === null ? -1 : source.indexOf(focusedKey);
  if (focused >= 0 && (focused < first || focused >= last)) shown.push(focused);

  // Heights of the rows drawn now, read after every drawing; a change moves the rows after them. It draws
  // again only when a height changed, so the chain ends once the heights stand.
  // eslint-disable-next-line react-hooks/exhaustive-deps -- runs after every drawing on purpose
  useLayoutEffect(() => {
    let changed = false;
    for (const [key, element] of rows.current) {
      const height = element.offsetHeight;
      if (height > 0 && heights.current.get(key) !== height) {
        heights.current.set(key, height);
        changed = true;
      }
    }
    if (heights.current.size > 2 * count + 64) {
      const live = new Set<string>();
      for (let index = 0; index < count; index += 1) live.add(source.entryAt(index)?.key ?? '');
      for (const key of [...heights.current.keys()]) if (!live.has(key)) heights.current.delete(key);
    }
    if (changed) setMeasured((value) => value + 1);
  });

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
      className="min-h-0 flex-1 overflow-y-auto p-3"
      onScroll={(event) => setScrollTop(event.currentTarget.scrollTop)}
      onFocus={onFocus}
      onBlur={onBlur}
    >
      {count === 0 ? (
        empty
      ) : (
        <div role="presentation" className="relative" style={{ height: offsets[count] - ROW_GAP_PX }}>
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
                style={{ top: offsets[index] }}
                ref={(element) => {
                  if (element) rows.current.set(entry.key, element);
                  else rows.current.delete(entry.key);
                }}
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
