// "Download All Files" at queue scale in the real window. Run by run-window-benchmark.sh (which gives the
// network namespace, a stable copy of the binary and the result file), never in CI.
//   - A project of 1,000 and one of 10,000 videos: seconds from the click until the transfers panel
//     counts every item, the longest gap between two frames of the page from the click until a second
//     after that (a requestAnimationFrame loop put into the page; its two seconds at rest before the
//     click are logged for comparison), and the PSS of the application's process tree idle after sign-in,
//     with the project open and once every item is queued. The videos all point at one small file on nginx and the scheduler
//     starts them as it would; only the enqueue is timed.
//   - A project of 250 small files: seconds from the click until every file is completed, once with the
//     project view and the transfers panel shown, once at Home (the rail's home button pressed as soon as
//     the items are queued). Both runs wait on the same signs, which do not depend on the view: every file
//     at its place with its size, and no active download counted by the status line. Runs interleaved,
//     medians; every output's bytes are checked against the source.
import { randomBytes } from 'node:crypto';
import { mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { cpus, loadavg } from 'node:os';
import { join } from 'node:path';
import { startJourneyService, type AddedVideo, type JourneyService } from '../../web/tests/e2e/support/journey-service';
import { filesUnder, sha256Of } from '../../web/tests/e2e/support/real-app';
import { launchSignedIn } from '../../web/tests/e2e/support/window-steps';
import type { WebDriver } from '../../web/tests/e2e/support/webdriver';
// @ts-expect-error plain JavaScript module without types
import { videoRecord } from '../../tests/service/sample-workspace.mjs';
import { median, poll, sleep } from '../window-waits';

const RUNS = Number(process.env.BENCH_RUNS || 3);
// QUEUE_WINDOW_PARTS=completion runs the completion rounds alone (enqueue figures then print as NaN),
// QUEUE_WINDOW_PARTS=enqueue the enqueue rounds alone (shown_vs_hidden then prints as NaN).
const PARTS = process.env.QUEUE_WINDOW_PARTS || 'all';
const ENQUEUE_PARTS = PARTS !== 'completion';
const COMPLETION_PARTS = PARTS !== 'enqueue';

interface ScaleProject {
  id: string;
  name: string;
  count: number;
}

// Folders of 1,000 videos each; every video is the same small file on nginx.
const SCALE_PROJECTS: ScaleProject[] = [
  { id: 'p-scale-1k', name: 'Thousand Reel', count: 1_000 },
  { id: 'p-scale-10k', name: 'Ten Thousand Reel', count: 10_000 },
];
const PER_FOLDER = 1_000;
const TINY_BYTES = 4096;
const SHOWN_PROJECT = { id: 'p-small-250', name: 'Small Reel', folder: 'Takes', count: 250, bytes: 64 * 1024 };
// Upper bounds on the waits, far above the targets: a run that needs longer fails with what it saw.
const ENQUEUE_LIMIT_MS = 300_000;
const COMPLETE_LIMIT_MS = 300_000;

let journey: JourneyService;
const smallVideos: AddedVideo[] = [];


function log(line: string): void {
  process.stderr.write(`${line}\n`);
}

// The machine's load, logged beside the figures: other work on it slows the window down.
const load = () => `load average ${loadavg().map((v) => v.toFixed(1)).join(' ')} on ${cpus().length} cores`;



// The transfers panel's counts as the page shows them: its footer "{n} total" (else its heading
// "{n} transfers") and the footer's "{n} completed"; null while the panel is not in the page.
interface PanelCounts {
  total: number;
  completed: number;
}

const panelCounts = (web: WebDriver) =>
  web.script<PanelCounts | null>(`
    const number = (text, pattern) => { const m = pattern.exec((text || '').trim()); return m ? Number(m[1].replace(/,/g, '')) : null; };
    const panel = document.querySelector('[data-testid="transfers-panel"]') || document.querySelector('[aria-label="Transfer queue"]')?.parentElement;
    if (!panel) return null;
    const footer = panel.querySelector('[data-testid="transfers-summary"]');
    let total = footer ? number(footer.firstElementChild && footer.firstElementChild.textContent, /^([\\d,]+) total$/) : null;
    if (total === null) for (const h of panel.querySelectorAll('h3')) if ((total = number(h.textContent, /^([\\d,]+) transfers$/)) !== null) break;
    const completed = footer ? number(footer.lastElementChild && footer.lastElementChild.textContent, /([\\d,]+) completed$/) : null;
    return total === null ? null : { total, completed: completed ?? 0 };`);

// Active downloads as the status line along the bottom of every view counts them (0 when it shows none).
const activeDownloads = (web: WebDriver) =>
  web.script<number>(`const el = document.querySelector('[data-testid="active-downloads"]'); return el ? Number(el.textContent) || 1 : 0;`);

// The largest gap between two animation frames of the page from now on, the number of frames, and the
// gaps above LONG_FRAME_MS with the time they ended at (ms since the recorder was last reset).
const LONG_FRAME_MS = 50;

interface FrameRecord {
  maxMs: number;
  frames: number;
  long: Array<[number, number]>;
}

async function startFrameRecorder(web: WebDriver): Promise<void> {
  await web.script(`
    const rec = (window.__benchFrames = { max: 0, last: 0, frames: 0, on: true, zero: performance.now(), long: [] });
    const tick = (t) => {
      if (rec.last) {
        const gap = t - rec.last;
        rec.max = Math.max(rec.max, gap);
        if (gap > ${LONG_FRAME_MS} && rec.long.length < 100) rec.long.push([Math.round(t - rec.zero), Math.round(gap)]);
      }
      rec.last = t;
      rec.frames += 1;
      if (rec.on) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);`);
  // A few frames first, so that the gaps measured are the page's and not the recorder's start.
  await poll('the page to draw frames', 10_000, async () => ((await web.script<number>('return window.__benchFrames.frames;')) >= 5 ? true : undefined));
}

// What the recorder saw since it started or was last reset; `reset` starts a new count.
function readFrames(web: WebDriver, reset: boolean): Promise<FrameRecord> {
  return web.script<FrameRecord>(
    `const rec = window.__benchFrames;
     const seen = { maxMs: rec.max, frames: rec.frames, long: rec.long };
     if (arguments[0]) Object.assign(rec, { max: 0, frames: 0, zero: performance.now(), long: [] });
     return seen;`,
    reset,
  );
}

const longFrames = (record: FrameRecord) => record.long.map(([at, gap]) => `${gap} ms at ${at}`).join(', ') || 'none';

// The application process and every process below it (its WebKit web and network processes).
function processTree(root: number): number[] {
  const children = new Map<number, number[]>();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const parent = Number(readFileSync(`/proc/${entry}/stat`, 'utf8').split(') ')[1].split(' ')[1]);
      children.set(parent, [...(children.get(parent) ?? []), Number(entry)]);
    } catch {
      // ended while we looked
    }
  }
  const tree = [root];
  for (let i = 0; i < tree.length; i += 1) tree.push(...(children.get(tree[i]) ?? []));
  return tree;
}

