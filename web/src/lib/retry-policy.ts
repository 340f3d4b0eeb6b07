// The retry vocabulary that downloads and uploads share: one bounded retry loop with exponential back-off
// and jitter for web-service requests, the test for failures that look like network trouble, the spacing of
// automatic restarts of a queued transfer, and the test that tells a scheduler a waiting transfer is due.

export const RETRYABLE_STATUSES: ReadonlySet<number> = new Set([408, 429, 500, 502, 503, 504]);

export const TRANSFER_PAUSED = 'Transfer paused';

// A pause takes effect within this long even in the middle of a 30-second back-off.
export const RETRY_SLICE_MS = 250;

export interface RetryOptions {
  maxAttempts?: number;
  baseDelay?: number;
  maxDelay?: number;
  jitter?: number;
  shouldRetry?: (failure: unknown, attempt: number) => boolean;
  shouldAbort?: () => boolean;
}

export const DEFAULT_RETRY_OPTIONS = { maxAttempts: 5, baseDelay: 1000, maxDelay: 30000, jitter: 0.3 } as const;

const NETWORK_WORDS = [
  'network',
  'timeout',
  'fetch failed',
  'connection',
  'econnrefused',
  'econnreset',
  'dns',
  'tls',
  'http 5',
  'http 500',
  'http 502',
  'http 503',
  'http 504',
  'upload request failed',
  '429',
  'rate',
  'throttl',
];

// What a browser's fetch says when no answer came at all (the service is down, the address refuses, the
// link dropped): WebKit "Load failed" (and, in older versions, "Could not connect to the server."),
// Chromium "Failed to fetch", Firefox "NetworkError when attempting to fetch resource.". "Load failed"
// must start a word: "Download failed" is not one of them.
const FETCH_FAILURE_PATTERN = /(?<![a-z])load failed|failed to fetch|networkerror when attempting to fetch|could not connect to the server/;

export function isFetchFailureText(text: string): boolean {
  return FETCH_FAILURE_PATTERN.test(text.toLowerCase());
}

// Native commands reject with bare texts; only values that carry a message are "error values" here.
function errorValue(failure: unknown): { message: string; status?: unknown } | null {
  if (typeof failure !== 'object' || failure === null) return null;
  const message = (failure as { message?: unknown }).message;
  return typeof message === 'string' ? (failure as { message: string; status?: unknown }) : null;
}

export function isNetworkError(failure: unknown): boolean {
  const error = errorValue(failure);
  if (!error) return false;
  const lowered = error.message.toLowerCase();
  return NETWORK_WORDS.some((word) => lowered.includes(word)) || isFetchFailureText(lowered);
}

function statusOf(failure: unknown): number {
  const status = errorValue(failure)?.status;
  return typeof status === 'number' ? status : 0;
}

export function retryBackoffDelay(attempt: number, options: RetryOptions = {}): number {
  const baseDelay = options.baseDelay ?? DEFAULT_RETRY_OPTIONS.baseDelay;
  const maxDelay = options.maxDelay ?? DEFAULT_RETRY_OPTIONS.maxDelay;
  const jitter = options.jitter ?? DEFAULT_RETRY_OPTIONS.jitter;
  const delay = Math.min(baseDelay * 2 ** attempt, maxDelay);
  const spread = delay * jitter;
  return Math.max(0, delay + Math.random() * spread - spread / 2);
}

export function requeueDelay(restartCount: number): number {
  const k = Math.max(0, restartCount - 1);
  const delay = Math.min(60000, 3000 * 2 ** k);
  return Math.max(1000, Math.round(delay + delay * 0.2 * (Math.random() * 2 - 1)));
}

export function isDue(retryAt: number | null | undefined, now: number = Date.now()): boolean {
  return !retryAt || retryAt <= now;
}

function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Waits `ms` in slices of at most RETRY_SLICE_MS, so that a stop is seen within one slice. True when
// the whole time passed, false as soon as `stopped` says so.
export async function waitUnlessStopped(ms: number, stopped: () => boolean): Promise<boolean> {
  const deadline = Date.now() + ms;
  while (!stopped()) {
    const left = deadline - Date.now();
    if (left <= 0) return true;
    await sleep(Math.min(RETRY_SLICE_MS, Math.ceil(left)));
  }
  return false;
}

function pausedError(): Error {
  return new Error(TRANSFER_PAUSED);
}

function isRetryable(failure: unknown, attempt: number, shouldRetry: RetryOptions['shouldRetry']): boolean {
  if (isNetworkError(failure)) return true;
  if (shouldRetry && errorValue(failure)) return shouldRetry(failure, attempt);
  return RETRYABLE_STATUSES.has(statusOf(failure));
}

// Never interrupts a running attempt: the operation aborts its own request when the caller pauses.
export async function withRetry<T>(operation: () => Promise<T>, options: RetryOptions = {}): Promise<T> {
  const maxAttempts = options.maxAttempts ?? DEFAULT_RETRY_OPTIONS.maxAttempts;
  const aborted = () => options.shouldAbort?.() === true;
  let lastFailure: unknown = new Error(TRANSFER_PAUSED);
  for (let attempt = 0; attempt < maxAttempts; attempt += 1) {
    if (aborted()) throw pausedError();
    try {
      return await operation();
    } catch (failure) {
      lastFailure = failure;
      if (aborted()) throw pausedError();
      if (attempt >= maxAttempts - 1 || !isRetryable(failure, attempt, options.shouldRetry)) throw failure;
      if (!(await waitUnlessStopped(retryBackoffDelay(attempt, options), aborted))) throw pausedError();
    }
  }
  throw lastFailure;
}
