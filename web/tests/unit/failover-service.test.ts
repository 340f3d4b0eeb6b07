// @vitest-environment node
// Endpoint failover and the fake web service together, over real HTTP on loopback.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { ControlPlaneClient } from '../../src/services/control-plane-client';
// @ts-expect-error plain JavaScript module without types
import { startFakeService } from '../../../tests/service/server.mjs';

type Service = Awaited<ReturnType<typeof startFakeService>>;
let service: Service;
const auth = { headers: { Authorization: 'Bearer test-token' } };
const nodeFetch = (url: string, init: RequestInit) => fetch(url, init);

beforeAll(async () => {
  service = await startFakeService({ ports: [0, 0, 0] });
});

afterAll(async () => {
  await service.close();
});

beforeEach(() => {
  service.reset();
});

describe('fake web service', () => {
  it.each([
    ['no bearer token', {}, 401],
    ['an unknown token', { headers: { Authorization: 'Bearer nope' } }, 401],
    ['a known token', auth, 200],
  ])('answers the profile with %s: %d', async (_, init, status) => {
    expect((await fetch(`${service.urls[0]}/api/user/profile`, init)).status).toBe(status);
  });

  it('echoes the Origin for CORS, preflight included', async () => {
    const preflight = await fetch(`${service.urls[0]}/api/workspaces`, {
      method: 'OPTIONS',
      headers: { Origin: 'zamrel://localhost', 'Access-Control-Request-Headers': 'authorization' },
    });
    expect(preflight.status).toBe(204);
    expect(preflight.headers.get('access-control-allow-origin')).toBe('zamrel://localhost');
    expect(preflight.headers.get('access-control-allow-headers')).toBe('authorization');
    const answer = await fetch(`${service.urls[0]}/api/workspaces`, { headers: { ...auth.headers, Origin: 'http://127.0.0.1:9' } });
    expect(answer.headers.get('access-control-allow-origin')).toBe('http://127.0.0.1:9');
  });

  it('lists the workspaces and the projects of a workspace of that user only', async () => {
    const workspaces = await (await fetch(`${service.urls[1]}/api/workspaces`, auth)).json();
    expect(workspaces.data.map((w: { id: string }) => w.id)).toEqual(['ws-1', 'ws-2']);
    const projects = await (await fetch(`${service.urls[1]}/api/projects?workspaceId=ws-1`, auth)).json();
    expect(projects.data.projects).toHaveLength(2);
    expect((await fetch(`${service.urls[1]}/api/projects?workspaceId=ws-3`, auth)).status).toBe(404);
  });

  it('runs the device grant from pending to approved on demand', async () => {
    const post = (path: string, body: unknown) =>
      fetch(`${service.urls[0]}${path}`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
    const code = await (await post('/api/auth/device/code', { client_id: 'zamrel-downloader' })).json();
    const poll = { client_id: 'zamrel-downloader', grant_type: 'urn:ietf:params:oauth:grant-type:device_code', device_code: code.device_code };
    expect(await (await post('/api/auth/device/token', poll)).json()).toEqual({ error: 'authorization_pending' });
    await post('/__control/device', { userCode: code.user_code, state: 'approved' });
    expect((await (await post('/api/auth/device/token', poll)).json()).access_token).toBe('test-token');
  });
});

describe('routes added by a suite', () => {
  it('captures path segments, decoded, and checks the bearer unless told otherwise', async () => {
    service.route(
      'GET /api/videos/:id/downloads',
      ({ params, userId, json }: { params: { id: string }; userId: string; json: (s: number, b: unknown) => void }) => json(200, { id: params.id, userId }),
    );
    service.route('POST /api/open', ({ body, json }: { body: unknown; json: (s: number, b: unknown) => void }) => json(201, { got: body }), { auth: false });
    const answer = await fetch(`${service.urls[0]}/api/videos/${encodeURIComponent('v 1/x')}/downloads`, auth);
    expect(await answer.json()).toEqual({ id: 'v 1/x', userId: 'u-1' });
    expect((await fetch(`${service.urls[0]}/api/videos/v1/downloads`)).status).toBe(401);
    const open = await fetch(`${service.urls[1]}/api/open`, { method: 'POST', body: JSON.stringify({ a: 1 }) });
    expect([open.status, await open.json()]).toEqual([201, { got: { a: 1 } }]);
  });
});

describe('ControlPlaneClient against the fake service', () => {
  it('moves past a 503 to the next port and keeps it for the next request', async () => {
    service.addFault({ route: 'GET /api/workspaces', port: service.ports[0], status: 503 });
    const client = new ControlPlaneClient(service.urls);
    const answer = await client.fetch('/api/workspaces', auth, nodeFetch);
    expect(answer.status).toBe(200);
    expect(client.preferredIndex).toBe(1);
    await client.fetch('/api/user/profile', auth, nodeFetch);
    expect(service.requests.map((r: { port: number; path: string }) => [r.port, r.path])).toEqual([
      [service.ports[0], '/api/workspaces'],
      [service.ports[1], '/api/workspaces'],
      [service.ports[1], '/api/user/profile'],
    ]);
  });

  it('abandons a port that accepts and never answers once the attempt limit passes', async () => {
    service.addFault({ route: 'GET /api/*', port: service.ports[0], hang: true });
    service.addFault({ route: 'GET /api/*', port: service.ports[1], status: 502 });
    const client = new ControlPlaneClient(service.urls, 300);
    const answer = await client.fetch('/api/workspaces', auth, nodeFetch);
    expect(answer.status).toBe(200);
    expect(client.preferredIndex).toBe(2);
  });

  it('returns a 401 at once: it is no reason to try another endpoint', async () => {
    const client = new ControlPlaneClient(service.urls);
    expect((await client.fetch('/api/workspaces', {}, nodeFetch)).status).toBe(401);
    expect(service.requests).toHaveLength(1);
  });

  it('stops when the caller aborts while an endpoint hangs', async () => {
    service.addFault({ route: 'GET /api/workspaces', hang: true });
    const caller = new AbortController();
    const pending = new ControlPlaneClient(service.urls).fetch('/api/workspaces', { ...auth, signal: caller.signal }, nodeFetch);
    setTimeout(() => caller.abort(), 50);
    await expect(pending).rejects.toMatchObject({ name: 'AbortError' });
    expect(service.requests).toHaveLength(1);
  });

  it('applies a limited fault only the given number of times, after a delay', async () => {
    service.addFault({ route: 'GET /api/workspaces', status: 429, times: 1, delayMs: 20 });
    const client = new ControlPlaneClient([service.urls[0]]);
    expect((await client.fetch('/api/workspaces', auth, nodeFetch)).status).toBe(429);
    expect((await client.fetch('/api/workspaces', auth, nodeFetch)).status).toBe(200);
  });
});
