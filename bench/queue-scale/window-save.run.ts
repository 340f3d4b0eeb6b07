// The save of a long transfer state in the real window. Run by run-window-benchmark.sh with
// QUEUE_WINDOW_PARTS=save (which gives the network namespace, a stable copy of the binary and the result
// file), never in CI.
//   - 1,000, 10,000 and 100,000 paused downloads restored from a saved state written into a fresh home
//     before the application starts (nothing starts: no file to check, nothing to fetch).
//   - Each round removes one transfer with its row's remove button (confirmed where the page asks), which
//     makes the page save the state once, 3 s later; the round ends when the state file has been replaced
//     and holds one transfer fewer.
//   - Measured per save: the longest time the window's main loop was held up from 1.5 s after the click
//     until the file was replaced (the application's own probe, ZAMREL_MAIN_LOOP_PROBE: a timer due every
//     2 ms notes how late it runs); the CPU time of the application's own call threads (the readers of the
//     page's messages and the command threads, where a save is read, checked and written) over the same
//     span; and that of the whole application process (WebKit's side of taking the message in included;
//     not the page's, whose web process is another), less what it spends idle in as long (measured just
//     before).
//     Checked: the file holds exactly the transfers the page still lists, and is the text the page sent
//     when that was already in the file's form (the bytes are compared with a JSON writer of the same form).
// The figures lines, printed last:
//   WINDOW_SAVE save_stall_1k_ms=<ms> save_stall_10k_ms=<ms> save_stall_100k_ms=<ms>
//               save_cpu_1k_ms=<ms> save_cpu_10k_ms=<ms> save_cpu_100k_ms=<ms> save_process_cpu_1k_ms=<ms> ...
//               message_10k_mib=<MiB>
//   RESULT save_stall_10k_ms=<ms> save_cpu_10k_ms=<ms> save_process_cpu_10k_ms=<ms>
import { chmodSync, existsSync, mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileFormatText } from '../../web/src/transfers/state-text';
import { startJourneyService, type JourneyService } from '../../web/tests/e2e/support/journey-service';
import { AppHome, RealApp } from '../../web/tests/e2e/support/real-app';
import { signInWithToken } from '../../web/tests/e2e/support/window-steps';
import type { WebDriver } from '../../web/tests/e2e/support/webdriver';
import { load, log, publish } from './window-runs';
import { median, poll, sleep } from '../window-waits';

const ROUNDS = Number(process.env.BENCH_RUNS || 3) * 2;
const SIZES = (process.env.QUEUE_SAVE_SIZES || '1000,10000,100000').split(',').map(Number);
const RESTORE_LIMIT_MS = 300_000;
const SAVE_LIMIT_MS = 120_000;

let journey: JourneyService;

// `count` paused downloads as the application saves them.
function writeSavedState(home: AppHome, count: number): void {
  const now = Date.now();
  const folder = home.downloads;
  const items = Array.from({ length: count }, (_, n) => {
    const filename = `clip-${String(n + 1).padStart(6, '0')}.mov`;
    return {
      videoId: `v-${n + 1}`,
      filename,
      relativePath: `Batch/${filename}`,
      rootName: 'Scale Reel',
      downloadFolder: folder,
      localPath: join(folder, 'Scale Reel', 'Batch', filename),
      sizeBytes: String(104_857_600 + n),
      downloadUrl: `https://media.invalid/projects/p-1/videos/v-${n + 1}/original.mov?token=${'t'.repeat(400)}`,
      progress: 25,
      downloadedBytes: 26_214_400,
      status: 'paused',
      autoResume: false,
      queuedAt: now - count + n,
    };
  });
  mkdirSync(home.dataDir, { recursive: true, mode: 0o700 });
  chmodSync(home.dataDir, 0o700);
  writeFileSync(join(home.dataDir, 'download-state.json'), JSON.stringify({ version: 2, savedAt: now, items, uploads: [] }), { mode: 0o600 });
}

// CPU time in milliseconds, to the nanosecond the scheduler counts (the first field of schedstat), of
// the threads of the application's process that `take` picks by name.
function cpuMsOf(pid: number, take: (name: string) => boolean): number {
  let ns = 0;
  for (const task of readdirSync(`/proc/${pid}/task`)) {
    try {
      if (take(readFileSync(`/proc/${pid}/task/${task}/comm`, 'utf8').trim())) ns += Number(readFileSync(`/proc/${pid}/task/${task}/schedstat`, 'utf8').split(' ')[0]);
    } catch {
      // a thread that ended meanwhile
    }
  }
  return ns / 1e6;
}

