// The project view's video selection against a scripted web service: select-all under a search or status
// filter selects only what the list shows, also among the ids fetched past the listed page; an answer for
// a list the user has left is dropped; the whole selection is downloaded, a video without a link named and
// passed over; and the count the selection bars show it against.
import { describe, expect, it } from 'vitest';
import type { Project, Video } from '../browsing/browsing-records';
import { visibleVideos } from '../browsing/visible-lists';
import { DownloadEnqueue, type BrowsingContext } from './download-enqueue';
import { DownloadQueueStore } from './download-queue-store';
import { selectionTotal, UNNARROWED_LIST, videoListScope, type VideoListOptions } from './video-selection';

const FILM: Project = { id: 'p-1', name: 'Launch Film' };
const REELS: Project = { id: 'p-2', name: 'Old Reels' };
const SELECT_ALL_PATH = '/api/videos?projectId=p-1&limit=1000';

function video(n: number, extra: Partial<Video> = {}): Video {
  const id = `v-${String(n).padStart(3, '0')}`;
  return {
    id,
    filename: `${n % 2 === 0 ? 'take' : 'clip'}-${id}.mp4`,
    size: 1000 + n,
    status: n % 10 === 0 ? 'PROCESSING' : 'READY',
    folderId: null,
    ...extra,
  };
}

// A project of 250 videos, newest first, of which the first 100 are loaded.
const PROJECT_VIDEOS = Array.from({ length: 250 }, (_, i) => video(250 - i));
const LOADED = PROJECT_VIDEOS.slice(0, 100);

function ok(data: unknown): Response {
  return new Response(JSON.stringify({ success: true, data }), { status: 200 });
}

function linkOf(videoId: string): Response {
  return ok({ downloads: [{ type: 'source', sizeBytes: 1000, downloadUrl: `https://storage.test/${videoId}?sig=1` }] });
}

interface ViewState {
  project: Project | null;
  folderId: string | null;
  options: VideoListOptions;
  loaded: Video[];
  hasMore: boolean;
}

function world(start: Partial<ViewState> = {}, routes: Record<string, (path: string) => Promise<Response> | Response> = {}) {
  const view: ViewState = { project: FILM, folderId: null, options: UNNARROWED_LIST, loaded: LOADED, hasMore: true, ...start };
  const store = new DownloadQueueStore();
  const toasts: Array<[string, string]> = [];
  const requests: string[] = [];
  const browsing: BrowsingContext = {
    getOpenProject: () => view.project,
    getFolderTree: () => [],
    getListedVideos: () => visibleVideos(view.loaded, view.options),
    getHasMoreVideos: () => view.hasMore,
    getCurrentFolderId: () => view.folderId,
    getSelectedFolderIds: () => [],
    clearFolderSelection: () => {},
    openTransfersPanel: () => {},
    getVideoListOptions: () => view.options,
  };
  const flows = new DownloadEnqueue({
    store,
    browsing,
    settings: {
      getDownloadPath: () => '/Users/ada/Downloads',
      getAskDownloadPath: () => false,
      getConflictStrategy: () => 'resume',
      setDownloadPath: () => {},
    },
    shell: { isNative: () => false, pickFolder: async () => null, downloadDir: async () => '/Users/ada/Downloads', invoke: async () => undefined },
    webService: {
      getSessionToken: () => 'test-token',
      fetch: async (path) => {
        requests.push(path);
        const route = routes[path];
        if (route) return route(path);
        if (path === SELECT_ALL_PATH) return ok(PROJECT_VIDEOS);
        const link = /^\/api\/videos\/([^/]+)\/downloads$/.exec(path);
        return link ? linkOf(link[1]) : new Response('{}', { status: 404 });
      },
    },
    toast: { success: () => {}, error: (m) => void toasts.push(['error', m]), info: (m) => void toasts.push(['info', m]) },
    log: { debug() {}, info() {}, warn() {}, error() {} } as never,
    now: () => 1700000000000,
    sleep: async () => {},
  });
  return { view, store, flows, toasts, requests };
}

const ids = (videos: readonly Video[]) => videos.map((v) => String(v.id));
const selected = (flows: DownloadEnqueue) => [...flows.getState().selectedVideos].sort();

// An answer held back until the test lets it go.
function heldAnswer() {
  let release: () => void = () => {};
  const gate = new Promise<void>((resolve) => (release = resolve));
  return { release, route: async () => (await gate, ok(PROJECT_VIDEOS)) };
}

