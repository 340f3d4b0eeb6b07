// The arithmetic of a windowed list: only the rows on screen (and a margin around them) are drawn, each
// at its place in a block as tall as all the rows together, so that the scroll bar, the end-of-list
// sentinel and the keyboard see the whole list. A row's height is measured once it is drawn; rows not
// drawn yet count with the mean of those measured (or an estimate before any is).

// How many columns `repeat(auto-fill, minmax(min, 1fr))` lays out in `width` with `gap` between them.
export function autoFillColumns(width: number, minColumn: number, gap: number): number {
  if (!(width > 0) || !(minColumn > 0)) return 1;
  return Math.max(1, Math.floor((width + gap) / (minColumn + gap)));
}

export interface RowLayout {
  // offsets[i] is the top of row i; offsets[count] the height of the whole block.
  offsets: Float64Array;
}

// Heights by row index; rows without one take `fallback`.
export function rowLayout(count: number, measured: ReadonlyMap<number, number>, fallback: number): RowLayout {
  const offsets = new Float64Array(count + 1);
  for (let row = 0; row < count; row += 1) offsets[row + 1] = offsets[row] + (measured.get(row) ?? fallback);
  return { offsets };
}

// The mean of the measured heights, else the estimate.
export function typicalHeight(measured: ReadonlyMap<number, number>, estimate: number): number {
  if (measured.size === 0) return estimate;
  let sum = 0;
  for (const height of measured.values()) sum += height;
  return sum / measured.size;
}

export interface RowRange {
  // First and last row drawn, inclusive; `last` < `first` when there is no row.
  first: number;
  last: number;
}

// The index of the row that holds `y`, limited to the rows there are.
function rowAt(offsets: Float64Array, y: number): number {
  const count = offsets.length - 1;
  let low = 0;
  let high = count - 1;
  while (low < high) {
    const middle = (low + high + 1) >> 1;
    if (offsets[middle] <= y) low = middle;
    else high = middle - 1;
  }
  return low;
}

// The rows that meet the band from `top` to `top + height` (block coordinates), widened by `margin` on
// both sides.
export function visibleRows(layout: RowLayout, top: number, height: number, margin: number): RowRange {
  const count = layout.offsets.length - 1;
  if (count === 0) return { first: 0, last: -1 };
  const from = Math.max(0, top - margin);
  const to = Math.max(from, top + height + margin);
  const first = rowAt(layout.offsets, from);
  let last = rowAt(layout.offsets, to);
  // A row that only starts where the band ends is not in it.
  if (last > first && layout.offsets[last] >= to) last -= 1;
  return { first, last };
}