// The threads of the application's own calls: the readers of the page's messages and the shared threads
// of the commands (a save is read, checked and written there); the main thread and WebKit's are not.
const OWN_THREADS = new Set(['zamrel-reader', 'zamrel-commands', 'zamrel-files']);
const ownCpuMs = (pid: number) => cpuMsOf(pid, (name) => OWN_THREADS.has(name));
const processCpuMs = (pid: number) => cpuMsOf(pid, () => true);

// The probe's lines: milliseconds since it started, and the longest lateness of the tenth of a second.
function probeLines(file: string): Array<[number, number]> {
  if (!existsSync(file)) return [];
  return readFileSync(file, 'utf8')
    .trim()
    .split('\n')
    .filter(Boolean)
    .map((line) => line.split(' ').map(Number) as [number, number]);
}

// The probe's clock against this one: its last line was written within a tenth of a second of now.
function probeClock(file: string): (probeMs: number) => number {
  const lines = probeLines(file);
  if (lines.length === 0) throw new Error('the main loop probe wrote nothing');
  const offset = performance.now() - lines[lines.length - 1][0];
  return (probeMs) => probeMs + offset;
}

const listedCount = (web: WebDriver) =>
  web.script<number | null>(`
    const footer = document.querySelector('[data-testid="transfers-panel"] [data-testid="transfers-summary"]');
    const m = footer && /^([\\d,]+) total$/.exec((footer.firstElementChild && footer.firstElementChild.textContent || '').trim());
    return m ? Number(m[1].replace(/,/g, '')) : null;`);

interface SaveFigures {
  stallMs: number;
  /** CPU of the application's own call threads. */
  cpuMs: number;
  /** CPU of the whole application process (WebKit's side of taking the message in included), less idle. */
  processCpuMs: number;
  messageMib: number;
}

async function removeOneAndWaitForTheSave(app: RealApp, home: AppHome, probe: string, remaining: number): Promise<SaveFigures> {
  const web = app.driver;
  const file = join(home.dataDir, 'download-state.json');
  const before = statSync(file);
  // What the process spends idle in a second, just before.
  const idleStart = processCpuMs(app.pid);
  await sleep(1000);
  const idlePerMs = (processCpuMs(app.pid) - idleStart) / 1000;

  const clicked = await web.script<boolean>(`
    const button = document.querySelector('[data-testid="transfers-panel"] button[aria-label^="Cancel or remove "]');
    if (!button) return false;
    button.click();
    return true;`);
  if (!clicked) throw new Error('no transfer to remove');
  const clickedAt = performance.now();
  // The page may ask before it removes an unfinished transfer.
  await sleep(300);
  await web.script(`
    const confirm = [...document.querySelectorAll('[role="dialog"] button')].find((b) => /^(Remove|Clear|Cancel transfer)$/.test(b.textContent.trim()));
    if (confirm) confirm.click();`);
  await poll(`${remaining} listed`, 60_000, async () => ((await listedCount(web)) === remaining ? true : undefined));
  const wait = clickedAt + 1500 - performance.now();
  if (wait > 0) await sleep(wait);
  const from = performance.now();
  const cpuFrom = processCpuMs(app.pid);
  const ownFrom = ownCpuMs(app.pid);
  let replacedAt = 0;
  await poll(
    'the state file replaced',
    SAVE_LIMIT_MS,
    async () => {
      const now = statSync(file);
      if (now.ino === before.ino && now.mtimeMs === before.mtimeMs) return undefined;
      replacedAt = performance.now();
      return true;
    },
  );
  await sleep(300);
  const cpuTo = processCpuMs(app.pid);
  const ownTo = ownCpuMs(app.pid);
  const to = performance.now();
  const toLocal = probeClock(probe);
  const stallMs = Math.max(0, ...probeLines(probe).filter(([at]) => toLocal(at) >= from && toLocal(at) <= replacedAt + 200).map(([, late]) => late));
  const processMs = Math.max(0, cpuTo - cpuFrom - idlePerMs * (to - from));
  const cpuMs = ownTo - ownFrom;

  const text = readFileSync(file, 'utf8');
  const saved = JSON.parse(text) as { items: Array<{ videoId: string }> };
  if (saved.items.length !== remaining) throw new Error(`the saved state holds ${saved.items.length} downloads, the page lists ${remaining}`);
  // The file is in its own form, as the page wrote it (a text any other way would have been rewritten).
  if (text !== fileFormatText(saved)) throw new Error('the saved state is not in the state file\'s form');
  return { stallMs, cpuMs, processCpuMs: processMs, messageMib: text.length / 1048576 };
}

