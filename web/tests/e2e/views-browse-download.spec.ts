// Browsing a project and downloading from it in a real browser: the folder sidebar from "A" down to
// "B", three videos picked in the list and downloaded by the bulk bar through the fake engines (which
// fetch the fake service's links), the transfers panel with the finished rows and its counts, and the
// sidebar's resize handle dragged past both of its limits.
import type { Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { FakeBridge } from '../support/fake-bridge.js';
import { startHarness, type Harness } from './harness';
import { bulkBarOf, DOWNLOADS_DIR, fakeBridge, innermost, listRowOf, openLaunchFilm, openSignedIn, sidebarOf, transfersPanelOf } from './support/views';

let harness: Harness;
let page: Page;

beforeAll(async () => {
  harness = await startHarness();
  page = await openSignedIn(harness, { engines: { pickFolder: DOWNLOADS_DIR } });
});

afterAll(async () => {
  await harness?.stop();
});

afterEach(() => {
  expect(harness.pageErrors.splice(0)).toEqual([]);
});

// The footer's count of the open project: "{n} item(s)" beside the size.
const footerCount = (text: string) => page.getByText(text, { exact: true }).first();

describe('browsing and downloading a project', () => {
  it('narrows the projects by the search text and opens "Launch Film"', async () => {
    const search = page.getByPlaceholder('Search projects…');
    await search.fill('inter');
    await page.getByText('Launch Film', { exact: true }).waitFor({ state: 'detached' });
    await page.getByText('Interviews', { exact: true }).waitFor();
    await search.fill('no such project');
    await page.getByText('No projects', { exact: true }).waitFor();
    await page.getByText('No matches for your search', { exact: true }).waitFor();
    await search.fill('');
    await page.getByText('Interviews', { exact: true }).waitFor();
    await openLaunchFilm(page);
  });

  it('opens A and then B in the folder sidebar, showing the videos of each', async () => {
    const sidebar = sidebarOf(page);
    await sidebar.getByText('A', { exact: true }).click();
    await page.getByText('intro.mov', { exact: true }).waitFor();
    expect(await page.getByText('trailer.mp4', { exact: true }).count()).toBe(0);

    // Opening A unfolded it: B is listed below it.
    await sidebar.getByText('B', { exact: true }).click();
    await page.getByText('take-1.mp4', { exact: true }).waitFor();
    await page.getByText('take-2.mp4', { exact: true }).waitFor();
    expect(await page.getByText('intro.mov', { exact: true }).count()).toBe(0);
    // B is selected as well as shown: the footer counts what it would download.
    await footerCount('2 downloadable files').waitFor();

    await sidebar.getByText('All Files', { exact: true }).click();
    await page.getByText('trailer.mp4', { exact: true }).waitFor();
  });

  it('downloads three selected videos and shows them completed in the transfers panel', async () => {
    await page.getByRole('button', { name: 'List View' }).click();
    for (const name of ['trailer.mp4', 'intro.mov', 'take-1.mp4']) await listRowOf(page, name).getByRole('checkbox').check();
    const bar = bulkBarOf(page);
    expect(await bar.textContent()).toContain('3 selected of 8');
    await bar.getByRole('button', { name: 'Download', exact: true }).click();

    // The engines finish each file; the rows read so, and the panel (opened from the rail) lists them.
    for (const name of ['trailer.mp4', 'intro.mov', 'take-1.mp4']) await listRowOf(page, name).getByText('Downloaded', { exact: true }).waitFor();
    await page.getByTitle('Transfers', { exact: true }).click();
    const panel = transfersPanelOf(page);
    await panel.getByText('0 uploads · 3 downloads', { exact: true }).waitFor();
    const list = page.getByLabel('Transfer queue', { exact: true });
    for (const name of ['trailer.mp4', 'intro.mov', 'take-1.mp4']) {
      await innermost(list, [name, 'Completed']).waitFor();
      await list.getByRole('button', { name: `Verify download ${name}` }).waitFor();
      await list.getByRole('button', { name: `Open folder for ${name}` }).waitFor();
    }
    await panel.getByText('3 total', { exact: true }).waitFor();
    await panel.getByText('3 completed', { exact: true }).waitFor();
    await panel.getByText('3 transfers', { exact: true }).waitFor();
    // Nothing runs: of the bulk buttons only clearing all is offered, and with all selected, clearing them.
    expect(await panel.getByRole('button', { name: 'Pause all transfers' }).count()).toBe(0);
    expect(await panel.getByRole('button', { name: 'Resume all transfers' }).count()).toBe(0);
    await panel.getByRole('button', { name: 'Clear all transfers' }).waitFor();
    await panel.getByRole('checkbox', { name: 'Select all transfers' }).check();
    await panel.getByText('3 selected', { exact: true }).waitFor();
    await panel.getByRole('button', { name: 'Clear selected transfers' }).waitFor();
    await list.getByRole('checkbox', { name: 'Select download trailer.mp4' }).uncheck();
    await panel.getByText('2 selected', { exact: true }).waitFor();
    expect(await panel.getByRole('checkbox', { name: 'Select all transfers' }).evaluate((box: HTMLInputElement) => box.indeterminate)).toBe(true);
    await panel.getByRole('checkbox', { name: 'Select all transfers' }).click();
    await panel.getByText('3 selected', { exact: true }).waitFor();
    await panel.getByRole('checkbox', { name: 'Select all transfers' }).click();
    await panel.getByText('3 transfers', { exact: true }).waitFor();

    // The bytes were fetched from the service's links and lie at the targets the flow chose.
    const files = await fakeBridge(page).files();
    expect(files).toEqual({
      [`${DOWNLOADS_DIR}Launch Film/trailer.mp4`]: 48_000,
      [`${DOWNLOADS_DIR}Launch Film/A/intro.mov`]: 20_000,
      [`${DOWNLOADS_DIR}Launch Film/A/B/take-1.mp4`]: 33_333,
    });

    await panel.getByRole('button', { name: 'Close transfer queue' }).click();
    await panel.waitFor({ state: 'detached' });
    await page.getByRole('button', { name: 'Grid View' }).click();
  });

  it('pauses a running download from its transfers row and resumes it to the end', async () => {
    const held = () => page.evaluate(() => (window as unknown as { __fakeBridge: FakeBridge }).__fakeBridge.heldDownloads());
    await page.evaluate(() => (window as unknown as { __fakeBridge: FakeBridge }).__fakeBridge.holdDownloads(true));
    await page.getByRole('button', { name: 'List View' }).click();
    await listRowOf(page, 'take-2.mp4').getByRole('button', { name: 'Download', exact: true }).click();
    await expect.poll(held).toEqual(['v-b-take2']);

    await page.getByTitle('Transfers', { exact: true }).click();
    const panel = transfersPanelOf(page);
    const list = page.getByLabel('Transfer queue', { exact: true });
    await panel.getByText('1 active', { exact: true }).waitFor();
    await listRowOf(page, 'take-2.mp4').getByText('Downloading 50%', { exact: true }).waitFor();
    await list.getByRole('button', { name: 'Pause take-2.mp4' }).click();
    await innermost(list, ['take-2.mp4', 'Paused', '50%']).waitFor();
    await list.getByRole('button', { name: 'Resume take-2.mp4' }).waitFor();
    await listRowOf(page, 'take-2.mp4').getByText('Paused', { exact: true }).waitFor();
    expect(await held()).toEqual([]);

    await list.getByRole('button', { name: 'Resume take-2.mp4' }).click();
    await expect.poll(held).toEqual(['v-b-take2']);
    await page.evaluate(() => (window as unknown as { __fakeBridge: FakeBridge }).__fakeBridge.releaseDownloads());
    await innermost(list, ['take-2.mp4', 'Completed']).waitFor();
    await panel.getByText('4 completed', { exact: true }).waitFor();
    expect((await fakeBridge(page).files())[`${DOWNLOADS_DIR}Launch Film/A/B/take-2.mp4`]).toBe(12_345);
    const engineRuns = (await fakeBridge(page).calls()).filter((c) => c.cmd === 'download_file_resumable' && c.args.videoId === 'v-b-take2');
    expect(engineRuns).toHaveLength(2);

    await page.evaluate(() => (window as unknown as { __fakeBridge: FakeBridge }).__fakeBridge.holdDownloads(false));
    await panel.getByRole('button', { name: 'Close transfer queue' }).click();
    await page.getByRole('button', { name: 'Grid View' }).click();
  });

  it('verifies a finished download from its row: a file gone from disk downloads again', async () => {
    const target = `${DOWNLOADS_DIR}Launch Film/trailer.mp4`;
    await page.evaluate(
      (path) =>
        (window as unknown as { __ZAMREL__: { invoke(cmd: string, args: object): Promise<unknown> } }).__ZAMREL__.invoke('delete_download_file', { path }),
      target,
    );
    await page.getByTitle('Transfers', { exact: true }).click();
    const panel = transfersPanelOf(page);
    const list = page.getByLabel('Transfer queue', { exact: true });
    await list.getByRole('button', { name: 'Verify download trailer.mp4' }).click();
    await expect.poll(async () => (await fakeBridge(page).files())[target]).toBe(48_000);
    await innermost(list, ['trailer.mp4', 'Completed']).waitFor();
    await panel.getByText('4 completed', { exact: true }).waitFor();
    const calls = await fakeBridge(page).calls();
    expect(calls.filter((c) => c.cmd === 'verify_download_file').map((c) => [c.args.localPath, c.args.expectedSize])).toEqual([[target, 48_000]]);
    expect(calls.filter((c) => c.cmd === 'download_file_resumable' && c.args.videoId === 'v-trailer')).toHaveLength(2);
    await panel.getByRole('button', { name: 'Close transfer queue' }).click();
  });

  it('shows a download refused for want of space as failed, and retries it from its row once there is room', async () => {
    type Bridge = { __fakeBridge: FakeBridge };
    const space = (availableBytes: number) => ({ availableBytes, checkedPath: DOWNLOADS_DIR, mountMissing: false, mountPoint: null, mountedOn: '/' });
    await page.evaluate((answer) => (window as unknown as Bridge).__fakeBridge.respond('check_disk_space', answer), space(1000));
    await page.getByRole('button', { name: 'List View' }).click();
    await listRowOf(page, 'cut-1.mp4').getByRole('button', { name: 'Download', exact: true }).click();
    await listRowOf(page, 'cut-1.mp4').getByText('Download failed', { exact: true }).waitFor();

    await page.getByTitle('Transfers', { exact: true }).click();
    const panel = transfersPanelOf(page);
    const list = page.getByLabel('Transfer queue', { exact: true });
    await panel.getByText('1 failed', { exact: true }).waitFor();
    // The row: its retry button at the top and the small one after the failure text.
    const row = innermost(list, ['cut-1.mp4'], page.getByRole('button', { name: 'Retry cut-1.mp4' }), page.getByTitle('Retry this transfer'));
    expect(await row.textContent()).toMatch(/Not enough disk space on \/: need [\d.]+ \w+, only 1000 B available/);
    await panel.getByRole('button', { name: 'Resume all transfers' }).waitFor();

    await page.evaluate((answer) => (window as unknown as Bridge).__fakeBridge.respond('check_disk_space', answer), space(500 * 1024 ** 3));
    await row.getByTitle('Retry this transfer').click();
    await innermost(list, ['cut-1.mp4', 'Completed']).waitFor();
    await panel.getByText('5 completed', { exact: true }).waitFor();
    await panel.getByRole('button', { name: 'Close transfer queue' }).click();
    await page.getByRole('button', { name: 'Grid View' }).click();
  });

  it('clamps the sidebar width to 160 and 600 px while its handle is dragged', async () => {
    const sidebar = sidebarOf(page);
    const box = async () => (await sidebar.boundingBox())!;
    expect(Math.round((await box()).width)).toBe(240);
    // The handle lies along the sidebar's right edge: the point there with the column-resize cursor.
    const start = await box();
    const y = start.y + start.height / 2;
    const x = await page.evaluate(
      ({ right, y }) => {
        for (let dx = -4; dx <= 4; dx += 1) {
          const at = document.elementFromPoint(right + dx, y);
          if (at && getComputedStyle(at).cursor === 'col-resize') return right + dx;
        }
        return null;
      },
      { right: start.x + start.width, y },
    );
    expect(x, 'a column-resize handle at the right edge of the folder sidebar').not.toBeNull();

    const drag = async (from: number, to: number) => {
      await page.mouse.move(from, y);
      await page.mouse.down();
      await page.mouse.move(to, y, { steps: 4 });
      await page.mouse.up();
      return Math.round((await box()).width);
    };
    expect(await drag(x!, 1000)).toBe(600);
    const right = (await box()).x + 600;
    expect(await drag(right - (start.x + start.width - x!), 40)).toBe(160);
    // The sidebar starts right of the rail, not at the window's edge: the edge moves with the pointer.
    const edge = (await box()).x + 160 - (start.x + start.width - x!);
    expect(await drag(edge, edge + 240)).toBe(400);
    // The cursor is the page's own again once the button is up.
    expect(await page.evaluate(() => getComputedStyle(document.body).cursor)).not.toBe('col-resize');
  });

  it('selects all 250 videos of a paged project from the bulk bar, beyond the page that is listed', async () => {
    await page.getByText('Projects', { exact: true }).first().click();
    await page.getByText('Interviews', { exact: true }).first().click();
    await page.getByText('interview-250.mp4', { exact: true }).waitFor();
    await page.getByRole('button', { name: 'List View' }).click();
    for (const name of ['interview-250.mp4', 'interview-249.mp4', 'interview-248.mp4']) await listRowOf(page, name).getByRole('checkbox').check();
    const bar = bulkBarOf(page);
    expect(await bar.textContent()).toContain('3 selected of 250');
    await bar.getByRole('checkbox', { name: 'Select all' }).click();
    await expect.poll(() => bar.textContent()).toContain('250 selected of 250');
    const pages = (harness.service.requests as Array<{ method: string; path: string; query: string }>).filter(
      (r) => r.path === '/api/videos' && r.query.includes('limit=1000'),
    );
    expect(pages.map((r) => new URLSearchParams(r.query).get('projectId'))).toEqual(['p-2']);
    await bar.getByRole('button', { name: 'Clear selection' }).click();
    await bar.waitFor({ state: 'detached' });
    await page.getByText('250 Assets', { exact: true }).waitFor();
  });
});
