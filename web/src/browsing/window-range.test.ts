// @vitest-environment node
// The windowed list's arithmetic: how many columns a width holds, where each row starts with measured
// and estimated heights, and which rows meet the visible band.
import { describe, expect, it } from 'vitest';
import { autoFillColumns, rowLayout, typicalHeight, visibleRows } from './window-range';

describe('autoFillColumns', () => {
  it.each([
    [0, 180, 16, 1],
    [179, 180, 16, 1],
    [376, 180, 16, 2],
    [375, 180, 16, 1],
    [1000, 180, 16, 5],
    [1000, 240, 16, 3],
    [Number.NaN, 180, 16, 1],
  ])('%d px with columns of at least %d px and gaps of %d px: %d', (width, min, gap, columns) => {
    expect(autoFillColumns(width, min, gap)).toBe(columns);
  });
});

describe('rowLayout and visibleRows', () => {
  it('places measured rows at their heights and the others at the fallback', () => {
    const layout = rowLayout(4, new Map([[1, 50]]), 100);
    expect([...layout.offsets]).toEqual([0, 100, 150, 250, 350]);
  });

  it('takes the mean of the measured heights, else the estimate', () => {
    expect(typicalHeight(new Map(), 80)).toBe(80);
    expect(
      typicalHeight(
        new Map([
          [0, 40],
          [3, 60],
        ]),
        80,
      ),
    ).toBe(50);
  });

  it.each([
    ['the top', 0, 300, 0, 0, 2],
    ['with a margin above and below', 1000, 300, 200, 8, 14],
    ['the end', 99_950, 300, 0, 999, 999],
    ['past the end', 200_000, 300, 0, 999, 999],
  ])('of 1000 rows of 100 px, at %s', (_, top, height, margin, first, last) => {
    const layout = rowLayout(1000, new Map(), 100);
    expect(visibleRows(layout, top, height, margin)).toEqual({ first, last });
  });

  it('has no row to show of an empty list', () => {
    expect(visibleRows(rowLayout(0, new Map(), 100), 0, 500, 100)).toEqual({ first: 0, last: -1 });
  });
});
