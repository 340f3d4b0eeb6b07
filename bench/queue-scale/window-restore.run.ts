// The restore of a long saved queue in the real window. Run by run-window-benchmark.sh with
// QUEUE_WINDOW_PARTS=restore (which gives the network namespace, a stable copy of the binary and the result
// file), never in CI.
//   - 1,000 and 10,000 completed downloads whose files lie in the home's download folder (real files of a
//     few bytes each, so that every one is checked on disk and found complete), and a tenth as many paused
//     downloads, in a saved transfer state written into a fresh home before the application starts.
//   - The application is signed in, the restore of that start is waited for, and the page is loaded again:
//     seconds from that page load (the page's own clock starts with it) until the transfers panel counts
//     every item, all the completed ones completed. Checked: the total, the completed count, and that the
//     saved state still holds every item as it was (no file was taken for gone).
// The figures lines are printed last:
//   WINDOW_RESTORE restore_1k_s=<s> restore_10k_s=<s>
//   RESULT restore_1k_s=<s> restore_10k_s=<s>
import { chmodSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startJourneyService, type JourneyService } from '../../web/tests/e2e/support/journey-service';
import { AppHome, RealApp } from '../../web/tests/e2e/support/real-app';
import { openTransfers, signInWithToken } from '../../web/tests/e2e/support/window-steps';
import type { WebDriver } from '../../web/tests/e2e/support/webdriver';
import { load, log, publish } from './window-runs';
import { median, poll } from '../window-waits';

const RUNS = Number(process.env.BENCH_RUNS || 3);
const SIZES = [1_000, 10_000];
const FILE_BYTES = 64;
const TARGET_10K_S = 1.5;
// Upper bound on the waits, far above the target: a run that needs longer fails with what it saw.
const RESTORE_LIMIT_MS = Number(process.env.BENCH_RESTORE_LIMIT_MS || 120_000);

let journey: JourneyService;

const STATE_FILE = (home: AppHome) => join(home.dataDir, 'download-state.json');

// `count` completed downloads, each with its file of FILE_BYTES bytes where the app would have written it,
// then count / 10 paused ones (nothing on disk, nothing to check), as the application itself saves them.
function writeSavedState(home: AppHome, count: number): void {
  const now = Date.now();
  const folder = home.downloads;
  const batch = join(folder, 'Scale Reel', 'Batch');
  mkdirSync(batch, { recursive: true });
  const body = Buffer.alloc(FILE_BYTES, 0x61);
  const record = (n: number, done: boolean) => {
    const filename = `clip-${String(n + 1).padStart(5, '0')}.mov`;
    const localPath = join(batch, filename);
    if (done) writeFileSync(localPath, body);
    return {
      videoId: `v-${n + 1}`,
      filename,
      relativePath: `Batch/${filename}`,
      rootName: 'Scale Reel',
      downloadFolder: folder,
      localPath,
      sizeBytes: String(FILE_BYTES),
      downloadUrl: '',
      progress: done ? 100 : 25,
      downloadedBytes: done ? FILE_BYTES : 16,
      status: done ? 'completed' : 'paused',
      autoResume: false,
      queuedAt: now - 2 * count + n,
    };
  };
  const paused = count / 10;
  const items = Array.from({ length: count + paused }, (_, n) => record(n, n < count));
  mkdirSync(home.dataDir, { recursive: true, mode: 0o700 });
  chmodSync(home.dataDir, 0o700);
  writeFileSync(STATE_FILE(home), JSON.stringify({ version: 2, savedAt: now, items, uploads: [] }), { mode: 0o600 });
}

// The statuses of the saved state's items, counted.
function savedStatuses(home: AppHome): Record<string, number> {
  const state = JSON.parse(readFileSync(STATE_FILE(home), 'utf8')) as {
    items: Array<{ status: string }>;
  };
  const counts: Record<string, number> = {};
  for (const item of state.items) counts[item.status] = (counts[item.status] ?? 0) + 1;
  return counts;
}

// The transfers panel's counts, as the other parts read them: its footer "{n} total" (else its heading
// "{n} transfers") and the rest of the footer ("100 paused": a completed download taken for gone would
// show as queued or active there). Written as the body of a function of the page.
const PANEL_COUNTS = `
  const number = (text, pattern) => { const m = pattern.exec((text || '').trim()); return m ? Number(m[1].replace(/,/g, '')) : null; };
  const panel = document.querySelector('[data-testid="transfers-panel"]') || document.querySelector('[aria-label="Transfer queue"]')?.parentElement;
  if (!panel) return null;
  const footer = panel.querySelector('[data-testid="transfers-summary"]');
  let total = footer ? number(footer.firstElementChild && footer.firstElementChild.textContent, /^([\\d,]+) total$/) : null;
  if (total === null) for (const h of panel.querySelectorAll('h3')) if ((total = number(h.textContent, /^([\\d,]+) transfers$/)) !== null) break;
  const rest = footer && footer.lastElementChild ? footer.lastElementChild.textContent.trim() : '';
  return total === null ? null : { total, rest };`;

