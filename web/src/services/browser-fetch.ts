// The page's one way onto the network: the browser's fetch in the shape the services take, and the
// failover client bound to it for the requests that may go to any of the web service's endpoints.
import type { ControlPlaneClient, FetchFunction } from './control-plane-client';

// Looked up on every call and called on the window: a fetch taken off the window fails with "Illegal
// invocation", and whatever replaces the window's fetch after start-up must still be the one used.
export const browserFetch: FetchFunction = (url, options) => window.fetch(url, options);

export type FailoverFetch = (path: string, options?: RequestInit) => Promise<Response>;

export function failoverFetchOf(client: ControlPlaneClient): FailoverFetch {
  return (path, options = {}) => client.fetch(path, options, browserFetch);
}
