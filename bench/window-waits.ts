// The small helpers the benchmarks' runs share: a median of their rounds, and a wait for what the page
// shows.

export const sleep = (ms: number) => new Promise((done) => setTimeout(done, ms));

export function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

const POLL_MS = 50;

// Polls `probe` every 50 ms until it gives something other than undefined; a probe that throws (the
// page busy with a reload, say) counts as nothing yet.
export async function poll<T>(what: string, limitMs: number, probe: () => Promise<T | undefined>, seen: () => string = () => ''): Promise<T> {
  const deadline = performance.now() + limitMs;
  for (;;) {
    const value = await probe().catch(() => undefined);
    if (value !== undefined) return value;
    if (performance.now() > deadline) throw new Error(`timed out after ${limitMs / 1000} s waiting for ${what}${seen() ? ` (${seen()})` : ''}`);
    await sleep(POLL_MS);
  }
}
