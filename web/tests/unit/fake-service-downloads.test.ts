// @vitest-environment node
// The fake web service's download routes over real HTTP on loopback: options with signed links, ranged
// media, expiry, faults per route, and the request log's record of Authorization headers.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
// @ts-expect-error plain JavaScript module without types
import { generatedByte, startFakeService } from '../../../tests/service/server.mjs';

type Service = Awaited<ReturnType<typeof startFakeService>>;
let service: Service;
const auth = { headers: { Authorization: 'Bearer test-token' } };

beforeAll(async () => {
  service = await startFakeService({ ports: [0] });
});

afterAll(async () => {
  await service.close();
});

beforeEach(() => {
  service.reset();
  service.addVideo({
    id: 'v 1',
    size: 1000,
    options: [
      { type: 'proxy', format: 'mp4' },
      { type: 'source', format: 'mov' },
    ],
  });
});

async function sourceLink(): Promise<string> {
  const answer = await (await fetch(`${service.urls[0]}/api/videos/${encodeURIComponent('v 1')}/downloads`, auth)).json();
  return answer.data.downloads.find((o: { type: string }) => o.type === 'source').downloadUrl;
}

describe('download routes', () => {
  it('lists options of each type with size, link and expiry, for a signed-in caller only', async () => {
    const answer = await (await fetch(`${service.urls[0]}/api/videos/v%201/downloads`, auth)).json();
    expect(answer.data.downloads.map((o: { type: string }) => o.type)).toEqual(['proxy', 'source']);
    expect(answer.data.downloads[1]).toMatchObject({ format: 'mov', sizeBytes: 1000 });
    expect(Date.parse(answer.data.downloads[1].downloadUrlExpiresAt)).toBeGreaterThan(Date.now());
    expect((await fetch(`${service.urls[0]}/api/videos/v%201/downloads`)).status).toBe(401);
    expect((await fetch(`${service.urls[0]}/api/videos/nope/downloads`, auth)).status).toBe(404);
  });

  it.each([
    [undefined, 200, null, 0, 999],
    ['bytes=0-0', 206, 'bytes 0-0/1000', 0, 0],
    ['bytes=990-', 206, 'bytes 990-999/1000', 990, 999],
    ['bytes=-10', 206, 'bytes 990-999/1000', 990, 999],
    ['bytes=100-5000', 206, 'bytes 100-999/1000', 100, 999],
    ['bytes=1000-', 416, 'bytes */1000', 0, -1],
  ])('serves Range %j with %d', async (range, status, contentRange, first, last) => {
    const answer = await fetch(await sourceLink(), range ? { headers: { Range: range } } : {});
    expect(answer.status).toBe(status);
    expect(answer.headers.get('content-range')).toBe(contentRange);
    const body = Buffer.from(await answer.arrayBuffer());
    expect([...body]).toEqual(Array.from({ length: last - first + 1 }, (_, i) => generatedByte(first + i)));
  });

  it('answers HEAD with the length and no body, and refuses expired or unknown links', async () => {
    const link = await sourceLink();
    const head = await fetch(link, { method: 'HEAD' });
    expect([head.status, head.headers.get('content-length')]).toEqual([200, '1000']);
    service.expireLinks();
    const expired = await fetch(link);
    expect(expired.status).toBe(403);
    expect(await expired.text()).toContain('Request has expired');
    expect((await fetch(`${service.urls[0]}/media/unknown/x.mov`)).status).toBe(403);
  });

  it('leaves the size out of the options when asked, and takes faults per route', async () => {
    service.addVideo({ id: 'v-2', size: 10, sizeInOptions: false });
    service.addFault({ route: 'GET /api/videos/v-2/downloads', status: 503, times: 1 });
    expect((await fetch(`${service.urls[0]}/api/videos/v-2/downloads`, auth)).status).toBe(503);
    const answer = await (await fetch(`${service.urls[0]}/api/videos/v-2/downloads`, auth)).json();
    expect(answer.data.downloads[0].sizeBytes).toBeUndefined();
  });

  it('logs whether each request carried an Authorization header', async () => {
    const link = await sourceLink();
    await fetch(link, { headers: { Authorization: 'Bearer nope' } });
    await fetch(link);
    expect(service.requests.map((r: { hasAuthorization: boolean; authorized: boolean }) => [r.hasAuthorization, r.authorized])).toEqual([
      [true, true],
      [true, false],
      [false, false],
    ]);
  });
});
