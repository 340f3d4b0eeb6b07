// Long lists in a real browser: a project of 10,000 videos paged by the service, drawn a window at a
// time in the grid and the list, with the next pages loading as the end comes into view and the keyboard
// tabbing on past the rows first drawn; one answer of 100,000 videos where 100 were asked for, taken a
// page at a time; and a workspace of 50,000 projects. Each keeps the document small.
import type { Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { startHarness, type Harness } from './harness';
import { openSignedIn } from './support/views';

let harness: Harness;
let page: Page;

type Answer = { json: (status: number, body: unknown) => void; url: URL };
const EPOCH = Date.parse('2024-03-01T09:00:00.000Z');

function videos(count: number, prefix: string, projectId: string) {
  return Array.from({ length: count }, (_, i) => {
    const at = new Date(EPOCH - i * 60_000).toISOString();
    return {
      id: `${prefix}-${i}`,
      filename: `${prefix}-${String(i).padStart(6, '0')}.mp4`,
      status: 'READY',
      size: 1000 + i,
      folderId: null,
      projectId,
      createdAt: at,
      updatedAt: at,
    };
  });
}

const elements = () => page.evaluate(() => document.getElementsByTagName('*').length);
const infinitePages = () => harness.service.requests.filter((request: { path: string }) => request.path === '/api/videos/infinite').length;
const names = (testId: string) =>
  page.getByTestId(testId).evaluateAll((nodes) => nodes.map((node) => node.querySelector('[title$=".mp4"]')?.getAttribute('title') ?? ''));
const scrollContent = (to: 'end' | number) =>
  page.getByTestId('project-content').evaluate((area, top) => area.scrollTo(0, top === 'end' ? area.scrollHeight : top), to);

beforeAll(async () => {
  harness = await startHarness();
});

afterAll(async () => {
  await harness?.stop();
});

afterEach(async () => {
  await page?.close();
  harness.service.clearRoutes();
  harness.service.reset();
  expect(harness.pageErrors.splice(0)).toEqual([]);
});

describe('long lists', () => {
  it('a project of 10,000 videos draws the cards and rows on screen, loads pages as it scrolls and lets the keyboard tab on', async () => {
    harness.service.data.projects['ws-1'].push({
      id: 'p-scale',
      name: 'Scale Reel',
      workspaceId: 'ws-1',
      archived: false,
      updatedAt: new Date(EPOCH).toISOString(),
      photoUrl: null,
    });
    harness.service.data.library.push(...videos(10_000, 's', 'p-scale'));
    page = await openSignedIn(harness);
    await page.getByText('Scale Reel', { exact: true }).first().click();
    await page.getByText('s-000000.mp4', { exact: true }).first().waitFor();

    const onScreen = await names('video-card');
    expect(onScreen.length).toBeGreaterThan(0);
    expect(onScreen.length).toBeLessThan(60);
    expect(await elements()).toBeLessThan(2_500);

    // Each time the end comes into view the next page is asked for, and its first cards are drawn just
    // below; the cards drawn stay few.
    for (let pages = 2; pages <= 5; pages += 1) {
      await scrollContent('end');
      await expect.poll(infinitePages).toBe(pages);
      await page
        .getByText(`s-${String((pages - 1) * 100).padStart(6, '0')}.mp4`, { exact: true })
        .first()
        .waitFor();
    }
    expect((await names('video-card')).length).toBeLessThan(60);
    expect(await names('video-card')).not.toContain('s-000000.mp4');
    expect(await elements()).toBeLessThan(2_500);

    // The list: the same, and tabbing from the first row's box goes on past the rows first drawn.
    await page.getByRole('button', { name: 'List View' }).click();
    await scrollContent(0);
    await page.getByRole('checkbox', { name: 'Select s-000000.mp4' }).waitFor();
    const firstRows = await names('video-row');
    expect(firstRows.length).toBeLessThan(60);
    await page.getByRole('checkbox', { name: 'Select s-000000.mp4' }).focus();
    // Two stops a row: its box and its download button.
    for (let i = 0; i < 2 * firstRows.length + 10; i += 1) await page.keyboard.press('Tab');
    const focused = await page.evaluate(() =>
      document.activeElement?.closest('[data-testid="video-row"]')?.querySelector('[title$=".mp4"]')?.getAttribute('title'),
    );
    expect(focused).toBe(`s-${String(firstRows.length + 5).padStart(6, '0')}.mp4`);
    expect(firstRows).not.toContain(focused);
    expect((await names('video-row')).length).toBeLessThan(80);
    await page.keyboard.press('Space');
    await page.getByText('1 selected', { exact: true }).first().waitFor();
  });

  it('one answer of 100,000 videos is taken 100 at a time and drawn in a small document', async () => {
    const answer = { data: videos(100_000, 'h', 'p-1'), nextCursor: null, hasMore: false };
    harness.service.route('GET /api/videos/infinite', ({ json }: Answer) => json(200, answer));
    page = await openSignedIn(harness);
    await page.getByText('Launch Film', { exact: true }).first().click();
    await page.getByText('h-000000.mp4', { exact: true }).first().waitFor();
    expect(await elements()).toBeLessThan(2_500);

    // The end of the first hundred in view: the next hundred come from the same answer, not the service.
    await scrollContent('end');
    await page.getByText('h-000100.mp4', { exact: true }).first().waitFor();
    await scrollContent('end');
    await page.getByText('h-000200.mp4', { exact: true }).first().waitFor();
    expect(infinitePages()).toBe(1);
    expect(await elements()).toBeLessThan(2_500);
    // Still answering: a selection draws at once.
    await page.getByRole('button', { name: 'List View' }).click();
    await scrollContent(0);
    await page.getByRole('checkbox', { name: 'Select h-000000.mp4' }).check();
    await page.getByText('1 selected', { exact: true }).first().waitFor();
    await page.getByRole('button', { name: 'Grid View' }).click();
  });

  it('a workspace of 50,000 projects draws a window of cards, and the search finds the last one', async () => {
    const projects = Array.from({ length: 50_000 }, (_, i) => ({
      id: `p-many-${i}`,
      name: `Project ${String(i).padStart(5, '0')}`,
      workspaceId: 'ws-1',
      archived: false,
      updatedAt: new Date(EPOCH - i * 60_000).toISOString(),
      _count: { videos: i % 40 },
    }));
    harness.service.route('GET /api/projects', ({ json }: Answer) => json(200, { data: { projects } }));
    page = await openSignedIn(harness);
    await page.getByText('Project 00000', { exact: true }).waitFor();
    expect(await page.getByTestId('project-card').count()).toBeLessThan(60);
    expect(await elements()).toBeLessThan(2_500);
    await page.getByTestId('projects-content').evaluate((area) => area.scrollTo(0, area.scrollHeight));
    await page.getByText('Project 49999', { exact: true }).waitFor();
    await page.getByPlaceholder('Search projects…').fill('Project 49998');
    await expect.poll(() => page.getByTestId('project-card').count()).toBe(1);
    await page.getByText('Project 49998', { exact: true }).waitFor();
  });
});
