// @vitest-environment node
// The enqueue flows against the fake web service over real HTTP on loopback (through the endpoint
// failover) and a real download folder: a whole project from its download manifest, the same project by
// discovery when its manifest lists no items, and select-all over a project with more pages than listed.
import { mkdirSync, mkdtempSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import type { Folder, Project, Video } from '../../src/browsing/browsing-records';
import { DownloadEnqueue, type BrowsingContext } from '../../src/downloads/download-enqueue';
import { DownloadQueueStore } from '../../src/downloads/download-queue-store';
import { ControlPlaneClient } from '../../src/services/control-plane-client';
// @ts-expect-error plain JavaScript module without types
import { startFakeService } from '../../../tests/service/server.mjs';

type Service = Awaited<ReturnType<typeof startFakeService>>;
let service: Service;
let destination: string;
const auth = { headers: { Authorization: 'Bearer test-token' } };

beforeAll(async () => {
  service = await startFakeService({ ports: [0, 0] });
});

afterAll(async () => {
  await service.close();
});

beforeEach(() => {
  service.reset();
  destination = mkdtempSync(join(tmpdir(), 'zamrel-enqueue-'));
});

afterEach(() => {
  rmSync(destination, { recursive: true, force: true });
});

async function payload(path: string): Promise<unknown> {
  return (await (await fetch(`${service.urls[0]}${path}`, auth)).json()).data;
}

// get_file_info over the real download folder: a file that is there answers its size, else the call fails.
async function fileInfo(cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
  if (cmd !== 'get_file_info') throw `unexpected command ${cmd}`;
  try {
    return { name: String(args.path).split('/').pop(), partial: false, size: statSync(String(args.path)).size };
  } catch {
    throw `Cannot read file: ${args.path}`;
  }
}

async function flowsFor(projectId: string, listed: Video[] = [], hasMore = false) {
  const projects = (await payload('/api/projects?workspaceId=ws-1')) as { projects: Project[] };
  const project = projects.projects.find((p) => p.id === projectId)!;
  const tree = (await payload(`/api/projects/${projectId}/folders`)) as Folder[];
  const store = new DownloadQueueStore();
  const client = new ControlPlaneClient(service.urls);
  let panelOpened = 0;
  const browsing: BrowsingContext = {
    getOpenProject: () => project,
    getFolderTree: () => tree,
    getListedVideos: () => listed,
    getHasMoreVideos: () => hasMore,
    getCurrentFolderId: () => null,
    getSelectedFolderIds: () => [],
    clearFolderSelection: () => {},
    openTransfersPanel: () => void (panelOpened += 1),
  };
  const messages: string[] = [];
  const flows = new DownloadEnqueue({
    store,
    browsing,
    settings: {
      getDownloadPath: () => destination,
      getAskDownloadPath: () => false,
      getConflictStrategy: () => 'resume',
      setDownloadPath: () => {},
    },
    shell: { isNative: () => true, pickFolder: async () => null, downloadDir: async () => '', invoke: fileInfo },
    webService: { getSessionToken: () => 'test-token', fetch: (path, init) => client.fetch(path, init ?? {}, (url, o) => fetch(url, o)) },
    toast: { success() {}, error() {} },
    log: { debug() {}, info() {}, warn() {}, error() {} } as never,
    // The one-by-one link lookups pause 100 ms each; the pause itself is not under test here.
    sleep: async () => {},
  });
  flows.subscribe((state) => {
    const message = state.downloadActivityMessage;
    if (message && message !== messages[messages.length - 1]) messages.push(message);
  });
  return { store, flows, messages, panelOpened: () => panelOpened };
}

describe('a whole project', () => {
  it('from its download manifest: targets by the tree, sizes as text, links from the manifest, a finished file queued for the engine to confirm', async () => {
    mkdirSync(join(destination, 'Launch Film'));
    writeFileSync(join(destination, 'Launch Film', 'trailer.mp4'), Buffer.alloc(48_000));
    const { store, flows, messages, panelOpened } = await flowsFor('p-1');
    await flows.downloadProject();
    expect(store.getQueue().map((item) => [item.videoId, item.relativePath, item.sizeBytes, item.status])).toEqual([
      ['v-e-cut1', 'Rough Cuts/cut-1.mp4', '27000', 'pending'],
      ['v-d-notes', 'A/D/notes.pdf', '4096', 'pending'],
      ['v-b-take2', 'A/B/take-2.mp4', '12345', 'pending'],
      ['v-b-take1', 'A/B/take-1.mp4', '33333', 'pending'],
      ['v-a-intro', 'A/intro.mov', '20000', 'pending'],
      // Its size proves nothing of its version: it is queued for its target, nothing of it counted as kept.
      ['v-trailer', 'trailer.mp4', '48000', 'pending'],
    ]);
    expect(store.find('v-trailer')).toMatchObject({ overwrite: false, progress: 0, downloadedBytes: 0 });
    for (const item of store.getQueue()) {
      expect(item.localPath).toBe(`${destination}/Launch Film/${item.relativePath}`);
      expect(item.rootName).toBe('Launch Film');
      expect(item.downloadUrl).toMatch(/^http:\/\/127\.0\.0\.1:\d+\/media\//);
      expect(item.size).toBe(Number(item.sizeBytes));
    }
    expect(messages).toEqual(['Preparing download for Launch Film...', 'Queuing 6 files']);
    expect([panelOpened(), flows.getState().projectDownloadBusy]).toEqual([1, false]);
  });

  it('by discovery when the manifest lists no items: the project and every folder asked, links looked up afterwards', async () => {
    service.setProjectOptions({ projectId: 'p-1', manifestItems: false });
    service.addFault({ route: 'GET /api/videos/v-d-notes/downloads', status: 404 });
    const { store, flows, messages } = await flowsFor('p-1');
    await flows.downloadProject();
    const listRequests = service.requests
      .filter((r: { method: string; path: string }) => r.method === 'GET' && r.path === '/api/videos')
      .map((r: { query: string }) => r.query);
    // Asked at the same time, so they may arrive in any order.
    expect([...listRequests].sort()).toEqual(['?projectId=p-1', ...['f-a', 'f-b', 'f-c', 'f-d', 'f-e'].map((id) => `?projectId=p-1&folderId=${id}`)].sort());
    expect(store.getQueue().map((item) => [item.videoId, item.relativePath, item.sizeBytes, item.status, item.error])).toEqual([
      ['v-e-cut1', 'Rough Cuts/cut-1.mp4', '27000', 'pending', undefined],
      ['v-d-notes', 'A/D/notes.pdf', '4096', 'failed', 'Metadata fetch failed (No URL)'],
      ['v-b-take2', 'A/B/take-2.mp4', '12345', 'pending', undefined],
      ['v-b-take1', 'A/B/take-1.mp4', '33333', 'pending', undefined],
      ['v-a-intro', 'A/intro.mov', '20000', 'pending', undefined],
      ['v-trailer', 'trailer.mp4', '48000', 'pending', undefined],
    ]);
    for (const item of store.getQueue().filter((i) => i.status === 'pending')) expect(item.downloadUrl).toMatch(/\/media\//);
    expect(messages).toEqual(['Preparing download for Launch Film...', 'Discovering project files...', 'Queuing 6 files']);
  });
});

it('select all on a project with more pages than listed selects every id the service gives', async () => {
  const page = ((await payload('/api/videos/infinite?projectId=p-2&limit=100')) as Video[]).slice(0, 100);
  const { flows } = await flowsFor('p-2', page, true);
  await flows.selectAllVideos();
  expect(flows.getState().selectedVideos.size).toBe(250);
});