function commOf(pid: number): string {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '?';
  }
}

// Proportional set size of the application process and of its WebKit processes (web, network), in MiB.
// The session's keyring daemon also hangs below the application (the session's shell started it before
// it became the application) and is left out.
function appPssMiB(root: number): { mib: number; parts: string } {
  let kib = 0;
  const parts: string[] = [];
  for (const pid of processTree(root)) {
    const comm = commOf(pid);
    if (pid !== root && !comm.startsWith('WebKit')) continue;
    try {
      const line = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8')
        .split('\n')
        .find((entry) => entry.startsWith('Pss:'));
      const own = Number(line?.split(/\s+/)[1] ?? 0);
      kib += own;
      parts.push(`${comm} ${(own / 1024).toFixed(0)}`);
    } catch {
      // ended while we looked
    }
  }
  return { mib: kib / 1024, parts: parts.join(', ') };
}

// Opens the project from Home; the "Download All Files" button of its folder sidebar.
async function openProject(web: WebDriver, name: string) {
  await web.click(web.text(name, 30_000));
  await web.css('[data-testid="folder-sidebar"]', 30_000);
  return web.button('Download All Files', 30_000);
}

interface EnqueueFigures {
  seconds: number;
  maxFrameMs: number;
  pssIdleMiB: number;
  pssOpenMiB: number;
  pssQueuedMiB: number;
}

