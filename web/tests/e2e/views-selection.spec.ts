// The video selection of a project with more videos than are listed, in a real browser against the fake
// web service, judged by what reached the service: select-all under a search selects and deletes only the
// videos the search shows, also those past the listed page; a select-all answer that comes after the user
// opened another project selects nothing there; a search typed after select-all narrows the selection; and a selection of all 250 videos is downloaded whole.
import type { Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { formatBytes } from '../../src/lib/format';
import { startHarness, type Harness } from './harness';
import { bulkBarOf, DOWNLOADS_DIR, openSignedIn } from './support/views';

let harness: Harness;
let page: Page;

interface Logged {
  method: string;
  path: string;
  query: string;
  at: number;
}

const logged = () => harness.service.requests as Logged[];
// Many requests one after another take longer than a poll's default second.
const LONG_POLL = { timeout: 10_000 };
const deleted = () =>
  logged()
    .filter((request) => request.method === 'DELETE' && request.path.startsWith('/api/videos/'))
    .map((request) => request.path.slice('/api/videos/'.length));
// The videos whose download link was looked up, each once however often it was asked for.
const linksLookedUp = () => new Set(logged().flatMap((request) => /^\/api\/videos\/([^/]+)\/downloads$/.exec(request.path)?.[1] ?? []));

// The seeded project "Interviews": interview-001.mp4 … interview-250.mp4, newest (250) first, 1000 + n
// bytes each, every 50th still processing.
const interview = (n: number) => `v-int-${String(n).padStart(3, '0')}`;
const range = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => from + i);

const selectAllBox = () => page.getByRole('checkbox', { name: 'Select all' }).first();
const bulkBarText = async () => (await bulkBarOf(page).textContent()) ?? '';

// Delete in the bulk bar, confirmed (the dialog first checked for `asks` when given).
async function deleteFromBulkBar(asks?: string): Promise<void> {
  await bulkBarOf(page).getByRole('button', { name: 'Delete', exact: true }).click();
  const confirm = page.getByRole('dialog', { name: 'Delete Videos' });
  if (asks) expect((await confirm.textContent()) ?? '').toContain(asks);
  await confirm.getByRole('button', { name: 'Delete', exact: true }).click();
  await confirm.waitFor({ state: 'detached' });
}

async function openInterviews(): Promise<void> {
  await page.getByText('Interviews', { exact: true }).first().click();
  await page.getByText('interview-250.mp4', { exact: true }).first().waitFor();
}

beforeAll(async () => {
  harness = await startHarness();
});

afterAll(async () => {
  await harness?.stop();
});

afterEach(async () => {
  await page?.close();
  harness.service.clearFaults();
  harness.service.reset();
  expect(harness.pageErrors.splice(0)).toEqual([]);
});

describe('the selection of a project larger than its listed page', () => {
  it('select-all under a search selects the matching videos past the page too, and Delete deletes exactly those', async () => {
    page = await openSignedIn(harness);
    await openInterviews();
    // 100 of 250 are loaded (250 down to 151); the search shows the 49 of them named interview-1xx.
    await page.getByPlaceholder('Search videos…').fill('interview-1');
    await page.getByText('interview-250.mp4', { exact: true }).waitFor({ state: 'detached' });
    await page.getByText('49 Assets', { exact: true }).waitFor();

    await selectAllBox().click();
    await expect.poll(bulkBarText).toContain('100 selected of 100');
    const matching = range(100, 199);
    const bytes = matching.reduce((sum, n) => sum + 1000 + n, 0);
    await expect.poll(() => page.getByTestId('project-counts').textContent()).toBe(`100 selected·${formatBytes(bytes)}`);

    await deleteFromBulkBar('Are you sure you want to delete 100 videos?');
    await expect.poll(() => deleted().length, LONG_POLL).toBe(100);
    expect(deleted().sort()).toEqual(matching.map(interview).sort());
    const left = harness.service.data.library.filter((video: { projectId: string }) => video.projectId === 'p-2');
    expect(left).toHaveLength(150);
  });

  it('a search typed after select-all narrows the selection to what it shows, and Delete deletes only those', async () => {
    page = await openSignedIn(harness);
    await openInterviews();
    await selectAllBox().click();
    await expect.poll(bulkBarText).toContain('250 selected of 250');
    await page.getByPlaceholder('Search videos…').fill('interview-1');
    await page.getByText('interview-250.mp4', { exact: true }).waitFor({ state: 'detached' });
    await expect.poll(bulkBarText).toContain('100 selected of 100');

    await deleteFromBulkBar('Are you sure you want to delete 100 videos?');
    await expect.poll(() => deleted().length, LONG_POLL).toBe(100);
    expect(deleted().sort()).toEqual(range(100, 199).map(interview).sort());
  });

  it('a select-all answer that comes after another project was opened selects nothing there', async () => {
    page = await openSignedIn(harness);
    await openInterviews();
    harness.service.addFault({ route: 'GET /api/videos', delayMs: 1500, times: 1 });
    await selectAllBox().click();
    await expect.poll(bulkBarText).toContain('100 selected of 250');
    const asked = () => logged().find((request) => request.path === '/api/videos' && request.query.includes('limit=1000'));
    await expect.poll(asked).toBeTruthy();

    // While the answer is held back: back to the projects, and into "Launch Film" (8 videos).
    await page.getByTestId('breadcrumb').getByRole('button', { name: 'Projects', exact: true }).click();
    await page.getByText('Launch Film', { exact: true }).first().click();
    await page.getByText('trailer.mp4', { exact: true }).first().waitFor();
    const answeredBy = asked()!.at + 1500;
    await expect.poll(() => Date.now() > answeredBy + 500, { timeout: 5_000 }).toBe(true);
    await page.getByText('8 Assets', { exact: true }).waitFor();
    expect(await bulkBarOf(page).count()).toBe(0);

    // One video picked and deleted: only it reaches the service.
    await page.getByRole('button', { name: 'List View' }).click();
    await page.getByRole('checkbox', { name: 'Select trailer.mp4' }).check();
    await expect.poll(bulkBarText).toContain('1 selected of 8');
    await deleteFromBulkBar();
    await expect.poll(deleted, LONG_POLL).toEqual(['v-trailer']);
    await page.getByRole('button', { name: 'Grid View' }).click();
  });

  it('a selection of all 250 videos is downloaded whole, naming the ones still processing', async () => {
    page = await openSignedIn(harness, { engines: { pickFolder: DOWNLOADS_DIR, holdDownloads: true } });
    await openInterviews();
    await selectAllBox().click();
    await expect.poll(bulkBarText).toContain('250 selected of 250');

    await bulkBarOf(page).getByRole('button', { name: 'Download', exact: true }).click();
    const ready = range(1, 250).filter((n) => n % 50 !== 0);
    await expect.poll(() => linksLookedUp().size, { timeout: 20_000 }).toBe(ready.length);
    expect([...linksLookedUp()].sort()).toEqual(ready.map(interview).sort());
    // The last of the five still processing is named (the toasts keep the newest few).
    await page.getByText('Could not download interview-050.mp4: File is still processing. Wait for it to finish before downloading.').waitFor();

    await page.getByTitle('Transfers', { exact: true }).click();
    await page.getByText(`0 uploads · ${ready.length} downloads`, { exact: true }).waitFor();
  });
});
