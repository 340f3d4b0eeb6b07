// Shared steps of the view journeys: the signed-in bridge, opening "Launch Film", and locators found by
// what a user sees (texts, tooltips, accessible names) rather than by markup.
import type { Locator, Page } from 'playwright-core';
import type { FakeBridge, FakeBridgeOptions } from '../../support/fake-bridge.js';
import type { Harness } from '../harness';

export const DOWNLOADS_DIR = '/home/ada/Downloads/';

export function signedInBridge(extra: FakeBridgeOptions = {}): FakeBridgeOptions {
  return {
    ...extra,
    responses: { get_access_token: 'test-token', 'plugin:path|resolve_directory': DOWNLOADS_DIR, ...extra.responses },
  };
}

export type Theme = 'light' | 'dark';

export async function openSignedIn(harness: Harness, bridge: FakeBridgeOptions = {}, theme: Theme = 'light'): Promise<Page> {
  const page = await harness.openApp({ bridge: signedInBridge(bridge), storage: { zamrel_theme: theme } });
  // A step that cannot happen fails with its locator well inside the test's own time-out.
  page.setDefaultTimeout(8_000);
  await page.getByTestId('main-layout').waitFor();
  return page;
}

// Switches the theme of a page as the header's control does, by the stored choice and a reload.
export async function useTheme(page: Page, theme: Theme): Promise<void> {
  await page.evaluate((choice) => localStorage.setItem('zamrel_theme', choice), theme);
  await page.reload();
  await page.getByTestId('main-layout').waitFor();
  await page.waitForFunction((dark) => document.documentElement.classList.contains('dark') === dark, theme === 'dark');
}

export async function openLaunchFilm(page: Page): Promise<void> {
  await page.getByText('Launch Film', { exact: true }).first().click();
  await page.getByTestId('main-layout').and(page.locator('[data-view="project-detail"]')).waitFor();
  await page.getByText('trailer.mp4', { exact: true }).first().waitFor();
}

// The innermost element that holds all of `texts` and an element of each of `has`: a card, a row or a
// bar, whatever its markup.
export function innermost(scope: Page | Locator, texts: string[], ...has: Locator[]): Locator {
  // Inner locators of a filter are taken relative to each candidate, so they start from the page.
  const page = 'page' in scope && typeof scope.page === 'function' ? scope.page() : (scope as Page);
  let found = scope.locator('*');
  for (const text of texts) found = found.filter({ has: page.getByText(text, { exact: true }) });
  for (const inner of has) found = found.filter({ has: inner });
  return found.last();
}

// The bar over the videos while some are selected: its "Clear selection" and its "Download".
export const bulkBarOf = (page: Page) =>
  innermost(page, [], page.getByRole('button', { name: 'Clear selection' }), page.getByRole('button', { name: 'Download', exact: true }));

// The folder sidebar: its "All Files" entry and its download button (for all files or the selection).
export const sidebarOf = (page: Page) => innermost(page, ['All Files'], page.getByRole('button', { name: /^Download (All Files|Selected Folders)$/ }));

// The row of a video (or upload) in the list mode: the innermost element with its name and a check box.
export const listRowOf = (page: Page, name: string) => innermost(page, [name], page.getByRole('checkbox'));

export const fakeBridge = (page: Page) => ({
  calls: () => page.evaluate(() => (window as unknown as { __fakeBridge: FakeBridge }).__fakeBridge.calls),
  files: () => page.evaluate(() => (window as unknown as { __fakeBridge: FakeBridge }).__fakeBridge.files()),
});

// The transfers panel: the innermost element with its title, its close button and its list.
export const transfersPanelOf = (page: Page) =>
  innermost(page, ['Transfers'], page.getByRole('button', { name: 'Close transfer queue' }), page.getByLabel('Transfer queue', { exact: true }));