describe('select all selects what the list shows', () => {
  it.each<[string, VideoListOptions]>([
    ['no search or filter: every video of the project', UNNARROWED_LIST],
    ['a search text', { ...UNNARROWED_LIST, videoSearch: 'TAKE-v-1' }],
    ['the status filter "processing"', { ...UNNARROWED_LIST, videoStatusFilter: 'processing' }],
    ['a search and the status filter "ready", sorted by name', { videoSearch: 'clip', videoStatusFilter: 'ready', sort: 'name' }],
  ])('%s, also among the ids fetched past the listed page', async (_, options) => {
    const { flows, view } = world({ options });
    await flows.selectAllVideos();
    const shown = visibleVideos(PROJECT_VIDEOS, options);
    expect(shown.length).toBeGreaterThan(visibleVideos(view.loaded, options).length);
    expect(selected(flows)).toEqual(ids(shown).sort());
    expect(flows.getState().selectAllReach).toEqual({ scope: videoListScope(FILM, null, options), count: shown.length });
    // The bytes of the whole selection, listed or not.
    expect(flows.selectedVideosBytes()).toBe(shown.reduce((sum, v) => sum + Number(v.size), 0));
  });

  it.each<[string, (w: ReturnType<typeof world>) => void]>([
    ['another project opened', (w) => ((w.view.project = REELS), (w.view.loaded = []), w.flows.clearVideoSelection())],
    ['the shell left the project', (w) => (w.view.project = null)],
    ['a folder opened', (w) => ((w.view.folderId = 'f-a'), w.flows.clearVideoSelection())],
    ['the search changed', (w) => (w.view.options = { ...w.view.options, videoSearch: 'clip' })],
    ['the status filter changed', (w) => (w.view.options = { ...w.view.options, videoStatusFilter: 'ready' })],
    ['the selection cleared', (w) => w.flows.clearVideoSelection()],
    ['one video unselected', (w) => w.flows.toggleVideoSelection('v-250')],
  ])('an answer that comes after %s is dropped', async (_, change) => {
    const held = heldAnswer();
    const w = world({}, { [SELECT_ALL_PATH]: held.route });
    const selecting = w.flows.selectAllVideos();
    const listedAtStart = ids(LOADED);
    change(w);
    const before = selected(w.flows);
    held.release();
    await selecting;
    expect(selected(w.flows)).toEqual(before);
    expect(before.every((id) => listedAtStart.includes(id))).toBe(true);
    expect(w.flows.getState().selectAllReach).toBeNull();
  });

  it("a late answer does not select the first project's videos in the next one, and a bulk download there queues nothing of them", async () => {
    const held = heldAnswer();
    const w = world({}, { [SELECT_ALL_PATH]: held.route });
    const selecting = w.flows.selectAllVideos();
    w.view.project = REELS;
    w.view.loaded = [video(901), video(903)];
    w.flows.clearVideoSelection();
    held.release();
    await selecting;
    expect(selected(w.flows)).toEqual([]);
    w.flows.toggleVideoSelection('v-901');
    await w.flows.bulkDownloadSelected();
    expect(w.store.getQueue().map((item) => [item.videoId, item.rootName])).toEqual([['v-901', 'Old Reels']]);
  });
});

describe('a new search or status filter narrows the selection to what the list then shows', () => {
  it.each<[string, Partial<VideoListOptions>]>([
    ['a search text', { videoSearch: 'clip-v-2' }],
    ['the status filter "processing"', { videoStatusFilter: 'processing' }],
  ])('%s, among the videos selected past the listed page too', async (_, change) => {
    const { flows, view } = world();
    await flows.selectAllVideos();
    expect(selected(flows)).toHaveLength(250);
    view.options = { ...view.options, ...change };
    flows.narrowVideoSelection(view.options);
    const shown = visibleVideos(PROJECT_VIDEOS, view.options);
    expect(shown.length).toBeLessThan(250);
    expect(selected(flows)).toEqual(ids(shown).sort());
    expect(flows.getState().selectAllReach).toEqual({ scope: videoListScope(FILM, null, view.options), count: shown.length });
    expect(flows.selectedVideosBytes()).toBe(shown.reduce((sum, v) => sum + Number(v.size), 0));
    // Clearing the search again brings nothing hidden back.
    view.options = UNNARROWED_LIST;
    flows.narrowVideoSelection(view.options);
    expect(selected(flows)).toEqual(ids(shown).sort());
  });
});

