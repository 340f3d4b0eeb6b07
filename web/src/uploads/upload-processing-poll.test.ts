// @vitest-environment node
// The upload queue's processing poll against the fake web service on loopback, with the project view's
// browser store: a project of 10,000 videos at its root, two pages of it listed, and three uploads whose
// videos are still processing. Each poll asks only for the newest few videos, and the view's list keeps
// its pages while the three are renewed as they finish.
import { describe, expect, it } from 'vitest';
import { storeOn } from '../../tests/support/browser-store-harness';
import { serveFakeServicePerFile, type Service } from '../../tests/support/fake-service-per-file';
import { queuedUpload } from '../../tests/support/transfer-records';
// @ts-expect-error plain JavaScript module without types
import { videoRecord } from '../../../tests/service/sample-workspace.mjs';
import type { Project } from '../browsing/browsing-records';
import { ControlPlaneClient } from '../services/control-plane-client';
import { UploadQueueStore } from './upload-queue-store';
import { UploadScheduler } from './upload-scheduler';

let service: Service;

serveFakeServicePerFile((started) => (service = started));

const PROJECT = 'p-long';
const COUNT = 10_000;
// The three newest videos of the project, newest first: the uploads' own.
const UPLOADED = ['take-3.mov', 'take-2.mov', 'take-1.mov'];

interface ServiceVideo {
  id: string;
  filename: string;
  status: string;
}

function seedLongProject(): ServiceVideo[] {
  const data = service.data as { projects: Record<string, unknown[]>; library: ServiceVideo[] };
  data.projects['ws-1'].push({ id: PROJECT, name: 'Long Reel', workspaceId: 'ws-1', archived: false, updatedAt: new Date().toISOString(), photoUrl: null });
  const videos: ServiceVideo[] = [];
  for (let n = 0; n < COUNT; n += 1) {
    const uploaded = COUNT - 1 - n;
    const fields =
      uploaded < UPLOADED.length
        ? { id: `up-${uploaded}`, filename: UPLOADED[uploaded], folderId: null, status: 'PROCESSING', size: 4096 }
        : { id: `v-${n}`, filename: `clip-${n}.mov`, folderId: null, status: 'READY', size: 4096 };
    const video = videoRecord(fields, PROJECT, 20_000 + n) as ServiceVideo;
    data.library.push(video);
    videos.push(video);
  }
  return videos;
}

describe('the processing poll over a project of 10,000 videos', () => {
  it('asks for a few of the newest videos, keeps the pages the view listed, and renews the three as they finish', async () => {
    const library = seedLongProject();
    const finish = (filename: string) =>
      Object.assign(
        library.find((video) => video.filename === filename)!,
        { status: 'READY' },
      );

    const { store: browser } = storeOn(service.urls);
    await browser.chooseWorkspace('ws-1');
    await browser.openProject(browser.getState().projects.find((project: Project) => project.id === PROJECT)!);
    await browser.loadMoreVideos();
    const pages = () => {
      const { videos, videoCursor, hasMoreVideos } = browser.getState();
      return { ids: videos.map((video) => video.id), videoCursor, hasMoreVideos };
    };
    const listed = pages();
    expect(listed.ids).toHaveLength(200);
    expect(listed.ids.slice(0, 3)).toEqual(['up-0', 'up-1', 'up-2']);

    const uploads = new UploadQueueStore();
    uploads.append(UPLOADED.map((fileName, i) => queuedUpload(`u-${i}`, { fileName, projectId: PROJECT, folderId: null, status: 'processing' })));
    // Every answer the poll got, with how many videos it held.
    const answers: Array<{ path: string; videos: number }> = [];
    const client = new ControlPlaneClient(service.urls);
    const scheduler = new UploadScheduler({
      store: uploads,
      invoke: async () => null,
      createService: () => {
        throw new Error('nothing uploads here');
      },
      tick: { onTick: () => () => {}, bumpTick: () => {} },
      failoverFetch: async (path, init) => {
        const response = await client.fetch(path, init ?? {}, (url, options) => fetch(url, options));
        const body = (await response.clone().json()) as { data?: unknown[] };
        answers.push({ path, videos: Array.isArray(body.data) ? body.data.length : 0 });
        return response;
      },
      browsing: {
        replaceListedVideos: (projectId, folderId, videos) => browser.replaceListedVideos(projectId, folderId, videos),
        loadVideos: () => {},
      },
    });
    const poll = async () => {
      answers.length = 0;
      await scheduler.pollProcessing(PROJECT, [null], null, 'test-token');
      return answers.slice();
    };
    const statusOf = (id: string) => browser.getState().videos.find((video) => video.id === id)?.status;
    const uploadStatuses = () => uploads.getQueue().map((item) => item.status);

    // Nothing finished: six videos asked for, the list untouched.
    const before = browser.getState().videos;
    expect(await poll()).toEqual([{ path: `/api/videos/infinite?projectId=${PROJECT}&limit=6`, videos: 6 }]);
    expect(browser.getState().videos).toBe(before);
    expect(uploadStatuses()).toEqual(['processing', 'processing', 'processing']);

    // Two finish: their entries are renewed in place, every other record stays the one it was.
    finish('take-3.mov');
    finish('take-2.mov');
    expect(await poll()).toEqual([{ path: `/api/videos/infinite?projectId=${PROJECT}&limit=6`, videos: 6 }]);
    expect(pages()).toEqual(listed);
    expect([statusOf('up-0'), statusOf('up-1'), statusOf('up-2')]).toEqual(['READY', 'READY', 'PROCESSING']);
    const after = browser.getState().videos;
    expect(after.filter((video, i) => video !== before[i]).map((video) => video.id)).toEqual(['up-0', 'up-1']);
    expect(uploadStatuses()).toEqual(['completed', 'completed', 'processing']);

    // The last one (the third newest): the first page of two misses it, the next page of four holds it.
    finish('take-1.mov');
    const last = await poll();
    expect(last.map((answer) => answer.videos)).toEqual([2, 4]);
    expect(last[0].path).toBe(`/api/videos/infinite?projectId=${PROJECT}&limit=2`);
    expect(last[1].path).toMatch(new RegExp(`^/api/videos/infinite\\?projectId=${PROJECT}&limit=4&cursor=`));
    expect(pages()).toEqual(listed);
    expect(statusOf('up-2')).toBe('READY');
    expect(uploadStatuses()).toEqual(['completed', 'completed', 'completed']);

    // The whole project was never listed.
    const wholeLists = service.requests.filter((request: { path: string }) => request.path === '/api/videos');
    expect(wholeLists).toEqual([]);
  });
});
