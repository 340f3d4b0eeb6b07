// One web request of a transfer service that the service can end together with every other request it has
// in flight: each request gets its own abort controller, kept in the service's set while it runs, which
// also fires when the caller's own signal (the failover client's per-endpoint limit) does.
import type { FetchFunction } from './control-plane-client';

// `stoppedText` answers the failure text while the service is stopped, else null: a stopped service sends
// nothing, and a request that fails once it is stopped fails with that text.
export async function cancellableFetch(
  fetchFn: FetchFunction,
  inFlight: Set<AbortController>,
  stoppedText: () => string | null,
  url: string,
  options: RequestInit = {},
): Promise<Response> {
  const before = stoppedText();
  if (before !== null) throw new Error(before);
  const controller = new AbortController();
  const callerSignal = options.signal ?? undefined;
  const forward = () => controller.abort(callerSignal?.reason);
  if (callerSignal?.aborted) forward();
  else callerSignal?.addEventListener('abort', forward, { once: true });
  inFlight.add(controller);
  try {
    return await fetchFn(url, { ...options, signal: controller.signal });
  } catch (error) {
    const stopped = stoppedText();
    if (stopped !== null) throw new Error(stopped);
    throw error;
  } finally {
    inFlight.delete(controller);
    callerSignal?.removeEventListener('abort', forward);
  }
}
