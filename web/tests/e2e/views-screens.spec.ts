// Screenshots of the browsing views with real content, for looking at: the projects view, the project
// view in grid and list mode, the transfers panel holding a whole project's finished downloads and an
// upload waiting for processing, and the header breadcrumb of an open folder, in the light and dark
// themes, at the default window size and at the window's minimum size; the list beside the open
// transfers panel at both sizes, measured (how much of each name shows, every column inside the window,
// the toolbar's rows); then the views over lists that hold malformed records, and a page that fails to
// draw shown in place of the main area. Each shot waits for the state it shows.
import type { Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { FakeBridge } from '../support/fake-bridge.js';
import { startHarness, type Harness } from './harness';
import { DOWNLOADS_DIR, innermost, listRowOf, openLaunchFilm, openSignedIn, sidebarOf, transfersPanelOf, type Theme } from './support/views';

const UPLOAD = '/home/ada/Movies/teaser — festival cut with the extended opening titles.mp4';
const UPLOAD_NAME = 'teaser — festival cut with the extended opening titles.mp4';
// The ready videos of "Launch Film" that its download manifest lists.
const READY = ['trailer.mp4', 'intro.mov', 'take-1.mp4', 'take-2.mp4', 'notes.pdf', 'cut-1.mp4'];

let harness: Harness;
let page: Page;

const NAMES: Record<string, string> = {
  'v-trailer': 'trailer.mp4',
  'v-a-intro': 'intro.mov',
  'v-b-take1': 'take-1.mp4',
  'v-b-take2': 'take-2.mp4',
  'v-d-notes': 'notes.pdf',
  'v-e-cut1': 'cut-1.mp4',
};
type Window = { __fakeBridge: FakeBridge };
const heldDownloads = () => page.evaluate(() => (window as unknown as Window).__fakeBridge.heldDownloads());
const releaseDownloads = () => page.evaluate(() => (window as unknown as Window).__fakeBridge.releaseDownloads());

beforeAll(async () => {
  harness = await startHarness();
  page = await openSignedIn(harness, { engines: { pickFolder: DOWNLOADS_DIR, pickFiles: [UPLOAD], files: { [UPLOAD]: 2_500_000 }, holdDownloads: true } });
});

// A whole project downloaded but for one file paused halfway, and one upload that the service keeps
// processing. The engines hold each download open until it is paused or released.
async function fillQueues(): Promise<void> {
  await openLaunchFilm(page);
  await sidebarOf(page).getByRole('button', { name: 'Download All Files' }).click();
  const panel = transfersPanelOf(page);
  const list = page.getByLabel('Transfer queue', { exact: true });
  // Three run at a time.
  await expect.poll(async () => (await heldDownloads()).length).toBe(3);
  const [first] = await heldDownloads();
  await list.getByRole('button', { name: `Pause ${NAMES[first]}` }).click();
  await innermost(list, [NAMES[first], 'Paused']).waitFor();
  await expect
    .poll(async () => {
      await releaseDownloads();
      return list.getByText('Completed', { exact: true }).count();
    })
    .toBe(READY.length - 1);
  await page.getByRole('button', { name: 'Upload', exact: true }).hover();
  await page.getByText('Upload Files', { exact: true }).click();
  await panel.getByText(`${READY.length + 1} total`, { exact: true }).waitFor();
  await innermost(list, [UPLOAD_NAME, 'Processing...']).waitFor({ timeout: 15_000 });
  await panel.getByRole('button', { name: 'Close transfer queue' }).click();
}

afterAll(async () => {
  await harness?.stop();
});

afterEach(() => {
  expect(harness.pageErrors.splice(0)).toEqual([]);
});

// Before a shot: the pointer off every control (on the empty middle of the header), and every finite
// animation over (the cards fade in, the panel slides; spinners turn for ever and do not count).
async function settle(): Promise<void> {
  const size = page.viewportSize()!;
  await page.mouse.move(size.width / 2, 20);
  await page.waitForFunction(() => {
    const running = document.getAnimations().filter((a) => a.playState === 'running' && a.effect?.getTiming().iterations !== Infinity);
    const fading = [...document.querySelectorAll<HTMLElement>('[style*="opacity"]')].filter((el) => {
      const opacity = Number(el.style.opacity);
      return opacity > 0 && opacity < 1;
    });
    return running.length === 0 && fading.length === 0;
  });
}

async function chooseTheme(theme: Theme): Promise<void> {
  await page.getByTestId('appearance-menu').hover();
  await page.getByRole('button', { name: theme === 'dark' ? 'Dark' : 'Light', exact: true }).click();
  await settle();
  await page.waitForFunction((dark) => document.documentElement.classList.contains('dark') === dark, theme === 'dark');
}

async function shoot(theme: Theme, suffix: string): Promise<void> {
  const name = (view: string) => `views-${view}-${theme}${suffix}`;
  await chooseTheme(theme);

  await page.getByRole('button', { name: 'Zamrel home' }).click();
  await page.getByText('Interviews', { exact: true }).waitFor();
  await page.getByText('Launch Film', { exact: true }).first().waitFor();
  await settle();
  await harness.screenshot(page, name('projects'));

  await openLaunchFilm(page);
  await page.getByRole('button', { name: 'Grid View' }).click();
  await innermost(page, [UPLOAD_NAME, 'Processing']).waitFor();
  for (const video of READY) await page.getByText(video, { exact: true }).first().waitFor();
  await settle();
  await harness.screenshot(page, name('project-grid'));

  await page.getByRole('button', { name: 'List View' }).click();
  await page.getByText('Downloaded', { exact: true }).first().waitFor();
  await settle();
  await harness.screenshot(page, name('project-list'));

  await page.getByRole('button', { name: 'Grid View' }).click();
  await page.getByTitle('Transfers', { exact: true }).click();
  const panel = transfersPanelOf(page);
  await panel.getByText(`${READY.length} downloads`, { exact: false }).waitFor();
  const list = page.getByLabel('Transfer queue', { exact: true });
  await list.getByText('Completed', { exact: true }).first().waitFor();
  // Scrolled to its end, so that the upload's row shows beside the finished downloads.
  await list.evaluate((el) => el.scrollTo(0, el.scrollHeight));
  await innermost(list, [UPLOAD_NAME, 'Processing...']).waitFor();
  await settle();
  await harness.screenshot(page, name('transfers'));
  await panel.getByRole('button', { name: 'Close transfer queue' }).click();
  await panel.waitFor({ state: 'detached' });

  await shootOpenFolder(name('breadcrumb'));
}

// The crumbs whose names the header cuts off.
const cutOffCrumbs = () =>
  page
    .getByTestId('breadcrumb')
    .evaluate((nav) =>
      [...nav.querySelectorAll<HTMLElement>('button, span')].filter((crumb) => crumb.scrollWidth > crumb.clientWidth).map((crumb) => crumb.textContent),
    );

// A folder open with the sidebar hidden: the breadcrumb alone names it and leads back to the root.
async function shootOpenFolder(shot: string): Promise<void> {
  const breadcrumb = page.getByTestId('breadcrumb');
  const toggleSidebar = page.getByRole('button', { name: 'Toggle Sidebar' });
  await page.getByRole('treeitem', { name: 'Rough Cuts' }).click();
  await page.getByText('cut-1.mp4', { exact: true }).first().waitFor();
  await toggleSidebar.click();
  await sidebarOf(page).waitFor({ state: 'detached' });
  await breadcrumb.getByText('Rough Cuts', { exact: true }).waitFor();
  await settle();
  await harness.screenshot(page, shot);
  expect(await cutOffCrumbs()).toEqual([]);
  await breadcrumb.getByRole('button', { name: 'Launch Film', exact: true }).click();
  await page.getByText('trailer.mp4', { exact: true }).first().waitFor();
  await expect.poll(() => breadcrumb.textContent()).toBe('Projects/Launch Film');
  await toggleSidebar.click();
  await sidebarOf(page).waitFor();
}

// How the list lies on screen: for each row's name, how many of its characters show before it is cut;
// the cells whose right edge lies past the list's visible
// area or the window; whether the list scrolls sideways; and on how many rows the toolbar's controls sit
// (the filter row aside).
function measureList() {
  return page.evaluate(() => {
    const area = document.querySelector<HTMLElement>('[data-testid="project-content"]')!;
    const right = Math.min(area.getBoundingClientRect().right, window.innerWidth);
    const rows = [...document.querySelectorAll<HTMLElement>('[data-testid="video-row"], [data-testid="upload-row"]')];
    const names = rows.map((row) => {
      const label = row.querySelector<HTMLElement>(':scope > :nth-child(2) span[title]')!;
      const text = label.firstChild as Text;
      // A character shows when it ends before the ellipsis that a cut name ends with.
      const cut = label.scrollWidth > label.clientWidth;
      const ellipsis = document.createElement('span');
      ellipsis.style.font = getComputedStyle(label).font;
      ellipsis.textContent = '…';
      document.body.append(ellipsis);
      const edge = label.getBoundingClientRect().right - (cut ? ellipsis.getBoundingClientRect().width : 0);
      ellipsis.remove();
      const range = document.createRange();
      let shown = 0;
      for (let i = 0; i < text.length; i += 1) {
        range.setStart(text, i);
        range.setEnd(text, i + 1);
        if (range.getBoundingClientRect().right <= edge + 0.5) shown += 1;
      }
      return { name: text.data, shown };
    });
    const cellsPastRightEdge = rows.flatMap((row) =>
      [...row.children]
        .filter((cell) => cell.getBoundingClientRect().width > 0 && cell.getBoundingClientRect().right > right + 0.5)
        .map((cell) => `${row.dataset.testid} ${[...row.children].indexOf(cell) + 1}: ${cell.textContent}`),
    );
    const strip = document.querySelector('[data-testid="view-toolbar"] > :first-child')!;
    const centres: number[] = [];
    for (const control of strip.querySelectorAll<HTMLElement>('button, input')) {
      const box = control.getBoundingClientRect();
      if (box.height === 0) continue;
      const centre = box.top + box.height / 2;
      if (!centres.some((seen) => Math.abs(seen - centre) < 8)) centres.push(centre);
    }
    return { names, cellsPastRightEdge, scrollsSideways: area.scrollWidth > area.clientWidth, toolbarRows: centres.length };
  });
}

// Lists with a malformed record beside the good ones, as the service answers them for as long as it does.
function serveMalformedLists(): void {
  const { service } = harness;
  service.addFault({
    route: 'GET /api/projects',
    status: 200,
    body: {
      data: {
        projects: [null, ...service.data.projects['ws-1'], { id: 'p-num', name: 42, status: 3, workspaceId: 'ws-1', updatedAt: '2024-03-01T08:00:00.000Z' }],
      },
    },
  });
  service.addFault({
    route: 'GET /api/projects/p-1/folders',
    status: 200,
    body: { data: [null, { id: 'f-a', name: 'A', children: [null, { name: 'child without id' }, { id: 'f-b', name: 'B', children: 'none' }] }] },
  });
  service.addFault({
    route: 'GET /api/videos/infinite',
    status: 200,
    body: {
      data: [null, { id: 'v-trailer', filename: 'trailer.mp4', status: 'READY', size: 48_000 }, { id: 'v-five', filename: 'five.mp4', status: 5 }],
      nextCursor: null,
      hasMore: false,
    },
  });
}

describe('view screenshots', () => {
  it('at the default window size, light and dark', async () => {
    await fillQueues();
    await shoot('light', '');
    await shoot('dark', '');
  });

  it('at the minimum window size 900×600, light and dark, without horizontal overflow', async () => {
    await page.setViewportSize({ width: 900, height: 600 });
    await shoot('light', '-900x600');
    await shoot('dark', '-900x600');
    expect(await page.evaluate(() => document.documentElement.scrollWidth)).toBeLessThanOrEqual(900);
  });

  it('lists with the transfers panel open: names readable at 1100×760, every column and a two-row toolbar at 900×600', async () => {
    for (const [width, height, shot] of [
      [1100, 760, 'views-list-panel-1100x760'],
      [900, 600, 'views-list-900x600'],
    ] as const) {
      await page.setViewportSize({ width, height });
      await page.getByRole('button', { name: 'Zamrel home' }).click();
      await openLaunchFilm(page);
      await page.getByRole('button', { name: 'List View' }).click();
      await page.getByTitle('Transfers', { exact: true }).click();
      await transfersPanelOf(page).waitFor();
      await listRowOf(page, UPLOAD_NAME).waitFor();
      for (const theme of ['light', 'dark'] as const) {
        await chooseTheme(theme);
        await settle();
        await harness.screenshot(page, `${shot}-${theme}`);
      }
      const layout = await measureList();
      // Every name shows whole, or at least 24 of its characters before it is cut (10 in the smallest
      // window, where the panel, the folders and the list share 844 px).
      const least = width === 1100 ? 24 : 10;
      for (const { name, shown } of layout.names) expect(shown, `${name} at ${width}×${height}`).toBeGreaterThanOrEqual(Math.min(least, name.length));
      expect(layout.cellsPastRightEdge, `at ${width}×${height}`).toEqual([]);
      expect(layout.scrollsSideways).toBe(false);
      expect(layout.toolbarRows, `toolbar rows at ${width}×${height}`).toBeLessThanOrEqual(2);
      await transfersPanelOf(page).getByRole('button', { name: 'Close transfer queue' }).click();
      await page.getByRole('button', { name: 'Grid View' }).click();
    }
  });

  it('shows the good records of malformed lists, and a page that fails to draw in place with "Try again"', async () => {
    await page.setViewportSize({ width: 1100, height: 760 });
    await chooseTheme('light');
    // Another workspace, then back to this one: its projects are asked again, and answered malformed.
    await page.getByTestId('workspace-button').click();
    await page.getByTestId('workspace-menu').getByText('Archive', { exact: true }).click();
    await page.getByText('Old Reels', { exact: true }).waitFor();
    serveMalformedLists();
    try {
      await page.getByTestId('workspace-button').click();
      await page.getByTestId('workspace-menu').getByText('Studio North', { exact: true }).click();
      await page.getByText('42', { exact: true }).waitFor();
      expect(await page.getByTestId('project-card').count()).toBe(3);

      await openLaunchFilm(page);
      await page.getByText('five.mp4', { exact: true }).first().waitFor();
      const folderRow = (name: string) => page.getByRole('treeitem').and(page.getByTitle(name, { exact: true }));
      await folderRow('A').getByRole('button', { name: 'Expand' }).click();
      await folderRow('B').waitFor();
      expect(await page.getByRole('treeitem').count()).toBe(2);
      await settle();
      await harness.screenshot(page, 'views-malformed-records-light');
    } finally {
      harness.service.clearFaults();
    }

    // A page that fails while it draws: the project list's dates throw for a moment.
    await page.getByRole('button', { name: 'Zamrel home' }).click();
    await page.getByText('Launch Film', { exact: true }).first().waitFor();
    await page.evaluate(() => {
      const own = Date.prototype.toLocaleDateString;
      (window as unknown as { __restoreDates: () => void }).__restoreDates = () => (Date.prototype.toLocaleDateString = own);
      Date.prototype.toLocaleDateString = () => {
        throw new RangeError('Incorrect locale information provided');
      };
    });
    await page.getByRole('button', { name: 'List View' }).click();
    const failure = page.getByTestId('view-failure');
    await failure.getByText('Something went wrong showing this page', { exact: true }).waitFor();
    await failure.getByText('Incorrect locale information provided', { exact: true }).waitFor();
    for (const theme of ['light', 'dark'] as const) {
      await chooseTheme(theme);
      await harness.screenshot(page, `views-error-boundary-${theme}`);
    }
    // The rail still works beside it, and "Try again" draws the page again once it can.
    await page.getByTitle('Transfers', { exact: true }).click();
    await transfersPanelOf(page).getByRole('button', { name: 'Close transfer queue' }).click();
    await page.evaluate(() => (window as unknown as { __restoreDates: () => void }).__restoreDates());
    await failure.getByRole('button', { name: 'Try again' }).click();
    await page.getByTestId('project-list').waitFor();
    expect(await failure.count()).toBe(0);
    await page.getByRole('button', { name: 'Grid View' }).click();
  });
});