async function runSaves(count: number): Promise<SaveFigures> {
  const home = new AppHome();
  writeSavedState(home, count);
  const probe = join(home.dir, 'main-loop-probe.txt');
  const app = await RealApp.launch(home, { environment: { ZAMREL_MAIN_LOOP_PROBE: probe } });
  const web = app.driver;
  try {
    await app.useService(journey.api, { zamrel_auto_update: 'false', zamrel_ask_download_path: 'false' });
    await signInWithToken(web);
    await web.click(web.css('button[title="Transfers"]'));
    let listed: number | null = null;
    await poll(`${count} transfers restored`, RESTORE_LIMIT_MS, async () => ((listed = await listedCount(web)) === count ? true : undefined), () => String(listed));
    // Past the restore's own work (the restored queue is not written back).
    await sleep(5_000);
    const figures: SaveFigures[] = [];
    for (let round = 0; round < ROUNDS; round++) {
      const got = await removeOneAndWaitForTheSave(app, home, probe, count - round - 1);
      log(
        `  ${count}: save ${round + 1}: main loop held up ${got.stallMs.toFixed(1)} ms, call threads' CPU ${got.cpuMs.toFixed(0)} ms, ` +
          `process CPU ${got.processCpuMs.toFixed(0)} ms, file ${got.messageMib.toFixed(1)} MiB`,
      );
      figures.push(got);
    }
    if (!app.running()) throw new Error('the application ended');
    return {
      stallMs: median(figures.map((f) => f.stallMs)),
      cpuMs: median(figures.map((f) => f.cpuMs)),
      processCpuMs: median(figures.map((f) => f.processCpuMs)),
      messageMib: figures[0].messageMib,
    };
  } finally {
    await app.stop();
    home.remove();
  }
}

beforeAll(async () => {
  journey = await startJourneyService();
});

afterAll(async () => {
  await journey?.stop();
});

test('the save of a long transfer state in the real window', async () => {
  log(`save of a long transfer state, ${ROUNDS} saves a size, ${load()}`);
  const results = new Map<number, SaveFigures>();
  for (const count of SIZES) {
    const figures = await runSaves(count);
    log(
      `${count}: longest main loop hold-up ${figures.stallMs.toFixed(1)} ms, call threads' CPU ${figures.cpuMs.toFixed(0)} ms, ` +
        `process CPU ${figures.processCpuMs.toFixed(0)} ms per save (medians), ${figures.messageMib.toFixed(1)} MiB`,
    );
    results.set(count, figures);
  }
  const name = (count: number) => (count >= 1000 ? `${count / 1000}k` : String(count));
  const pick = (count: number, key: keyof SaveFigures, digits: number) => results.get(count)?.[key].toFixed(digits) ?? '-';
  const lines = [
    `WINDOW_SAVE ${SIZES.map((c) => `save_stall_${name(c)}_ms=${pick(c, 'stallMs', 1)}`).join(' ')} ${SIZES.map((c) => `save_cpu_${name(c)}_ms=${pick(c, 'cpuMs', 0)}`).join(' ')} ${SIZES.map((c) => `save_process_cpu_${name(c)}_ms=${pick(c, 'processCpuMs', 0)}`).join(' ')} message_10k_mib=${pick(10_000, 'messageMib', 1)}`,
    `RESULT save_stall_10k_ms=${pick(10_000, 'stallMs', 1)} save_cpu_10k_ms=${pick(10_000, 'cpuMs', 0)} save_process_cpu_10k_ms=${pick(10_000, 'processCpuMs', 0)}`,
  ];
  publish(lines);
});
