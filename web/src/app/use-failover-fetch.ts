// Web-service requests with endpoint failover for the session's API base URL. A new URL builds a new
// client, so the preferred endpoint goes back to the first.
import { useMemo } from 'react';
import { failoverFetchOf, type FailoverFetch } from '../services/browser-fetch';
import { buildEndpointList, ControlPlaneClient } from '../services/control-plane-client';

export function useFailoverFetch(apiUrl: string): FailoverFetch {
  return useMemo(() => failoverFetchOf(new ControlPlaneClient(buildEndpointList(apiUrl))), [apiUrl]);
}
