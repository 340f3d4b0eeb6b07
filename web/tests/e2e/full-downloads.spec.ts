// Downloads in the real window: a folder whose large file takes the parallel engine and whose small ones
// stream singly, then paced files paused and resumed from the transfers panel, running while the page loads
// again, left running at a close and cut off by a crash, each ending byte-exact at its cleaned target with nothing half-written beside it;
// and videos the service replaced by longer versions, downloaded again whole over their old files.
import { createCipheriv, createHash } from 'node:crypto';
import { copyFileSync, existsSync, mkdirSync, readFileSync, renameSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { answerNativeDialog, AppHome, ARTIFACTS_DIR, filesUnder, RealApp, sha256Of, waitFor } from './support/real-app';
import { openTransfers, signInWithToken, downloadFolder, openLaunchFilm } from './support/window-steps';
import { startJourneyService, type AddedVideo, type JourneyService, type MediaRequest } from './support/journey-service';

const GIB = 1024 * 1024 * 1024;
const MIB = 1024 * 1024;
// Slow enough that every "mid-download" moment below lasts seconds, even on a busy two-core machine.
const PACE_BYTES_PER_SECOND = 512 * 1024;
const PACED_BYTES = 5 * MIB;
const CLOSE_TITLE = 'Close Zamrel?';
const OLD_VERSION_BYTES = 3_000_000;
const NEW_VERSION_BYTES = 4_000_000;

let journey: JourneyService;
let home: AppHome;
let app: RealApp | undefined;
let deliveries: AddedVideo[];
const paced = {} as Record<'pause' | 'reload' | 'close' | 'crash', AddedVideo>;
// Videos whose media the service replaces: one this app downloaded, one copied to its target by hand.
let replaced: Record<'downloaded' | 'copied', AddedVideo>;

// What the app makes of a name from the web service: separators and control characters go.
const cleaned = (name: string) => name.replace(/[\p{Cc}/\\]/gu, '');
const folderDir = (folder: string) => join(home.downloads, 'Launch Film', folder);
const targetOf = (folder: string, video: AddedVideo) => join(folderDir(folder), cleaned(video.name));
const partialOf = (folder: string, video: AddedVideo) =>
  join(folderDir(folder), `.${cleaned(video.name)}.${video.id.replace(/[^A-Za-z0-9-]/g, '_')}.zamrel-part`);
const sizeOf = (file: string) => (existsSync(file) ? statSync(file).size : 0);
const getsOf = (video: AddedVideo): MediaRequest[] => journey.media.requests().filter((r) => r.method === 'GET' && r.path === video.mediaPath);

async function launch(): Promise<RealApp> {
  app = await RealApp.launch(home);
  return app;
}

async function stopApp(): Promise<void> {
  await app?.stop();
  app = undefined;
}

function web() {
  if (!app) throw new Error('no application running');
  return app.driver;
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

async function waitForRow(label: string, status: string, limitMs = 30_000): Promise<void> {
  await web().until(`the row of ${label} to be ${status}`, async () => (await rowStatus(label)) === status, limitMs);
}

// A paced download far enough in: its partial file holds at least `bytes`, its row shows it running.
async function midDownload(folder: string, video: AddedVideo, bytes = MIB): Promise<number> {
  await waitForRow(cleaned(video.name), 'downloading');
  const partial = partialOf(folder, video);
  return waitFor(`${bytes} bytes in ${partial}`, () => sizeOf(partial) >= bytes && sizeOf(partial), 30_000);
}

async function expectComplete(folder: string, videos: AddedVideo[]): Promise<void> {
  expect(filesUnder(folderDir(folder))).toEqual(videos.map((v) => cleaned(v.name)).sort());
  for (const video of videos) expect(await sha256Of(targetOf(folder, video)), video.name).toBe(video.sha256);
}

const completed = (folder: string, video: AddedVideo) => existsSync(targetOf(folder, video)) && !existsSync(partialOf(folder, video));

// The service puts a new version in the video's place, as an editor's new cut would: other bytes at the
// same link (so nginx answers with another ETag and Last-Modified), its record with the new size.
function replaceVersion(video: AddedVideo, bytes: number): AddedVideo {
  const key = createHash('sha256').update(`${video.id} new version`).digest().subarray(0, 16);
  const content = createCipheriv('aes-128-ctr', key, Buffer.alloc(16)).update(Buffer.alloc(bytes));
  writeFileSync(`${video.file}.new`, content);
  renameSync(`${video.file}.new`, video.file);
  const record = journey.service.data.library.find((entry: { id: string }) => entry.id === video.id);
  Object.assign(record, { size: bytes, currentVersion: 2, updatedAt: new Date().toISOString() });
  return { ...video, bytes, sha256: createHash('sha256').update(content).digest('hex') };
}

function savedDownloads(): Array<{ videoId: string; status: string; autoResume?: boolean }> {
  const file = join(home.dataDir, 'download-state.json');
  if (!existsSync(file)) return [];
  try {
    return (JSON.parse(readFileSync(file, 'utf8')) as { items?: Array<{ videoId: string; status: string; autoResume?: boolean }> }).items ?? [];
  } catch {
    return [];
  }
}

beforeAll(async () => {
  journey = await startJourneyService({ rateLimits: [{ pathPrefix: '/media/paced-', bytesPerSecond: PACE_BYTES_PER_SECOND }] });
  home = new AppHome();
  deliveries = await journey.addFolder({
    id: 'deliveries',
    name: 'Deliveries',
    files: [
      { name: 'Master/Reel\\01\t(final) é.mov', bytes: GIB + 1 },
      { name: 'trailer.mp4', bytes: 3 * MIB + 5 },
      { name: 'stills.zip', bytes: 2 * MIB },
    ],
  });
  for (const [key, name] of [
    ['pause', 'Paced Pause'],
    ['reload', 'Paced Reload'],
    ['close', 'Paced Close'],
    ['crash', 'Paced Crash'],
  ] as const) {
    const [video] = await journey.addFolder({ id: `paced-${key}`, name, files: [{ name: `${key} take.mov`, bytes: PACED_BYTES }] });
    paced[key] = video;
  }
  const [downloaded, copied] = await journey.addFolder({
    id: 'replaced',
    name: 'Replaced',
    files: [
      { name: 'cut.mov', bytes: OLD_VERSION_BYTES },
      { name: 'copied.mov', bytes: OLD_VERSION_BYTES },
    ],
  });
  replaced = { downloaded, copied };
  mkdirSync(ARTIFACTS_DIR, { recursive: true });

  await launch();
  await app!.useService(journey.api, { zamrel_download_path: home.downloads, zamrel_ask_download_path: 'false' });
  await signInWithToken(web());
  await openLaunchFilm(web());
});

afterAll(async () => {
  await stopApp().catch(() => undefined);
  home?.remove();
  await journey?.stop();
});

describe('downloads in the real window', () => {
  it('downloads a folder: the large file in parallel ranges, the small ones in one stream each', async () => {
    await downloadFolder(web(), 'deliveries');
    await waitFor('the folder to be downloaded', () => deliveries.every((v) => completed('Deliveries', v)), 150_000).catch((error) => {
      throw new Error(`${String(error)}\n${home.log().slice(-4000)}`);
    });
    for (const video of deliveries) await waitForRow(cleaned(video.name), 'completed');
    await expectComplete('Deliveries', deliveries);
    expect(existsSync(join(folderDir('Deliveries'), 'MasterReel01(final) é.mov'))).toBe(true);

    const [large, ...small] = deliveries;
    const gets = getsOf(large);
    const probe = gets.filter((r) => r.range === 'bytes=0-0');
    const chunks = gets.filter((r) => r.range !== 'bytes=0-0');
    expect(probe).toHaveLength(1);
    expect(chunks.length).toBeGreaterThan(8);
    let end = 0;
    for (const chunk of [...chunks].sort((a, b) => Number(a.range?.split(/[=-]/)[1]) - Number(b.range?.split(/[=-]/)[1]))) {
      const [, first, last] = (chunk.range ?? '').match(/^bytes=(\d+)-(\d+)$/) ?? [];
      expect([chunk.status, Number(first), chunk.bytes]).toEqual([206, end, Number(last) - Number(first) + 1]);
      end = Number(last) + 1;
    }
    expect(end).toBe(large.bytes);
    const overlapping = chunks.some((a) => chunks.some((b) => a !== b && a.startedMs < b.endedMs && b.startedMs < a.endedMs));
    expect(overlapping, 'chunk requests running at the same time').toBe(true);

    for (const video of small) expect(getsOf(video).map((r) => [r.status, r.range, r.bytes])).toEqual([[200, null, video.bytes]]);
  });

  it('pauses and resumes a download from its row in the transfers panel', async () => {
    const video = paced.pause;
    const label = cleaned(video.name);
    await downloadFolder(web(), 'paced-pause');
    await midDownload('Paced Pause', video);
    await web().screenshot(join(ARTIFACTS_DIR, 'full-transfers-downloading.png'));

    await web().clickButton(`Pause ${label}`);
    await waitForRow(label, 'paused');
    // nginx logs a request once its connection is gone: the transfer has stopped.
    await waitFor('the paused request to end', () => getsOf(video).length === 1, 15_000);
    const kept = sizeOf(partialOf('Paced Pause', video));
    expect(kept).toBeGreaterThan(0);
    expect(kept).toBeLessThan(video.bytes);
    expect(existsSync(targetOf('Paced Pause', video))).toBe(false);

    await web().clickButton(`Resume ${label}`);
    await waitForRow(label, 'completed', 60_000);
    await expectComplete('Paced Pause', [video]);
    const [first, second] = getsOf(video);
    expect([first.range, second.status, second.range, second.bytes]).toEqual([null, 206, `bytes=${kept}-`, video.bytes - kept]);
  });

  it('keeps a running download in the panel and the saved state when the page loads again', async () => {
    const video = paced.reload;
    const label = cleaned(video.name);
    await downloadFolder(web(), 'paced-reload');
    // Loaded again at once, most often before the first save of the queued download has come due.
    await waitForRow(label, 'downloading');
    await web().refresh();
    await web().css('[data-testid="main-layout"]', 30_000);
    await openTransfers(web());
    await web().until(
      `the row of ${label} after the reload`,
      async () => ['downloading', 'pending', 'completed'].includes((await rowStatus(label)) ?? ''),
      15_000,
    );
    await waitForRow(label, 'completed', 60_000);
    await expectComplete('Paced Reload', [video]);
    await waitFor(
      'the completed download in the saved state',
      () => savedDownloads().find((item) => item.videoId === video.id)?.status === 'completed',
      15_000,
    );
    await openLaunchFilm(web());
  });

  it('asks before closing mid-download and resumes by itself at the next start', async () => {
    const video = paced.close;
    await downloadFolder(web(), 'paced-close');
    await midDownload('Paced Close', video);

    await web().invoke('plugin:window|close');
    await answerNativeDialog(app!, CLOSE_TITLE);
    expect(await app!.exited()).toBe(0);
    await stopApp();
    const kept = sizeOf(partialOf('Paced Close', video));
    expect(kept).toBeGreaterThan(0);
    expect(kept).toBeLessThan(video.bytes);
    expect(savedDownloads().find((item) => item.videoId === video.id)).toMatchObject({ status: 'pending', autoResume: true });

    await launch();
    await web().css('[data-testid="main-layout"]', 30_000);
    await waitFor('the download to resume and complete', () => completed('Paced Close', video), 60_000);
    await expectComplete('Paced Close', [video]);
    const resumed = getsOf(video).at(-1);
    expect([resumed?.status, resumed?.range]).toEqual([206, `bytes=${kept}-`]);
  });

  it('resumes after a crash mid-download, fetching only what was missing', async () => {
    const video = paced.crash;
    await openLaunchFilm(web());
    await downloadFolder(web(), 'paced-crash');
    await midDownload('Paced Crash', video);
    // The crash must come after the queue was saved with the download in it.
    await waitFor('the download in the saved state', () => savedDownloads().some((item) => item.videoId === video.id), 15_000);
    expect(completed('Paced Crash', video)).toBe(false);

    await app!.kill();
    app = undefined;
    await waitFor('the cut request in the access log', () => getsOf(video).length === 1, 15_000);
    const firstRun = journey.media.bytesSent(video.mediaPath);
    const kept = sizeOf(partialOf('Paced Crash', video));
    expect(kept).toBeGreaterThan(0);

    await launch();
    await waitFor('the download to resume and complete', () => completed('Paced Crash', video), 60_000);
    await expectComplete('Paced Crash', [video]);
    const resumed = getsOf(video).at(-1);
    expect([resumed?.status, resumed?.range]).toEqual([206, `bytes=${kept}-`]);
    expect(journey.media.bytesSent(video.mediaPath)).toBeLessThan(firstRun + video.bytes);

    // Nothing else was left anywhere under the download folder.
    const everything = [
      ...deliveries.map((v) => ['Deliveries', v] as const),
      ['Paced Pause', paced.pause],
      ['Paced Reload', paced.reload],
      ['Paced Close', paced.close],
      ['Paced Crash', paced.crash],
    ] as const;
    expect(filesUnder(home.downloads)).toEqual(everything.map(([folder, v]) => join('Launch Film', folder, cleaned(v.name))).sort());
  });

  it('downloads videos again whole after the service replaced them by longer versions', async () => {
    const isLastByteCheck = (range: string | null | undefined) => /^bytes=(\d+)-\1$/.test(range ?? '');
    const { downloaded, copied } = replaced;
    mkdirSync(folderDir('Replaced'), { recursive: true });
    copyFileSync(copied.file, targetOf('Replaced', copied));
    // Still in the project when run on its own; on the projects screen after a restart.
    if (!(await web().isShown('[data-testid="folder-row"][data-folder-id="replaced"]'))) await openLaunchFilm(web());
    await downloadFolder(web(), 'replaced');
    for (const video of [downloaded, copied]) await waitForRow(video.name, 'completed', 60_000);
    await expectComplete('Replaced', [downloaded, copied]);
    // A file at the target that this app did not download has no recorded version to confirm: its size
    // proves nothing, so the video is fetched whole and moved over it.
    expect(
      getsOf(copied).reduce((total, r) => total + r.bytes, 0),
      'a copied file at the target is fetched again',
    ).toBe(copied.bytes);

    const newer = [replaceVersion(downloaded, NEW_VERSION_BYTES), replaceVersion(copied, NEW_VERSION_BYTES)];
    const earlier = new Map(newer.map((video) => [video.id, getsOf(video).length]));
    // A video still in the transfers panel is not queued again.
    await openTransfers(web());
    await web().clickButton('Clear all transfers');
    await web().until('the transfers to be cleared', async () => !(await rowStatus(downloaded.name)));
    await downloadFolder(web(), 'replaced');
    for (const video of newer) {
      await web().until(`the download of ${video.name} to end`, async () => ['completed', 'failed'].includes((await rowStatus(video.name)) ?? ''), 60_000);
    }

    // Spliced, a file would hold the old version's bytes followed by the new one's tail, fetched in a
    // range from the old length on.
    const outcome = async (video: AddedVideo) => {
      const gets = getsOf(video).slice(earlier.get(video.id));
      return {
        name: video.name,
        status: await rowStatus(video.name),
        sha256: await sha256Of(targetOf('Replaced', video)),
        tails: gets
          .filter((r) => r.status === 206 && !/^bytes=0-/.test(r.range ?? '') && !isLastByteCheck(r.range))
          .map((r) => `${r.range} (${r.bytes} bytes)`),
        fetchedWhole: gets.some((r) => r.status === 200 && r.bytes === video.bytes),
        // The check of a recorded version asks for one byte, whose answer names the new version; then the
        // new one comes whole, and nothing else is fetched.
        sent: gets.reduce((total, r) => total + r.bytes, 0) <= video.bytes + 1,
      };
    };
    const expected = newer.map((video) => ({ name: video.name, status: 'completed', sha256: video.sha256, tails: [], fetchedWhole: true, sent: true }));
    expect(await Promise.all(newer.map(outcome))).toEqual(expected);
    expect(filesUnder(folderDir('Replaced'))).toEqual(['copied.mov', 'cut.mov']);
  });
});
