// Steps in the real window that several full-stack journeys take.
import { join } from 'node:path';
import { AppHome, ARTIFACTS_DIR, RealApp } from './real-app';
import type { WebDriver } from './webdriver';

/** Signs in on the sign-in screen with the fake web service's token, up to the main layout. */
export async function signInWithToken(web: WebDriver): Promise<void> {
  await web.type(web.css('input[placeholder="Paste your API token here"]'), 'test-token');
  await web.clickButton('Sign in with Token');
  await web.css('[data-testid="main-layout"]');
}

/** The application in a fresh home, against the web service at `api`, signed in: it downloads without
 *  asking where (the folder picker is a native dialog, outside the page) and never updates itself. The
 *  caller stops the application and removes the home. */
export async function launchSignedIn(api: string): Promise<{ home: AppHome; app: RealApp }> {
  const home = new AppHome();
  const app = await RealApp.launch(home);
  try {
    await app.useService(api, { zamrel_auto_update: 'false', zamrel_ask_download_path: 'false' });
    await signInWithToken(app.driver);
    return { home, app };
  } catch (error) {
    await app.stop();
    home.remove();
    throw error;
  }
}

/** The transfers panel: a new transfer opens it by itself (it slides in, so it counts once it is in the
 *  page); otherwise it is opened from the rail. */
export async function openTransfers(web: WebDriver): Promise<void> {
  const inPage = () => web.script<boolean>('return !!document.querySelector(\'[aria-label="Transfer queue"]\');');
  const opened = await web.until('the transfers panel to open', inPage, 3_000).catch(() => false);
  if (!opened) await web.clickButton('Transfers');
  await web.css('[aria-label="Transfer queue"]');
}

/** A screenshot into test-artifacts/ once the panel's slide-in and the last change have been painted. */
export async function shoot(web: WebDriver, name: string): Promise<void> {
  await new Promise((done) => setTimeout(done, 800));
  await web.screenshot(join(ARTIFACTS_DIR, name));
}

/** Opens the fake service's "Launch Film" project and waits for its folder list. */
export async function openLaunchFilm(web: WebDriver): Promise<void> {
  await web.css('[data-testid="main-layout"]', 30_000);
  await web.click(web.text('Launch Film'));
  await web.css('[data-testid="folder-row"]');
}

/** Downloads a folder from its row; the row's download button shows on hover or focus only. */
export async function downloadFolder(web: WebDriver, folderId: string): Promise<void> {
  const row = `[data-testid="folder-row"][data-folder-id="${folderId}"]`;
  const selector = `${row} button[aria-label="Download Folder"]`;
  await web.css(row);
  await web.script('document.querySelector(arguments[0]).focus()', selector);
  await web.click(web.css(selector));
}
