// The self-update in the real window, driven through the page's own update views: the application laid
// out as a bundle finds a newer release in the web service, refuses a release whose published digest does
// not match, then downloads, verifies and installs the real one; the hand-off swaps the bundle for the disk
// image's through the desktop-tool stand-ins and the relaunched window reports the new version.
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
// @ts-expect-error plain JavaScript module without types
import { startFakeService } from '../../../tests/service/server.mjs';
import { APP_BINARY, AppHome, attachToWindow, processesRunning, RealApp, sha256Of, waitFor } from './support/real-app';
import { signInWithToken } from './support/window-steps';
import type { Element, WebDriver } from './support/webdriver';

type FakeService = Awaited<ReturnType<typeof startFakeService>>;

// The next release's binary, built beside the application: the same core under version 2.1.0.
const NEXT_RELEASE_BINARY = join(dirname(APP_BINARY), 'zamrel-next-release');

let service: FakeService;
let home: AppHome;

beforeAll(async () => {
  service = await startFakeService({ ports: [0] });
  home = new AppHome();
});

afterAll(async () => {
  home?.remove();
  await service?.close();
});

function placeBinary(binary: string, at: string): void {
  mkdirSync(dirname(at), { recursive: true });
  copyFileSync(binary, at);
  execFileSync('chmod', ['755', at]);
}

async function checkFromPreferences(web: WebDriver): Promise<void> {
  await web.click(web.css('[data-testid="footer-version"]'));
  await web.text('Preferences');
  await web.clickButton('Check for Updates');
}

// A button of the update dialog (the header has buttons of the same names, under the dialog's backdrop).
async function dialogButton(web: WebDriver, name: string): Promise<Element> {
  const found = await web.until(`"${name}" in the update dialog`, () =>
    web.script<Record<string, string> | null>(
      'return [...document.querySelectorAll(\'[data-testid="update-modal"] button\')].find((b) => b.textContent.trim() === arguments[0]) || null;',
      name,
    ),
  );
  return { id: Object.values(found)[0] };
}

describe('the self-update in the real window', () => {
  it('refuses a tampered release, then installs the real one and comes back as 2.1.0', async () => {
    const executable = join(home.dir, 'Applications', 'Zamrel.app', 'Contents', 'MacOS', 'zamrel');
    placeBinary(APP_BINARY, executable);
    const release = join(home.dir, 'release');
    placeBinary(NEXT_RELEASE_BINARY, join(release, 'Zamrel.app', 'Contents', 'MacOS', 'zamrel'));
    const image = join(home.dir, 'Zamrel-2.1.0.dmg');
    execFileSync('genisoimage', ['-quiet', '-V', 'Zamrel 2.1.0', '-hfs', '-R', '-J', '-o', image, release]);
    const imageDigest = await sha256Of(image);
    const installer = join(home.dir, 'cache', 'com.zamrel.downloader', 'Zamrel-2.1.0.dmg');
    const exitCode = join(home.dir, 'exit-code');
    const appDigest = await sha256Of(APP_BINARY);

    const app = await RealApp.launch(home, { executable, exitCodeFile: exitCode });
    let relaunchedPid = 0;
    try {
      const web = app.driver;
      // Automatic updates off: every check and download below is the user's own click.
      await app.useService(service.urls[0], { zamrel_auto_update: 'false' });
      await signInWithToken(web);

      // A release whose published digest is not the image's: found, downloaded, refused and removed.
      const wrongDigest = '0'.repeat(64);
      service.setRelease({ version: '2.1.0', file: image, sha256: wrongDigest });
      await checkFromPreferences(web);
      await web.waitForText('Zamrel v2.1.0 is available');
      expect(await web.pageText()).toContain('Zamrel v2.0.8');
      await web.clickButton('View Details');
      await web.css('[data-testid="update-modal"][data-status="available"]');
      await web.click(dialogButton(web, 'Update Now'));
      await web.css('[data-testid="update-modal"][data-status="error"]', 30_000);
      const alert = await web.script<string>('return document.querySelector(\'[data-testid="update-modal"] [role="alert"]\').innerText;');
      expect(alert).toContain('Update failed');
      expect(alert).toContain(
        `Update verification failed: SHA-256 mismatch (expected ${wrongDigest}, got ${imageDigest}). The installer was deleted and will be re-downloaded on retry.`,
      );
      expect(existsSync(installer)).toBe(false);
      expect(await sha256Of(executable)).toBe(appDigest);
      await web.click(dialogButton(web, 'Remind Me Later'));
      await web.until('the dialog to close', async () => !(await web.isShown('[data-testid="update-modal-layer"]')));

      // The real release: checked again, downloaded, verified, installed.
      service.setRelease({ version: '2.1.0', file: image });
      await web.clickButton('Check for Updates');
      await web.waitForText('Zamrel v2.1.0 is available');
      await web.clickButton('Update to v2.1.0');
      await web.click(dialogButton(web, 'Update Now'));
      await web.css('[data-testid="update-modal"][data-status="ready"]', 60_000);
      await web.waitForText('The update has been downloaded and verified.');
      expect(await sha256Of(installer)).toBe(imageDigest);
      const downloads = service.requests.filter((r: { path: string }) => r.path === '/releases/Zamrel-2.1.0.dmg');
      expect(downloads).toHaveLength(2);

      await web.click(dialogButton(web, 'Restart to Update'));
      await waitFor('the application to exit', () => existsSync(exitCode) && readFileSync(exitCode, 'utf8'), 30_000);
      expect(readFileSync(exitCode, 'utf8')).toBe('0\n');

      // The hand-off put the image's bundle in place of the old one and opened it, in a session of its own.
      relaunchedPid = await waitFor('the relaunched application', () => processesRunning(executable).find((pid) => pid !== app.pid), 30_000);
      expect(await sha256Of(executable)).toBe(await sha256Of(NEXT_RELEASE_BINARY));
      expect(readdirSync(join(home.dir, 'Applications'))).toEqual(['Zamrel.app']);
      const volumes = join(home.dir, `zamrel-${process.getuid?.()}`, 'Volumes');
      await waitFor('the image to be detached', () => !existsSync(volumes) || readdirSync(volumes).length === 0, 10_000);

      // The relaunched window, still signed in, reports the new version once it has checked.
      const relaunched = await attachToWindow(home, app.inspectorPort);
      try {
        expect(await relaunched.invoke('plugin:app|version')).toBe('2.1.0');
        await relaunched.css('[data-testid="main-layout"]', 30_000);
        await checkFromPreferences(relaunched);
        await relaunched.waitForText('You are running the latest version of Zamrel.');
        await relaunched.waitForText('Zamrel v2.1.0');
      } finally {
        await relaunched.endSession();
      }
    } finally {
      await app.stop();
      // The relaunched process carries the home's marker: stop() ended it too; its ports must be free.
      await waitFor('the relaunched application to be gone', () => processesRunning(executable).length === 0, 10_000);
    }
    expect(relaunchedPid).toBeGreaterThan(0);
  });
});
