// The "Transfers & Storage" preferences in a real browser at the window's minimum size: the folder
// picked through the native dialog becomes the download folder, the ask-every-time box and the conflict
// strategy are stored at once, and the tab is drawn in both themes.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { startHarness, type Harness } from './harness';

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

const signedIn = {
  responses: {
    get_access_token: 'test-token',
    'plugin:path|resolve_directory': '/home/ada/Downloads',
    'plugin:dialog|open': '/media/ada/Footage/Projects',
  },
};

describe('Transfers & Storage preferences', () => {
  it.each(['light', 'dark'])('stores the picked folder, the ask box and the strategy (%s theme, minimum window)', async (theme) => {
    const page = await harness.openApp({ bridge: signedIn, storage: { zamrel_theme: theme } });
    await page.setViewportSize({ width: 900, height: 600 });
    await page.getByTestId('account-button').waitFor();
    await page.getByTitle('Settings').click();
    await page.getByRole('tab', { name: 'Transfers & Storage' }).click();
    const folder = page.getByLabel('Download folder');
    expect(await folder.inputValue()).toBe('/home/ada/Downloads');

    await page.getByRole('button', { name: 'Browse...' }).click();
    await expect.poll(() => folder.inputValue()).toBe('/media/ada/Footage/Projects');
    await page.getByLabel('Always ask for download location before starting a transfer').uncheck();
    await page.getByRole('radio', { name: /Keep Both \(Rename\)/ }).click();
    expect(await page.getByRole('radio', { checked: true }).textContent()).toContain('Keep Both (Rename)');

    const stored = await page.evaluate(() => ({
      path: localStorage.getItem('zamrel_download_path'),
      ask: localStorage.getItem('zamrel_ask_download_path'),
      strategy: localStorage.getItem('zamrel_conflict_strategy'),
    }));
    expect(stored).toEqual({ path: '/media/ada/Footage/Projects', ask: 'false', strategy: 'rename' });
    await harness.screenshot(page, `preferences-storage-${theme}`);
    await page.getByLabel('Always ask for download location before starting a transfer').check();
    await harness.screenshot(page, `preferences-storage-ask-${theme}`);
    await page.close();
  });
});
