// @vitest-environment node
// The browser store against the fake web service on loopback: answers that come back after the user
// moved on to another project, folder or workspace are dropped, and a failed project load leaves no
// other workspace's projects behind.
import { describe, expect, it } from 'vitest';
import { gate, storeOn } from '../../tests/support/browser-store-harness';
import { serveFakeServicePerFile, type Service } from '../../tests/support/fake-service-per-file';

type RouteContext = { json: (status: number, body: unknown) => void; url: URL };
let service: Service;

serveFakeServicePerFile((started) => (service = started));

const ids = (list: Array<{ id: string }>) => list.map((item) => item.id);

describe('stale answers', () => {
  it("drops the first project's tree and videos when another project was opened meanwhile", async () => {
    const held = gate();
    service.route('GET /api/projects/p-1/folders', async ({ json }: RouteContext) => {
      await held.pass();
      json(200, { data: [{ id: 'f-a', name: 'A', children: [] }] });
    });
    service.route('GET /api/videos/infinite', async ({ json, url }: RouteContext) => {
      if (url.searchParams.get('projectId') === 'p-1') await held.pass();
      const project = url.searchParams.get('projectId');
      json(200, { data: [{ id: `${project}-only`, filename: 'x.mp4' }], nextCursor: null, hasMore: false });
    });
    const { store } = storeOn(service.urls);
    await store.chooseWorkspace('ws-1');
    const [first, second] = store.getState().projects;
    const firstLoads = store.openProject(first);
    await held.reached;
    await store.openProject(second);
    held.open();
    await firstLoads;
    const state = store.getState();
    expect(state.openProject?.id).toBe('p-2');
    expect(state.folderTree).toEqual([]);
    expect(ids(state.videos)).toEqual(['p-2-only']);
    expect(state.videoStats?.count).toBe(250);
  });

  it('drops the videos of a folder left before they came', async () => {
    const held = gate();
    service.route('GET /api/folders/f-a/videos', async ({ json }: RouteContext) => {
      await held.pass();
      json(200, { data: [{ id: 'v-late', filename: 'late.mp4' }] });
    });
    const { store } = storeOn(service.urls);
    await store.chooseWorkspace('ws-1');
    await store.openProject(store.getState().projects[0]);
    const late = store.handleFolderClick('f-a');
    await held.reached;
    await store.handleFolderClick('f-e');
    held.open();
    await late;
    expect(store.getState().currentFolderId).toBe('f-e');
    expect(ids(store.getState().videos).sort()).toEqual(['v-e-cut1', 'v-e-cut2']);
  });

  it("drops a workspace's projects when another workspace was chosen meanwhile", async () => {
    const held = gate();
    service.route('GET /api/projects', async ({ json, url }: RouteContext) => {
      if (url.searchParams.get('workspaceId') === 'ws-1') await held.pass();
      json(200, { data: { projects: [{ id: `${url.searchParams.get('workspaceId')}-project`, name: 'P' }] } });
    });
    const { store } = storeOn(service.urls);
    const first = store.chooseWorkspace('ws-1');
    await held.reached;
    await store.chooseWorkspace('ws-2');
    held.open();
    await first;
    expect(ids(store.getState().projects)).toEqual(['ws-2-project']);
    expect(store.getState().projectsLoading).toBe(false);
  });
});

describe('failed loads', () => {
  it.each([
    ['a refused answer', { status: 500 }, 'Failed to fetch projects (HTTP 500)'],
    ['a service that cannot be reached', null, 'Failed to fetch projects (network error)'],
  ])('after a workspace switch, %s empties the list and says why', async (_, fault, text) => {
    const urls = [...service.urls];
    const { store } = storeOn(urls);
    await store.chooseWorkspace('ws-1');
    expect(ids(store.getState().projects)).toEqual(['p-1', 'p-2']);
    if (fault) service.addFault({ route: 'GET /api/projects', ...fault });
    else urls[0] = 'http://127.0.0.1:9'; // the direct calls read the base URL afresh each time
    await store.chooseWorkspace('ws-2');
    expect(store.getState()).toMatchObject({ workspaceId: 'ws-2', projects: [], projectsLoading: false, projectsError: text });
  });

  it("a failed video load for another folder leaves none of the previous folder's videos", async () => {
    const { store } = storeOn(service.urls);
    await store.chooseWorkspace('ws-1');
    await store.openProject(store.getState().projects[0]);
    await store.handleFolderClick('f-e');
    expect(store.getState().videos).toHaveLength(2);
    service.addFault({ route: 'GET /api/folders/f-d/videos', status: 500 });
    service.addFault({ route: 'GET /api/videos', status: 503 });
    await store.openFolder('f-d');
    expect(store.getState()).toMatchObject({ currentFolderId: 'f-d', videos: [], videosError: 'Failed to fetch videos (HTTP 503)' });
  });
});

