// A folder uploaded from the project view's "Upload" menu in the real window: the folder is chosen in
// the native file chooser (typed into its location bar from the keyboard), its three files go into a
// new folder of the project through the chunked-upload sessions into the S3 store. The long file is
// paused and resumed mid-upload, then the app is killed mid-upload; started again it goes on in the
// same session without sending the chunks already stored, and every stored object is its file. And a
// folder whose long file is moved to another folder mid-upload: the upload goes on from the file it
// opened, in the same session, and stores it whole.
import { randomBytes, createHash } from 'node:crypto';
import { mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { ARTIFACTS_DIR, AppHome, RealApp, answerFileChooser, waitFor } from './support/real-app';
import { startJourneyService, type JourneyService } from './support/journey-service';
import type { WebDriver } from './support/webdriver';
import { openTransfers, shoot, signInWithToken } from './support/window-steps';

const MIB = 1024 * 1024;
const FOLDER_NAME = 'location-reels';
// The app cuts chunks of 10 MiB and sends five at a time: the long take needs seven chunks so that a
// second round exists to be caught mid-way; the other two are one chunk each. Files directly in the
// chosen folder go into the folder shown (the project's top level here); a subfolder is created.
const SUBFOLDER = 'takes';
const FILES = [
  { name: 'opening.mov', dir: '', bytes: 3 * MIB + 1234 },
  { name: 'voice.wav', dir: '', bytes: 5 * MIB },
  { name: 'long-take.mov', dir: SUBFOLDER, bytes: 61 * MIB + 777 },
];
const LONG = 'long-take.mov';
const LONG_CHUNKS = 7;
// Each chunk PUT waits this long at the storage door, so a round of chunks is in flight for a while.
const STORAGE_DELAY_MS = 3000;
const INITIATE = 'POST /api/videos/chunked-upload/initiate';

interface Session {
  uploadId: string;
  filename: string;
  folderId: string | null;
  projectId: string;
  status: string;
  totalChunks: number;
  completedChunks: Record<string, string>;
}
interface LoggedRequest {
  method: string;
  path: string;
  query: string;
  at: number;
}

let journey: JourneyService;
let home: AppHome;
let dataDir: string;
let folder: string;
const digests = new Map<string, string>();

const sessions = () => journey.service.uploadSessions() as Session[];
const sessionOf = (name: string) => sessions().find((s) => s.filename === name);
const acked = (session: Session | undefined) =>
  Object.keys(session?.completedChunks ?? {})
    .map(Number)
    .sort((a, b) => a - b);
const requests = () => journey.service.requests as LoggedRequest[];
const initiates = () => requests().filter((r) => `${r.method} ${r.path}` === INITIATE).length;
// The chunk indexes of the storage PUTs of one session (a part number is its chunk index + 1).
function chunkPuts(uploadId: string, since = 0): number[] {
  return requests()
    .filter((r) => r.method === 'PUT' && r.path === `/storage/uploads/${uploadId}` && r.at >= since)
    .map((r) => Number(new URLSearchParams(r.query).get('partNumber')) - 1);
}

// The upload of `fileName` as the saved transfer state of `at` holds it, or undefined.
function savedUpload(fileName: string, at: AppHome = home): { status?: string; autoResume?: boolean } | undefined {
  try {
    const state = JSON.parse(readFileSync(join(at.dataDir, 'download-state.json'), 'utf8')) as { uploads?: Array<{ fileName?: string; status?: string }> };
    return state.uploads?.find((upload) => upload.fileName === fileName);
  } catch {
    return undefined;
  }
}

// Writes `bytes` random bytes to `path` and keeps their digest under the file's `name`.
function writeRandomFile(path: string, name: string, bytes: number): void {
  const content = randomBytes(bytes);
  writeFileSync(path, content);
  digests.set(name, createHash('sha256').update(content).digest('hex'));
}

// Each session's object in the S3 store is its file, byte for byte.
async function expectStoredWhole(stored: readonly Session[]): Promise<void> {
  for (const session of stored) {
    const bytes = await journey.service.storedUpload(session.uploadId);
    expect(createHash('sha256').update(bytes).digest('hex'), session.filename).toBe(digests.get(session.filename));
  }
}

// Clicks a control found by its accessible name, shown or not yet (row actions appear on hover or
// keyboard focus): focused first, then clicked through WebDriver like any other.
async function clickLabelled(web: WebDriver, label: string): Promise<void> {
  const found = await web.scriptElement(`control "${label}"`, 'return document.querySelector(`[aria-label="${arguments[0]}"]`);', label);
  await web.focus(found);
  await web.click(found);
}

// Signs in to the journey's service, opens the project and uploads `chosen` from its "Upload" menu, then
// opens the transfers panel. The menu opens on keyboard focus as on hover; the folder is chosen in the
// native dialog.
async function uploadFolder(app: RealApp, chosen: string): Promise<void> {
  const web = app.driver;
  await app.useService(journey.api);
  await signInWithToken(web);
  await web.click(web.text('Launch Film'));
  await web.css('[data-view="project-detail"] [data-testid="upload-menu"]');
  await web.script('document.querySelector(\'[data-testid="upload-menu"] button[aria-haspopup="menu"]\').focus();');
  await web.clickButton('Upload Folder');
  await answerFileChooser(app, 'Select Folder', chosen);
  await openTransfers(web);
}

beforeAll(async () => {
  journey = await startJourneyService();
  home = new AppHome();
  dataDir = mkdtempSync(join(tmpdir(), 'zamrel-journey-upload-'));
  folder = join(dataDir, FOLDER_NAME);
  mkdirSync(join(folder, SUBFOLDER), { recursive: true });
  for (const { name, dir, bytes } of FILES) writeRandomFile(join(folder, dir, name), name, bytes);
});

afterAll(async () => {
  home?.remove();
  await journey?.stop();
  if (dataDir) rmSync(dataDir, { recursive: true, force: true });
});

describe('uploading a folder in the real window', () => {
  it('uploads a chosen folder, pauses and resumes mid-upload, and after a crash goes on in the same sessions', async () => {
    const service = journey.service;
    service.addFault({ route: 'PUT /storage/*', delayMs: STORAGE_DELAY_MS });
    let stored: Record<string, number[]> = {};
    let killedAt = 0;
    const first = await RealApp.launch(home);
    try {
      const web = first.driver;
      await uploadFolder(first, folder);

      // Paused mid-upload: some chunks of the long take stored, the rest held back.
      const started = await waitFor('stored chunks of the long take', () => {
        const session = sessionOf(LONG);
        return session && acked(session).length >= 1 && acked(session).length < LONG_CHUNKS && session;
      });
      await clickLabelled(web, `Pause ${LONG}`);
      const pausedAt = Date.now();
      await web.until('the paused row', async () => (await web.script<boolean>(`return !!document.querySelector('[aria-label="Resume ${LONG}"]');`)) || null);
      const atPause = acked(sessionOf(LONG));
      expect(atPause.length).toBeLessThan(LONG_CHUNKS);
      // The short files finish meanwhile; no chunk of the paused one is sent.
      await waitFor('the short files', () => ['opening.mov', 'voice.wav'].every((name) => sessionOf(name)?.status === 'COMPLETED'), 30_000);
      await new Promise((done) => setTimeout(done, STORAGE_DELAY_MS + 500));
      expect(chunkPuts(started.uploadId, pausedAt + 250)).toEqual([]);
      expect(acked(sessionOf(LONG))).toEqual(atPause);
      await shoot(web, 'full-uploads-paused.png');

      // Resumed: one more chunk gets through, the others hang at the storage door; then the crash.
      service.clearFaults();
      service.addFault({ route: 'PUT /storage/*', hang: true });
      service.addFault({ route: 'PUT /storage/*', delayMs: STORAGE_DELAY_MS, times: 1 });
      const resumedAt = Date.now();
      await clickLabelled(web, `Resume ${LONG}`);
      await waitFor('one more stored chunk', () => acked(sessionOf(LONG)).length > atPause.length, 30_000);
      expect(chunkPuts(started.uploadId, resumedAt).length).toBeGreaterThanOrEqual(2);
      // The crash comes once the resume is in the saved state (written within 3 s of a change); a crash
      // before that rightly brings the long take back paused.
      await waitFor('the resumed upload in the saved state', () => savedUpload(LONG)?.status === 'pending', 15_000);
      await first.kill();
      killedAt = Date.now();
      stored = Object.fromEntries(sessions().map((s) => [s.uploadId, acked(s)]));
      expect(acked(sessionOf(LONG)).length).toBeLessThan(LONG_CHUNKS);
    } catch (error) {
      await first.driver.screenshot(join(ARTIFACTS_DIR, 'full-uploads-failure.png')).catch(() => undefined);
      throw new Error(`${String(error)}\n--- app log ---\n${home.log().slice(-6000)}`);
    } finally {
      await first.stop();
    }

    // Started again: the restored upload goes on by itself in its session.
    service.clearFaults();
    const initiatedBefore = initiates();
    const second = await RealApp.launch(home);
    try {
      await second.driver.css('[data-testid="main-layout"]', 30_000);
      await waitFor('every upload to complete', () => sessions().length === FILES.length && sessions().every((s) => s.status === 'COMPLETED'), 60_000);
      await openTransfers(second.driver);
      await shoot(second.driver, 'full-uploads-after-restart.png');
    } catch (error) {
      throw new Error(`${String(error)}\n--- app log ---\n${home.log().slice(-6000)}`);
    } finally {
      await second.stop();
    }

    expect(initiates()).toBe(initiatedBefore);
    const long = sessionOf(LONG)!;
    const sentAgain = chunkPuts(long.uploadId, killedAt);
    expect(sentAgain.length).toBeGreaterThan(0);
    expect(sentAgain.filter((index) => stored[long.uploadId].includes(index))).toEqual([]);
    expect(acked(long)).toEqual([...Array(LONG_CHUNKS).keys()]);

    // The subfolder was made at the project's top level and holds its file; every file is stored whole.
    const made = service.data.folders.filter((f: { name: string; projectId: string }) => f.projectId === 'p-1' && [FOLDER_NAME, SUBFOLDER].includes(f.name));
    expect(made).toEqual([expect.objectContaining({ name: SUBFOLDER, parentId: null })]);
    expect(
      sessions()
        .map((s) => [s.filename, s.folderId, s.projectId])
        .sort(),
    ).toEqual(FILES.map((f) => [f.name, f.dir ? made[0].id : null, 'p-1']).sort());
    await expectStoredWhole(sessions());
  });

  it('goes on with a file moved to another folder mid-upload, in its one session, and stores it whole', async () => {
    const service = journey.service;
    service.clearFaults();
    service.addFault({ route: 'PUT /storage/*', delayMs: STORAGE_DELAY_MS });
    const scouting = join(dataDir, 'scout-reels');
    const movedAway = join(dataDir, 'moved-away');
    mkdirSync(scouting);
    mkdirSync(movedAway);
    const walk = { name: 'walkthrough.mov', bytes: 61 * MIB + 777 };
    const note = { name: 'notes.wav', bytes: 2 * MIB };
    for (const { name, bytes } of [walk, note]) writeRandomFile(join(scouting, name), name, bytes);
    const initiatedBefore = initiates();
    const elsewhere = new AppHome();
    const app = await RealApp.launch(elsewhere);
    try {
      const web = app.driver;
      await uploadFolder(app, scouting);

      // Moved in the file manager while a round of its chunks is stored and the next is still to come.
      await waitFor('stored chunks of the walkthrough', () => {
        const session = sessionOf(walk.name);
        return session && acked(session).length >= 1 && acked(session).length < LONG_CHUNKS && session;
      });
      renameSync(join(scouting, walk.name), join(movedAway, walk.name));
      service.clearFaults();
      await waitFor('both uploads processing', () => [walk.name, note.name].every((name) => savedUpload(name, elsewhere)?.status === 'processing'), 60_000);
      await shoot(web, 'full-uploads-moved-file.png');
    } catch (error) {
      await app.driver.screenshot(join(ARTIFACTS_DIR, 'full-uploads-moved-failure.png')).catch(() => undefined);
      throw new Error(`${String(error)}\n--- app log ---\n${elsewhere.log().slice(-6000)}`);
    } finally {
      await app.stop();
      elsewhere.remove();
    }

    // No fresh start: one session each, every chunk of the moved file sent once, and the object whole.
    expect(initiates() - initiatedBefore).toBe(2);
    const session = sessionOf(walk.name)!;
    expect(session.status).toBe('COMPLETED');
    expect(acked(session)).toEqual([...Array(LONG_CHUNKS).keys()]);
    expect(chunkPuts(session.uploadId).sort((a, b) => a - b)).toEqual([...Array(LONG_CHUNKS).keys()]);
    await expectStoredWhole([walk.name, note.name].map((name) => sessionOf(name)!));
  });
});
