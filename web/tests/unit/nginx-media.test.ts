// @vitest-environment node
// Media served by a real nginx (tests/service/nginx-media.mjs): ranges as nginx serves static files,
// its access log counting the bytes sent, no listing of folders, and the fake web service's signed
// links of a video pointing at it when the video names a link base.
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
// @ts-expect-error plain JavaScript module without types
import { startMediaServer } from '../../../tests/service/nginx-media.mjs';
// @ts-expect-error plain JavaScript module without types
import { startFakeService } from '../../../tests/service/server.mjs';

type MediaServer = Awaited<ReturnType<typeof startMediaServer>>;
type Service = Awaited<ReturnType<typeof startFakeService>>;

const SIZE = 3 * 1024 * 1024 + 17;
let dir: string;
let content: Buffer;
let media: MediaServer;
let service: Service;

beforeAll(async () => {
  dir = mkdtempSync(join(tmpdir(), 'zamrel-nginx-media-'));
  mkdirSync(join(dir, 'root', 'Launch Film', 'A'), { recursive: true });
  content = Buffer.alloc(SIZE);
  for (let i = 0; i < SIZE; i += 1) content[i] = (i * 13 + (i >> 9)) & 0xff;
  writeFileSync(join(dir, 'root', 'Launch Film', 'A', 'take 1.mp4'), content);
  mkdirSync(join(dir, 'root', 'paced-1'), { recursive: true });
  writeFileSync(join(dir, 'root', 'paced-1', 'take.bin'), content.subarray(0, 4096));
  media = await startMediaServer({
    root: join(dir, 'root'),
    workDir: join(dir, 'nginx'),
    rateLimits: [{ pathPrefix: '/media/paced-', bytesPerSecond: 1 << 20 }],
  });
  service = await startFakeService({ ports: [0] });
}, 30_000);

afterAll(async () => {
  await media?.stop();
  await service?.close();
  rmSync(dir, { recursive: true, force: true });
});

const fileUrl = () => `${media.url}/media/Launch%20Film/A/take%201.mp4`;

describe('the nginx media server', () => {
  it.each([
    ['bytes=0-99', 0, 99],
    ['bytes=1048576-2097151', 1048576, 2097151],
    [`bytes=${SIZE - 500}-`, SIZE - 500, SIZE - 1],
    ['bytes=-17', SIZE - 17, SIZE - 1],
  ])('answers Range %s with the bytes %i to %i of the file', async (range, start, end) => {
    const answer = await fetch(fileUrl(), { headers: { Range: range } });
    expect([answer.status, answer.headers.get('content-range')]).toEqual([206, `bytes ${start}-${end}/${SIZE}`]);
    expect(Buffer.from(await answer.arrayBuffer()).equals(content.subarray(start, end + 1))).toBe(true);
  });

  it('serves the whole file, refuses a range past its end and lists no folder', async () => {
    const whole = await fetch(`${fileUrl()}?X-Expires=1&X-Signature=ignored`);
    expect([whole.status, whole.headers.get('accept-ranges')]).toEqual([200, 'bytes']);
    expect(Buffer.from(await whole.arrayBuffer()).equals(content)).toBe(true);
    expect((await fetch(fileUrl(), { headers: { Range: `bytes=${SIZE}-` } })).status).toBe(416);
    expect((await fetch(`${media.url}/media/Launch%20Film/`)).status).toBe(403);
    expect((await fetch(`${media.url}/media/missing.mp4`)).status).toBe(404);
  });

  it('counts the body bytes it sent per path prefix from its access log', async () => {
    const prefix = '/media/Launch Film/A/';
    const before = media.bytesSent(prefix);
    await (await fetch(fileUrl(), { headers: { Range: 'bytes=10-1009' } })).arrayBuffer();
    await vi.waitFor(() => expect(media.bytesSent(prefix) - before).toBe(1000), { timeout: 5000, interval: 20 });
    expect(media.bytesSent('/media/elsewhere/')).toBe(0);
    expect(existsSync(media.accessLog)).toBe(true);
  });

  it('serves a paced prefix from the same place and logs when each request began and ended', async () => {
    const answer = await fetch(`${media.url}/media/paced-1/take.bin`, { headers: { Range: 'bytes=100-199' } });
    expect(Buffer.from(await answer.arrayBuffer()).equals(content.subarray(100, 200))).toBe(true);
    const logged = await vi.waitFor(
      () => {
        const entry = media.requests().find((r: { path: string }) => r.path === '/media/paced-1/take.bin');
        expect(entry).toBeDefined();
        return entry;
      },
      { timeout: 5000, interval: 20 },
    );
    expect(logged).toMatchObject({ status: 206, bytes: 100, range: 'bytes=100-199' });
    expect(logged.startedMs).toBeLessThanOrEqual(logged.endedMs);
    expect(Math.abs(logged.endedMs - Date.now())).toBeLessThan(60_000);
    await expect(
      startMediaServer({ root: join(dir, 'root'), workDir: join(dir, 'bad'), rateLimits: [{ pathPrefix: '/media/x; y', bytesPerSecond: 1 }] }),
    ).rejects.toThrow(/paced prefix/);
  });
});

describe('a video whose links point at another server', () => {
  it('hands out signed links to its link base, the other videos keeping links to the service', async () => {
    service.addVideo({ id: 'v-far', file: join(dir, 'root', 'Launch Film', 'A', 'take 1.mp4'), linkBase: fileUrl() });
    const auth = { headers: { Authorization: 'Bearer test-token' } };
    const options = (await (await fetch(`${service.urls[0]}/api/videos/v-far/downloads`, auth)).json()).data.downloads;
    const link = new URL(options[0].downloadUrl);
    expect(`${link.origin}${link.pathname}`).toBe(fileUrl());
    expect([...link.searchParams.keys()]).toEqual(['X-Expires', 'X-Signature']);
    expect(options[0].sizeBytes).toBe(SIZE);
    const answer = await fetch(link, { headers: { Range: 'bytes=5-9' } });
    expect(Buffer.from(await answer.arrayBuffer()).equals(content.subarray(5, 10))).toBe(true);

    const near = (await (await fetch(`${service.urls[0]}/api/videos/v-1/downloads`, auth)).json()).data.downloads;
    expect(new URL(near[0].downloadUrl).origin).toBe(service.urls[0]);
  });
});
