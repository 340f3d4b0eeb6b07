// Screenshots of the browsing views with real content, for looking at: the projects view, the project
// view in grid and list mode, the transfers panel holding a whole project's finished downloads and an
// upload waiting for processing, and the header breadcrumb of an open folder, in the light and dark
// themes, at the default window size and at the window's minimum size. Each shot waits for the state it
// shows.
import type { Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { FakeBridge } from '../support/fake-bridge.js';
import { startHarness, type Harness } from './harness';
import { DOWNLOADS_DIR, innermost, openLaunchFilm, openSignedIn, sidebarOf, transfersPanelOf, type Theme } from './support/views';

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
  page.getByTestId('breadcrumb').evaluate((nav) =>
    [...nav.querySelectorAll<HTMLElement>('button, span')]
      .filter((crumb) => crumb.scrollWidth > crumb.clientWidth)
      .map((crumb) => crumb.textContent),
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
});