async function runEnqueue(project: ScaleProject): Promise<EnqueueFigures> {
  const { home, app } = await launchSignedIn(journey.api);
  const web = app.driver;
  try {
    await web.text(project.name, 30_000);
    // Idle: signed in, the projects listed, nothing running.
    await sleep(3_000);
    const idle = appPssMiB(app.pid);
    log(`  idle PSS ${idle.mib.toFixed(1)} MiB (${idle.parts})`);
    const button = await openProject(web, project.name);
    if ((await panelCounts(web)) !== null) throw new Error('the transfers panel is open before the click');
    // The project view's own share, apart from the queue's.
    await sleep(3_000);
    const opened = appPssMiB(app.pid);
    log(`  project open PSS ${opened.mib.toFixed(1)} MiB (${opened.parts})`);
    await startFrameRecorder(web);
    // The page at rest for comparison: the project view open, nothing queued.
    await sleep(2_000);
    const rest = await readFrames(web, true);
    log(`  at rest: ${rest.frames} frames in 2 s, longest ${rest.maxMs.toFixed(0)} ms; long frames: ${longFrames(rest)}`);
    const started = performance.now();
    await web.click(button);
    let last: PanelCounts | null = null;
    await poll(
      `${project.count} queued`,
      ENQUEUE_LIMIT_MS,
      async () => ((last = await panelCounts(web)) && last.total >= project.count ? last : undefined),
      () => `the panel showed ${JSON.stringify(last)}`,
    );
    const seconds = (performance.now() - started) / 1000;
    // The frame that draws the filled panel is over by now.
    await sleep(1_000);
    const frames = await readFrames(web, false);
    const counted = await panelCounts(web);
    if (counted?.total !== project.count) throw new Error(`the panel counts ${counted?.total} transfers, not ${project.count}`);
    await sleep(1_000);
    const queued = appPssMiB(app.pid);
    log(`  queued PSS ${queued.mib.toFixed(1)} MiB (${queued.parts})`);
    log(`  from the click: ${frames.frames} frames, long frames (ms from about the click): ${longFrames(frames)}`);
    return { seconds, maxFrameMs: frames.maxMs, pssIdleMiB: idle.mib, pssOpenMiB: opened.mib, pssQueuedMiB: queued.mib };
  } finally {
    await app.stop();
    home.remove();
  }
}

// Whether every file of the small project lies at its place with its full size.
function smallOutputsInPlace(root: string): boolean {
  for (const video of smallVideos) {
    try {
      if (statSync(join(root, SHOWN_PROJECT.folder, video.name)).size !== video.bytes) return false;
    } catch {
      return false;
    }
  }
  return true;
}

async function checkSmallOutputs(root: string): Promise<void> {
  const expected = smallVideos.map((video) => join(SHOWN_PROJECT.folder, video.name)).sort();
  const found = filesUnder(root);
  if (JSON.stringify(found) !== JSON.stringify(expected)) throw new Error(`the application left ${found.length} files, not the ${expected.length} expected: ${JSON.stringify(found.filter((f) => !expected.includes(f)).slice(0, 5))}`);
  for (const video of smallVideos) {
    if ((await sha256Of(join(root, SHOWN_PROJECT.folder, video.name))) !== video.sha256) throw new Error(`the application wrote other bytes than the source for ${video.name}`);
  }
}

// CPU seconds (user and system) used so far by each process of the application's tree, by name.
function cpuSeconds(root: number): Map<string, number> {
  const ticks = 100;
  const used = new Map<string, number>();
  for (const pid of processTree(root)) {
    try {
      const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
      const name = commOf(pid);
      used.set(name, (used.get(name) ?? 0) + (Number(fields[11]) + Number(fields[12])) / ticks);
    } catch {
      // ended while we looked
    }
  }
  return used;
}

const cpuSince = (before: Map<string, number>, after: Map<string, number>) =>
  [...after].map(([name, seconds]) => `${name} ${(seconds - (before.get(name) ?? 0)).toFixed(1)}`).join(', ');

// For runs by hand that look for what a screen costs: QUEUE_WINDOW_STYLE, a style sheet put into the
// page before the click (say, one that hides a part or turns its shadows off); QUEUE_WINDOW_SCRIPT, a
// script run in the page before the click, whose window.__benchReport is logged after the completion.
const extraStyle = process.env.QUEUE_WINDOW_STYLE ?? '';
const extraScript = process.env.QUEUE_WINDOW_SCRIPT ?? '';

