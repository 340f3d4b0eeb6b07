// A list drawn a window at a time: of its rows only those on screen, and a screen's height above and
// below, are in the document, each at its place in a block as tall as the whole list, so the scroll bar,
// the sentinel after the list and the keyboard's tab order behave as with every row drawn. The row that
// holds the keyboard focus stays drawn while it is scrolled away, so the focus is not lost. Rows are
// measured once drawn (heights may differ, and change with the card settings); `layoutKey` names what
// changes them all at once, so that old measures are dropped.
import { useCallback, useLayoutEffect, useMemo, useRef, useState, type FocusEvent, type HTMLAttributes, type ReactNode, type RefObject } from 'react';
import { rowLayout, typicalHeight, visibleRows, type RowRange } from '../browsing/window-range';

export interface WindowedRowsProps extends Omit<HTMLAttributes<HTMLDivElement>, 'children'> {
  /** The element that scrolls the list (an ancestor of the block). */
  scrollArea: RefObject<HTMLElement | null>;
  rowCount: number;
  /** A row's height before any is measured, its gap included. */
  estimatedRowHeight: number;
  /** Space below every row, in pixels. */
  rowGap: number;
  layoutKey: string;
  renderRow: (row: number) => ReactNode;
}

// Rows drawn while the scroll area has no size yet (before the first layout, or where nothing is laid
// out at all).
const UNMEASURED_ROWS = 20;

interface Viewport {
  // The top of the visible band in the block's coordinates, and its height; height 0: not measured.
  top: number;
  height: number;
}

function sameRange(a: RowRange, b: RowRange): boolean {
  return a.first === b.first && a.last === b.last;
}

export function WindowedRows({ scrollArea, rowCount, estimatedRowHeight, rowGap, layoutKey, renderRow, style, ...rest }: WindowedRowsProps) {
  const block = useRef<HTMLDivElement>(null);
  const rows = useRef(new Map<number, HTMLElement>());
  const measures = useRef({ key: layoutKey, heights: new Map<number, number>() });
  if (measures.current.key !== layoutKey) measures.current = { key: layoutKey, heights: new Map() };
  const [, setMeasured] = useState(0);
  const [viewport, setViewport] = useState<Viewport>({ top: 0, height: 0 });
  const [focusedRow, setFocusedRow] = useState<number | null>(null);

  const heights = measures.current.heights;
  const fallback = typicalHeight(heights, estimatedRowHeight);
  // Recomputed on every draw: the measures change in place.
  const layout = rowLayout(rowCount, heights, fallback);
  const range: RowRange =
    viewport.height > 0 ? visibleRows(layout, viewport.top, viewport.height, viewport.height) : { first: 0, last: Math.min(rowCount, UNMEASURED_ROWS) - 1 };
  // What the last draw showed, for `follow` to compare the visible band with.
  const shown = useRef({ range, measured: viewport.height > 0, layout });
  shown.current = { range, measured: viewport.height > 0, layout };

  // Where the visible band lies in the block, read from the scroll area.
  const readViewport = useCallback((): Viewport | null => {
    const area = scrollArea.current;
    const own = block.current;
    if (!area || !own) return null;
    const offset = own.getBoundingClientRect().top - area.getBoundingClientRect().top + area.scrollTop;
    return { top: area.scrollTop - offset, height: area.clientHeight };
  }, [scrollArea]);

  // A new band is drawn only when it shows other rows; otherwise nothing is set, as this runs after
  // every draw. The band is compared here and handed over as a plain value, not an update function that
  // reads the last draw: while an update of lower priority waits (the scroll event's), React replays the
  // later updates from the older state at each draw, and such a function then answers differently each
  // time, so that two bands took turns until React gave up.
  const follow = useCallback(() => {
    const next = readViewport();
    if (!next) return;
    if (next.height <= 0) return;
    const last = shown.current;
    if (last.measured && sameRange(visibleRows(last.layout, next.top, next.height, next.height), last.range)) return;
    setViewport(next);
  }, [readViewport]);

  useLayoutEffect(() => {
    const area = scrollArea.current;
    if (!area) return;
    follow();
    area.addEventListener('scroll', follow, { passive: true });
    const resized = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(follow);
    resized?.observe(area);
    return () => {
      area.removeEventListener('scroll', follow);
      resized?.disconnect();
    };
  }, [scrollArea, follow]);

  // The rows just drawn are measured before the screen shows them; a change lays the block out again.
  const measure = useCallback(() => {
    const known = measures.current.heights;
    let changed = false;
    for (const [row, element] of rows.current) {
      const height = element.offsetHeight;
      if (height > 0 && known.get(row) !== height) {
        known.set(row, height);
        changed = true;
      }
    }
    if (changed) setMeasured((n) => n + 1);
  }, []);

  useLayoutEffect(() => {
    measure();
    follow();
  });

  const resizedRows = useMemo(() => (typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(() => measure())), [measure]);
  useLayoutEffect(() => () => resizedRows?.disconnect(), [resizedRows]);

  // One ref callback per row index, kept while the observer lives, so redrawing a row does not detach it.
  // eslint-disable-next-line react-hooks/exhaustive-deps -- a new observer needs callbacks that attach to it
  const rowRefs = useMemo(() => new Map<number, (element: HTMLDivElement | null) => void>(), [resizedRows]);
  const rowRef = (row: number) => {
    let ref = rowRefs.get(row);
    if (!ref) {
      ref = (element) => {
        const previous = rows.current.get(row);
        if (previous && previous !== element) {
          resizedRows?.unobserve(previous);
          rows.current.delete(row);
        }
        if (element) {
          rows.current.set(row, element);
          resizedRows?.observe(element);
        } else rowRefs.delete(row);
      };
      rowRefs.set(row, ref);
    }
    return ref;
  };

  const onFocus = (event: FocusEvent<HTMLDivElement>) => {
    const holder = (event.target as HTMLElement).closest<HTMLElement>('[data-window-row]');
    if (holder) setFocusedRow(Number(holder.dataset.windowRow));
  };
  const onBlur = (event: FocusEvent<HTMLDivElement>) => {
    if (!event.currentTarget.contains(event.relatedTarget as Node | null)) setFocusedRow(null);
  };

  const drawn: number[] = [];
  if (focusedRow !== null && focusedRow < rowCount && focusedRow < range.first) drawn.push(focusedRow);
  for (let row = range.first; row <= range.last; row += 1) drawn.push(row);
  if (focusedRow !== null && focusedRow < rowCount && focusedRow > range.last) drawn.push(focusedRow);

  return (
    <div ref={block} {...rest} style={{ ...style, position: 'relative', height: layout.offsets[rowCount] }} onFocus={onFocus} onBlur={onBlur}>
      {drawn.map((row) => (
        <div
          key={row}
          ref={rowRef(row)}
          data-window-row={row}
          style={{ position: 'absolute', top: layout.offsets[row], left: 0, right: 0, paddingBottom: rowGap }}
        >
          {renderRow(row)}
        </div>
      ))}
    </div>
  );
}
