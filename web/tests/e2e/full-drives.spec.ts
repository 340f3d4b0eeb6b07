// Downloads onto a drive of their own in the real window: a small tmpfs mounted under /mnt is chosen
// as the download folder in the preferences. Pulled out mid-transfer (a lazy unmount) the download waits with the drive notice
// and writes nothing onto the empty mount folder; mounted again at the same place it completes, byte
// for byte. A drive too small for the file refuses the download before a byte is fetched and leaves
// what was on it alone. Mounting needs root (CI runs as root); elsewhere the file is skipped.
import { execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { ARTIFACTS_DIR, AppHome, RealApp, answerFileChooser, filesUnder, sha256Of, waitFor } from './support/real-app';
import { startJourneyService, type AddedVideo, type JourneyService } from './support/journey-service';
import type { WebDriver } from './support/webdriver';
import { openTransfers, shoot, signInWithToken } from './support/window-steps';

const MIB = 1024 * 1024;
// Slow enough that the file is still in flight a few seconds in, fast enough for a short journey.
const RATE_BYTES_PER_SECOND = 1024 * 1024;
const ROOT = process.getuid?.() === 0;
const SKIP_REASON = 'mounting a tmpfs needs root (CI runs as root)';
// Before a start the app wants the file's size plus a margin of at least 512 MiB free on the drive
// (tmpfs only takes memory for what is written, so a large size costs nothing).
const MARGIN_BYTES = 512 * MIB;
// A drive wait retries after about 3 s (at most 3.6 s), then every 30 s while the drive stays away.
const RETRY_PASSED_MS = 4500;

let journey: JourneyService;
let home: AppHome;
let unplugged: AddedVideo;
let tooBig: AddedVideo;
const mounts: string[] = [];

function mountDrive(dir: string, bytes: number): void {
  execFileSync('mount', ['-t', 'tmpfs', '-o', `size=${bytes},mode=0755`, 'tmpfs', dir]);
}

function isMounted(dir: string): boolean {
  return readFileSync('/proc/self/mountinfo', 'utf8')
    .split('\n')
    .some((line) => line.split(' ')[4] === dir);
}

function newDrive(bytes: number): string {
  const dir = mkdtempSync('/mnt/zamrel-journey-');
  mounts.push(dir);
  mountDrive(dir, bytes);
  return dir;
}

function removeDrives(): void {
  for (const dir of mounts.splice(0)) {
    while (isMounted(dir)) execFileSync('umount', ['-l', dir]);
    rmSync(dir, { recursive: true, force: true });
  }
}

// Clicks the innermost shown element whose text is `text`. WebKitWebDriver reports some plainly shown
// elements (truncated labels: the header's crumbs, the list rows' names) as not shown, so the element
// is found by script and then clicked through WebDriver like any other.
async function clickText(web: WebDriver, text: string): Promise<void> {
  await web.click(
    web.scriptElement(
      `"${text}"`,
      "return [...document.querySelectorAll('body *')].filter((el) => el.offsetParent && el.textContent.trim() === arguments[0]).pop() ?? null;",
      text,
    ),
  );
}

async function signIn(app: RealApp): Promise<WebDriver> {
  const web = app.driver;
  await app.useService(journey.api);
  await signInWithToken(web);
  return web;
}

// Preferences → Transfers & Storage → Browse..., the folder typed into the native chooser; then back
// to the projects.
async function chooseDownloadFolder(app: RealApp, dir: string): Promise<void> {
  const web = app.driver;
  await web.clickButton('Settings');
  // The tab's label is laid out twice (its width is that of the bold form), so it is found by its text.
  await web.click(
    web.scriptElement(
      'the Transfers & Storage tab',
      "return [...document.querySelectorAll('[role=tab]')].find((tab) => tab.textContent.includes('Transfers & Storage')) ?? null;",
    ),
  );
  await web.clickButton('Browse...');
  await answerFileChooser(app, 'Select Folder', dir);
  const shown = () => web.script<string>('return document.querySelector(\'input[aria-label="Download folder"]\').value;');
  await web.until(`the download folder ${dir}`, async () => (await shown()) === dir);
  // Downloads go straight there rather than asking each time.
  const askBox = "return [...document.querySelectorAll('label')].find((l) => l.textContent.includes('Always ask for download location')) ?? null;";
  const asking = () => web.script<boolean>(`${askBox.replace('return ', 'const l = ').replace(/;$/, ';')} return l.querySelector('input').checked;`);
  if (await asking()) {
    await web.click(web.scriptElement('the ask box', askBox));
    await web.until('the ask box cleared', async () => !(await asking()));
  }
  await clickText(web, 'Projects');
}

// Opens the folder of Launch Film in the list mode and downloads the one video by its row's box and
// the selection bar's "Download".
async function downloadFromFolder(web: WebDriver, folder: string, file: string): Promise<void> {
  await clickText(web, 'Launch Film');
  await clickText(web, folder);
  await web.waitForText(file);
  await web.clickButton('List View');
  const box = web.scriptElement(
    `the row box of ${file}`,
    `const name = [...document.querySelectorAll('*')].filter((el) => el.textContent.trim() === arguments[0] && el.offsetParent).pop();
       for (let el = name; el; el = el.parentElement) {
         const box = el.querySelector('input[type=checkbox]');
         if (box) return box;
       }
       return null;`,
    file,
  );
  await web.click(box);
  await web.clickButton('Download');
}

beforeAll(async () => {
  if (!ROOT) return;
  journey = await startJourneyService({ rateLimits: [{ pathPrefix: '/media/f-drive/', bytesPerSecond: RATE_BYTES_PER_SECOND }] });
  [unplugged] = await journey.addFolder({ id: 'f-drive', name: 'Drive Test', files: [{ name: 'unplugged.mov', bytes: 16 * MIB + 4321 }] });
  [tooBig] = await journey.addFolder({ id: 'f-full', name: 'Full Disk', files: [{ name: 'too-big.mov', bytes: 8 * MIB }] });
  home = new AppHome();
});

afterAll(async () => {
  removeDrives();
  home?.remove();
  await journey?.stop();
});

describe.skipIf(!ROOT)(`downloads onto a removable drive${ROOT ? '' : ` (skipped: ${SKIP_REASON})`}`, () => {
  it('waits while the drive is pulled out mid-transfer and completes byte-exact once it is back; refuses a drive that is too small', async () => {
    const app = await RealApp.launch(home);
    try {
      // The drive pulled out.
      const driveBytes = unplugged.bytes + MARGIN_BYTES + 64 * MIB;
      const drive = newDrive(driveBytes);
      const web = await signIn(app);
      await chooseDownloadFolder(app, drive);
      const folder = join(drive, 'Launch Film', 'Drive Test');
      const target = join(folder, 'unplugged.mov');
      const partial = join(folder, `.unplugged.mov.${unplugged.id}.zamrel-part`);
      await downloadFromFolder(web, 'Drive Test', 'unplugged.mov');

      await waitFor('the download to be in flight', () => existsSync(partial) && statSync(partial).size >= 2 * MIB, 30_000);
      expect(existsSync(target)).toBe(false);
      expect(statSync(partial).size).toBeLessThan(unplugged.bytes / 2);
      execFileSync('umount', ['-l', drive]);
      expect(isMounted(drive)).toBe(false);

      // The file still open on the detached file system can be written to the end, but it can no
      // longer be put in place: the app finds its drive gone and waits for it.
      await openTransfers(web);
      await web.waitForText(`Drive '${drive}' isn't connected — plug it back in to resume automatically…`, 40_000);
      await shoot(web, 'full-drives-unplugged.png');
      // It keeps waiting past its first automatic retry (about 3 s later) and puts nothing onto the
      // empty mount folder meanwhile (that is the system disk), nor fetches the file again.
      const sentBeforeReturn = journey.media.bytesSent(unplugged.mediaPath);
      await new Promise((done) => setTimeout(done, RETRY_PASSED_MS));
      expect(readdirSync(drive)).toEqual([]);
      expect(await web.pageText()).toContain(`Drive '${drive}' isn't connected`);
      expect(journey.media.bytesSent(unplugged.mediaPath)).toBe(sentBeforeReturn);

      // Plugged in again at the same place: an empty drive, so the file comes again from its start.
      mountDrive(drive, driveBytes);
      await waitFor('the download to complete on the drive', () => existsSync(target) && statSync(target).size === unplugged.bytes, 90_000);
      expect(await sha256Of(target)).toBe(unplugged.sha256);
      expect(filesUnder(drive)).toEqual([join('Launch Film', 'Drive Test', 'unplugged.mov')]);
      expect(journey.media.bytesSent(unplugged.mediaPath) - sentBeforeReturn).toBe(unplugged.bytes);
      await web.until(
        'the completed row',
        async () => {
          const shown = await web.pageText();
          return shown.includes('Completed') && !shown.includes("isn't connected");
        },
        10_000,
      );

      // A drive too small: refused before it starts, what was on it untouched, nothing added.
      const small = newDrive(4 * MIB);
      const sentinel = join(small, 'keep-me.bin');
      writeFileSync(sentinel, randomBytes(256 * 1024));
      const sentinelDigest = await sha256Of(sentinel);
      await chooseDownloadFolder(app, small);
      const again = app.driver;
      await downloadFromFolder(again, 'Full Disk', 'too-big.mov');
      await openTransfers(again);
      // The file's 8 MiB and the 512 MiB margin, against what df reports free on the drive.
      await again.waitForText(`Not enough disk space on ${small}: need 520 MB, only `, 30_000);
      await shoot(again, 'full-drives-no-space.png');
      expect(await again.pageText()).toMatch(/Not enough disk space on \S+: need 520 MB, only [\d.]+ [KM]?B available/);
      expect(filesUnder(small)).toEqual(['keep-me.bin']);
      expect(readdirSync(small)).toEqual(['keep-me.bin']);
      expect(await sha256Of(sentinel)).toBe(sentinelDigest);
      expect(journey.media.bytesSent(tooBig.mediaPath)).toBe(0);
    } catch (error) {
      await app.driver.screenshot(join(ARTIFACTS_DIR, 'full-drives-failure.png')).catch(() => undefined);
      throw new Error(`${String(error)}\n--- app log ---\n${home.log().slice(-6000)}`);
    } finally {
      await app.stop();
      removeDrives();
    }
  });
});
