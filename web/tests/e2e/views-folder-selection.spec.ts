// A folder selected in the sidebar together with a folder below it, in a real browser against the fake
// web service: the footer counts the files below them once, "Download Selected Folders" asks for each
// video's link once and downloads each file once, and deleting them asks the service to delete only the
// folder above. Between the two, downloaded files deleted on disk are downloaded again by "Download All
// Files", from the project's list of videos and from its download manifest.
import type { Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { startHarness, type Harness } from './harness';
import { DOWNLOADS_DIR, fakeBridge, openLaunchFilm, openSignedIn, sidebarOf } from './support/views';

let harness: Harness;
let page: Page;

interface Logged {
  method: string;
  path: string;
}

// "Launch Film": A holds intro.mov, D (notes.pdf) and B (take-1.mp4, take-2.mp4, and C, whose one video is
// still processing). Of the four videos below A that can be downloaded, two lie below B.
const BELOW_A: Record<string, string> = {
  'v-a-intro': `${DOWNLOADS_DIR}Launch Film/A/intro.mov`,
  'v-b-take1': `${DOWNLOADS_DIR}Launch Film/A/B/take-1.mp4`,
  'v-b-take2': `${DOWNLOADS_DIR}Launch Film/A/B/take-2.mp4`,
  'v-d-notes': `${DOWNLOADS_DIR}Launch Film/A/D/notes.pdf`,
};

const requests = () => harness.service.requests as Logged[];
const linkLookups = () =>
  requests()
    .filter((r) => r.method === 'GET' && /^\/api\/videos\/[^/]+\/downloads$/.test(r.path))
    .map((r) => decodeURIComponent(r.path.split('/')[3]));
// The videos whose bytes were fetched from storage, by the signed links' paths.
const mediaFetches = () =>
  requests()
    .filter((r) => r.method === 'GET' && r.path.startsWith('/media/'))
    .map((r) => decodeURIComponent(r.path.split('/')[3]).replace(/\.\w+$/, ''));
const engineRuns = async (videoId: string) =>
  (await fakeBridge(page).calls()).filter((c) => c.cmd === 'download_file_resumable' && c.args.videoId === videoId).length;
const deleteOnDisk = (path: string) =>
  page.evaluate(
    (target) =>
      (window as unknown as { __ZAMREL__: { invoke(cmd: string, args: object): Promise<unknown> } }).__ZAMREL__.invoke('delete_download_file', {
        path: target,
      }),
    path,
  );
const footerText = (text: string) => page.getByText(text, { exact: true }).first();

// B alone (A's plain click unfolds A), then A added with Control held: B first, the folder above it second.
async function selectBAndA(): Promise<void> {
  const sidebar = sidebarOf(page);
  await sidebar.getByText('A', { exact: true }).click();
  await sidebar.getByText('B', { exact: true }).click();
  await footerText('2 downloadable files').waitFor();
  await sidebar.getByText('A', { exact: true }).click({ modifiers: ['Control'] });
  await sidebar.getByText('2 Folders', { exact: true }).waitFor();
}

beforeAll(async () => {
  harness = await startHarness();
  page = await openSignedIn(harness, { engines: { pickFolder: DOWNLOADS_DIR } });
  // The project lists no manifest items: every link is looked up on its own, so each lookup shows.
  harness.service.setProjectOptions({ projectId: 'p-1', manifestItems: false });
  await openLaunchFilm(page);
});

afterAll(async () => {
  await harness?.stop();
});

afterEach(() => {
  expect(harness.pageErrors.splice(0)).toEqual([]);
});

describe('a folder selected with a folder below it', () => {
  it('counts the downloadable files below both once', async () => {
    await selectBAndA();
    await footerText('4 downloadable files').waitFor();
    expect(await page.getByText('6 downloadable files', { exact: true }).count()).toBe(0);
  });

  it('downloads the files below both once, each link looked up once', async () => {
    requests().length = 0;
    await sidebarOf(page).getByRole('button', { name: 'Download Selected Folders' }).click();
    await expect.poll(async () => Object.keys(await fakeBridge(page).files()).sort()).toEqual(Object.values(BELOW_A).sort());
    await sidebarOf(page).getByRole('button', { name: 'Download All Files' }).waitFor();
    expect(linkLookups().sort()).toEqual(Object.keys(BELOW_A).sort());
    // B's videos were listed once, with A's tree; no run of B's own came up empty.
    expect(requests().filter((r) => r.path === '/api/folders/f-b/videos')).toHaveLength(1);
    expect(await page.getByText('No new videos found to download.', { exact: true }).count()).toBe(0);
    for (const videoId of Object.keys(BELOW_A)) expect(await engineRuns(videoId)).toBe(1);
  });
});

describe('downloaded files deleted on disk', () => {
  it('"Download All Files" downloads them again when the project lists its videos', async () => {
    await deleteOnDisk(BELOW_A['v-a-intro']);
    await deleteOnDisk(BELOW_A['v-b-take1']);
    requests().length = 0;
    await sidebarOf(page).getByText('All Files', { exact: true }).click();
    await sidebarOf(page).getByRole('button', { name: 'Download All Files' }).click();
    await expect.poll(async () => (await fakeBridge(page).files())[BELOW_A['v-b-take1']]).toBe(33_333);
    await expect.poll(async () => (await fakeBridge(page).files())[BELOW_A['v-a-intro']]).toBe(20_000);
    await expect.poll(async () => Object.keys(await fakeBridge(page).files()).length).toBe(6);
    // The deleted two and the two files of the project not downloaded before; the two still on disk not.
    await expect.poll(() => mediaFetches().sort()).toEqual(['v-a-intro', 'v-b-take1', 'v-e-cut1', 'v-trailer']);
    expect(linkLookups().sort()).toEqual(['v-e-cut1', 'v-trailer']);
    expect([await engineRuns('v-a-intro'), await engineRuns('v-b-take1'), await engineRuns('v-b-take2')]).toEqual([2, 2, 1]);
  });

  it('"Download All Files" downloads them again from the download manifest', async () => {
    harness.service.setProjectOptions({ projectId: 'p-1', manifestItems: true });
    await deleteOnDisk(BELOW_A['v-b-take2']);
    requests().length = 0;
    await sidebarOf(page).getByRole('button', { name: 'Download All Files' }).click();
    await expect.poll(async () => (await fakeBridge(page).files())[BELOW_A['v-b-take2']]).toBe(12_345);
    expect(requests().some((r) => r.path === '/api/projects/p-1/download-manifest')).toBe(true);
    expect(mediaFetches()).toEqual(['v-b-take2']);
    expect([await engineRuns('v-b-take2'), await engineRuns('v-d-notes')]).toEqual([2, 1]);
  });
});

describe('deleting a folder selected with a folder below it', () => {
  it('asks the service to delete only the folder above, and reports no failure', async () => {
    await selectBAndA();
    requests().length = 0;
    await sidebarOf(page).getByRole('button', { name: 'Delete Selected Folders' }).click();
    const remove = page.getByRole('dialog', { name: 'Delete Folder' });
    await remove.waitFor();
    expect((await remove.textContent()) ?? '').toContain('Are you sure you want to delete A?');
    await remove.getByRole('button', { name: 'Delete', exact: true }).click();
    await remove.waitFor({ state: 'detached' });
    await sidebarOf(page).getByText('A', { exact: true }).waitFor({ state: 'detached' });
    expect(
      requests()
        .filter((r) => r.method === 'DELETE')
        .map((r) => r.path),
    ).toEqual(['/api/folders/f-a']);
    expect(await page.getByText(/^Failed to delete/).count()).toBe(0);
  });
});
