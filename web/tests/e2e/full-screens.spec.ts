// Screenshots of the main screens of the real window, in the light and the dark theme, for looking at:
// the sign-in screen, the browser sign-in's code, the projects view, the project view as grid and list,
// the transfers panel with finished downloads (checked on disk and in nginx's log), the preferences and
// the update dialog. Each shot waits for the state it shows.
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startJourneyService, type AddedVideo, type JourneyService } from './support/journey-service';
import { AppHome, ARTIFACTS_DIR, filesUnder, RealApp, sha256Of, waitFor } from './support/real-app';
import { signInWithToken } from './support/window-steps';
import type { WebDriver } from './support/webdriver';

type Theme = 'light' | 'dark';
const THEMES: Theme[] = ['light', 'dark'];
const MiB = 1024 * 1024;

let journey: JourneyService;
let home: AppHome;
let app: RealApp;
let web: WebDriver;
let videos: AddedVideo[];

beforeAll(async () => {
  journey = await startJourneyService();
  videos = await journey.addFolder({
    id: 'f-dailies',
    name: 'Dailies',
    files: [
      { name: 'day-1 — wide.mov', bytes: 3 * MiB + 17 },
      { name: 'day-2 close-up.mp4', bytes: 2 * MiB },
      { name: 'day-3.mov', bytes: 4 * MiB - 5 },
    ],
  });
  const notes = join(journey.mediaDir, 'Zamrel-2.1.0.dmg');
  writeFileSync(notes, 'not an image: the dialog only shows the release');
  journey.service.setRelease({ version: '2.1.0', file: notes, notes: 'Faster project downloads.\nThe transfers panel keeps its place after a restart.' });
  home = new AppHome();
  app = await RealApp.launch(home);
  web = app.driver;
  // No folder picker (a native dialog outside the page): downloads go to the stored Downloads folder.
  await app.useService(journey.api, { zamrel_auto_update: 'false', zamrel_ask_download_path: 'false' });
});

afterAll(async () => {
  await app?.stop();
  home?.remove();
  await journey?.stop();
});

// Before a shot: the pointer off every control and every finite animation over (spinners turn for ever
// and do not count).
async function settle(): Promise<void> {
  // The pointer rests on the footer's connection text (a hovered control would show its tooltip).
  if (!(await web.isShown('[data-testid="update-modal"]')) && (await web.isShown('[data-testid="main-layout"]'))) await web.click(web.text('Connected'));
  await web.script('document.activeElement && document.activeElement.blur && document.activeElement.blur();');
  await web.until('the animations to end', () =>
    web.script<boolean>(
      "return document.getAnimations().filter((a) => a.playState === 'running' && a.effect && a.effect.getTiming().iterations !== Infinity).length === 0;",
    ),
  );
  await new Promise((done) => setTimeout(done, 150));
}

async function shoot(screen: string, theme: Theme): Promise<void> {
  await settle();
  await web.screenshot(join(ARTIFACTS_DIR, `full-${screen}-${theme}.png`));
}

async function useTheme(theme: Theme): Promise<void> {
  await app.reload({ zamrel_theme: theme });
  await web.until(`the ${theme} theme`, () =>
    web.script<boolean>('return document.documentElement.classList.contains("dark") === arguments[0];', theme === 'dark'),
  );
}

const completedRows = () =>
  web.script<number>(
    `const list = document.querySelector('[aria-label="Transfer queue"]');
     return list ? [...list.querySelectorAll('span')].filter((s) => s.textContent === 'Completed').length : 0;`,
  );

describe('the main screens of the real window', () => {
  it('in the light and the dark theme', async () => {
    for (const theme of THEMES) {
      await useTheme(theme);
      await web.css('[data-testid="login-screen"]');
      await shoot('sign-in', theme);
      // The browser sign-in: its code waits for an approval that never comes here.
      await web.clickButton('Sign in with browser');
      await web.css('[data-testid="verification-view"]');
      await web.until(
        'the code',
        async () => (await web.script<string>('return document.querySelector(\'[data-testid="user-code"]\').innerText.trim();')) !== '',
      );
      await shoot('device-code', theme);
      await web.clickButton('Cancel');
      await web.css('input[placeholder="Paste your API token here"]');
    }

    await signInWithToken(web);

    // A folder's files downloaded once: the folder opened, its videos selected, downloaded together.
    await web.click(web.text('Launch Film'));
    await web.click(web.css('[data-testid="folder-row"][title="Dailies"]'));
    await web.until("the folder's videos", async () => {
      const shown = await web.pageText();
      return videos.every((video) => shown.includes(video.name)) && !shown.includes('cut-1.mp4');
    });
    await web.click(web.css('[aria-label="Select all"]'));
    await web.clickButton('Download');
    if (!(await web.isShown('[aria-label="Transfer queue"]'))) await web.click(web.css('button[title="Transfers"]'));
    await web.until('three completed downloads', async () => (await completedRows()) === videos.length, 60_000);
    const target = join(home.downloads, 'Launch Film', 'Dailies');
    expect(filesUnder(target)).toEqual(videos.map((video) => video.name).sort());
    for (const video of videos) expect(await sha256Of(join(target, video.name))).toBe(video.sha256);
    expect(journey.media.bytesSent('/media/f-dailies/')).toBe(videos.reduce((sum, video) => sum + video.bytes, 0));
    // Saved as completed before the reloads below, which restore the panel from the saved state.
    const stateFile = join(home.dataDir, 'download-state.json');
    await waitFor('the saved transfer state', () => {
      try {
        const saved = JSON.parse(readFileSync(stateFile, 'utf8')) as { items?: Array<{ status?: string }> };
        return saved.items?.filter((item) => item.status === 'completed').length === videos.length;
      } catch {
        return false;
      }
    });

    for (const theme of THEMES) {
      await useTheme(theme);
      await web.css('[data-testid="main-layout"]');
      await web.text('Launch Film');
      await shoot('projects', theme);

      await web.click(web.text('Launch Film'));
      await web.clickButton('Grid View');
      await web.css('[data-testid="folder-sidebar"]');
      await web.until("the project's videos", async () => {
        const shown = await web.pageText();
        return [...videos.map((video) => video.name), 'cut-1.mp4'].every((name) => shown.includes(name));
      });
      await shoot('project-grid', theme);
      await web.clickButton('List View');
      await shoot('project-list', theme);
      await web.clickButton('Grid View');

      await web.click(web.css('button[title="Transfers"]'));
      await web.until('the finished downloads', async () => (await completedRows()) === videos.length, 30_000);
      await shoot('transfers', theme);
      await web.clickButton('Close transfer queue');

      await web.click(web.css('button[title="Settings"]'));
      await web.text('Preferences');
      await web.text('Update Preferences');
      await shoot('preferences', theme);

      await web.clickButton('Check for Updates');
      await web.waitForText('Zamrel v2.1.0 is available');
      await web.clickButton('View Details');
      await web.css('[data-testid="update-modal"][data-status="available"]');
      await shoot('update-dialog', theme);
      await web.clickButton('Remind Me Later');
    }
  });
});
