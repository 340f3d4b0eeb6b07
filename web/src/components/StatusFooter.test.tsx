// @vitest-environment jsdom
// The footer's connection mark follows whether the web service answers: what the failover client and the
// direct fetch report for each outcome of a request, and the mark itself against the fake web service on
// loopback, stopped and started again on the same port.
import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
// @ts-expect-error plain JavaScript module without types
import { startFakeService } from '../../../tests/service/server.mjs';
import { browserFetch, failoverFetchOf } from '../services/browser-fetch';
import { ControlPlaneClient, type FetchFunction } from '../services/control-plane-client';
import { ReachabilityStore, webServiceReachability, type Reachability } from '../services/web-service-reachability';
import { StatusFooter } from './StatusFooter';

afterEach(cleanup);

const answer =
  (status: number): FetchFunction =>
  async () =>
    new Response('{}', { status });
const rejects =
  (failure: unknown): FetchFunction =>
  async () => {
    throw failure;
  };
// Waits for its signal and rejects as the browser does when it fires.
const hangs: FetchFunction = (_url, init) =>
  new Promise((_resolve, reject) => init.signal?.addEventListener('abort', () => reject(new DOMException('The operation was aborted.', 'AbortError'))));

describe('what a web-service request reports', () => {
  it.each<[string, FetchFunction[], Reachability, Reachability]>([
    ['an answer, whatever its status', [answer(401)], 'unreachable', 'connected'],
    ['a 503 of the only endpoint', [answer(503)], 'unreachable', 'connected'],
    ['WebKit: Load failed', [rejects(new TypeError('Load failed'))], 'connected', 'unreachable'],
    ['Chromium: Failed to fetch', [rejects(new TypeError('Failed to fetch'))], 'connected', 'unreachable'],
    ['Firefox: NetworkError', [rejects(new TypeError('NetworkError when attempting to fetch resource.'))], 'connected', 'unreachable'],
    ['no answer within the time limit', [hangs], 'connected', 'unreachable'],
    ['no answer from the first endpoint, an answer from the second', [rejects(new TypeError('Load failed')), answer(200)], 'unreachable', 'connected'],
    ['a 503 from the first endpoint, none from the second', [answer(503), rejects(new TypeError('Load failed'))], 'connected', 'connected'],
    ['a stopped transfer’s request', [rejects(new Error('Download paused'))], 'connected', 'connected'],
  ])('%s', async (_, endpoints, before, after) => {
    const store = new ReachabilityStore();
    if (before === 'unreachable') store.noteNoAnswer();
    const client = new ControlPlaneClient(
      endpoints.map((_e, i) => `https://api-${i}.test`),
      50,
      store,
    );
    const fetchFn: FetchFunction = (url, init) => endpoints[Number(/api-(\d)/.exec(url)![1])](url, init);
    await client.fetch('/api/workspaces', {}, fetchFn).catch(() => {});
    expect(store.getState()).toBe(after);
  });

  it('a request its caller stops reports nothing', async () => {
    const store = new ReachabilityStore();
    const caller = new AbortController();
    const pending = new ControlPlaneClient(['https://api.test'], 10_000, store).fetch('/api/workspaces', { signal: caller.signal }, hangs);
    caller.abort();
    await expect(pending).rejects.toThrow();
    expect(store.getState()).toBe('connected');
  });
});

describe('the connection mark', () => {
  it('reads Disconnected while the service does not answer and Connected once it does', async () => {
    let service = await startFakeService({ ports: [0] });
    const port: number = service.ports[0];
    const auth = { headers: { Authorization: 'Bearer test-token' } };
    const failover = failoverFetchOf(new ControlPlaneClient(service.urls));
    const direct = () => browserFetch(`${service.urls[0]}/api/workspaces`, auth);
    const mark = () => screen.getByTestId('connection-state').textContent;
    try {
      render(<StatusFooter activityBanner={null} activeDownloads={0} activeUploads={0} versionButton={<span />} onVersionButton={() => {}} />);
      await act(async () => void (await failover('/api/workspaces', auth)));
      expect(mark()).toBe('Connected');

      await service.close();
      await act(async () => void (await expect(failover('/api/workspaces', auth)).rejects.toThrow(TypeError)));
      expect(mark()).toBe('Disconnected');
      expect(webServiceReachability.getState()).toBe('unreachable');

      service = await startFakeService({ ports: [port] });
      await act(async () => void (await direct()));
      expect(mark()).toBe('Connected');

      await service.close();
      await act(async () => void (await expect(direct()).rejects.toThrow(TypeError)));
      expect(mark()).toBe('Disconnected');
      service = await startFakeService({ ports: [port] });
      await act(async () => void (await failover('/api/workspaces', auth)));
      expect(mark()).toBe('Connected');
    } finally {
      await service.close();
    }
  });
});
