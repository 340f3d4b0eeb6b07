// Signing in and out in a real browser against the fake web service: a pasted token, the browser
// sign-in approved in the service, switching workspace, and sign-out back to the form; screenshots of
// the sign-in screen, the main layout and the preferences in both themes.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { startHarness, type Harness } from './harness';

let harness: Harness;
let api: string;

beforeAll(async () => {
  harness = await startHarness();
  api = harness.service.urls[0];
});

afterAll(async () => {
  await harness?.stop();
});

beforeEach(() => {
  harness.service.reset();
});

afterEach(() => {
  expect(harness.pageErrors.splice(0)).toEqual([]);
});

type Calls = Array<{ cmd: string; args: Record<string, unknown> }>;
const calls = (page: Page) => page.evaluate(() => (window as unknown as { __fakeBridge: { calls: Calls } }).__fakeBridge.calls);
const commands = async (page: Page) => (await calls(page)).map((c) => c.cmd);

const signedOut = { responses: { get_access_token: null, 'plugin:path|resolve_directory': '/home/ada/Downloads' } };
const signedIn = { responses: { get_access_token: 'test-token', 'plugin:path|resolve_directory': '/home/ada/Downloads' } };

describe('sign-in journeys', () => {
  it('signs in with a pasted token', async () => {
    const page = await harness.openApp({ bridge: signedOut, storage: { zamrel_api_url: api } });
    await page.getByTestId('sign-in-form').waitFor();
    await harness.screenshot(page, 'sign-in-screen');
    await page.getByPlaceholder('Paste your API token here').fill('nope');
    await page.getByRole('button', { name: 'Sign in with Token' }).click();
    await page.getByText('Invalid token — check and try again').waitFor();
    await page.getByPlaceholder('Paste your API token here').fill('  test-token ');
    await page.getByRole('button', { name: 'Sign in with Token' }).click();
    await page.getByTestId('main-layout').waitFor();
    await page.getByText('Launch Film').waitFor();
    expect(await calls(page)).toContainEqual({ cmd: 'set_access_token', args: { token: 'test-token' } });
    await page.close();
  });

  it('signs in through the browser once the service approves the code', async () => {
    harness.service.setDeviceAnswer({ interval: 1 });
    const page = await harness.openApp({ bridge: signedOut, storage: { zamrel_api_url: api } });
    await page.getByRole('button', { name: 'Sign in with browser' }).click();
    await page.getByTestId('verification-view').waitFor();
    await page.getByText('Waiting for browser approval').waitFor();
    const [device] = harness.service.devices();
    expect(await page.getByTestId('user-code').locator('span').count()).toBe(device.userCode.length);
    await harness.screenshot(page, 'sign-in-device-code');
    expect(await calls(page)).toContainEqual({
      cmd: 'plugin:shell|open',
      args: { path: `${api}/activate?user_code=${encodeURIComponent(device.userCode)}&client_id=zamrel-downloader` },
    });
    harness.service.setDevice({ userCode: device.userCode, state: 'approved' });
    await page.getByTestId('main-layout').waitFor({ timeout: 5000 });
    expect(await calls(page)).toContainEqual({ cmd: 'set_access_token', args: { token: 'test-token' } });
    await page.close();
  });

  it('shows the expiry on the form when the service says the code expired', async () => {
    harness.service.setDeviceAnswer({ interval: 1 });
    const page = await harness.openApp({ bridge: signedOut, storage: { zamrel_api_url: api } });
    await page.getByRole('button', { name: 'Sign in with browser' }).click();
    await page.getByTestId('verification-view').waitFor();
    harness.service.setDevice({ state: 'expired' });
    await page.getByText('Code expired — please try again.').waitFor({ timeout: 5000 });
    await page.close();
  });

  it('switches workspace, reloading its projects, and signs out back to the form', async () => {
    const page = await harness.openApp({ bridge: signedIn, storage: { zamrel_api_url: api } });
    await page.getByText('Launch Film').waitFor();
    await page.getByTestId('workspace-button').click();
    const menu = page.getByTestId('workspace-menu');
    await menu.getByText('Ada Lovelace').waitFor();
    await harness.screenshot(page, 'workspace-menu');
    await page.mouse.click(700, 400); // anywhere outside the panel closes it
    await menu.waitFor({ state: 'detached' });
    await page.getByTestId('workspace-button').click();
    await menu.getByText('Archive').click();
    await page.getByText('Old Reels').waitFor();
    expect(await page.evaluate(() => localStorage.getItem('zamrel_workspace_id'))).toBe('ws-2');
    const projectLoads = harness.service.requests.filter((r: { path: string }) => r.path === '/api/projects').map((r: { query: string }) => r.query);
    expect(projectLoads).toEqual(['?workspaceId=ws-1', '?workspaceId=ws-2']);

    await page.getByTestId('account-button').click();
    await menu.getByText('Sign Out').click();
    await page.getByTestId('sign-in-form').waitFor();
    const sequence = await commands(page);
    // The start-up's restore pauses too; sign-out pauses again, before it clears anything.
    expect(sequence.lastIndexOf('pause_all_downloads')).toBeGreaterThan(sequence.indexOf('get_download_state'));
    expect(sequence.indexOf('pause_all_uploads')).toBeLessThan(sequence.indexOf('delete_access_token'));
    expect(await page.evaluate(() => localStorage.getItem('zamrel_workspace_id'))).toBeNull();
    await page.close();
  });

  it.each(['light', 'dark'])('draws the main layout and the preferences in the %s theme', async (theme) => {
    const page = await harness.openApp({ bridge: signedIn, storage: { zamrel_api_url: api, zamrel_theme: theme } });
    await page.getByText('Launch Film').waitFor();
    await page.getByTestId('account-button').waitFor();
    await harness.screenshot(page, `main-layout-${theme}`);
    await page.getByTitle('Settings').click();
    await page.getByRole('tab', { name: 'Appearance' }).click();
    const chosen = page.getByTestId('appearance-tab').locator('[data-selected="true"]');
    expect(await chosen.textContent()).toBe(theme === 'light' ? 'Light' : 'Dark');
    await harness.screenshot(page, `preferences-${theme}`);
    await page.getByRole('tab', { name: 'Account' }).click();
    await page.getByText('ada@example.test').waitFor();
    await harness.screenshot(page, `preferences-account-${theme}`);
    await page.close();
  });
});
