// Web-service access with endpoint failover: an ordered list of API base URLs, a time limit per attempt,
// and a preferred endpoint that follows whichever one last gave an answer.
import { isNoAnswerFailure, webServiceReachability, type ReachabilityStore } from './web-service-reachability';

export const FAILOVER_STATUSES: ReadonlySet<number> = new Set([408, 429, 500, 502, 503, 504, 520, 521, 522, 523, 524, 525, 526, 527, 530]);

export const CONTROL_PLANE_TIMEOUT_MS = 15000;
export const NO_ENDPOINT_ERROR = 'No control-plane endpoint available';
export const TRANSFER_API_URLS_KEY = 'zamrel_transfer_api_urls';

export type FetchFunction = (url: string, options: RequestInit) => Promise<Response>;

export function normalizeBaseUrl(url: string): string {
  return url.trim().replace(/\/+$/, '');
}

function splitList(value: string | undefined | null): string[] {
  return value ? value.split(',') : [];
}

function storedExtraEndpoints(storage?: Pick<Storage, 'getItem'> | null): string[] {
  try {
    const source = storage === undefined ? window.localStorage : storage;
    return splitList(source?.getItem(TRANSFER_API_URLS_KEY));
  } catch {
    return [];
  }
}

// Extra endpoints the build may define; the shipped build defines none.
function buildTimeEndpoints(): string[] {
  const env: Partial<ImportMetaEnv> = import.meta.env ?? {};
  return [...splitList(env.VITE_ZAMREL_FAILOVER_API_URL), ...splitList(env.VITE_ZAMREL_FAILOVER_API_URLS)];
}

export function buildEndpointList(apiUrl: string, extraUrls: string[] = [], storage?: Pick<Storage, 'getItem'> | null): string[] {
  const candidates = [apiUrl, ...extraUrls, ...buildTimeEndpoints(), ...storedExtraEndpoints(storage)];
  const list: string[] = [];
  for (const candidate of candidates) {
    const url = normalizeBaseUrl(candidate ?? '');
    if (url !== '' && !list.includes(url)) list.push(url);
  }
  return list;
}

function abortError(signal: AbortSignal): unknown {
  return signal.reason ?? new DOMException('The operation was aborted.', 'AbortError');
}

// Settles with the fetch function's outcome, or with the attempt's abort as soon as it happens, so that a
// fetch function which ignores its signal still cannot hold an attempt past its limit.
function raceAbort<T>(work: Promise<T>, signal: AbortSignal): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const onAbort = () => reject(abortError(signal));
    signal.addEventListener('abort', onAbort, { once: true });
    work.then(
      (value) => {
        signal.removeEventListener('abort', onAbort);
        resolve(value);
      },
      (error) => {
        signal.removeEventListener('abort', onAbort);
        reject(error);
      },
    );
  });
}

export class ControlPlaneClient {
  readonly urls: readonly string[];
  readonly requestTimeoutMs: number;
  preferredIndex = 0;
  private readonly reachability: ReachabilityStore;

  constructor(urls: string[], requestTimeoutMs: number = CONTROL_PLANE_TIMEOUT_MS, reachability: ReachabilityStore = webServiceReachability) {
    this.urls = [...urls];
    this.requestTimeoutMs = requestTimeoutMs;
    this.reachability = reachability;
  }

  currentUrl(path: string): string {
    return (this.urls[this.preferredIndex] ?? this.urls[0] ?? '') + path;
  }

  async fetch(path: string, options: RequestInit, fetchFn: FetchFunction): Promise<Response> {
    const count = this.urls.length;
    if (count === 0) throw new Error(NO_ENDPOINT_ERROR);
    const callerSignal = options.signal ?? undefined;
    const start = this.preferredIndex;
    let lastError: unknown;
    let answered = false;

    for (let attempt = 0; attempt < count; attempt += 1) {
      const index = (start + attempt) % count;
      const last = attempt === count - 1;
      const controller = new AbortController();
      const timer = setTimeout(() => controller.abort(), this.requestTimeoutMs);
      const forwardAbort = () => controller.abort(callerSignal?.reason);
      if (callerSignal) {
        if (callerSignal.aborted) forwardAbort();
        else callerSignal.addEventListener('abort', forwardAbort, { once: true });
      }
      try {
        if (controller.signal.aborted) throw abortError(controller.signal);
        const work = Promise.resolve(fetchFn(this.urls[index] + path, { ...options, signal: controller.signal }));
        const response = await raceAbort(work, controller.signal).catch((error) => {
          // An answer that turns up after its attempt was given up is never read: release its body.
          work.then(
            (late) => late.body?.cancel().catch(() => {}),
            () => {},
          );
          throw error;
        });
        answered = true;
        this.reachability.noteAnswer();
        if (FAILOVER_STATUSES.has(response.status) && !last) {
          // Not read: the next endpoint is tried straight away.
          response.body?.cancel().catch(() => {});
          continue;
        }
        this.preferredIndex = index;
        return response;
      } catch (error) {
        if (callerSignal?.aborted) throw error;
        // No endpoint answered at all: the browser's fetch gave up on each, or each ran out of time.
        if (last && !answered && (isNoAnswerFailure(error) || controller.signal.aborted)) this.reachability.noteNoAnswer();
        if (last) throw error;
        lastError = error;
      } finally {
        clearTimeout(timer);
        callerSignal?.removeEventListener('abort', forwardAbort);
      }
    }
    throw lastError;
  }
}

// An error for a web-service answer that was not 2xx; it keeps the status so that retry policies and
// classifiers can tell a 401 from a 503.
export class WebServiceError extends Error {
  readonly status: number;

  constructor(message: string, status: number) {
    super(message);
    this.name = 'WebServiceError';
    this.status = status;
  }
}

export function throwForStatus(response: Response, what: string): Response {
  if (response.ok) return response;
  throw new WebServiceError(`${what} failed with HTTP ${response.status}`, response.status);
}

// Ids go into paths percent-encoded, so an id can never add a path segment or a query of its own.
export function apiPath(strings: TemplateStringsArray, ...ids: Array<string | number>): string {
  return strings.reduce((path, piece, i) => path + piece + (i < ids.length ? encodeURIComponent(String(ids[i])) : ''), '');
}

export function withQuery(path: string, params: Record<string, string | number | undefined | null>): string {
  const query = new URLSearchParams();
  for (const [key, value] of Object.entries(params)) {
    if (value !== undefined && value !== null) query.set(key, String(value));
  }
  const text = query.toString();
  return text ? `${path}?${text}` : path;
}