describe('a list fetched elsewhere', () => {
  it('renews only the listed videos whose processing state changed, for the project open and the folder shown', async () => {
    const { store } = storeOn(service.urls);
    await store.chooseWorkspace('ws-1');
    await store.openProject(store.getState().projects[0]);
    await store.handleFolderClick('f-e');
    const before = store.getState().videos;
    const ready = { id: 'v-e-cut2', filename: 'cut-2.mp4', status: 'READY' };
    store.replaceListedVideos('p-1', null, [ready]);
    store.replaceListedVideos('p-2', 'f-e', [ready]);
    expect(store.getState().videos).toBe(before);
    // cut-1 comes renamed but as ready as it was; a video the folder does not list is not added
    store.replaceListedVideos('p-1', 'f-e', [{ id: 'v-e-cut1', filename: 'renamed.mp4', status: 'READY' }, ready, { id: 'v-new', status: 'READY' }]);
    const after = store.getState().videos;
    expect(ids(after)).toEqual(ids(before));
    const byId = (list: typeof after, id: string) => list.find((video) => video.id === id);
    expect(byId(after, 'v-e-cut1')).toBe(byId(before, 'v-e-cut1'));
    expect(byId(after, 'v-e-cut2')).toEqual(ready);
  });
});

describe('a folder selected with folders below it', () => {
  // A holds intro.mov, B (take-1, take-2, and C with a video still processing) and D (notes.pdf).
  async function selectAWithBAndD() {
    const harness = storeOn(service.urls);
    const { store } = harness;
    await store.chooseWorkspace('ws-1');
    await store.openProject(store.getState().projects[0]);
    await store.handleFolderClick('f-b', { ctrlKey: true });
    await store.handleFolderClick('f-a', { ctrlKey: true });
    await store.handleFolderClick('f-d', { ctrlKey: true });
    expect(store.getState().folderSelection.selected).toEqual(['f-b', 'f-a', 'f-d']);
    return harness;
  }

  it('counts the downloadable videos below them once', async () => {
    const { store } = await selectAWithBAndD();
    await store.refreshDownloadableCount();
    expect(store.getState().downloadableCount).toBe(4);
  });

  it('deletes only the folder above the others, with no failure reported for those that went with it', async () => {
    const { store, toasts } = await selectAWithBAndD();
    store.requestDeleteSelectedFolders();
    expect(store.getState().dialogs.foldersToDelete?.map((folder) => folder.id)).toEqual(['f-a']);
    service.requests.length = 0;
    await store.deleteSelectedFolders();
    const deletes = service.requests.filter((request: { method: string }) => request.method === 'DELETE');
    expect(deletes.map((request: { path: string }) => request.path)).toEqual(['/api/folders/f-a']);
    expect(toasts).toEqual([]);
  });
});

