// @vitest-environment node
// The fake web service's browsing routes over real HTTP on loopback: the seeded projects, folder tree and
// pages, the manifest and cursor switches per project, the edits, and faults on the new routes.
import { readFileSync } from 'node:fs';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
// @ts-expect-error plain JavaScript module without types
import { startFakeService } from '../../../tests/service/server.mjs';

type Service = Awaited<ReturnType<typeof startFakeService>>;
let service: Service;
const token = 'test-token';

beforeAll(async () => {
  service = await startFakeService({ ports: [0] });
});

afterAll(async () => {
  await service.close();
});

beforeEach(() => {
  service.reset();
});

async function call(path: string, init: RequestInit = {}): Promise<{ status: number; body: Record<string, any> }> {
  const headers = { Authorization: `Bearer ${token}`, ...(init.body ? { 'Content-Type': 'application/json' } : {}) };
  const answer = await fetch(service.urls[0] + path, { ...init, headers });
  return { status: answer.status, body: await answer.json() };
}

describe('browsing routes of the fake service', () => {
  it('serves the nested tree, each folder its own videos, and media bytes equal to the seeded files', async () => {
    const tree = (await call('/api/projects/p-1/folders')).body.data;
    expect(tree.map((f: { name: string }) => f.name)).toEqual(['A', 'Rough Cuts']);
    expect(tree[0].children.map((f: { name: string }) => f.name)).toEqual(['B', 'D']);
    expect(tree[0].children[0]).toMatchObject({ videoCount: 2, children: [expect.objectContaining({ name: 'C' })] });
    const inB = (await call('/api/folders/f-b/videos')).body.data;
    expect(inB.map((v: { id: string }) => v.id).sort()).toEqual(['v-b-take1', 'v-b-take2']);
    const filtered = (await call('/api/videos?projectId=p-1&folderId=f-b')).body.data;
    expect(filtered).toEqual(inB);
    const options = (await call('/api/videos/v-b-take1/downloads')).body.data.downloads;
    const media = await fetch(options.find((o: { type: string }) => o.type === 'source').downloadUrl, { headers: { Range: 'bytes=100-' } });
    expect(media.status).toBe(206);
    expect(Buffer.from(await media.arrayBuffer())).toEqual(readFileSync(service.data.videos['v-b-take1'].file).subarray(100));
  });

  it.each([
    ['beside data', false],
    ['inside data', true],
  ])('pages the infinite list with the cursor %s', async (_, cursorInData) => {
    service.setProjectOptions({ projectId: 'p-2', cursorInData });
    const seen: string[] = [];
    let cursor: string | null = null;
    for (let page = 0; page < 3; page += 1) {
      const { body } = await call(`/api/videos/infinite?projectId=p-2&limit=100${cursor ? `&cursor=${cursor}` : ''}`);
      const paging = cursorInData ? body.data : body;
      const videos = cursorInData ? body.data.videos : body.data;
      seen.push(...videos.map((v: { id: string }) => v.id));
      expect(paging.hasMore).toBe(page < 2);
      cursor = paging.nextCursor;
    }
    expect(new Set(seen).size).toBe(250);
    expect((await call('/api/videos/stats?projectId=p-2')).body.data.count).toBe(250);
  });

  it.each([
    ['p-1', true],
    ['p-2', false],
  ])('answers the download manifest of %s with items: %s', async (projectId, withItems) => {
    const { body } = await call(`/api/projects/${projectId}/download-manifest`);
    expect(body.success).toBe(true);
    expect(Array.isArray(body.data.items)).toBe(withItems);
    service.setProjectOptions({ projectId, manifestItems: !withItems });
    const flipped = (await call(`/api/projects/${projectId}/download-manifest`)).body;
    expect(Array.isArray(flipped.data.items)).toBe(!withItems);
    if (!withItems) expect(flipped.data.items[0]).toMatchObject({ videoId: expect.any(String), downloadUrl: expect.stringContaining('/media/') });
  });

  it('creates, renames and deletes projects, folders and videos, and takes faults on those routes', async () => {
    const created = await call('/api/projects', { method: 'POST', body: JSON.stringify({ name: 'New', workspaceId: 'ws-1' }) });
    expect(created.status).toBe(201);
    const id = created.body.data.id;
    expect((await call(`/api/projects/${id}`, { method: 'PATCH', body: JSON.stringify({ name: 'Renamed' }) })).status).toBe(200);
    const names = (await call('/api/projects?workspaceId=ws-1')).body.data.projects.map((p: { name: string }) => p.name);
    expect(names).toContain('Renamed');
    const folder = await call('/api/projects/p-1/folders', { method: 'POST', body: JSON.stringify({ name: 'E', parentId: 'f-c' }) });
    expect(folder.status).toBe(201);
    expect((await call('/api/folders/f-a', { method: 'DELETE' })).status).toBe(200);
    expect((await call('/api/projects/p-1/folders')).body.data.map((f: { name: string }) => f.name)).toEqual(['Rough Cuts']);
    expect((await call('/api/videos?projectId=p-1')).body.data.map((v: { id: string }) => v.id).sort()).toEqual(['v-e-cut1', 'v-e-cut2', 'v-trailer']);
    expect((await call('/api/videos/v-trailer', { method: 'PATCH', body: JSON.stringify({ filename: 'teaser.mp4' }) })).body.data.filename).toBe('teaser.mp4');
    service.addFault({ route: 'DELETE /api/videos/v-trailer', status: 403, body: { message: 'Not yours' } });
    expect(await call('/api/videos/v-trailer', { method: 'DELETE' })).toEqual({ status: 403, body: { message: 'Not yours' } });
    const stranger = await fetch(`${service.urls[0]}/api/projects/p-1/folders`, { headers: { Authorization: 'Bearer second-token' } });
    expect(stranger.status).toBe(404); // a project of another user's workspace
  });
});
