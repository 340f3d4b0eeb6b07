// @vitest-environment jsdom
// The shared fetch against the fake web service on loopback: the window's fetch of the moment, called on
// the window, directly and under the failover client.
import { afterAll, afterEach, beforeAll, expect, it, vi } from 'vitest';
// @ts-expect-error plain JavaScript module without types
import { startFakeService } from '../../../tests/service/server.mjs';
import { browserFetch, failoverFetchOf } from './browser-fetch';
import { ControlPlaneClient } from './control-plane-client';

let service: Awaited<ReturnType<typeof startFakeService>>;
const auth = { headers: { Authorization: 'Bearer test-token' } };

beforeAll(async () => {
  service = await startFakeService({ ports: [0, 0] });
});

afterAll(async () => {
  await service.close();
});

afterEach(() => {
  service.reset();
  vi.restoreAllMocks();
});

it.each([
  ['directly', () => browserFetch(`${service.urls[1]}/api/workspaces`, auth)],
  ['past a 503 of the first endpoint', () => failoverFetchOf(new ControlPlaneClient(service.urls))('/api/workspaces', auth)],
])('answers from the window fetch of the moment, called on the window (%s)', async (_, request) => {
  service.addFault({ route: 'GET /api/workspaces', port: service.ports[0], status: 503 });
  const spy = vi.spyOn(window, 'fetch');
  const answer = await request();
  expect(answer.status).toBe(200);
  expect(spy.mock.contexts.at(-1)).toBe(window);
  expect(spy.mock.calls.at(-1)?.[0]).toBe(`${service.urls[1]}/api/workspaces`);
});
