// Downloading again in the real window after the web service changed its videos: each of twelve finished
// files meets the service's same version, a new version of the same size, a smaller one and a larger one,
// under each file-conflict strategy ("resume", "overwrite", "rename"). The new versions are served under
// new links only, while the old links keep serving the old bytes (as a store that keeps its objects
// would), so a download that took an older link would end with the old version. Checked per case: what
// ends on disk, how many media bytes were fetched and from which link. An unchanged file under "resume"
// is confirmed in place with a request of a few bytes, and the user who asked for that one video is told
// "File already complete".
import { createCipheriv, createHash } from 'node:crypto';
import { copyFileSync, statSync, utimesSync, writeFileSync } from 'node:fs';
import { basename, dirname, join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { AppHome, filesUnder, RealApp, sha256Of, waitFor } from './support/real-app';
import { openTransfers, signInWithToken, downloadFolder, openLaunchFilm } from './support/window-steps';
import { startJourneyService, type AddedVideo, type JourneyService, type MediaRequest } from './support/journey-service';

const KIB = 1024;
const OLD_BYTES = 300_000;
type Change = 'same version' | 'same size' | 'smaller' | 'larger';
// The bytes of each change's new version.
const CHANGES: ReadonlyArray<{ change: Change; bytes: number }> = [
  { change: 'same version', bytes: OLD_BYTES },
  { change: 'same size', bytes: OLD_BYTES },
  { change: 'smaller', bytes: 200_000 },
  { change: 'larger', bytes: 450_000 },
];
type Strategy = 'resume' | 'overwrite' | 'rename';
const STRATEGY_TITLES: Record<Strategy, string> = { resume: 'Resume (Smart)', overwrite: 'Overwrite', rename: 'Keep Both (Rename)' };
const STRATEGIES: Strategy[] = ['resume', 'overwrite', 'rename'];

interface Versioned {
  change: Change;
  old: AddedVideo;
  /** The version the service serves now, at its new link. */
  now: AddedVideo;
}

let journey: JourneyService;
let home: AppHome;
let app: RealApp | undefined;
const folders = {} as Record<Strategy, { id: string; name: string; videos: Versioned[] }>;

function web() {
  if (!app) throw new Error('no application running');
  return app.driver;
}

const folderDir = (strategy: Strategy) => join(home.downloads, 'Launch Film', folders[strategy].name);
const renamed = (name: string) => name.replace(/\.mov$/, ' (1).mov');
const getsOf = (mediaPath: string, from: number): MediaRequest[] =>
  journey.media
    .requests()
    .slice(from)
    .filter((r) => r.method === 'GET' && r.path === mediaPath);

// Pseudo-random bytes of one seed, without a per-byte loop.
function randomBytesOf(seed: string, bytes: number): Buffer {
  const key = createHash('sha256').update(seed).digest().subarray(0, 16);
  return createCipheriv('aes-128-ctr', key, Buffer.alloc(16)).update(Buffer.alloc(bytes));
}

// The service puts the video's current version at a new object and hands out links to that one only; the
// old object stays where the old links point. The same version is a copy with the same time stamp, so
// nginx gives it the same ETag and Last-Modified; a new one is stamped a minute later.
function serveNewVersion(old: AddedVideo, change: Change, bytes: number): AddedVideo {
  const file = join(dirname(old.file), `${old.id}-now.bin`);
  const stamp = statSync(old.file).mtime;
  let content: Buffer;
  if (change === 'same version') {
    copyFileSync(old.file, file);
    content = Buffer.from('');
  } else {
    content = randomBytesOf(`${old.id} ${change}`, bytes);
    writeFileSync(file, content);
  }
  const mtime = change === 'same version' ? stamp : new Date(stamp.getTime() + 60_000);
  utimesSync(file, mtime, mtime);
  const mediaPath = `${dirname(old.mediaPath)}/${basename(file)}`;
  journey.service.addVideo({ id: old.id, file, options: [{ type: 'source', format: 'mov' }], linkBase: `${journey.media.url}${mediaPath}` });
  const record = journey.service.data.library.find((entry: { id: string }) => entry.id === old.id);
  Object.assign(record, { size: bytes, updatedAt: new Date().toISOString() });
  const sha256 = change === 'same version' ? old.sha256 : createHash('sha256').update(content).digest('hex');
  return { ...old, file, bytes, sha256, mediaPath };
}

// The transfers panel's row of `label`: its status, or undefined while there is none.
function rowStatus(label: string): Promise<string | undefined> {
  return web().script<string | undefined>(
    `const rows = [...document.querySelectorAll('[data-testid="transfer-row"]')];
     const row = rows.find((r) => [...r.querySelectorAll('[title]')].some((e) => e.getAttribute('title') === arguments[0]));
     return row ? row.getAttribute('data-status') : undefined;`,
    label,
  );
}

async function clickText(text: string): Promise<void> {
  await web().click(
    web().scriptElement(
      `"${text}"`,
      "return [...document.querySelectorAll('body *')].filter((el) => el.offsetParent && el.textContent.trim() === arguments[0]).pop() ?? null;",
      text,
    ),
  );
}

// The transfers panel a new transfer opened covers the folder list: it is closed again.
async function closeTransfers(): Promise<void> {
  await openTransfers(web());
  await web().clickButton('Close transfer queue');
  await web().until('the transfers panel to close', async () => !(await web().isShown('[aria-label="Transfer queue"]')));
}

// Preferences → Transfers & Storage → the strategy; then back to the project.
async function chooseStrategy(strategy: Strategy): Promise<void> {
  const title = STRATEGY_TITLES[strategy];
  await web().clickButton('Settings');
  await web().click(
    web().scriptElement(
      'the Transfers & Storage tab',
      "return [...document.querySelectorAll('[role=tab]')].find((tab) => tab.textContent.includes('Transfers & Storage')) ?? null;",
    ),
  );
  const radio = "return [...document.querySelectorAll('[role=radio]')].find((r) => r.textContent.includes(arguments[0])) ?? null;";
  await web().click(web().scriptElement(`the strategy ${title}`, radio, title));
  await web().until(`${title} chosen`, () =>
    web().script<boolean>(
      "const r = [...document.querySelectorAll('[role=radio]')].find((r) => r.textContent.includes(arguments[0])); return r?.getAttribute('aria-checked') === 'true';",
      title,
    ),
  );
  await clickText('Projects');
  await openLaunchFilm(web());
}

// Empties the transfers panel: a completed video still listed there is not queued again by a folder's
// download. The files stay.
async function clearTransfers(): Promise<void> {
  await openTransfers(web());
  if ((await web().script<number>('return document.querySelectorAll(\'[data-testid="transfer-row"]\').length;')) === 0) return;
  await web().clickButton('Clear all transfers');
  await web().until(
    'the transfers to be cleared',
    async () => (await web().script<number>('return document.querySelectorAll(\'[data-testid="transfer-row"]\').length;')) === 0,
  );
}

async function waitForRowsToEnd(labels: string[]): Promise<void> {
  for (const label of labels) {
    await web().until(`the download of ${label} to end`, async () => ['completed', 'failed'].includes((await rowStatus(label)) ?? ''), 60_000);
  }
}

beforeAll(async () => {
  journey = await startJourneyService();
  home = new AppHome();
  for (const strategy of STRATEGIES) {
    const id = `versions-${strategy}`;
    const name = `Versions ${strategy}`;
    // Names of their own in each folder: the transfers panel's rows are told apart by their names.
    const files = CHANGES.map(({ change }) => ({ name: `${strategy} ${change}.mov`, bytes: OLD_BYTES }));
    const added = await journey.addFolder({ id, name, files });
    folders[strategy] = { id, name, videos: added.map((old, n) => ({ change: CHANGES[n].change, old, now: old })) };
  }
  app = await RealApp.launch(home);
  await app.useService(journey.api, { zamrel_download_path: home.downloads, zamrel_ask_download_path: 'false', zamrel_auto_update: 'false' });
  await signInWithToken(web());
  await openLaunchFilm(web());

  // The finished files: every video downloaded once by this app, in its first version.
  for (const strategy of STRATEGIES) {
    await downloadFolder(web(), folders[strategy].id);
    await closeTransfers();
  }
  await openTransfers(web());
  const all = STRATEGIES.flatMap((strategy) => folders[strategy].videos.map(({ old }) => old));
  await waitForRowsToEnd(all.map((video) => video.name));
  for (const strategy of STRATEGIES) {
    for (const { old } of folders[strategy].videos) expect(await sha256Of(join(folderDir(strategy), old.name)), old.name).toBe(old.sha256);
  }
  // Then the service changes them.
  for (const strategy of STRATEGIES) {
    for (const [n, video] of folders[strategy].videos.entries()) video.now = serveNewVersion(video.old, video.change, CHANGES[n].bytes);
  }
}, 180_000);

afterAll(async () => {
  await app?.stop().catch(() => undefined);
  home?.remove();
  await journey?.stop();
});

describe('a finished file meets a changed video', () => {
  it.each(STRATEGIES)('under "%s": the fresh link, the new version on disk, the bytes it takes', async (strategy) => {
    const { id, videos } = folders[strategy];
    await chooseStrategy(strategy);
    await clearTransfers();
    const from = journey.media.requests().length;
    await downloadFolder(web(), id);
    const labels = videos.map(({ old }) => (strategy === 'rename' ? renamed(old.name) : old.name));
    await waitForRowsToEnd(labels);

    const outcome = async ({ change, old, now }: Versioned, label: string) => {
      const fresh = getsOf(now.mediaPath, from);
      const stale = getsOf(old.mediaPath, from);
      // The version a file holds: the one served now (for an unchanged video also the old one), the old one,
      // or anything else.
      const versionAt = async (name: string) => {
        const sha = await sha256Of(join(folderDir(strategy), name)).catch(() => 'missing');
        return sha === now.sha256 ? 'current' : sha === old.sha256 ? 'old' : sha === 'missing' ? 'missing' : 'other bytes';
      };
      const fetched = [...fresh, ...stale].reduce((sum, r) => sum + r.bytes, 0);
      return {
        change,
        status: await rowStatus(label),
        target: await versionAt(old.name),
        renamedTo: strategy === 'rename' ? await versionAt(label) : undefined,
        // Through the link the web service gives now; nothing through one it gave before.
        freshLinkUsed: fresh.length > 0,
        oldLinkRequests: stale.length,
        fetched: fetched < KIB ? 'under 1 KiB' : fetched >= now.bytes && fetched < now.bytes + KIB ? 'the new version whole' : `${fetched} bytes`,
      };
    };
    const results = [];
    for (const [n, video] of videos.entries()) results.push(await outcome(video, labels[n]));

    const expected = videos.map(({ change }) => {
      const unchanged = change === 'same version';
      return {
        change,
        status: 'completed',
        // "rename" leaves the old file as it was.
        target: strategy === 'rename' && !unchanged ? 'old' : 'current',
        renamedTo: strategy === 'rename' ? 'current' : undefined,
        freshLinkUsed: true,
        oldLinkRequests: 0,
        // Only an unchanged file under "resume" is confirmed where it lies; every other case fetches the
        // version served now, once, whole.
        fetched: unchanged && strategy === 'resume' ? 'under 1 KiB' : 'the new version whole',
      };
    });
    expect(results).toEqual(expected);
    // Nothing left beside the files: no partial, no manifest.
    const names = videos.map(({ old }) => old.name);
    expect(filesUnder(folderDir(strategy))).toEqual((strategy === 'rename' ? [...names, ...names.map(renamed)] : names).sort());
  });

  it('tells the user who asks for one unchanged video that its file is already complete', async () => {
    const { name, videos } = folders.resume;
    const { old, now } = videos.find((video) => video.change === 'same version')!;
    await chooseStrategy('resume');
    await clearTransfers();
    await closeTransfers();
    await clickText(name);
    await web().waitForText(now.name);
    await web().clickButton('List View');
    const from = journey.media.requests().length;
    await web().click(
      web().scriptElement(
        `the download button of ${now.name}`,
        `const row = [...document.querySelectorAll('[data-testid="video-row"]')].find((r) => r.textContent.includes(arguments[0]));
         return row ? row.querySelector('button[aria-label="Download"]') : null;`,
        now.name,
      ),
    );
    await waitFor('the toast', async () => (await web().pageText()).includes(`File already complete: ${now.name}`), 30_000);
    await openTransfers(web());
    await waitForRowsToEnd([now.name]);
    expect(await rowStatus(now.name)).toBe('completed');
    const fresh = getsOf(now.mediaPath, from);
    expect(fresh.length).toBeGreaterThan(0);
    expect(fresh.reduce((sum, r) => sum + r.bytes, 0)).toBeLessThan(KIB);
    expect(getsOf(old.mediaPath, from)).toEqual([]);
    expect(await sha256Of(join(folderDir('resume'), now.name))).toBe(now.sha256);
  });
});
