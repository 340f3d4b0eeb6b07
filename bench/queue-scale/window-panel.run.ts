// Opening and closing the transfers panel with 10,000 transfers in the real window. Run by
// run-window-benchmark.sh with QUEUE_WINDOW_PARTS=panel (which gives the network namespace, a stable copy
// of the binary and the result file), never in CI.
//   - 5,000 downloads + 5,000 uploads, all paused, restored from a saved transfer state written into a
//     fresh home before the application starts (nothing starts), with a project of 400 videos open in the
//     grid behind the panel.
//   - Six opens (the rail's Transfers button) and six closes (the panel's close button), one after the
//     other: the longest gap between two frames of the page (a requestAnimationFrame loop in the page)
//     from the click until the page has been at rest for a while after it. Checked after every open: the
//     panel's heading and footer count 10,000 transfers and rows are drawn; after every close: the panel
//     is gone and the grid is still shown.
// The figures are the medians of the longest frames; the figures line is printed last:
//   WINDOW_PANEL panel_open_10k_ms=<ms> panel_close_10k_ms=<ms>
//   RESULT panel_open_10k_ms=<ms> panel_close_10k_ms=<ms>
import { startJourneyService, type JourneyService } from '../../web/tests/e2e/support/journey-service';
import { AppHome, RealApp } from '../../web/tests/e2e/support/real-app';
import { signInWithToken } from '../../web/tests/e2e/support/window-steps';
import type { WebDriver } from '../../web/tests/e2e/support/webdriver';
// @ts-expect-error plain JavaScript module without types
import { videoRecord } from '../../tests/service/sample-workspace.mjs';
import { load, log, publish, writePausedQueue } from './window-runs';
import { median, poll, sleep } from '../window-waits';

const RUNS = Number(process.env.BENCH_RUNS || 1);
const TRANSFERS = 10_000;
const TOGGLES = 6;
const GRID_PROJECT = { id: 'p-panel-grid', name: 'Grid Reel', count: 400 };
const TARGET_MS = 50;
// After a click, the page counts as at rest once it has drawn this long without a frame over REST_FRAME_MS.
const SETTLE_MS = 600;
const REST_FRAME_MS = 34;
// Upper bounds on the waits, far above the targets: a run that needs longer fails with what it saw.
const RESTORE_LIMIT_MS = 120_000;
const TOGGLE_LIMIT_MS = 20_000;

let journey: JourneyService;

// A project of videos at its root, records only: the grid behind the panel.
function addGridProject(): void {
  const { service } = journey;
  service.data.projects['ws-1'].push({
    id: GRID_PROJECT.id,
    name: GRID_PROJECT.name,
    workspaceId: 'ws-1',
    archived: false,
    updatedAt: new Date().toISOString(),
    photoUrl: null,
  });
  service.setProjectOptions({
    projectId: GRID_PROJECT.id,
    manifestItems: true,
  });
  for (let n = 0; n < GRID_PROJECT.count; n += 1) {
    const id = `${GRID_PROJECT.id}-v${n + 1}`;
    const filename = `shot-${String(n + 1).padStart(4, '0')}.mov`;
    service.data.library.push(
      videoRecord(
        {
          id,
          filename,
          folderId: null,
          status: 'READY',
          size: 4096,
          duration: 60,
        },
        GRID_PROJECT.id,
        30_000 + n,
      ),
    );
  }
}

// The panel as the page shows it: its footer's total, its heading and the rows drawn; null while the
// panel is not in the page. `cards` counts the grid's cards drawn.
interface PanelView {
  total: number | null;
  heading: string;
  rows: number;
}

const pageView = (web: WebDriver) =>
  web.script<{ panel: PanelView | null; cards: number }>(`
    const cards = document.querySelectorAll('[data-testid="video-card"]').length;
    const panel = document.querySelector('[data-testid="transfers-panel"]');
    if (!panel) return { panel: null, cards };
    const footer = panel.querySelector('[data-testid="transfers-summary"]');
    const m = footer && /^([\\d,]+) total$/.exec((footer.firstElementChild && footer.firstElementChild.textContent || '').trim());
    const heading = panel.querySelector('h3');
    return {
      panel: {
        total: m ? Number(m[1].replace(/,/g, '')) : null,
        heading: heading ? heading.textContent.trim() : '',
        rows: panel.querySelectorAll('[data-testid="transfer-row"]').length,
      },
      cards,
    };`);

const panelShowsAll = (panel: PanelView | null) => panel !== null && panel.total === TRANSFERS && panel.heading === `${TRANSFERS} transfers` && panel.rows > 0;

// Frame gaps from now on: the longest, and the time of the last gap over REST_FRAME_MS.
async function startFrameRecorder(web: WebDriver): Promise<void> {
  await web.script(`
    const rec = (window.__benchFrames = { max: 0, last: 0, frames: 0, lastSlowAt: 0 });
    const tick = (t) => {
      if (rec.last) {
        const gap = t - rec.last;
        rec.max = Math.max(rec.max, gap);
        if (rec.gaps && rec.gaps.length < 12) rec.gaps.push(Math.round(gap));
        if (gap > ${REST_FRAME_MS}) rec.lastSlowAt = t;
      }
      rec.last = t;
      rec.frames += 1;
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);`);
  await poll('the page to draw frames', 10_000, async () => ((await web.script<number>('return window.__benchFrames.frames;')) >= 5 ? true : undefined));
}

