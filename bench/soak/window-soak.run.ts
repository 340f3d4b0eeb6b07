// A soak of the real window, run by hand by run-window-soak.sh (which gives the network namespace, a
// stable copy of the binary, core dumps, the kernel's log and the status folder), never in CI.
// Signed in to the fake web service, in the "Launch Film" project: folders of videos served by nginx at a
// paced rate are downloaded and folders of real files are uploaded (each storage PUT held a few seconds),
// and for the given minutes their transfers are paused and resumed at random from the transfers panel,
// row by row and with its "Pause all transfers" and "Resume all transfers", the page is sometimes left
// idle for 10 to 40 s (often right after a pause), the list is scrolled, and new folders are queued as
// the old ones complete. Every completed download is checked against its source file and every
// completed upload against the object stored; every pause and resume must show in its row (or in the
// panel's summary) within seconds, or it is logged as failed.
// The application's process is checked every 2 s; when it is gone, start.json and crash.json in the
// status folder say which process it was, where it ran, its exit code and what the soak did last, and
// the run fails. At the end result.txt holds the lines the script prints, the last one
//   SOAK minutes=<m> crashes=0 pauses=<n> resumes=<n> completed=<n>
// SOAK_SEED repeats a run's choices; SOAK_ABORT_AFTER_S sends the application SIGABRT after that many
// seconds, to try the crash report (a SIGSEGV sent from outside is taken by JavaScriptCore's own handler,
// which lets the process go on).
import { createHash, randomBytes } from 'node:crypto';
import { existsSync, mkdirSync, readFileSync, readlinkSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startJourneyService, type AddedVideo, type JourneyService } from '../../web/tests/e2e/support/journey-service';
import { answerFileChooser, AppHome, RealApp, sha256Of } from '../../web/tests/e2e/support/real-app';
import { downloadFolder, openLaunchFilm, openTransfers, signInWithToken } from '../../web/tests/e2e/support/window-steps';
import type { WebDriver } from '../../web/tests/e2e/support/webdriver';
import { sleep } from '../window-waits';

const MINUTES = Number(process.env.SOAK_MINUTES || 60);
const STATUS_DIR = process.env.SOAK_STATUS_DIR || '';
const KERNEL_LOG = process.env.SOAK_KERNEL_LOG || '';
const SEED = Number(process.env.SOAK_SEED || Math.floor(Math.random() * 2 ** 31));
const ABORT_AFTER_S = Number(process.env.SOAK_ABORT_AFTER_S || 0);

const KIB = 1024;
const MIB = 1024 * KIB;
// Paced per connection: a file of 1 to 4 MiB takes 8 to 32 s, three at a time.
const PACE_BYTES_PER_SECOND = 128 * KIB;
const FOLDER_PREFIX = 'soak-';
const VIDEOS_PER_FOLDER = 5;
// Every storage PUT (one chunk; these files are of one or two) waits this long at the storage door.
const STORAGE_DELAY_MS = 5_000;
const FILES_PER_UPLOAD = 3;
// A new folder is queued when fewer downloads than this are unfinished, a new upload when none is.
const KEEP_UNFINISHED_DOWNLOADS = 6;
const UPLOAD_EVERY_MS = 20_000;
const LIVENESS_MS = 2_000;
// How long a pause or resume may take to show before it counts as failed.
const ANSWER_LIMIT_MS = 10_000;
// This many failed steps in a row (the page no longer answering) end the soak.
const MAX_FAILED_STEPS = 8;

function log(line: string): void {
  process.stderr.write(`[${new Date().toISOString().slice(11, 19)}] ${line}\n`);
}

// A small seeded generator, so that a run's choices can be repeated with SOAK_SEED.
function seeded(seed: number): () => number {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 2 ** 32;
  };
}
const random = seeded(SEED);
const between = (low: number, high: number) => low + Math.floor(random() * (high - low + 1));
const pick = <T>(items: readonly T[]): T => items[Math.floor(random() * items.length)];

// A row of the transfers panel as drawn now (only the rows on screen and around them are).
interface Row {
  kind: 'upload' | 'download' | '?';
  label: string;
  status: string;
  buttons: string[];
}