// Seconds from the click to the last completion, with the project view and the panel shown or at Home.
async function runCompletion(hidden: boolean): Promise<number> {
  const { home, app } = await launchSignedIn(journey.api);
  const web = app.driver;
  const root = join(home.downloads, SHOWN_PROJECT.name);
  try {
    const button = await openProject(web, SHOWN_PROJECT.name);
    if (extraStyle) await web.script(`const s = document.createElement('style'); s.textContent = arguments[0]; document.head.appendChild(s);`, extraStyle);
    if (extraScript) await web.script(extraScript);
    const cpuBefore = cpuSeconds(app.pid);
    const started = performance.now();
    await web.click(button);
    await poll(`${SHOWN_PROJECT.count} queued`, ENQUEUE_LIMIT_MS, async () => ((await panelCounts(web))?.total === SHOWN_PROJECT.count ? true : undefined));
    if (hidden) {
      // The rail's home button closes the panel and leaves the project view.
      await web.click(web.css('button[aria-label="Zamrel home"]'));
      await poll('the panel to close', 10_000, async () => ((await panelCounts(web)) === null ? true : undefined));
    }
    let sawActive = false;
    let active = 0;
    await poll(
      'every file completed',
      COMPLETE_LIMIT_MS,
      async () => {
        active = await activeDownloads(web);
        if (active > 0) sawActive = true;
        return active === 0 && smallOutputsInPlace(root) ? true : undefined;
      },
      () => `${active} active, ${filesUnder(root).length} files`,
    );
    const seconds = (performance.now() - started) / 1000;
    log(`  CPU seconds meanwhile: ${cpuSince(cpuBefore, cpuSeconds(app.pid))}`);
    if (extraScript) log(`  page report: ${await web.script<string>('return JSON.stringify(window.__benchReport ?? null);')}`);
    // Without it the wait above would have tested the files alone.
    if (!sawActive) throw new Error('the status line never counted an active download');
    if (hidden) {
      if (await web.isShown('[data-testid="folder-sidebar"]')) throw new Error('the project view was shown during the hidden run');
      await web.click(web.css('button[title="Transfers"]'));
    }
    await poll(`the panel to count ${SHOWN_PROJECT.count} completed`, 30_000, async () => {
      const counts = await panelCounts(web);
      return counts?.total === SHOWN_PROJECT.count && counts.completed === SHOWN_PROJECT.count ? true : undefined;
    });
    await checkSmallOutputs(root);
    return seconds;
  } finally {
    await app.stop();
    home.remove();
  }
}

// A project of `count` videos in folders of PER_FOLDER, all served from one small file: records only,
// so that 10,000 cost no more than 10,000 entries in the service.
function addScaleProject(project: ScaleProject, mediaPath: string, file: string): void {
  const { service } = journey;
  service.data.projects['ws-1'].push({ id: project.id, name: project.name, workspaceId: 'ws-1', archived: false, updatedAt: new Date().toISOString(), photoUrl: null });
  service.setProjectOptions({ projectId: project.id, manifestItems: true });
  const folders = Math.ceil(project.count / PER_FOLDER);
  for (let f = 0; f < folders; f += 1) {
    service.data.folders.push({ id: `${project.id}-f${f + 1}`, name: `Batch ${String(f + 1).padStart(2, '0')}`, parentId: null, projectId: project.id, createdAt: new Date().toISOString() });
  }
  for (let n = 0; n < project.count; n += 1) {
    const id = `${project.id}-v${n + 1}`;
    const folderId = `${project.id}-f${Math.floor(n / PER_FOLDER) + 1}`;
    const filename = `clip-${String(n + 1).padStart(5, '0')}.mov`;
    service.data.library.push(videoRecord({ id, filename, folderId, status: 'READY', size: TINY_BYTES, duration: 60 }, project.id, 20_000 + n));
    service.addVideo({ id, file, options: [{ type: 'source', format: 'mov' }], linkBase: `${journey.media.url}${mediaPath}` });
  }
}

