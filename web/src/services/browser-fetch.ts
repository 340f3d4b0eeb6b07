// The page's one way onto the network: the browser's fetch in the shape the services take, and the
// failover client bound to it for the requests that may go to any of the web service's endpoints.
import type { ControlPlaneClient, FetchFunction } from './control-plane-client';
import { isNoAnswerFailure, webServiceReachability } from './web-service-reachability';

// Looked up on every call and called on the window: a fetch taken off the window fails with "Illegal
// invocation", and whatever replaces the window's fetch after start-up must still be the one used.
const windowFetch: FetchFunction = (url, options) => window.fetch(url, options);

// Every caller of this fetch asks the web service, so each outcome says whether the service answers.
export const browserFetch: FetchFunction = async (url, options) => {
  try {
    const response = await windowFetch(url, options);
    webServiceReachability.noteAnswer();
    return response;
  } catch (failure) {
    if (isNoAnswerFailure(failure) && !options?.signal?.aborted) webServiceReachability.noteNoAnswer();
    throw failure;
  }
};

export type FailoverFetch = (path: string, options?: RequestInit) => Promise<Response>;

// The failover client reports once per request, after it has tried every endpoint.
export function failoverFetchOf(client: ControlPlaneClient): FailoverFetch {
  return (path, options = {}) => client.fetch(path, options, windowFetch);
}