describe('malformed records', () => {
  it('a null video and a numeric status in a folder list leave the downloadable count of the others', async () => {
    service.route('GET /api/folders/f-e/videos', ({ json }: RouteContext) =>
      json(200, { data: [null, { id: 'v-5', status: 5 }, { id: 'v-busy', status: 'PROCESSING' }, { id: 'v-ready', status: 'READY' }, { status: 'READY' }] }),
    );
    const { store } = storeOn(service.urls);
    await store.chooseWorkspace('ws-1');
    await store.openProject(store.getState().projects[0]);
    await store.handleFolderClick('f-e', { ctrlKey: true });
    await store.refreshDownloadableCount();
    expect(store.getState().downloadableCount).toBe(2);
  });

  it("a list fetched elsewhere is read like the browser's own lists", async () => {
    const { store } = storeOn(service.urls);
    await store.chooseWorkspace('ws-1');
    await store.openProject(store.getState().projects[0]);
    const listed = ids(store.getState().videos);
    const polled = listed[0];
    store.replaceListedVideos('p-1', null, [null, 'v-text', { id: polled, filename: 7, status: 5 }]);
    expect(ids(store.getState().videos)).toEqual(listed);
    expect(store.getState().videos[0]).toEqual({ id: polled, filename: '7', status: '5' });
  });
});

describe('an answer longer than asked for', () => {
  const records = (from: number, to: number) => Array.from({ length: to - from }, (_, i) => ({ id: `v-${from + i}`, filename: `v-${from + i}.mp4` }));
  const pagesAsked = (cursor: string | null) =>
    service.requests.filter(
      (request: { path: string; query: string }) => request.path === '/api/videos/infinite' && new URLSearchParams(request.query).get('cursor') === cursor,
    ).length;

  it('is handed to the list a page at a time, without repeats, before the next page is asked for', async () => {
    // 250 videos where 100 were asked for, two of them twice; the next page repeats the last one.
    const first = [...records(0, 150), { id: 'v-5', filename: 'again.mp4' }, ...records(150, 250), { id: 'v-0', filename: 'again.mp4' }];
    service.route('GET /api/videos/infinite', ({ json, url }: RouteContext) => {
      if (url.searchParams.get('cursor') === 'c-1') json(200, { data: [{ id: 'v-249' }, ...records(300, 302)], nextCursor: null, hasMore: false });
      else json(200, { data: first, nextCursor: 'c-1', hasMore: true });
    });
    const { store } = storeOn(service.urls);
    await store.chooseWorkspace('ws-1');
    await store.openProject(store.getState().projects[0]);
    const listed = () => ids(store.getState().videos);

    expect(listed()).toEqual(ids(records(0, 100)));
    expect(store.getState().hasMoreVideos).toBe(true);
    await store.loadMoreVideos();
    expect(listed()).toEqual(ids(records(0, 200)));
    await store.loadMoreVideos();
    expect(listed()).toEqual(ids(records(0, 250)));
    expect(store.getState().hasMoreVideos).toBe(true);
    // Everything so far came from the one answer.
    expect(pagesAsked(null)).toBe(1);
    expect(pagesAsked('c-1')).toBe(0);

    await store.loadMoreVideos();
    expect(pagesAsked('c-1')).toBe(1);
    expect(listed()).toEqual([...ids(records(0, 250)), 'v-300', 'v-301']);
    expect(store.getState().hasMoreVideos).toBe(false);
    await store.loadMoreVideos();
    expect(pagesAsked('c-1')).toBe(1);
  });

  it('of 100,000 videos with no page after it lists 100 and hands out the rest as asked', async () => {
    const answer = { data: records(0, 100_000), nextCursor: null, hasMore: false };
    service.route('GET /api/videos/infinite', ({ json, url }: RouteContext) =>
      json(200, url.searchParams.get('projectId') === 'p-1' ? answer : { data: [{ id: 'p-2-only' }], nextCursor: null, hasMore: false }),
    );
    const { store } = storeOn(service.urls);
    await store.chooseWorkspace('ws-1');
    await store.openProject(store.getState().projects[0]);
    expect(store.getState()).toMatchObject({ videoCursor: null, hasMoreVideos: true });
    expect(store.getState().videos).toHaveLength(100);
    await store.loadMoreVideos();
    expect(store.getState().videos).toHaveLength(200);
    expect(store.getState().videos.at(-1)?.id).toBe('v-199');
    expect(pagesAsked(null)).toBe(1);
    // Another project starts afresh: nothing held back from this one is handed to it.
    await store.openProject(store.getState().projects[1]);
    await store.loadMoreVideos();
    expect(ids(store.getState().videos)).toEqual(['p-2-only']);
    expect(store.getState().hasMoreVideos).toBe(false);
  });
});
