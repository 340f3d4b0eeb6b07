// @vitest-environment node
// The fake web service's browsing routes over real HTTP on loopback (the seeded projects, folder tree and
// pages, the manifest and cursor switches per project, the edits, faults on the new routes), and the
// browser store driven against them: paging, edits with their toasts, bulk deletes and the counts.
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { storeOn } from '../support/browser-store-harness';
import { serveFakeServicePerFile, type Service } from '../support/fake-service-per-file';

let service: Service;
const token = 'test-token';

serveFakeServicePerFile((started) => (service = started));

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
    const served = Buffer.from(await media.arrayBuffer());
    const seeded = readFileSync(service.data.videos['v-b-take1'].file);
    expect([served.length, served.equals(seeded.subarray(100))]).toEqual([seeded.length - 100, true]);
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

type Logged = { method: string; path: string; query: string };
const logged = (method: string, prefix: string) =>
  (service.requests as Logged[]).filter((r) => r.method === method && r.path.startsWith(prefix)).map((r) => r.path + r.query);

async function openLaunchFilm() {
  const harness = storeOn(service.urls);
  await harness.store.chooseWorkspace('ws-1');
  await harness.store.openProject(harness.store.getState().projects.find((p) => p.id === 'p-1')!);
  return harness;
}

describe('browser store against the fake service', () => {
  it.each([
    ['beside data', false],
    ['inside data', true],
  ])('pages "All Files" of 250 videos 100 → 200 → 250 with the cursor %s, counting 250 from the start', async (_, cursorInData) => {
    service.setProjectOptions({ projectId: 'p-2', cursorInData });
    const { store } = storeOn(service.urls);
    await store.chooseWorkspace('ws-1');
    await store.openProject(store.getState().projects.find((p) => p.id === 'p-2')!);
    const seen = () => {
      const { videos, hasMoreVideos, videoStats } = store.getState();
      return [videos.length, hasMoreVideos, videoStats?.count];
    };
    expect(seen()).toEqual([100, true, 250]);
    await store.loadMoreVideos();
    expect(seen()).toEqual([200, true, 250]);
    await store.loadMoreVideos();
    expect(seen()).toEqual([250, false, 250]);
    await store.loadMoreVideos();
    expect(new Set(store.getState().videos.map((v) => v.id)).size).toBe(250);
    const pages = logged('GET', '/api/videos/infinite');
    expect(pages).toHaveLength(3);
    expect(pages.every((page) => page.includes('limit=100'))).toBe(true);
  });

  it('renames a video: a refusal shows its message and keeps the dialog, then the rename lands and reloads', async () => {
    const { store, toasts } = await openLaunchFilm();
    await store.handleFolderClick('f-e');
    const video = store.getState().videos.find((v) => v.id === 'v-e-cut1')!;
    store.openRenameVideoDialog(video);
    store.changeDialogs({ renameVideoName: '  final-cut.mp4 ' });
    service.addFault({ route: 'PATCH /api/videos/v-e-cut1', status: 403, body: { message: 'Not allowed', error: 'forbidden' }, times: 1 });
    await store.renameVideo();
    expect(toasts).toEqual([{ type: 'error', message: 'Not allowed' }]);
    expect(store.getState().dialogs.renameVideoTarget?.id).toBe('v-e-cut1');
    await store.renameVideo();
    await expect.poll(() => store.getState().videos.map((v) => v.filename)).toContain('final-cut.mp4');
    expect(store.getState().dialogs).toMatchObject({ renameVideoTarget: null, renameVideoName: '' });
    expect(toasts).toHaveLength(1);
  });

  it.each([
    ['no text of its own: the fallback with the status', { status: 500, body: {} }, 'Failed to create folder (500)'],
    ['its error when it has no message', { status: 409, body: { error: 'Exists already' } }, 'Exists already'],
  ])('a refused folder creation shows %s', async (_, fault, message) => {
    const { store, toasts } = await openLaunchFilm();
    store.changeDialogs({ newFolderOpen: true, newFolderName: 'E' });
    service.addFault({ route: 'POST /api/projects/p-1/folders', ...fault });
    await store.createFolder();
    expect(toasts).toEqual([{ type: 'error', message }]);
    expect(store.getState().dialogs).toMatchObject({ newFolderOpen: true, newFolderName: 'E', creatingFolder: false });
  });

  it('renaming the open project changes its name in place; deleting it closes it', async () => {
    const { store } = await openLaunchFilm();
    store.openRenameProjectDialog(store.getState().openProject!);
    store.changeDialogs({ renameProjectName: 'Launch Film 2' });
    await store.renameProject();
    expect(store.getState().openProject).toMatchObject({ id: 'p-1', name: 'Launch Film 2' });
    await expect.poll(() => store.getState().projects.map((p) => p.name)).toContain('Launch Film 2');
    store.changeDialogs({ deleteProjectTarget: store.getState().openProject });
    await store.deleteProject();
    expect(store.getState().openProject).toBeNull();
    await expect.poll(() => store.getState().projects.map((p) => p.id)).toEqual(['p-2']);
  });

  it('reports a refused delete among the selected videos, clears the selection and reloads', async () => {
    const { store, toasts, selection } = await openLaunchFilm();
    selection.ids = ['v-trailer', 'v-a-intro'];
    store.requestDeleteSelectedVideos();
    expect(store.getState().dialogs.videosToDeleteCount).toBe(2);
    service.addFault({ route: 'DELETE /api/videos/v-trailer', status: 403 });
    await store.deleteSelectedVideos();
    expect(logged('DELETE', '/api/videos/')).toEqual(['/api/videos/v-trailer', '/api/videos/v-a-intro']);
    expect(toasts).toEqual([{ type: 'error', message: 'Failed to delete: trailer.mp4' }]);
    expect(selection.ids).toEqual([]);
    await expect.poll(() => store.getState().videos.map((v) => v.id)).not.toContain('v-a-intro');
    expect(store.getState().videos.map((v) => v.id)).toContain('v-trailer');
  });

  it('stops deleting when a request cannot be sent, and keeps the selection', async () => {
    const { store, toasts, selection } = await openLaunchFilm();
    service.route('DELETE /api/videos/:id', ({ res }: { res: { socket: { destroy(): void } } }) => res.socket.destroy());
    selection.ids = ['v-trailer', 'v-a-intro'];
    await store.deleteSelectedVideos();
    expect(logged('DELETE', '/api/videos/')).toEqual(['/api/videos/v-trailer']);
    expect(toasts).toEqual([{ type: 'error', message: 'Failed to delete some videos' }]);
    expect(selection.ids).toEqual(['v-trailer', 'v-a-intro']);
  });

  it('deletes the videos the dialog asked about, though the selection grew meanwhile', async () => {
    const { store, selection } = await openLaunchFilm();
    selection.ids = ['v-trailer', 'v-a-intro'];
    store.requestDeleteSelectedVideos();
    // A select-all answer comes in while the dialog is open.
    selection.ids = ['v-trailer', 'v-a-intro', 'v-b-take1', 'v-b-take2'];
    await store.deleteSelectedVideos();
    expect(logged('DELETE', '/api/videos/')).toEqual(['/api/videos/v-trailer', '/api/videos/v-a-intro']);
  });

  it('deletes three selected folders where the second is refused, naming it, and reloads the tree', async () => {
    const { store, toasts } = await openLaunchFilm();
    store.toggleFolderExpanded('f-a');
    await store.handleFolderClick('f-b');
    store.handleFolderClick('f-d', { metaKey: true });
    store.handleFolderClick('f-e', { ctrlKey: true });
    store.requestDeleteSelectedFolders();
    expect(store.getState().dialogs.foldersToDelete?.map((f) => f.name)).toEqual(['B', 'D', 'Rough Cuts']);
    service.addFault({ route: 'DELETE /api/folders/f-d', status: 403 });
    await store.deleteSelectedFolders();
    expect(logged('DELETE', '/api/folders/')).toEqual(['/api/folders/f-b', '/api/folders/f-d', '/api/folders/f-e']);
    expect(toasts).toEqual([{ type: 'error', message: 'Failed to delete: D' }]);
    expect(store.getState().folderSelection.selected).toEqual([]);
    await expect.poll(() => JSON.stringify(store.getState().folderTree.map((f) => [f.name, (f.children ?? []).map((c) => c.name)]))).toBe('[["A",["D"]]]');
  });

  it('counts the downloadable videos below a selected folder, its children asked too', async () => {
    const { store } = await openLaunchFilm();
    await store.handleFolderClick('f-a');
    await store.refreshDownloadableCount();
    // intro, take-1, take-2 and notes; grade is still processing
    expect(store.getState().downloadableCount).toBe(4);
    store.clearFolderSelection();
    await store.refreshDownloadableCount();
    expect(store.getState().downloadableCount).toBe(0);
  });

  it("asks the project's list filtered by the folder when the folder's own list has no data", async () => {
    const { store } = await openLaunchFilm();
    service.addFault({ route: 'GET /api/folders/f-b/videos', status: 200, body: {} });
    await store.handleFolderClick('f-b');
    expect(
      store
        .getState()
        .videos.map((v) => v.id)
        .sort(),
    ).toEqual(['v-b-take1', 'v-b-take2']);
    expect(logged('GET', '/api/videos')).toContain('/api/videos?projectId=p-1&folderId=f-b');
  });
});