beforeAll(async () => {
  journey = await startJourneyService();
  const shared = join(journey.mediaDir, 'shared');
  mkdirSync(shared, { recursive: true });
  const tiny = join(shared, 'tiny.bin');
  writeFileSync(tiny, randomBytes(TINY_BYTES));
  for (const project of SCALE_PROJECTS) addScaleProject(project, '/media/shared/tiny.bin', tiny);

  const { service } = journey;
  service.data.projects['ws-1'].push({ id: SHOWN_PROJECT.id, name: SHOWN_PROJECT.name, workspaceId: 'ws-1', archived: false, updatedAt: new Date().toISOString(), photoUrl: null });
  service.setProjectOptions({ projectId: SHOWN_PROJECT.id, manifestItems: true });
  const files = Array.from({ length: SHOWN_PROJECT.count }, (_, n) => ({ name: `take-${String(n + 1).padStart(3, '0')}.mov`, bytes: SHOWN_PROJECT.bytes }));
  smallVideos.push(...(await journey.addFolder({ projectId: SHOWN_PROJECT.id, id: 'f-small-takes', name: SHOWN_PROJECT.folder, files })));
});

afterAll(async () => {
  await journey?.stop();
});

test('Download All Files at queue scale in the real window', async () => {
  log(`service ${journey.api}, media ${journey.media.url}; ${RUNS} runs of each; ${load()}`);
  const enqueue = new Map<number, EnqueueFigures[]>();
  for (let round = 0; ENQUEUE_PARTS && round < RUNS; round += 1) {
    for (const project of SCALE_PROJECTS) {
      log(`enqueue ${project.count}, round ${round + 1}`);
      const figures = await runEnqueue(project);
      enqueue.set(project.count, [...(enqueue.get(project.count) ?? []), figures]);
      log(`  ${figures.seconds.toFixed(3)} s, longest frame ${figures.maxFrameMs.toFixed(0)} ms`);
    }
  }

  const shown: number[] = [];
  const hidden: number[] = [];
  for (let round = 0; COMPLETION_PARTS && round < RUNS; round += 1) {
    // Which goes first changes from round to round, so a drift of the machine weighs on both alike.
    for (const hide of round % 2 ? [true, false] : [false, true]) {
      const seconds = await runCompletion(hide);
      (hide ? hidden : shown).push(seconds);
      log(`completion of ${SHOWN_PROJECT.count} ${hide ? 'at Home' : 'shown'}, round ${round + 1}: ${seconds.toFixed(3)} s`);
    }
  }

  const ofCount = (count: number) => enqueue.get(count) ?? [];
  const enqueue1k = median(ofCount(1_000).map((f) => f.seconds));
  const enqueue10k = median(ofCount(10_000).map((f) => f.seconds));
  // The worst frame of any enqueue run; memory of the 10,000 runs (medians).
  const maxFrame = Math.max(...[...enqueue.values()].flat().map((f) => f.maxFrameMs));
  const pssIdle = median(ofCount(10_000).map((f) => f.pssIdleMiB));
  const pssOpen = median(ofCount(10_000).map((f) => f.pssOpenMiB));
  const pss10k = median(ofCount(10_000).map((f) => f.pssQueuedMiB));
  const ratio = median(hidden) / median(shown);
  const lines = [
    `enqueue 1k  median ${enqueue1k.toFixed(3)} s (target <= 2 s), longest frame ${Math.max(...ofCount(1_000).map((f) => f.maxFrameMs)).toFixed(0)} ms`,
    `enqueue 10k median ${enqueue10k.toFixed(3)} s (target <= 10 s), longest frame ${Math.max(...ofCount(10_000).map((f) => f.maxFrameMs)).toFixed(0)} ms`,
    `completion of ${SHOWN_PROJECT.count}: shown median ${median(shown).toFixed(3)} s, at Home median ${median(hidden).toFixed(3)} s`,
    `memory: idle ${pssIdle.toFixed(1)} MiB, the project open ${pssOpen.toFixed(1)} MiB, 10k queued ${pss10k.toFixed(1)} MiB, ratio ${(pss10k / pssIdle).toFixed(3)} (target <= 1.3)`,
    `WINDOW window_enqueue_1k_s=${enqueue1k.toFixed(3)} window_enqueue_10k_s=${enqueue10k.toFixed(3)} shown_vs_hidden=${ratio.toFixed(3)} max_frame_ms=${maxFrame.toFixed(0)} pss_idle_mib=${pssIdle.toFixed(1)} pss_10k_mib=${pss10k.toFixed(1)}`,
  ];
  log(`${load()} at the end`);
  log(lines.join('\n'));
  if (process.env.BENCH_RESULT_FILE) writeFileSync(process.env.BENCH_RESULT_FILE, `${lines.join('\n')}\n`);
});