// Clicks what `clickScript` finds from a timer of the page, so that WebDriver's own call is not inside
// the measured frames, with the frame record started afresh at the click.
async function clickInPage(web: WebDriver, clickScript: string): Promise<void> {
  const ok = await web.script<boolean>(`
    const target = (() => { ${clickScript} })();
    if (!target) return false;
    setTimeout(() => {
      const now = performance.now();
      Object.assign(window.__benchFrames, { max: 0, frames: 0, lastSlowAt: now, gaps: [] });
      target.click();
      // The page's own work in the click (the draw React makes at once, and the layout its reads force).
      window.__benchFrames.clickMs = performance.now() - now;
    }, 0);
    return true;`);
  if (!ok) throw new Error(`nothing to click: ${clickScript}`);
}

interface ClickFrames {
  max: number;
  clickMs: number;
  gaps: number[];
}

// The longest frame since the click, once the page has drawn SETTLE_MS without a slow frame, with the
// time the click itself took and the first frames' gaps (logged).
async function longestFrameAfterClick(web: WebDriver, what: string): Promise<ClickFrames> {
  return poll(`the page at rest after ${what}`, TOGGLE_LIMIT_MS, () =>
    web
      .script<ClickFrames | null>(
        `const rec = window.__benchFrames;
         return rec.frames > 2 && performance.now() - rec.lastSlowAt >= ${SETTLE_MS} ? { max: rec.max, clickMs: rec.clickMs, gaps: rec.gaps } : null;`,
      )
      .then((frames) => frames ?? undefined),
  );
}

const described = (frames: ClickFrames) => `${frames.max.toFixed(0)} ms (click ${frames.clickMs.toFixed(0)} ms; gaps ${frames.gaps.join(' ')})`;

const CLOSE_SELECTOR = '[data-testid="transfers-panel"] button[aria-label="Close transfer queue"]';
const OPEN_CLICK = `return document.querySelector('button[title="Transfers"]');`;
const CLOSE_CLICK = `return document.querySelector('${CLOSE_SELECTOR}');`;

interface Figures {
  openMs: number[];
  closeMs: number[];
}

async function runPanel(): Promise<Figures> {
  const home = new AppHome();
  writePausedQueue(home, TRANSFERS / 2, TRANSFERS / 2);
  const app = await RealApp.launch(home);
  const web = app.driver;
  try {
    await app.useService(journey.api, {
      zamrel_auto_update: 'false',
      zamrel_ask_download_path: 'false',
    });
    await signInWithToken(web);
    // The restore is checked in the panel, which is then closed again.
    await web.click(web.css('button[title="Transfers"]'));
    let seen: { panel: PanelView | null; cards: number } | null = null;
    await poll(
      `${TRANSFERS} transfers restored`,
      RESTORE_LIMIT_MS,
      async () => (panelShowsAll((seen = await pageView(web)).panel) ? true : undefined),
      () => JSON.stringify(seen),
    );
    await web.click(web.css(CLOSE_SELECTOR));
    await web.click(web.text(GRID_PROJECT.name, 30_000));
    await web.css('[data-testid="video-grid"] [data-testid="video-card"]', 30_000);
    // Past the restore's own work, the first save of the state and the grid's thumbnails.
    await sleep(4_000);
    await startFrameRecorder(web);

    const openMs: number[] = [];
    const closeMs: number[] = [];
    for (let round = 0; round < TOGGLES; round += 1) {
      if ((await pageView(web)).panel !== null) throw new Error('the panel is open before the open click');
      await clickInPage(web, OPEN_CLICK);
      const open = await longestFrameAfterClick(web, 'an open');
      seen = await pageView(web);
      if (!panelShowsAll(seen.panel) || seen.cards === 0) throw new Error(`after an open the page shows ${JSON.stringify(seen)}`);

      await clickInPage(web, CLOSE_CLICK);
      const close = await longestFrameAfterClick(web, 'a close');
      seen = await pageView(web);
      if (seen.panel !== null || seen.cards === 0) throw new Error(`after a close the page shows ${JSON.stringify(seen)}`);
      log(`  longest frames: open ${described(open)}, close ${described(close)}; ${seen.cards} cards drawn`);
      openMs.push(open.max);
      closeMs.push(close.max);
    }
    return { openMs, closeMs };
  } finally {
    await app.stop();
    home.remove();
  }
}

beforeAll(async () => {
  journey = await startJourneyService();
  addGridProject();
});

afterAll(async () => {
  await journey?.stop();
});

test('open and close the transfers panel with 10,000 transfers in the real window', async () => {
  log(`service ${journey.api}; ${RUNS} runs of ${TOGGLES} opens and closes; ${load()}`);
  const openMs: number[] = [];
  const closeMs: number[] = [];
  for (let round = 0; round < RUNS; round += 1) {
    log(`${TRANSFERS} transfers, round ${round + 1}`);
    const figures = await runPanel();
    openMs.push(...figures.openMs);
    closeMs.push(...figures.closeMs);
  }
  const open = median(openMs).toFixed(0);
  const close = median(closeMs).toFixed(0);
  const lines = [
    `panel open 10k: longest frames ${openMs.map((ms) => ms.toFixed(0)).join(', ')} ms, median ${open} ms (target <= ${TARGET_MS} ms)`,
    `panel close 10k: longest frames ${closeMs.map((ms) => ms.toFixed(0)).join(', ')} ms, median ${close} ms (target <= ${TARGET_MS} ms)`,
    `WINDOW_PANEL panel_open_10k_ms=${open} panel_close_10k_ms=${close}`,
    `RESULT panel_open_10k_ms=${open} panel_close_10k_ms=${close}`,
  ];
  log(`${load()} at the end`);
  publish(lines);
});
