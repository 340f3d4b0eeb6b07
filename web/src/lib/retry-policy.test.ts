// The shared retry loop under fake timers: which failures are retried and how often, the pause during a
// back-off, and the bounds of the back-off, requeue and due tests.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { isDue, isNetworkError, requeueDelay, RETRY_SLICE_MS, retryBackoffDelay, TRANSFER_PAUSED, withRetry, type RetryOptions } from './retry-policy';

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

function withStatus(message: string, status?: number): Error {
  return Object.assign(new Error(message), status === undefined ? {} : { status });
}

// Runs withRetry over an operation that always fails with `failure`; answers how many runs it took and
// what was thrown, letting every back-off pass.
async function runAlwaysFailing(failure: unknown, options: RetryOptions = {}) {
  const operation = vi.fn(() => Promise.reject(failure));
  const outcome = withRetry(operation, options).then(
    () => ({ thrown: undefined as unknown }),
    (thrown: unknown) => ({ thrown }),
  );
  await vi.runAllTimersAsync();
  return { runs: operation.mock.calls.length, thrown: (await outcome).thrown };
}

describe('withRetry', () => {
  it.each([
    ['status 503, plain message', withStatus('nope', 503), {}, 5],
    ['status 404', withStatus('nope', 404), {}, 1],
    ['a bare text', 'HTTP 503 from the network', {}, 1],
    ['a message with "accelerate"', withStatus('could not accelerate'), {}, 5],
    ['Timeout although shouldRetry says no', withStatus('Request Timeout'), { shouldRetry: () => false }, 5],
    ['status 503 but shouldRetry says no', withStatus('nope', 503), { shouldRetry: () => false }, 1],
    ['status 404 but shouldRetry says yes', withStatus('nope', 404), { shouldRetry: () => true }, 5],
    ['maxAttempts 1', withStatus('nope', 503), { maxAttempts: 1 }, 1],
    ['maxAttempts 3', withStatus('nope', 503), { maxAttempts: 3 }, 3],
  ])('%s: runs %#', async (_, failure, options: RetryOptions, runs) => {
    const result = await runAlwaysFailing(failure, options);
    expect(result.runs).toBe(runs);
    expect(result.thrown).toBe(failure);
  });

  it('never asks shouldRetry about a bare text', async () => {
    const shouldRetry = vi.fn(() => true);
    expect((await runAlwaysFailing('refused', { shouldRetry })).runs).toBe(1);
    expect(shouldRetry).not.toHaveBeenCalled();
  });

  it('waits about 1, 2, 4 and 8 s between the five default runs', async () => {
    vi.spyOn(Math, 'random').mockReturnValue(0.5);
    const starts: number[] = [];
    const operation = vi.fn(() => {
      starts.push(Date.now());
      return Promise.reject(withStatus('busy', 503));
    });
    const outcome = withRetry(operation).catch(() => undefined);
    await vi.runAllTimersAsync();
    await outcome;
    expect(starts.slice(1).map((at, i) => at - starts[i])).toEqual([1000, 2000, 4000, 8000]);
  });

  it('returns the result of the first run that succeeds', async () => {
    const operation = vi.fn().mockRejectedValueOnce(withStatus('busy', 502)).mockResolvedValueOnce('ok');
    const outcome = withRetry(operation);
    await vi.runAllTimersAsync();
    expect(await outcome).toBe('ok');
    expect(operation).toHaveBeenCalledTimes(2);
  });

  it('never runs the operation when already paused', async () => {
    const operation = vi.fn(() => Promise.resolve('ok'));
    await expect(withRetry(operation, { shouldAbort: () => true })).rejects.toThrow(TRANSFER_PAUSED);
    expect(operation).not.toHaveBeenCalled();
  });

  it('reports a pause after a failed run as the pause, not the failure', async () => {
    let paused = false;
    const operation = () => {
      paused = true;
      return Promise.reject(withStatus('busy', 503));
    };
    await expect(withRetry(operation, { shouldAbort: () => paused })).rejects.toThrow(TRANSFER_PAUSED);
  });

  it('rejects within one slice when paused during an 8-second back-off', async () => {
    vi.spyOn(Math, 'random').mockReturnValue(0.5);
    let paused = false;
    let runs = 0;
    const operation = () => {
      runs += 1;
      return Promise.reject(withStatus('busy', 503));
    };
    let settledAt: number | null = null;
    const outcome = withRetry(operation, { shouldAbort: () => paused }).catch((error: Error) => {
      settledAt = Date.now();
      return error;
    });
    await vi.advanceTimersByTimeAsync(1000 + 2000 + 4000); // runs 1-4 are over; the 8 s wait begins
    expect(runs).toBe(4);
    await vi.advanceTimersByTimeAsync(3000);
    const pausedAt = Date.now();
    paused = true;
    await vi.advanceTimersByTimeAsync(RETRY_SLICE_MS);
    expect(((await outcome) as Error).message).toBe(TRANSFER_PAUSED);
    expect(settledAt! - pausedAt).toBeLessThanOrEqual(RETRY_SLICE_MS);
    expect(runs).toBe(4);
  });
});

