// The update flow in a real browser at the window's minimum size, in both themes: a check from the
// Updates tab finds a release, the dialog shows it, downloads it with progress (a cancel and a second
// start join the one running download), and offers the restart once the installer is verified; a release
// without a checksum is never fetched, is said to be not installable, and is never offered for a restart.
import type { Page } from 'playwright-core';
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

const bridge = {
  responses: { get_access_token: 'test-token', 'plugin:path|resolve_directory': '/home/ada/Downloads' },
  update: {
    latestVersion: '2.1.0',
    sha256: '3f'.repeat(32),
    notes: 'Parallel downloads resume after a dropped connection.\nUploads keep going while the Mac sleeps.\nA clearer transfers panel.',
  },
};

type Fake = {
  emit(event: string, payload: unknown): void;
  finishUpdateDownload(path: string): void;
  commands(): string[];
  calls: Array<{ cmd: string; args: Record<string, unknown> }>;
};

const fake = <T>(page: Page, run: (bridge: Fake, arg: unknown) => T, arg?: unknown) =>
  page.evaluate(
    ({ source, value }) => new Function('bridge', 'arg', `return (${source})(bridge, arg);`)((window as unknown as { __fakeBridge: Fake }).__fakeBridge, value),
    {
      source: run.toString(),
      value: arg,
    },
  ) as Promise<T>;

const progress = (page: Page, percent: number, eta: number) =>
  fake(page, (b, p) => b.emit('update-download-progress', p), {
    progress: percent,
    downloadedBytes: Math.round(25_000_000 * (percent / 100)),
    totalBytes: 25_000_000,
    speed: 4_200_000,
    eta,
  });

// Screenshots wait for the dialog's entrance and the bar's transitions; the endless spinners and pulses
// are left running. An animation cancelled on the way (one transition replaced by the next) ends its
// wait, and the one that replaced it is waited for in the next round.
const shot = async (page: Page, name: string) => {
  await page.evaluate(async () => {
    for (let round = 0; round < 5; round += 1) {
      const running = document
        .getAnimations()
        .filter((animation) => animation.playState === 'running' && animation.effect?.getComputedTiming().iterations !== Infinity);
      if (running.length === 0) return;
      await Promise.allSettled(running.map((animation) => animation.finished));
    }
  });
  await harness.screenshot(page, name);
};

