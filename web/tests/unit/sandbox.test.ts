// @vitest-environment node
// The sandbox: the real `node tests/service/sandbox.mjs` on free loopback ports with its small sample
// (the sample workspace to its token, media files and pictures written into its cache folder and served
// with ranges by nginx, a newer release, device sign-ins that approve themselves, uploads that turn
// ready after their processing, a reset that keeps all of that, a clean exit of the service and its
// nginx on SIGTERM), its media address kept from one run to the next in its folder, and the build
// variable that points a build at it.
import { spawn, type ChildProcess } from 'node:child_process';
import { once } from 'node:events';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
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

// The width and height in a JPEG's start-of-frame segment.
function jpegSize(bytes: Buffer): { width: number; height: number } {
  for (let at = 2; at + 9 < bytes.length; at += 2 + bytes.readUInt16BE(at + 2)) {
    const marker = bytes[at + 1];
    if (bytes[at] !== 0xff) break;
    if (marker >= 0xc0 && marker <= 0xc3) return { height: bytes.readUInt16BE(at + 5), width: bytes.readUInt16BE(at + 7) };
  }
  throw new Error('no frame size in the JPEG');
}

let child: ChildProcess;
let started: { url: string; token: string; mediaUrl: string };
let cacheDir: string;
const releaseImage = Buffer.from('a disk image of the next release');

