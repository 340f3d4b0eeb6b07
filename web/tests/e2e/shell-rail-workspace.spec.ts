// The rail in a real browser: the home tile's orange gradient in both palettes, and a workspace chosen
// from the rail's menu after a project search, which shows the new workspace's projects unfiltered.
import type { Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { startHarness, type Harness } from './harness';
import { openSignedIn, type Theme } from './support/views';

let harness: Harness;

beforeAll(async () => {
  harness = await startHarness();
});

afterAll(async () => {
  await harness?.stop();
});

afterEach(() => {
  expect(harness.pageErrors.splice(0)).toEqual([]);
});

const homeTileGradient = (page: Page) => page.evaluate(() => getComputedStyle(document.querySelector('button[aria-label="Zamrel home"]')!).backgroundImage);

describe('rail journeys', () => {
  it.each<Theme>(['light', 'dark'])('draws the home tile from orange 500 to orange 600 in the %s palette', async (theme) => {
    const page = await openSignedIn(harness, {}, theme);
    await page.getByText('Launch Film', { exact: true }).first().waitFor();
    expect(await homeTileGradient(page)).toBe('linear-gradient(to right bottom, rgb(249, 115, 22), rgb(234, 88, 12))');
    await harness.screenshot(page, `rail-home-${theme}`);
    await page.close();
  });

  it('shows the chosen workspace its projects, not the search typed for the last one', async () => {
    const page = await openSignedIn(harness);
    const search = page.getByPlaceholder('Search projects…');
    await search.fill('inter');
    await page.getByText('Interviews', { exact: true }).waitFor();
    await page.getByTestId('workspace-button').click();
    await page.getByTestId('workspace-menu').getByText('Archive', { exact: true }).click();
    await page.getByText('Old Reels', { exact: true }).waitFor();
    expect(await search.inputValue()).toBe('');
    expect(await page.getByText('No matches for your search', { exact: true }).count()).toBe(0);

    // Back again, from the open preferences: the projects list shows, every project of the workspace in it.
    await search.fill('old');
    await page.getByTitle('Settings', { exact: true }).first().click();
    await page.getByTestId('workspace-button').click();
    await page.getByTestId('workspace-menu').getByText('Studio North', { exact: true }).click();
    await page.getByText('Launch Film', { exact: true }).first().waitFor();
    await page.getByText('Interviews', { exact: true }).first().waitFor();
    expect(await page.getByPlaceholder('Search projects…').inputValue()).toBe('');
    await page.close();
  });
});
