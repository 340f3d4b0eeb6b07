// @vitest-environment node
// The sandbox: the real `node tests/service/sandbox.mjs` on free loopback ports (the sample workspace to
// its token, enlarged media served with ranges from its cache folder, device sign-ins that approve
// themselves, a clean exit on SIGTERM), and the build variable that points a build at it.
import { spawn, type ChildProcess } from 'node:child_process';
import { once } from 'node:events';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';

const SANDBOX = new URL('../../../tests/service/sandbox.mjs', import.meta.url).pathname;

function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address() as { port: number };
      server.close(() => resolve(port));
    });
  });
}

let child: ChildProcess;
let started: { url: string; token: string };
let cacheDir: string;

beforeAll(async () => {
  cacheDir = mkdtempSync(join(tmpdir(), 'zamrel-sandbox-test-'));
  const port = await freePort();
  child = spawn(process.execPath, [SANDBOX, '--port', String(port), '--media-dir', join(cacheDir, 'media'), '--approve-after-ms', '0'], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const [line] = (await once(createInterface({ input: child.stdout! }), 'line')) as [string];
  started = JSON.parse(line);
}, 60_000);

afterAll(() => {
  if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
  rmSync(cacheDir, { recursive: true, force: true });
});

async function call(path: string, init: RequestInit = {}): Promise<{ status: number; body: Record<string, any> }> {
  const headers = { Authorization: `Bearer ${started.token}`, ...(init.body ? { 'Content-Type': 'application/json' } : {}) };
  const answer = await fetch(started.url + path, { ...init, headers });
  return { status: answer.status, body: await answer.json() };
}

describe('the sandbox service', () => {
  it('listens on the loopback port it was given and serves the sample workspace to its token only', async () => {
    expect(new URL(started.url).hostname).toBe('127.0.0.1');
    expect(started.token).toBe('test-token');
    expect((await call('/api/workspaces')).body.data.map((w: { id: string }) => w.id)).toEqual(['ws-1', 'ws-2']);
    const projects = (await call('/api/projects?workspaceId=ws-1')).body.data.projects;
    expect(projects.map((p: { name: string }) => p.name)).toEqual(['Launch Film', 'Interviews']);
    const tree = (await call('/api/projects/p-1/folders')).body.data;
    expect(tree.map((f: { name: string }) => f.name)).toEqual(['A', 'Rough Cuts']);
    expect((await fetch(`${started.url}/api/workspaces`, { headers: { Authorization: 'Bearer wrong' } })).status).toBe(401);
  });

  it('serves enlarged media from its cache folder with ranges, the record showing the file size', async () => {
    const [record] = (await call('/api/folders/f-b/videos')).body.data.filter((v: { id: string }) => v.id === 'v-b-take1');
    const cached = readFileSync(join(cacheDir, 'media', 'v-b-take1.bin'));
    expect(cached.length).toBeGreaterThan(1 << 20);
    expect(record.size).toBe(cached.length);
    const options = (await call('/api/videos/v-b-take1/downloads')).body.data.downloads;
    const link = options.find((o: { type: string }) => o.type === 'source').downloadUrl;
    const from = cached.length - 1000;
    const media = await fetch(link, { headers: { Range: `bytes=${from}-` } });
    expect([media.status, media.headers.get('content-range')]).toEqual([206, `bytes ${from}-${cached.length - 1}/${cached.length}`]);
    expect(Buffer.from(await media.arrayBuffer()).equals(cached.subarray(from))).toBe(true);
  });

  it('approves a device sign-in by itself and hands out its token, its browser page needing no token', async () => {
    expect((await fetch(`${started.url}/activate?user_code=ABCD-1001`)).status).toBe(200);
    const code = await fetch(`${started.url}/api/auth/device/code`, { method: 'POST', body: JSON.stringify({ client_id: 'zamrel-downloader' }) });
    const { device_code: deviceCode } = await code.json();
    const poll = () =>
      fetch(`${started.url}/api/auth/device/token`, {
        method: 'POST',
        body: JSON.stringify({ grant_type: 'urn:ietf:params:oauth:grant-type:device_code', device_code: deviceCode }),
      }).then((answer) => answer.json());
    await vi.waitFor(async () => expect(await poll()).toEqual({ access_token: 'test-token', token_type: 'Bearer' }), { timeout: 10_000, interval: 100 });
  });

  it('exits cleanly on SIGTERM and closes its port', async () => {
    child.kill('SIGTERM');
    const [code, signal] = await once(child, 'exit');
    expect([code, signal]).toEqual([0, null]);
    await expect(fetch(`${started.url}/api/workspaces`)).rejects.toThrow();
  });
});

describe('the build variable for the web service address', () => {
  it.each([
    ['http://127.0.0.1:4410', '"http://127.0.0.1:4410"'],
    [undefined, '""'],
  ])('ZAMREL_API_URL=%j defines %s', async (value, defined) => {
    vi.stubEnv('ZAMREL_API_URL', value);
    vi.resetModules();
    try {
      const { default: config } = await import('../../vite.config');
      expect((config as { define: Record<string, string> }).define.__ZAMREL_API_URL__).toBe(defined);
    } finally {
      vi.unstubAllEnvs();
    }
  });
});