describe('isNetworkError', () => {
  it.each([
    // A fetch that got no answer, in the words of each engine (WebKit, Chromium, Node).
    [new TypeError('Load failed'), true],
    [new TypeError('Failed to fetch'), true],
    [new TypeError('fetch failed'), true],
    [new Error('Download failed (HTTP 404)'), false],
    [new Error('NetworkError when attempting to fetch resource.'), true],
    [new Error('ECONNRESET'), true],
    [new Error('HTTP 503'), true],
    [new Error('Upload request failed: broken pipe'), true],
    [new Error('moderate load'), true],
    [new Error('Throttling'), true],
    [new Error('status 429'), true],
    [new Error('Not Found'), false],
    [{ message: 'connection lost' }, true],
    ['connection lost', false],
    [null, false],
  ])('%j → %s', (failure, expected) => {
    expect(isNetworkError(failure)).toBe(expected);
  });
});

describe('delays and due times', () => {
  it.each([
    [0, 0, 850],
    [0, 0.999999, 1150],
    [2, 0.5, 4000],
    [10, 0.5, 30000],
  ])('retryBackoffDelay(%d) with u=%d is about %d ms', (attempt, u, expected) => {
    vi.spyOn(Math, 'random').mockReturnValue(u);
    expect(retryBackoffDelay(attempt)).toBeCloseTo(expected, 0);
  });

  it('retryBackoffDelay honours its options and never goes below zero', () => {
    vi.spyOn(Math, 'random').mockReturnValue(0);
    expect(retryBackoffDelay(3, { baseDelay: 100, maxDelay: 500, jitter: 0 })).toBe(500);
    expect(retryBackoffDelay(0, { baseDelay: 100, jitter: 4 })).toBe(0);
  });

  it.each([
    [0, 2400, 3600],
    [1, 2400, 3600],
    [2, 4800, 7200],
    [5, 38400, 57600],
    [20, 48000, 72000],
  ])('requeueDelay(%d) lies within %d to %d ms', (restarts, low, high) => {
    for (const u of [0, 0.5, 0.999999]) {
      vi.spyOn(Math, 'random').mockReturnValue(u);
      const delay = requeueDelay(restarts);
      expect(Number.isInteger(delay)).toBe(true);
      expect(delay).toBeGreaterThanOrEqual(low);
      expect(delay).toBeLessThanOrEqual(high);
    }
  });

  it.each([
    [undefined, true],
    [0, true],
    [1000, true],
    [1001, false],
  ])('isDue(%j, 1000) is %s', (retryAt, due) => {
    expect(isDue(retryAt, 1000)).toBe(due);
  });
});