beforeAll(async () => {
  cacheDir = mkdtempSync(join(tmpdir(), 'zamrel-sandbox-test-'));
  writeFileSync(join(cacheDir, 'Zamrel-2.1.0.dmg'), releaseImage);
  const port = await freePort();
  const args = ['--port', String(port), '--media-dir', join(cacheDir, 'media'), '--sample', 'small', '--approve-after-ms', '0'];
  child = spawn(process.execPath, [SANDBOX, ...args, '--release-image', join(cacheDir, 'Zamrel-2.1.0.dmg')], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const [line] = (await once(createInterface({ input: child.stdout! }), 'line')) as [string];
  started = JSON.parse(line);
}, 120_000);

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

  it('serves media from its cache folder through nginx with ranges, the record showing the file size', async () => {
    const [record] = (await call('/api/folders/f-b/videos')).body.data.filter((v: { id: string }) => v.id === 'v-b-take1');
    const cached = readFileSync(join(cacheDir, 'media', 'small', 'videos', 'v-b-take1', 'take-1.mp4'));
    expect(cached.length).toBeGreaterThan(1 << 20);
    expect(record.size).toBe(cached.length);
    const options = (await call('/api/videos/v-b-take1/downloads')).body.data.downloads;
    const link = new URL(options.find((o: { type: string }) => o.type === 'source').downloadUrl);
    expect([link.origin, link.searchParams.has('X-Signature')]).toEqual([started.mediaUrl, true]);
    const from = cached.length - 1000;
    const media = await fetch(link, { headers: { Range: `bytes=${from}-` } });
    expect([media.status, media.headers.get('server'), media.headers.get('content-range')]).toEqual([
      206,
      'nginx',
      `bytes ${from}-${cached.length - 1}/${cached.length}`,
    ]);
    expect(Buffer.from(await media.arrayBuffer()).equals(cached.subarray(from))).toBe(true);
  });

  it('lists a few dozen videos of the nested project, each ready one with a thumbnail and a sprite sheet of its grid', async () => {
    const videos = (await call('/api/videos?projectId=p-1')).body.data as Record<string, any>[];
    expect(videos.length).toBeGreaterThanOrEqual(24);
    const take = videos.find((v) => v.id === 'v-b-take1')!;
    const grade = videos.find((v) => v.id === 'v-c-grade')!;
    expect([grade.status, grade.thumbnail, grade.thumbnailSprite]).toEqual(['PROCESSING', null, null]);
    const { spriteCount, intervalSeconds, thumbnailWidth, thumbnailHeight, gridColumns } = take.thumbnailSpriteData;
    expect(spriteCount).toBe(Math.ceil(take.duration / intervalSeconds));
    const picture = async (url: string) => {
      const answer = await fetch(url);
      expect([answer.status, answer.headers.get('content-type')]).toEqual([200, 'image/jpeg']);
      return jpegSize(Buffer.from(await answer.arrayBuffer()));
    };
    expect(await picture(take.thumbnail)).toEqual({ width: 640, height: 360 });
    expect(await picture(take.thumbnailSprite)).toEqual({
      width: gridColumns * thumbnailWidth,
      height: Math.ceil(spriteCount / gridColumns) * thumbnailHeight,
    });
  });

  it('offers the disk image it was given as a newer release', async () => {
    const manifest = await (await fetch(`${started.url}/api/desktop/latest-version`)).json();
    expect(manifest.version).toBe('2.1.0');
    const [artifact] = Object.values(manifest.platforms) as { url: string }[];
    expect(Buffer.from(await (await fetch(artifact.url)).arrayBuffer()).equals(releaseImage)).toBe(true);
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

  it('is the sandbox again after a reset through its control routes: its media and its release', async () => {
    expect((await fetch(`${started.url}/__control/reset`, { method: 'POST' })).status).toBe(200);
    const videos = (await call('/api/videos?projectId=p-1')).body.data as Record<string, any>[];
    expect(videos.length).toBeGreaterThanOrEqual(24);
    const options = (await call('/api/videos/v-b-take1/downloads')).body.data.downloads;
    expect(new URL(options[0].downloadUrl).origin).toBe(started.mediaUrl);
    expect((await (await fetch(`${started.url}/api/desktop/latest-version`)).json()).version).toBe('2.1.0');
  });

  // After the reset above, so that it shows the processing time kept too.
  it('lists an uploaded video as processing, then once as ready after a few seconds', async () => {
    const file = Buffer.from('the bytes of an uploaded take');
    const opened = await call('/api/videos/chunked-upload/initiate', {
      method: 'POST',
      body: JSON.stringify({
        projectId: 'p-1',
        filename: 'uploaded-take.mov',
        contentType: 'video/quicktime',
        fileSize: file.length,
        chunkSize: 5 << 20,
        totalChunks: 1,
      }),
    });
    const { uploadId } = opened.body.data;
    const urls = await call('/api/videos/chunked-upload/batch-chunk-urls', { method: 'POST', body: JSON.stringify({ uploadId, chunkIndexes: [0] }) });
    const put = await fetch(urls.body.data.urls[0].uploadUrl, { method: 'PUT', body: new Uint8Array(file) });
    expect(put.status).toBe(200);
    const etag = put.headers.get('etag');
    expect((await call('/api/videos/chunked-upload/chunk-complete', { method: 'POST', body: JSON.stringify({ uploadId, chunkIndex: 0, etag }) })).status).toBe(
      200,
    );
    expect((await call('/api/videos/chunked-upload/complete', { method: 'POST', body: JSON.stringify({ uploadId }) })).status).toBe(200);

    const listed = async () => (await call('/api/videos?projectId=p-1')).body.data.filter((v: { filename: string }) => v.filename === 'uploaded-take.mov');
    expect((await listed()).map((v: { status: string }) => v.status)).toEqual(['processing']);
    await vi.waitFor(async () => expect((await listed()).map((v: { status: string }) => v.status)).toEqual(['ready']), { timeout: 15_000, interval: 250 });
  });

  it('exits cleanly on SIGTERM, stopping its nginx and closing its ports', async () => {
    child.kill('SIGTERM');
    const [code, signal] = await once(child, 'exit');
    expect([code, signal]).toEqual([0, null]);
    await expect(fetch(`${started.url}/api/workspaces`)).rejects.toThrow();
    await expect(fetch(`${started.mediaUrl}/media/`)).rejects.toThrow();
  });
});

// One run of the sandbox on the folder `dir` (media in dir/media, the media port recorded in
// dir/media-port); what it writes on stderr is kept in `stderr`.
type Run = { child: ChildProcess; started: { url: string; token: string; mediaUrl: string }; stderr: () => string };

async function startSandbox(dir: string): Promise<Run> {
  const args = ['--port', String(await freePort()), '--media-dir', join(dir, 'media'), '--media-port-file', join(dir, 'media-port'), '--sample', 'small'];
  const run = spawn(process.execPath, [SANDBOX, ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  run.stderr!.on('data', (chunk) => {
    stderr += chunk;
  });
  const exited = once(run, 'exit').then(([code]) => {
    throw new Error(`the sandbox exited (${code}): ${stderr}`);
  });
  const line = once(createInterface({ input: run.stdout! }), 'line').then(([text]) => text as string);
  return { child: run, started: JSON.parse(await Promise.race([line, exited])), stderr: () => stderr };
}

async function stopSandbox({ child: run }: Run): Promise<void> {
  if (run.exitCode !== null || run.signalCode !== null) return;
  run.kill('SIGTERM');
  await once(run, 'exit');
}

async function sourceLink({ started: at }: Run, videoId: string): Promise<string> {
  const answer = await fetch(`${at.url}/api/videos/${videoId}/downloads`, { headers: { Authorization: `Bearer ${at.token}` } });
  const { downloads } = (await answer.json()).data as { downloads: { type: string; downloadUrl: string }[] };
  return downloads.find((option) => option.type === 'source')!.downloadUrl;
}

// The last kilobyte of `link`, asked for with a range as a resumed download does.
async function tailOf(link: string, file: Buffer): Promise<[number, string | null, boolean]> {
  const from = file.length - 1000;
  const answer = await fetch(link, { headers: { Range: `bytes=${from}-` } });
  return [answer.status, answer.headers.get('content-range'), Buffer.from(await answer.arrayBuffer()).equals(file.subarray(from))];
}

describe('the sandbox across restarts with the same folder', () => {
  let dir: string;
  let take: Buffer;
  const runs: Run[] = [];
  const start = async () => {
    runs.push(await startSandbox(dir));
    return runs[runs.length - 1];
  };

  beforeAll(() => {
    dir = mkdtempSync(join(tmpdir(), 'zamrel-sandbox-restart-'));
  });

  afterAll(async () => {
    await Promise.all(runs.map(stopSandbox));
    rmSync(dir, { recursive: true, force: true });
  });

  it('serves its media at the address of the first run, where a link the first run handed out still downloads', async () => {
    const first = await start();
    const port = Number(new URL(first.started.mediaUrl).port);
    expect(readFileSync(join(dir, 'media-port'), 'utf8')).toBe(`${port}\n`);
    const kept = await sourceLink(first, 'v-b-take1');
    expect(new URL(kept).origin).toBe(first.started.mediaUrl);
    await stopSandbox(first);
    await expect(fetch(kept)).rejects.toThrow();

    const second = await start();
    take = readFileSync(join(dir, 'media', 'small', 'videos', 'v-b-take1', 'take-1.mp4'));
    expect(second.started.mediaUrl).toBe(first.started.mediaUrl);
    expect(await tailOf(kept, take)).toEqual([206, `bytes ${take.length - 1000}-${take.length - 1}/${take.length}`, true]);
    expect(new URL(await sourceLink(second, 'v-b-take1')).origin).toBe(first.started.mediaUrl);
    expect(second.stderr()).not.toMatch(/is taken/);
    await stopSandbox(second);
  }, 120_000);

  it('moves to a fresh port when the recorded one is taken, saying so, and keeps that one from then on', async () => {
    const recorded = Number(readFileSync(join(dir, 'media-port'), 'utf8'));
    const holder = createServer();
    await new Promise<void>((resolve) => holder.listen(recorded, '127.0.0.1', resolve));
    let moved: Run;
    try {
      moved = await start();
      const port = Number(new URL(moved.started.mediaUrl).port);
      expect(port).not.toBe(recorded);
      expect(moved.stderr()).toContain(`sandbox: media port ${recorded} (recorded in ${join(dir, 'media-port')}) is taken`);
      expect(readFileSync(join(dir, 'media-port'), 'utf8')).toBe(`${port}\n`);
      expect(await tailOf(await sourceLink(moved, 'v-b-take1'), take)).toEqual([206, `bytes ${take.length - 1000}-${take.length - 1}/${take.length}`, true]);
      await stopSandbox(moved);
    } finally {
      await new Promise((resolve) => holder.close(resolve));
    }
    const again = await start();
    expect(again.started.mediaUrl).toBe(moved.started.mediaUrl);
  }, 120_000);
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