describe('Updates', () => {
  it.each(['light', 'dark'])('checks, downloads once and offers the restart (%s theme, minimum window)', async (theme) => {
    const page = await harness.openApp({ bridge, storage: { zamrel_theme: theme, zamrel_auto_update: 'false' } });
    await page.setViewportSize({ width: 900, height: 600 });
    await page.getByTestId('account-button').waitFor();
    // The running version is read from the shell at start, with automatic updates off too.
    await expect.poll(() => page.getByTestId('footer-version').textContent()).toBe('Zamrel v2.0.8');

    await page.getByTitle('Settings').click();
    await page.getByRole('button', { name: 'Check for Updates' }).click();
    await page.getByText('Zamrel v2.1.0 is available').waitFor();
    expect(await page.getByText(/^Last checked: /).textContent()).toBe('Last checked: Just now');
    await shot(page, `updates-tab-available-${theme}`);

    await page.getByRole('button', { name: 'View Details' }).click();
    const dialog = page.getByRole('dialog');
    await dialog.getByText("What's New in v2.1.0").waitFor();
    await shot(page, `updates-dialog-available-${theme}`);

    await dialog.getByRole('button', { name: 'Update Now' }).click();
    await dialog.getByText('Downloading Update...').waitFor();
    await progress(page, 45.4, 9);
    await dialog.getByText('45%').waitFor();
    // The backdrop does not dismiss a running download.
    await page.getByTestId('update-modal-backdrop').click({ position: { x: 10, y: 10 } });
    expect(await dialog.isVisible()).toBe(true);
    await shot(page, `updates-dialog-downloading-${theme}`);

    await dialog.getByRole('button', { name: 'Cancel Download' }).click();
    await dialog.getByText('New Version Available').waitFor();
    await dialog.getByRole('button', { name: 'Remind Me Later' }).click();
    expect(await page.getByRole('dialog').count()).toBe(0);

    // Switching automatic updates on starts the download again: it joins the one still running.
    await page.getByRole('checkbox', { name: /Automatic Updates/ }).check();
    await page.getByText('Downloading update v2.1.0...').waitFor();
    await progress(page, 62, 5);
    await page.getByRole('button', { name: 'Updating 62%' }).waitFor();
    await shot(page, `updates-tab-downloading-${theme}`);
    expect((await fake(page, (b) => b.commands())).filter((cmd) => cmd === 'download_update')).toHaveLength(1);

    await fake(page, (b) => b.finishUpdateDownload('/Users/ada/Library/Caches/com.zamrel.downloader/Zamrel-2.1.0.dmg'));
    await page.getByText('Update v2.1.0 is ready to apply!').waitFor();
    await shot(page, `updates-tab-ready-${theme}`);

    await page.getByTestId('footer-version').click();
    await dialog.getByText('Update Ready to Install').waitFor();
    await shot(page, `updates-dialog-ready-${theme}`);

    await dialog.getByRole('button', { name: 'Restart to Update' }).click();
    await expect.poll(() => fake(page, (b) => b.commands())).toContain('install_update_and_restart');
    const calls = await fake(page, (b) => b.calls);
    const install = calls.findIndex((c) => c.cmd === 'install_update_and_restart');
    expect(calls[install].args).toEqual({ installerPath: '/Users/ada/Library/Caches/com.zamrel.downloader/Zamrel-2.1.0.dmg' });
    // Every transfer was brought to rest first (after the click: the start-up's restore pauses too).
    const restart = calls.findIndex((c) => c.cmd === 'download_update');
    expect(calls.slice(restart, install).map((c) => c.cmd)).toEqual(expect.arrayContaining(['pause_all_uploads', 'pause_all_downloads']));
    await page.close();
  });

  it('a release without a checksum is never ready: the tab says why, and it is never fetched', async () => {
    const page = await harness.openApp({
      bridge: { ...bridge, update: { ...bridge.update, sha256: '' } },
      storage: { zamrel_theme: 'light', zamrel_auto_update: 'false' },
    });
    await page.getByTestId('account-button').waitFor();
    await page.getByTitle('Settings').click();
    await page.getByRole('button', { name: 'Check for Updates' }).click();

    const why = "v2.1.0 can't be installed: the release has no checksum for this system.";
    await page.getByTestId('updates-panel').getByText(why).waitFor();
    expect(await page.getByRole('button', { name: /Restart|View Details|Update Now/ }).count()).toBe(0);
    await shot(page, 'updates-tab-not-installable-light');
    await page.getByRole('button', { name: 'Check for Updates' }).click();
    await expect.poll(async () => (await fake(page, (b) => b.commands())).filter((cmd) => cmd === 'check_for_update').length).toBe(2);
    await page.getByTestId('updates-panel').getByText(why).waitFor();
    const commands = await fake(page, (b) => b.commands());
    expect(commands.filter((cmd) => cmd === 'download_update')).toHaveLength(0);
    // Nothing was brought to rest for an installer that cannot be installed (the start-up's restore
    // stops what an earlier page may have left running, before any check).
    const sinceCheck = commands.slice(commands.indexOf('check_for_update'));
    expect(commands).not.toEqual(expect.arrayContaining(['install_update_and_restart']));
    expect(sinceCheck).not.toEqual(expect.arrayContaining(['pause_all_downloads']));
    expect(sinceCheck).not.toEqual(expect.arrayContaining(['pause_all_uploads']));
    await page.close();
  });
});
