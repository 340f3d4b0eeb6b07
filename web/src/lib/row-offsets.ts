// The tops of a list's rows, kept up to date as rows come, go and are measured, instead of summed again
// from the first row at every draw. Rows not measured yet count with the mean of those measured (an
// estimate before any is), and every row has the same gap below it. Two Fenwick trees over the rows in
// their order hold the measured heights and how many rows are measured, so a row's top is a sum of
// log n nodes, a measure or an appended row changes log n nodes, and a new mean costs nothing; only
// rows removed or moved lay the trees out again, in one pass.

export interface RowMetrics {
  /** A row's height before any row has been measured. */
  estimatedHeight: number;
  /** Space below every row, in pixels. */
  gap: number;
}

// The lowest set bit of `index`: how many rows the tree node at `index` covers.
const span = (index: number) => index & -index;

export class RowOffsets {
  private count = 0;
  // By row (from 0): the measured height, NaN while the row is not measured.
  private heights = new Float64Array(16);
  // Fenwick trees (from 1): the measured heights, and how many of the rows are measured.
  private sums = new Float64Array(17);
  private measured = new Int32Array(17);

  constructor(private readonly metrics: RowMetrics) {
    this.heights.fill(Number.NaN);
  }

  get length(): number {
    return this.count;
  }

  /** The rows as they are now, each with its measured height or none. */
  reset(count: number, heightAt: (row: number) => number | undefined): void {
    this.count = 0;
    this.reserve(count);
    this.heights.fill(Number.NaN);
    this.sums.fill(0);
    this.measured.fill(0);
    this.count = count;
    for (let row = 0; row < count; row += 1) {
      const height = heightAt(row);
      if (height === undefined) continue;
      this.heights[row] = height;
      this.sums[row + 1] = height;
      this.measured[row + 1] = 1;
    }
    // Each node passes its sum to the node above it that covers it too.
    for (let node = 1; node <= count; node += 1) {
      const parent = node + span(node);
      if (parent <= count) {
        this.sums[parent] += this.sums[node];
        this.measured[parent] += this.measured[node];
      }
    }
  }

  /** A row after the last. */
  push(height?: number): void {
    this.reserve(this.count + 1);
    const node = this.count + 1;
    const row = this.count;
    this.count = node;
    const known = height !== undefined;
    this.heights[row] = known ? height : Number.NaN;
    // The node covers the rows from node - span(node) to node: the new one and those already summed.
    const from = node - span(node);
    this.sums[node] = (known ? height : 0) + this.prefix(this.sums, row) - this.prefix(this.sums, from);
    this.measured[node] = (known ? 1 : 0) + this.prefix(this.measured, row) - this.prefix(this.measured, from);
  }

  /** The measured height of `row`; answers whether it changed. */
  measure(row: number, height: number): boolean {
    if (row < 0 || row >= this.count || !(height >= 0)) return false;
    const before = this.heights[row];
    if (before === height) return false;
    const known = !Number.isNaN(before);
    this.heights[row] = height;
    this.add(row + 1, height - (known ? before : 0), known ? 0 : 1);
    return true;
  }

  heightAt(row: number): number | undefined {
    const height = row >= 0 && row < this.count ? this.heights[row] : Number.NaN;
    return Number.isNaN(height) ? undefined : height;
  }

  /** The height a row not measured counts with. */
  estimate(): number {
    const measured = this.prefix(this.measured, this.count);
    return measured > 0 ? this.prefix(this.sums, this.count) / measured : this.metrics.estimatedHeight;
  }

  /** The top of `row`, its gap above it included; top(length) is the height of all rows with their gaps. */
  top(row: number): number {
    const rows = Math.max(0, Math.min(row, this.count));
    const measured = this.prefix(this.measured, rows);
    return this.prefix(this.sums, rows) + (rows - measured) * this.estimate() + rows * this.metrics.gap;
  }

  /** The first row whose bottom (its gap included) lies below `y`; `length` when none does. */
  rowAt(y: number): number {
    const estimate = this.estimate();
    const { gap } = this.metrics;
    let node = 0;
    let left = y;
    // Down the tree from its widest node: a node is passed while all of its rows end at or above `y`.
    for (let step = highestPowerOfTwo(this.count); step > 0; step >>= 1) {
      const next = node + step;
      if (next > this.count) continue;
      const rows = span(next);
      const extent = this.sums[next] + (rows - this.measured[next]) * estimate + rows * gap;
      if (extent <= left) {
        node = next;
        left -= extent;
      }
    }
    return node;
  }

  private prefix(tree: Float64Array | Int32Array, rows: number): number {
    let sum = 0;
    for (let node = rows; node > 0; node -= span(node)) sum += tree[node];
    return sum;
  }

  private add(node: number, height: number, measured: number): void {
    for (let at = node; at <= this.count; at += span(at)) {
      this.sums[at] += height;
      this.measured[at] += measured;
    }
  }

  private reserve(count: number): void {
    if (count <= this.heights.length) return;
    let capacity = this.heights.length;
    while (capacity < count) capacity *= 2;
    const heights = new Float64Array(capacity).fill(Number.NaN);
    heights.set(this.heights.subarray(0, this.count));
    const sums = new Float64Array(capacity + 1);
    sums.set(this.sums.subarray(0, this.count + 1));
    const measured = new Int32Array(capacity + 1);
    measured.set(this.measured.subarray(0, this.count + 1));
    this.heights = heights;
    this.sums = sums;
    this.measured = measured;
  }
}

function highestPowerOfTwo(n: number): number {
  let power = 1;
  while (power * 2 <= n) power *= 2;
  return n > 0 ? power : 0;
}
