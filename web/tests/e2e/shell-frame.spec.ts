// The application frame in a real browser: the notice outside the shell, the main layout inside the
// fake shell, the theme in both palettes, a toast coming and going, and a close request ending in exit.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { startHarness, type Harness } from './harness';

let harness: Harness;
const signedIn = { responses: { get_access_token: 'test-token', 'plugin:path|resolve_directory': '/home/ada/Downloads/' } };

beforeAll(async () => {
  harness = await startHarness();
});

afterAll(async () => {
  await harness?.stop();
});

afterEach(() => {
  expect(harness.pageErrors.splice(0)).toEqual([]);
});

const commands = (page: Page) => page.evaluate(() => (window as unknown as { __fakeBridge: { commands(): string[] } }).__fakeBridge.commands());
const background = (page: Page) => page.evaluate(() => getComputedStyle(document.querySelector('[data-testid="main-layout"]')!).backgroundColor);

describe('frame journeys', () => {
  it('shows only the notice when opened outside the native shell', async () => {
    const page = await harness.openApp({ bridge: false, storage: { zamrel_theme: 'light' } });
    await page.getByText('Native Environment Required').waitFor();
    expect(await page.locator('[data-testid="main-layout"], [data-testid="login-screen"]').count()).toBe(0);
    await harness.screenshot(page, 'frame-native-required');
    await page.close();
  });

  it('shows the sign-in screen inside the shell when no token is stored', async () => {
    const page = await harness.openApp({ bridge: { responses: { get_access_token: null } } });
    await page.getByTestId('login-screen').waitFor();
    await page.close();
  });

  it('mounts the main layout on the projects view and stores the default download folder', async () => {
    const page = await harness.openApp({ bridge: signedIn });
    const layout = page.getByTestId('main-layout');
    await layout.waitFor();
    expect(await layout.getAttribute('data-view')).toBe('projects');
    expect(await layout.getAttribute('data-nav-item')).toBe('home');
    await page.waitForFunction(() => localStorage.getItem('zamrel_download_path') === '/home/ada/Downloads');
    expect(await commands(page)).toEqual(expect.arrayContaining(['get_access_token', 'plugin:path|resolve_directory']));
    expect(await page.evaluate(() => localStorage.getItem('zamrel_theme'))).toBeNull();
    await page.close();
  });

  it.each([
    ['light', false, 'rgb(255, 255, 255)'],
    ['dark', true, 'rgb(10, 10, 10)'],
  ])('draws the main layout in the %s palette and keeps it across a restart', async (theme, dark, colour) => {
    const page = await harness.openApp({ bridge: signedIn, storage: { zamrel_theme: theme, zamrel_show_sidebar: 'false' } });
    await page.getByTestId('main-layout').waitFor();
    expect(await page.evaluate(() => document.documentElement.classList.contains('dark'))).toBe(dark);
    expect(await background(page)).toBe(colour);
    await harness.screenshot(page, `frame-main-${theme}`);
    await page.reload();
    await page.getByTestId('main-layout').waitFor();
    expect(await background(page)).toBe(colour);
    expect(await page.evaluate(() => [localStorage.getItem('zamrel_theme'), localStorage.getItem('zamrel_show_sidebar')])).toEqual([theme, 'false']);
    await page.close();
  });

  it('switches between the palettes when the stored theme changes', async () => {
    const page = await harness.openApp({ bridge: signedIn, storage: { zamrel_theme: 'dark' } });
    await page.getByTestId('main-layout').waitFor();
    expect(await background(page)).toBe('rgb(10, 10, 10)');
    await page.evaluate(() => localStorage.setItem('zamrel_theme', 'light'));
    await page.reload();
    await page.getByTestId('main-layout').waitFor();
    expect(await background(page)).toBe('rgb(255, 255, 255)');
    await page.close();
  });

  it('shows a toast for "Notifications" and removes it after its time', async () => {
    const page = await harness.openApp({ bridge: signedIn });
    await page.getByTestId('main-layout').waitFor();
    await page.getByTitle('Notifications').click();
    const toast = page.getByText('Notifications coming soon');
    await toast.waitFor();
    expect(await page.getByTestId('main-layout').getAttribute('data-nav-item')).toBe('notifications');
    await harness.screenshot(page, 'frame-toast');
    await toast.waitFor({ state: 'detached', timeout: 8000 });
    expect(await page.getByTestId('toast-stack').count()).toBe(0);
    await page.close();
  });

  it.each([
    ['exit_app answers', {}, ['exit_app']],
    ['exit_app fails', { exit_app: 'exit failed' }, ['exit_app', 'plugin:window|destroy']],
  ])('ends a close request with nothing transferring in exit (%s)', async (_, failures, tail) => {
    const page = await harness.openApp({ bridge: { ...signedIn, failures } });
    await page.getByTestId('main-layout').waitFor();
    await page.waitForFunction(() => (window as unknown as { __fakeBridge: { listening(e: string): boolean } }).__fakeBridge.listening('close-requested'));
    await page.evaluate(() => (window as unknown as { __fakeBridge: { emit(e: string): void } }).__fakeBridge.emit('close-requested'));
    await expect.poll(async () => (await commands(page)).slice(-tail.length)).toEqual(tail);
    expect(await commands(page)).not.toContain('plugin:dialog|message');
    await page.close();
  });

  it("reaches the fake web service from the page's origin through CORS", async () => {
    const page = await harness.openApp({ bridge: signedIn });
    await page.getByTestId('main-layout').waitFor();
    const statuses = await page.evaluate(async (urls) => {
      const out: number[] = [];
      for (const url of urls) {
        out.push((await fetch(`${url}/api/workspaces`, { headers: { Authorization: 'Bearer test-token' } })).status);
        out.push((await fetch(`${url}/api/workspaces`)).status);
      }
      return out;
    }, harness.service.urls as string[]);
    expect(statuses).toEqual([200, 401, 200, 401]);
    await page.close();
  });
});