const drawnRows = (web: WebDriver) =>
  web.script<Row[]>(`
    return [...document.querySelectorAll('[data-testid="transfer-row"]')].map((row) => {
      const box = row.querySelector('input[type="checkbox"][aria-label^="Select "]');
      const m = box && /^Select (upload|download) (.*)$/s.exec(box.getAttribute('aria-label'));
      return {
        kind: m ? m[1] : '?',
        label: m ? m[2] : '',
        status: row.getAttribute('data-status') || '',
        buttons: [...row.querySelectorAll('button[aria-label]')].map((b) => b.getAttribute('aria-label')),
      };
    });`);

const rowStatus = (web: WebDriver, kind: string, label: string) =>
  web.script<string | null>(
    `const box = [...document.querySelectorAll('[data-testid="transfer-row"] input[type="checkbox"]')]
       .find((b) => b.getAttribute('aria-label') === arguments[0]);
     const row = box && box.closest('[data-testid="transfer-row"]');
     return row ? row.getAttribute('data-status') : null;`,
    `Select ${kind} ${label}`,
  );

// The panel's summary line: how many transfers are moving and how many are paused.
const summary = (web: WebDriver) =>
  web.script<{ text: string; active: number; paused: number } | null>(`
    const line = document.querySelector('[data-testid="transfers-summary"]');
    if (!line) return null;
    const text = [...line.children].map((part) => part.textContent.trim()).join(' · ');
    const count = (word) => { const m = new RegExp('(\\\\d+) ' + word).exec(text); return m ? Number(m[1]) : 0; };
    return { text, active: count('active'), paused: count('paused') };`);

// Clicks the button named `label` (a row's buttons and the panel's tools), focused first as a keyboard
// user would reach it; false when there is none now. A row drawn again between the finding and the click
// leaves a stale element: it is found again.
async function clickNamed(web: WebDriver, label: string): Promise<boolean> {
  for (let attempt = 1; ; attempt += 1) {
    const found = await web.script<Record<string, string> | null>(
      'return [...document.querySelectorAll("button[aria-label]")].find((b) => b.getAttribute("aria-label") === arguments[0]) || null;',
      label,
    );
    if (!found) return false;
    const element = { id: Object.values(found)[0] };
    try {
      await web.focus(element);
      await web.click(element);
      return true;
    } catch (error) {
      if (attempt >= 3 || !/stale element/i.test(String(error))) throw error;
      await sleep(100);
    }
  }
}

const scrollQueue = (web: WebDriver, fraction: number) =>
  web.script(
    `const list = document.querySelector('[aria-label="Transfer queue"]');
     if (list) list.scrollTop = Math.floor((list.scrollHeight - list.clientHeight) * arguments[0]);`,
    fraction,
  );

interface DownloadEntry {
  video: AddedVideo;
  folderName: string;
  done: boolean;
}

interface UploadEntry {
  file: string;
  sha256: string;
  done: boolean;
}

interface Session {
  uploadId: string;
  filename: string;
  status: string;
}

let journey: JourneyService;