describe('a bulk download of the selection', () => {
  it('queues a selection larger than the listed page whole: the listed videos in list order, then the rest', async () => {
    const { flows, store, requests } = world();
    await flows.selectAllVideos();
    await flows.bulkDownloadSelected();
    const downloadable = PROJECT_VIDEOS.filter((v) => v.status === 'READY');
    expect(store.getQueue().map((item) => item.videoId)).toEqual(ids(downloadable));
    expect(requests.filter((path) => path.endsWith('/downloads'))).toHaveLength(downloadable.length);
  });

  it.each<[string, () => Response | Promise<Response>, string]>([
    ['a refused lookup', () => new Response('{"message":"Rate limited"}', { status: 429 }), 'Rate limited'],
    ['an answer without options', () => ok({}), 'No download options available'],
    ['options without a link', () => ok({ downloads: [{ type: 'source' }] }), 'No downloadable URL available'],
    ['a lookup that cannot be sent', () => Promise.reject(new TypeError('Failed to fetch')), 'Failed to fetch'],
  ])('names a video without a link (%s) and goes on with the rest', async (_, answer, reason) => {
    const listed = [video(1), video(3), video(5)];
    const { flows, store, toasts } = world({ loaded: listed, hasMore: false }, { '/api/videos/v-003/downloads': answer });
    for (const v of listed) flows.toggleVideoSelection(String(v.id));
    await flows.bulkDownloadSelected();
    expect(store.getQueue().map((item) => item.videoId)).toEqual(['v-001', 'v-005']);
    expect(toasts).toContainEqual(['error', `Could not download clip-v-003.mp4: ${reason}`]);
  });

  it('names a video that is still processing instead of the bare notice, and goes on', async () => {
    const listed = [video(10), video(11)];
    const { flows, store, toasts } = world({ loaded: listed, hasMore: false });
    for (const v of listed) flows.toggleVideoSelection(String(v.id));
    await flows.bulkDownloadSelected();
    expect(store.getQueue().map((item) => item.videoId)).toEqual(['v-011']);
    expect(toasts).toEqual([['error', 'Could not download take-v-010.mp4: File is still processing. Wait for it to finish before downloading.']]);
  });

  it('stops when another project is opened meanwhile, saying how many were not queued', async () => {
    const listed = [video(1), video(3), video(5)];
    const w = world({ loaded: listed, hasMore: false }, { '/api/videos/v-001/downloads': () => ((w.view.project = REELS), linkOf('v-001')) });
    for (const v of listed) w.flows.toggleVideoSelection(String(v.id));
    await w.flows.bulkDownloadSelected();
    expect(w.store.getQueue().map((item) => [item.videoId, item.rootName])).toEqual([['v-001', 'Launch Film']]);
    expect(w.toasts).toEqual([['error', 'Another project was opened: 2 selected videos were not queued']]);
  });
});

describe('the count the selection is shown against', () => {
  const narrowed: VideoListOptions = { ...UNNARROWED_LIST, videoSearch: 'take' };
  const scope = videoListScope(FILM, null, narrowed);
  it.each<[string, Parameters<typeof selectionTotal>[0], number]>([
    ['the whole project: its count', { rootItemCount: 250, listedCount: 100, options: UNNARROWED_LIST, scope, reach: null }, 250],
    ['a search: the listed matches, not the project', { rootItemCount: 250, listedCount: 50, options: narrowed, scope, reach: null }, 50],
    [
      'a search after select-all found more: what it found',
      { rootItemCount: 250, listedCount: 50, options: narrowed, scope, reach: { scope, count: 125 } },
      125,
    ],
    [
      'what select-all found for another search does not count',
      { rootItemCount: 250, listedCount: 50, options: narrowed, scope, reach: { scope: { ...scope, search: 'clip' }, count: 125 } },
      50,
    ],
    [
      'what select-all found in another project does not count',
      { rootItemCount: 250, listedCount: 50, options: narrowed, scope, reach: { scope: { ...scope, projectId: 'p-2' }, count: 125 } },
      50,
    ],
    ['a folder: the listed videos', { rootItemCount: 7, listedCount: 7, options: UNNARROWED_LIST, scope, reach: undefined }, 7],
  ])('%s', (_, input, total) => {
    expect(selectionTotal(input)).toBe(total);
  });
});
