// "Download All Files" of a 2 GiB project in the real window, timed from the click until the transfers
// panel shows every file completed, against aria2c fetching the same files from the same nginx. Run by
// run-benchmark.sh (which gives the network namespace and the result file), never in CI.
import { spawn } from 'node:child_process';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startJourneyService, type AddedVideo, type JourneyService } from '../../web/tests/e2e/support/journey-service';
import { AppHome, filesUnder, RealApp, sha256Of } from '../../web/tests/e2e/support/real-app';
import { launchSignedIn } from '../../web/tests/e2e/support/window-steps';
import { median } from '../window-waits';

const RUNS = Number(process.env.BENCH_RUNS || 3);
const GiB = 1024 ** 3;
const PROJECT = { id: 'p-bench', name: 'Bench Reel' };
// One file over the parallel engine's threshold (1 GiB) and eight single-stream ones, 2 GiB in all.
const BIG_BYTES = Math.round(1.2 * GiB);
const SMALL_COUNT = 8;
const SMALL_BYTES = Math.floor((2 * GiB - BIG_BYTES) / SMALL_COUNT);
const LAST_SMALL_BYTES = 2 * GiB - BIG_BYTES - SMALL_BYTES * (SMALL_COUNT - 1);

let journey: JourneyService;
const videos: Array<AddedVideo & { folder: string }> = [];


function log(line: string): void {
  process.stderr.write(`${line}\n`);
}

async function checkOutputs(root: string, who: string): Promise<void> {
  const expected = videos.map((video) => join(video.folder, video.name)).sort();
  const found = filesUnder(root);
  if (JSON.stringify(found) !== JSON.stringify(expected)) throw new Error(`${who} left ${JSON.stringify(found)}, not ${JSON.stringify(expected)}`);
  for (const video of videos) {
    const digest = await sha256Of(join(root, video.folder, video.name));
    if (digest !== video.sha256) throw new Error(`${who} wrote other bytes than the source for ${video.name}`);
  }
}

// The panel draws only the rows on screen, so the count comes from its summary line: "{n} completed"
// shows once nothing is active, queued or failed.
const completedRows = (app: RealApp) =>
  app.driver.script<number>(
    `const summary = document.querySelector('[data-testid="transfers-summary"]');
     const done = summary && /^(\\d+) completed$/.exec(summary.lastElementChild?.textContent ?? '');
     return done ? Number(done[1]) : 0;`,
  );

// One run in a fresh home: signed in, the project open; seconds from the click to the last completion.
async function runOurs(): Promise<number> {
  const { home, app } = await launchSignedIn(journey.api);
  try {
    const web = app.driver;
    await web.click(web.text(PROJECT.name));
    await web.css('[data-testid="folder-sidebar"]');
    const button = await web.button('Download All Files');
    const started = performance.now();
    await web.click(button);
    let shown = 0;
    for (;;) {
      shown = await completedRows(app).catch(() => shown);
      if (shown === videos.length) break;
      if (performance.now() - started > 600_000) throw new Error(`only ${shown} of ${videos.length} completed after 600 s`);
      if (shown === 0 && !(await web.isShown('[aria-label="Transfer queue"]'))) await web.click(web.css('button[title="Transfers"]')).catch(() => undefined);
      await new Promise((done) => setTimeout(done, 50));
    }
    const seconds = (performance.now() - started) / 1000;
    await checkOutputs(join(home.downloads, PROJECT.name), 'the application');
    return seconds;
  } finally {
    await app.stop();
    home.remove();
  }
}

function runAria2c(dir: string): Promise<number> {
  rmSync(dir, { recursive: true, force: true });
  mkdirSync(dir, { recursive: true });
  const list = join(dir, '..', 'aria2c-input.txt');
  writeFileSync(list, videos.map((video) => `${journey.media.url}${video.mediaPath}\n  dir=${join(dir, video.folder)}\n  out=${video.name}\n`).join(''));
  const started = performance.now();
  return new Promise((done, fail) => {
    const child = spawn('aria2c', ['-q', '--allow-overwrite=true', '--file-allocation=none', '-x8', '-s8', '-k32M', '-j3', '-i', list], { stdio: ['ignore', 'ignore', 'pipe'] });
    let errors = '';
    child.stderr.on('data', (piece) => (errors += piece));
    child.once('exit', (code) => (code === 0 ? done((performance.now() - started) / 1000) : fail(new Error(`aria2c exited ${code}: ${errors}`))));
  });
}

beforeAll(async () => {
  journey = await startJourneyService();
  journey.service.data.projects['ws-1'].push({ id: PROJECT.id, name: PROJECT.name, workspaceId: 'ws-1', archived: false, updatedAt: new Date().toISOString(), photoUrl: null });
  journey.service.setProjectOptions({ projectId: PROJECT.id, manifestItems: true });
  const masters = await journey.addFolder({ projectId: PROJECT.id, id: 'f-masters', name: 'Masters', files: [{ name: 'feature-master.mov', bytes: BIG_BYTES }] });
  const dailies = await journey.addFolder({
    projectId: PROJECT.id,
    id: 'f-dailies',
    name: 'Dailies',
    files: Array.from({ length: SMALL_COUNT }, (_, n) => ({ name: `day-${n + 1}.mov`, bytes: n === SMALL_COUNT - 1 ? LAST_SMALL_BYTES : SMALL_BYTES })),
  });
  videos.push(...masters.map((v) => ({ ...v, folder: 'Masters' })), ...dailies.map((v) => ({ ...v, folder: 'Dailies' })));
});

afterAll(async () => {
  await journey?.stop();
});

test('Download All Files against aria2c', async () => {
  const total = videos.reduce((sum, video) => sum + video.bytes, 0);
  log(`project: ${videos.length} files, ${total} bytes, served by nginx at ${journey.media.url}; ${RUNS} runs each`);
  const scratch = new AppHome();
  const ours: number[] = [];
  const theirs: number[] = [];
  try {
    for (let round = 0; round < RUNS; round += 1) {
      ours.push(await runOurs());
      const out = join(scratch.dir, 'aria2c');
      theirs.push(await runAria2c(out));
      await checkOutputs(out, 'aria2c');
      rmSync(out, { recursive: true, force: true });
      log(`round ${round + 1}: ours ${ours.at(-1)!.toFixed(2)} s, aria2c ${theirs.at(-1)!.toFixed(2)} s`);
    }
  } finally {
    scratch.remove();
  }
  const mibps = (seconds: number) => total / seconds / 1024 ** 2;
  const lines = [
    `ui_download median ${median(ours).toFixed(3)} s  ${mibps(median(ours)).toFixed(1)} MiB/s`,
    `aria2c      median ${median(theirs).toFixed(3)} s  ${mibps(median(theirs)).toFixed(1)} MiB/s`,
    // aria2c's time over ours: above 1 we are faster.
    `RESULT ui_download_vs_aria2c=${(median(theirs) / median(ours)).toFixed(3)}`,
  ];
  log(lines.join('\n'));
  if (process.env.BENCH_RESULT_FILE) writeFileSync(process.env.BENCH_RESULT_FILE, `${lines.join('\n')}\n`);
});
