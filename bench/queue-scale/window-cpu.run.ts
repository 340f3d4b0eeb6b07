// The page's own CPU while transfers run, in the real window: the CPU time of the window's web process
// (WebKitWebProcess, which lays out, paints and runs the page) and of the application process, over 20 s
// at Home with the transfers panel closed while three downloads from a slow source run, and over 10 s of
// the same window with nothing running. Run by run-benchmark.sh (BENCH_WINDOW_CPU=1), never in CI; it
// needs the built application (scripts/build: build/zamrel, or ZAMREL_APP_BINARY) and Xvfb. Prints
//   WINDOW_CPU page_cpu_pct_idle=<%> page_cpu_pct_busy=<%> app_cpu_pct_busy=<%>
// in per cent of one core.
import { readdirSync, readFileSync } from 'node:fs';
import { startJourneyService, type JourneyService } from '../../web/tests/e2e/support/journey-service';
import { waitFor } from '../../web/tests/e2e/support/real-app';
import { launchSignedIn } from '../../web/tests/e2e/support/window-steps';

const PROJECT = { id: 'p-slow', name: 'Slow Reel' };
const FOLDER = 'f-slow';
// Three files at 1.5 MB/s each: about 40 s of downloading, longer than the samples take.
const FILE_BYTES = 60_000_000;
const RATE = 1_500_000;
const TICKS_PER_SECOND = 100;

const sleep = (ms: number) => new Promise((done) => setTimeout(done, ms));

function log(line: string): void {
  process.stderr.write(`${line}\n`);
}

// The processes of one journey home with this command name (as /proc shows it, cut at 15 characters).
function processesNamed(home: string, comm: string): number[] {
  const found: number[] = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readFileSync(`/proc/${entry}/comm`, 'utf8').trim() !== comm) continue;
      if (readFileSync(`/proc/${entry}/environ`, 'latin1').split('\0').includes(`ZAMREL_JOURNEY_HOME=${home}`)) found.push(Number(entry));
    } catch {
      // gone meanwhile, or not ours to read
    }
  }
  return found;
}

// User and system time of the processes so far, in clock ticks.
function cpuTicks(pids: number[]): number {
  let ticks = 0;
  for (const pid of pids) {
    const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
    ticks += Number(fields[11]) + Number(fields[12]);
  }
  return ticks;
}

// Per cent of one core over `ms`.
async function cpuOver(pids: number[], ms: number): Promise<number> {
  const before = cpuTicks(pids);
  const started = performance.now();
  await sleep(ms);
  const seconds = (performance.now() - started) / 1000;
  return ((cpuTicks(pids) - before) / TICKS_PER_SECOND / seconds) * 100;
}

let journey: JourneyService;

beforeAll(async () => {
  journey = await startJourneyService({ rateLimits: [{ pathPrefix: `/media/${FOLDER}/`, bytesPerSecond: RATE }] });
  journey.service.data.projects['ws-1'].push({ id: PROJECT.id, name: PROJECT.name, workspaceId: 'ws-1', archived: false, updatedAt: new Date().toISOString(), photoUrl: null });
  journey.service.setProjectOptions({ projectId: PROJECT.id, manifestItems: true });
  await journey.addFolder({ projectId: PROJECT.id, id: FOLDER, name: 'Rushes', files: [1, 2, 3].map((n) => ({ name: `rush-${n}.mov`, bytes: FILE_BYTES })) });
});

afterAll(async () => {
  await journey?.stop();
});

test('the page at rest and while transfers run', async () => {
  const { home, app } = await launchSignedIn(journey.api);
  try {
    const web = app.driver;
    const page = await waitFor('the web process', () => processesNamed(home.dir, 'WebKitWebProces').length > 0 && processesNamed(home.dir, 'WebKitWebProces'));
    const application = [app.pid];
    await sleep(3000);
    const idle = await cpuOver(page, 10_000);

    await web.click(web.text(PROJECT.name));
    await web.css('[data-testid="folder-sidebar"]');
    await web.clickButton('Download All Files');
    const running = () => web.script<number>('return document.querySelectorAll(\'[data-testid="transfer-row"][data-status="downloading"]\').length;');
    await web.until('three downloads running', async () => (await running()) === 3, 60_000);
    await web.clickButton('Close transfer queue');
    await web.click(web.css('button[aria-label="Zamrel home"]'));
    // Past the few seconds a start may animate.
    await sleep(8000);
    const [busy, appBusy] = await Promise.all([cpuOver(page, 20_000), cpuOver(application, 20_000)]);
    const active = await web.script<string>('return document.querySelector(\'button[title="Transfers"]\')?.textContent ?? "";');
    if (!/3\u00a0?active|3 active/.test(active)) throw new Error(`the downloads were no longer all running at the end (${JSON.stringify(active)})`);
    const line = `WINDOW_CPU page_cpu_pct_idle=${idle.toFixed(1)} page_cpu_pct_busy=${busy.toFixed(1)} app_cpu_pct_busy=${appBusy.toFixed(1)}`;
    log(line);
    if (process.env.BENCH_RESULT_FILE) (await import('node:fs')).appendFileSync(process.env.BENCH_RESULT_FILE, `${line}\n`);
  } finally {
    await app.stop();
    home.remove();
  }
});