interface Seen {
  /** This document is the one loaded again (the earlier one is marked). */
  fresh: boolean;
  /** Milliseconds of the page's clock when the panel first counted every item; null before. */
  doneAt: number | null;
  counts: { total: number; rest: string } | null;
}

// Watches the page for the panel counting `total` items, the footer's rest reading `rest`: from the first
// call in a document on, every change of the page is checked, and the page's clock (which starts with its
// load) at the first that shows them is kept. Opens the panel from the rail once the rail is there.
const watchRestore = (web: WebDriver, total: number, rest: string) =>
  web.script<Seen>(
    `
    const counts = () => { ${PANEL_COUNTS} };
    const done = () => { const c = counts(); return !!c && c.total === arguments[0] && c.rest === arguments[1]; };
    if (window.__benchEarlier) return { fresh: false, doneAt: null, counts: null };
    let rec = window.__benchRestore;
    if (!rec) {
      rec = window.__benchRestore = { doneAt: null, opened: false };
      const check = () => { if (rec.doneAt === null && done()) rec.doneAt = performance.now(); };
      new MutationObserver(check).observe(document, { subtree: true, childList: true, characterData: true, attributes: true });
      check();
    }
    if (!rec.opened && !counts()) {
      const rail = document.querySelector('button[title="Transfers"]');
      if (rail) { rail.click(); rec.opened = true; }
    }
    return { fresh: true, doneAt: rec.doneAt, counts: counts() };`,
    total,
    rest,
  );

async function runRestore(count: number): Promise<number> {
  const home = new AppHome();
  writeSavedState(home, count);
  const total = count + count / 10;
  const app = await RealApp.launch(home);
  const web = app.driver;
  try {
    // The download folder the state was saved under is the one set here: its files are checked.
    await app.useService(journey.api, {
      zamrel_auto_update: 'false',
      zamrel_ask_download_path: 'false',
      zamrel_download_path: home.downloads,
    });
    await signInWithToken(web);
    await openTransfers(web);
    let seen: Seen | null = null;
    await poll(
      `${total} transfers restored after sign-in`,
      RESTORE_LIMIT_MS,
      async () => ((seen = await watchRestore(web, total, `${count / 10} paused`)).doneAt !== null ? true : undefined),
      () => JSON.stringify(seen),
    );

    // The measured load: the page loaded again, signed in.
    await web.script('window.__benchEarlier = true; setTimeout(() => location.reload(), 0);');
    const doneAt = await poll(
      `${total} transfers restored after the page loaded again`,
      RESTORE_LIMIT_MS,
      async () => ((seen = await watchRestore(web, total, `${count / 10} paused`)).fresh && seen.doneAt !== null ? seen.doneAt : undefined),
      () => JSON.stringify(seen),
    );
    const statuses = savedStatuses(home);
    if (statuses.completed !== count || statuses.paused !== count / 10) throw new Error(`the saved state holds ${JSON.stringify(statuses)}`);
    log(`  ${count} completed + ${count / 10} paused: ${(doneAt / 1000).toFixed(3)} s from the page load`);
    return doneAt / 1000;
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

test('restore of a long saved queue in the real window', async () => {
  log(`service ${journey.api}; ${RUNS} runs of each; ${load()}`);
  const seconds = new Map<number, number[]>();
  for (let round = 0; round < RUNS; round += 1) {
    for (const count of SIZES) {
      log(`${count} completed downloads, round ${round + 1}`);
      seconds.set(count, [...(seconds.get(count) ?? []), await runRestore(count)]);
    }
  }
  const of = (count: number) => median(seconds.get(count) ?? []).toFixed(3);
  const figures = `restore_1k_s=${of(1_000)} restore_10k_s=${of(10_000)}`;
  const lines = [
    `restore 1k median ${of(1_000)} s; 10k median ${of(10_000)} s (target <= ${TARGET_10K_S} s at 10k)`,
    `WINDOW_RESTORE ${figures}`,
    `RESULT ${figures}`,
  ];
  log(`${load()} at the end`);
  publish(lines);
});
