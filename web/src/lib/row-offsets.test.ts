// The running row tops (a table of rows appended, measured, measured again, removed and reordered): after
// each step every top, the whole height and the row found at each height are what summing the rows from
// the first gives, rows not measured counting with the mean of those measured.
import { describe, expect, it } from 'vitest';
import { RowOffsets } from './row-offsets';

const METRICS = { estimatedHeight: 66, gap: 8 };

// The rows the long way: each row's height, or none while it is not measured.
type Rows = (number | undefined)[];

function fromScratch(rows: Rows): number[] {
  const measured = rows.filter((height): height is number => height !== undefined);
  const estimate = measured.length > 0 ? measured.reduce((sum, height) => sum + height, 0) / measured.length : METRICS.estimatedHeight;
  const tops = [0];
  for (const height of rows) tops.push(tops[tops.length - 1] + (height ?? estimate) + METRICS.gap);
  return tops;
}

// The first row whose bottom lies below y, found row by row.
function rowAtFromScratch(tops: number[], y: number): number {
  let row = 0;
  while (row < tops.length - 1 && tops[row + 1] <= y) row += 1;
  return row;
}

function expectSame(offsets: RowOffsets, rows: Rows): void {
  const tops = fromScratch(rows);
  expect(offsets.length).toBe(rows.length);
  for (let row = 0; row <= rows.length; row += 1) expect(offsets.top(row)).toBeCloseTo(tops[row], 6);
  for (let row = 0; row < rows.length; row += 1) expect(offsets.heightAt(row)).toBe(rows[row]);
  const total = tops[rows.length];
  for (const y of [0, 1, 73.5, 74, 75, total / 3, total / 2, total - 1, total, total + 100]) {
    expect(offsets.rowAt(y)).toBe(rowAtFromScratch(tops, y));
  }
  // Just above and at every row's bottom.
  for (let row = 0; row < rows.length; row += 1) {
    expect(offsets.rowAt(tops[row + 1] - 0.5)).toBe(row);
    expect(offsets.rowAt(tops[row + 1])).toBe(row + 1);
  }
}

// One step on both: the structure and the plain list of heights.
type Step = (offsets: RowOffsets, rows: Rows) => void;

const append =
  (...heights: Rows): Step =>
  (offsets, rows) => {
    for (const height of heights) {
      offsets.push(height);
      rows.push(height);
    }
  };
const measure =
  (row: number, height: number): Step =>
  (offsets, rows) => {
    offsets.measure(row, height);
    rows[row] = height;
  };
// Removals and moves are told as the rows as they are after them.
const relaid =
  (change: (rows: Rows) => Rows): Step =>
  (offsets, rows) => {
    const next = change([...rows]);
    rows.splice(0, rows.length, ...next);
    offsets.reset(next.length, (row) => next[row]);
  };

describe('RowOffsets', () => {
  it.each<[string, Step[]]>([
    ['no rows', []],
    ['rows appended, none measured', [append(undefined, undefined, undefined)]],
    ['rows appended, some measured', [append(60, undefined, 90, undefined, 66)]],
    ['rows measured after they came', [append(undefined, undefined, undefined, undefined), measure(2, 100), measure(0, 50)]],
    ['a row measured again, taller and then shorter', [append(70, 70, 70), measure(1, 140), measure(1, 30)]],
    ['a row measured again at the same height', [append(70, undefined), measure(0, 70)]],
    ['rows appended past the first capacity', [append(...Array.from({ length: 37 }, (_, n) => (n % 3 === 0 ? 60 + n : undefined)))]],
    ['measures after growing', [append(...Array.from({ length: 40 }, () => undefined)), measure(39, 120), measure(16, 10), measure(31, 200)]],
    ['rows removed from the middle', [append(60, 70, 80, 90, 100), relaid((rows) => rows.filter((_, row) => row !== 1 && row !== 3))]],
    ['every row removed', [append(60, 70), relaid(() => [])]],
    ['rows reordered', [append(60, undefined, 80, 90), relaid((rows) => [rows[3], rows[0], rows[2], rows[1]])]],
    ['rows appended and measured after a removal', [append(60, 70, 80), relaid((rows) => rows.slice(1)), append(undefined, 44), measure(2, 55)]],
    ['a shorter list after a longer one', [append(...Array.from({ length: 33 }, () => 50)), relaid((rows) => rows.slice(0, 5)), append(undefined)]],
  ])('%s', (_name, steps) => {
    const offsets = new RowOffsets(METRICS);
    const rows: Rows = [];
    for (const step of steps) {
      step(offsets, rows);
      expectSame(offsets, rows);
    }
    expectSame(offsets, rows);
  });

  it('ignores a measure of a row it does not hold, or of no height', () => {
    const offsets = new RowOffsets(METRICS);
    offsets.push(60);
    expect(offsets.measure(1, 80)).toBe(false);
    expect(offsets.measure(-1, 80)).toBe(false);
    expect(offsets.measure(0, Number.NaN)).toBe(false);
    expect(offsets.measure(0, 60)).toBe(false);
    expect(offsets.measure(0, 61)).toBe(true);
    expectSame(offsets, [61]);
  });

  it('places 10,000 rows as summing them does, after measures scattered over them', () => {
    const offsets = new RowOffsets(METRICS);
    const rows: Rows = Array.from({ length: 10_000 }, () => undefined);
    for (const height of rows) offsets.push(height);
    for (let row = 0; row < rows.length; row += 997) measure(row, 50 + (row % 90))(offsets, rows);
    const tops = fromScratch(rows);
    for (let row = 0; row <= rows.length; row += 101) expect(offsets.top(row)).toBeCloseTo(tops[row], 6);
    for (const y of [0, 12_345.5, tops[5_000], tops[9_999] + 1]) expect(offsets.rowAt(y)).toBe(rowAtFromScratch(tops, y));
  });
});