test(`soak of the real window for ${MINUTES} minutes`, async () => {
  if (!STATUS_DIR) throw new Error('SOAK_STATUS_DIR is not set: run bench/soak/run-window-soak.sh');
  journey = await startJourneyService({ rateLimits: [{ pathPrefix: `/media/${FOLDER_PREFIX}`, bytesPerSecond: PACE_BYTES_PER_SECOND }] });
  journey.service.addFault({ route: 'PUT /storage/*', delayMs: STORAGE_DELAY_MS });
  const home = new AppHome();
  const exitCodeFile = join(STATUS_DIR, 'exit-code');
  const app = await RealApp.launch(home, { exitCodeFile });
  const web = app.driver;
  const startedAt = Date.now();
  writeFileSync(join(STATUS_DIR, 'start.json'), JSON.stringify({ pid: app.pid, cwd: readlinkSync(`/proc/${app.pid}/cwd`), startedAt, seed: SEED }));
  log(`seed ${SEED}; application pid ${app.pid}; home ${home.dir}; service ${journey.api}`);

  const downloads = new Map<string, DownloadEntry>();
  const uploads = new Map<string, UploadEntry>();
  const failures: string[] = [];
  const mismatches: string[] = [];
  const kernelLines: string[] = [];
  const counts = { pauses: 0, resumes: 0, pauseAlls: 0, resumeAlls: 0, idles: 0, downloadsDone: 0, uploadsDone: 0, folders: 0, uploadBatches: 0 };
  let lastAction = 'start';
  let death: { at: number } | null = null;
  let kernelRead = 0;

  // The kernel's log as the script follows it: segfaults and traps of any process are logged as they come.
  const readKernel = () => {
    if (!KERNEL_LOG || !existsSync(KERNEL_LOG)) return;
    const text = readFileSync(KERNEL_LOG, 'utf8');
    const fresh = text.slice(kernelRead);
    kernelRead = text.length;
    for (const line of fresh.split('\n')) {
      if (/segfault|general protection|traps:|invalid opcode|Oops|Killed process|out of memory/i.test(line)) {
        kernelLines.push(line);
        log(`kernel: ${line}`);
      }
    }
  };
  const liveness = setInterval(() => {
    readKernel();
    if (!death && !app.running()) {
      death = { at: Date.now() };
      log(`the application's process ${app.pid} is gone (last step: ${lastAction})`);
    }
  }, LIVENESS_MS);
  const abort =
    ABORT_AFTER_S > 0
      ? setTimeout(() => {
          log(`sending SIGABRT to the application (${app.pid}) to try the crash report`);
          process.kill(app.pid, 'SIGABRT');
        }, ABORT_AFTER_S * 1000)
      : undefined;
  const dead = () => death !== null || !app.running();

  // Folders of new videos for the project, made as they are needed.
  let folderNumber = 0;
  const newFolder = async () => {
    folderNumber += 1;
    const n = String(folderNumber).padStart(3, '0');
    const id = `${FOLDER_PREFIX}${n}`;
    const folderName = `Soak ${n}`;
    const files = Array.from({ length: VIDEOS_PER_FOLDER }, (_, k) => ({ name: `take-${n}-${k + 1}.mov`, bytes: between(MIB, 4 * MIB) + between(0, 4095) }));
    const added = await journey.addFolder({ id, name: folderName, files });
    return { id, folderName, added };
  };

  // A folder of new files on disk, a few MiB each, uploaded from the project's "Upload" menu.
  let batchNumber = 0;
  let lastUploadAt = 0;
  const newUploadFolder = () => {
    batchNumber += 1;
    const dir = join(STATUS_DIR, 'uploads', `batch-${String(batchNumber).padStart(3, '0')}`);
    mkdirSync(dir, { recursive: true });
    for (let k = 1; k <= FILES_PER_UPLOAD; k += 1) {
      const name = `clip-${batchNumber}-${k}.mov`;
      const content = randomBytes(between(3 * MIB, 14 * MIB) + between(0, 4095));
      writeFileSync(join(dir, name), content);
      uploads.set(name, { file: join(dir, name), sha256: createHash('sha256').update(content).digest('hex'), done: false });
    }
    return dir;
  };

  const inProject = () => web.isShown('[data-view="project-detail"] [data-testid="upload-menu"]');

  const queueFolder = async () => {
    const { id, folderName, added } = await newFolder();
    for (const video of added) downloads.set(video.name, { video, folderName, done: false });
    // A project's folders are loaded when it opens: it is opened again from Home to show the new one.
    lastAction = `queue the downloads of ${folderName}`;
    await web.clickButton('Zamrel home');
    await openLaunchFilm(web);
    await downloadFolder(web, id);
    await openTransfers(web);
    counts.folders += 1;
    log(`queued ${folderName}: ${added.length} videos, ${(added.reduce((total, v) => total + v.bytes, 0) / MIB).toFixed(1)} MiB`);
  };

  const queueUploads = async () => {
    const dir = newUploadFolder();
    lastAction = `queue the uploads of ${dir}`;
    if (!(await inProject())) await openLaunchFilm(web);
    await web.script('document.querySelector(\'[data-testid="upload-menu"] button[aria-haspopup="menu"]\').focus();');
    await web.clickButton('Upload Folder');
    await answerFileChooser(app, 'Select Folder', dir);
    await openTransfers(web);
    lastUploadAt = Date.now();
    counts.uploadBatches += 1;
    log(`queued the uploads of ${dir}`);
  };

  // Where a download lands (the names here need no cleaning), and its partial file beside it meanwhile.
  const targetOf = (entry: DownloadEntry, name: string) => join(home.downloads, 'Launch Film', entry.folderName, name);
  const partialOf = (entry: DownloadEntry, name: string) =>
    join(home.downloads, 'Launch Film', entry.folderName, `.${name}.${entry.video.id.replace(/[^A-Za-z0-9-]/g, '_')}.zamrel-part`);

  // Every download completed at its target (nothing half-written beside it) is checked against its
  // source; every upload whose session completed against the object stored.
  const checkCompleted = async () => {
    for (const [name, entry] of downloads) {
      if (entry.done) continue;
      const target = targetOf(entry, name);
      const partial = partialOf(entry, name);
      if (!existsSync(target) || existsSync(partial)) continue;
      entry.done = true;
      counts.downloadsDone += 1;
      const digest = await sha256Of(target);
      if (digest !== entry.video.sha256) {
        mismatches.push(`download ${name}: ${statSync(target).size} bytes at ${target}, ${entry.video.bytes} in its source`);
        log(`MISMATCH ${mismatches.at(-1)}`);
      }
    }
    const sessions = journey.service.uploadSessions() as Session[];
    for (const [name, entry] of uploads) {
      if (entry.done) continue;
      const session = sessions.find((s) => s.filename === name && s.status === 'COMPLETED');
      if (!session) continue;
      entry.done = true;
      counts.uploadsDone += 1;
      const stored = (await journey.service.storedUpload(session.uploadId)) as Buffer;
      if (createHash('sha256').update(stored).digest('hex') !== entry.sha256) {
        mismatches.push(`upload ${name}: ${stored.length} bytes stored, ${statSync(entry.file).size} in its file`);
        log(`MISMATCH ${mismatches.at(-1)}`);
      }
    }
  };

  const unfinished = (entries: Iterable<{ done: boolean }>) => [...entries].filter((e) => !e.done).length;

  // Waits until `holds` on the row's status; false when it does not within the limit. A row that
  // completed meanwhile holds too: there was nothing left to pause.
  const rowBecomes = async (row: Row, holds: (status: string | null) => boolean) => {
    const deadline = Date.now() + ANSWER_LIMIT_MS;
    let status: string | null = row.status;
    while (Date.now() < deadline) {
      status = await rowStatus(web, row.kind, row.label).catch(() => status);
      if (holds(status) || status === 'completed' || status === 'processing') return { ok: true, status };
      await sleep(200);
    }
    return { ok: false, status };
  };

  const fail = (what: string) => {
    failures.push(`${new Date().toISOString().slice(11, 19)} ${what}`);
    log(`FAILED ${what}`);
  };

  // Finds a drawn row of `kind` offering `button`, the list scrolled to its top, quarters and end in a
  // random order until one is drawn.
  const rowOffering = async (kind: 'upload' | 'download', button: 'Pause' | 'Resume') => {
    const places = [0, 0.25, 0.5, 0.75, 1].sort(() => random() - 0.5);
    for (const place of [null, ...places]) {
      if (place !== null) await scrollQueue(web, place);
      // A resume goes to a paused row (a waiting one offers it too, and would only be queued again).
      const offering = (await drawnRows(web)).filter(
        (r) => r.kind === kind && r.buttons.includes(`${button} ${r.label}`) && (button === 'Pause' || r.status === 'paused'),
      );
      if (offering.length > 0) return pick(offering);
    }
    return undefined;
  };

  const partialSize = (label: string) => {
    const entry = downloads.get(label);
    if (!entry) return 0;
    const file = partialOf(entry, label);
    return existsSync(file) ? statSync(file).size : 0;
  };

  // A download shown paused must stop writing: its partial file may take what was in flight, then stands.
  const stoppedWriting = async (label: string) => {
    await sleep(1_500);
    const before = partialSize(label);
    await sleep(1_500);
    const after = partialSize(label);
    const status = await rowStatus(web, 'download', label).catch(() => null);
    if (status === 'paused' && after > before) fail(`pause of download ${label}: its partial file grew from ${before} to ${after} bytes while shown paused`);
  };

  const pauseOne = async (kind: 'upload' | 'download') => {
    const row = await rowOffering(kind, 'Pause');
    if (!row) {
      log(`no ${kind} to pause`);
      return false;
    }
    lastAction = `pause ${kind} ${row.label} (${row.status})`;
    if (!(await clickNamed(web, `Pause ${row.label}`))) return false;
    counts.pauses += 1;
    const seen = await rowBecomes(row, (status) => status === 'paused');
    if (!seen.ok) fail(`pause of ${kind} ${row.label}: still ${seen.status} after ${ANSWER_LIMIT_MS / 1000} s`);
    log(`paused ${kind} ${row.label}`);
    if (kind === 'download' && seen.status === 'paused') await stoppedWriting(row.label);
    return true;
  };

  const resumeOne = async (kind: 'upload' | 'download') => {
    const row = await rowOffering(kind, 'Resume');
    if (!row) {
      log(`no paused ${kind} to resume`);
      return false;
    }
    lastAction = `resume ${kind} ${row.label} (${row.status})`;
    if (!(await clickNamed(web, `Resume ${row.label}`))) return false;
    counts.resumes += 1;
    if (row.status === 'paused') {
      const seen = await rowBecomes(row, (status) => status !== 'paused');
      if (!seen.ok) fail(`resume of ${kind} ${row.label}: still ${seen.status} after ${ANSWER_LIMIT_MS / 1000} s`);
    }
    log(`resumed ${kind} ${row.label}`);
    return true;
  };

  // "Pause all transfers" / "Resume all transfers": afterwards the summary counts nothing active, or
  // nothing paused.
  const everything = async (tool: 'Pause all transfers' | 'Resume all transfers') => {
    lastAction = tool;
    if (!(await clickNamed(web, tool))) return false;
    const pausing = tool.startsWith('Pause');
    if (pausing) counts.pauseAlls += 1;
    else counts.resumeAlls += 1;
    const deadline = Date.now() + ANSWER_LIMIT_MS;
    let seen = await summary(web);
    while (seen && (pausing ? seen.active : seen.paused) > 0 && Date.now() < deadline) {
      await sleep(200);
      seen = await summary(web);
    }
    if (!seen || (pausing ? seen.active : seen.paused) > 0) fail(`${tool}: the summary shows "${seen?.text}" after ${ANSWER_LIMIT_MS / 1000} s`);
    log(`${tool} (${seen?.text})`);
    return true;
  };

  // Nothing sent to the page for a while: only the process and the kernel's log are watched.
  const idle = async (why: string) => {
    const seconds = between(10, 40);
    lastAction = `idle ${seconds} s${why}`;
    counts.idles += 1;
    log(`idle ${seconds} s${why}`);
    const until = Date.now() + seconds * 1000;
    while (Date.now() < until && !dead()) await sleep(500);
  };

  const step = async () => {
    const roll = random();
    const kind = random() < 0.5 ? 'upload' : 'download';
    let paused = false;
    if (roll < 0.3) paused = await pauseOne(kind);
    else if (roll < 0.58) await resumeOne(kind);
    else if (roll < 0.66) paused = await everything('Pause all transfers');
    else if (roll < 0.76) await everything('Resume all transfers');
    else if (roll < 0.81) await idle('');
    else if (roll < 0.86) {
      lastAction = 'scroll the queue';
      await scrollQueue(web, random());
    } else {
      lastAction = 'wait';
      await sleep(between(1_000, 5_000));
    }
    // The crash came after an idle spell that followed a pause.
    if (paused && random() < 0.3) await idle(' after a pause');
  };

  let failedSteps = 0;
  try {
    lastAction = 'sign in';
    await app.useService(journey.api, { zamrel_auto_update: 'false', zamrel_ask_download_path: 'false', zamrel_download_path: home.downloads });
    await signInWithToken(web);
    await openLaunchFilm(web);
    for (let k = 0; k < 4; k += 1) await queueFolder();
    await queueUploads();
    await queueUploads();

    const deadline = startedAt + MINUTES * 60_000;
    while (Date.now() < deadline && !dead()) {
      try {
        await checkCompleted();
        if (unfinished(downloads.values()) < KEEP_UNFINISHED_DOWNLOADS) await queueFolder();
        if (unfinished(uploads.values()) === 0 && Date.now() - lastUploadAt > UPLOAD_EVERY_MS) await queueUploads();
        await step();
        failedSteps = 0;
      } catch (error) {
        if (dead()) break;
        failedSteps += 1;
        log(`step "${lastAction}" failed: ${String(error).split('\n')[0]}`);
        if (failedSteps >= MAX_FAILED_STEPS) throw new Error(`${failedSteps} steps failed in a row, the last "${lastAction}": ${String(error)}`);
        await sleep(1_000);
      }
    }
    if (!dead()) await checkCompleted();
  } finally {
    clearInterval(liveness);
    clearTimeout(abort);
    readKernel();
    writeFileSync(join(STATUS_DIR, 'app.log'), home.log());
    if (existsSync(join(home.dataDir, 'download-state.json')))
      writeFileSync(join(STATUS_DIR, 'download-state.json'), readFileSync(join(home.dataDir, 'download-state.json')));
  }

  const ranMinutes = (Date.now() - startedAt) / 60_000;
  if (dead()) {
    // The session's shell writes the exit code once it has reaped the process.
    const until = Date.now() + 10_000;
    while (!existsSync(exitCodeFile) && Date.now() < until) await sleep(200);
    const exitCode = existsSync(exitCodeFile) ? Number(readFileSync(exitCodeFile, 'utf8').trim()) : null;
    writeFileSync(
      join(STATUS_DIR, 'crash.json'),
      JSON.stringify({ pid: app.pid, exitCode, afterMinutes: ranMinutes, lastAction, kernel: kernelLines, counts, output: app.output.slice(-4000) }, null, 1),
    );
    await app.stop().catch(() => undefined);
    home.remove();
    await journey.stop();
    throw new Error(`the application died after ${ranMinutes.toFixed(1)} minutes (exit code ${exitCode}), the last step "${lastAction}"`);
  }

  const lines = [
    `steps: ${counts.pauses} pauses of a row and ${counts.pauseAlls} of all, ${counts.resumes} resumes of a row and ${counts.resumeAlls} of all, ${counts.idles} idle spells; ` +
      `${counts.folders} folders and ${counts.uploadBatches} upload folders queued`,
    `completed: ${counts.downloadsDone} of ${downloads.size} downloads and ${counts.uploadsDone} of ${uploads.size} uploads, each checked against its source`,
    `failed pauses or resumes: ${failures.length}${failures.length ? `\n  ${failures.join('\n  ')}` : ''}`,
    `mismatched bytes: ${mismatches.length}${mismatches.length ? `\n  ${mismatches.join('\n  ')}` : ''}`,
    `kernel lines: ${kernelLines.length}${kernelLines.length ? `\n  ${kernelLines.join('\n  ')}` : ''}`,
    `SOAK minutes=${Math.round(ranMinutes)} crashes=0 pauses=${counts.pauses + counts.pauseAlls} resumes=${counts.resumes + counts.resumeAlls} completed=${counts.downloadsDone + counts.uploadsDone}`,
  ];
  writeFileSync(join(STATUS_DIR, 'result.txt'), `${lines.join('\n')}\n`);
  if (mismatches.length > 0) writeFileSync(join(STATUS_DIR, 'mismatches'), `${mismatches.join('\n')}\n`);
  await app.stop();
  home.remove();
  await journey.stop();
});
