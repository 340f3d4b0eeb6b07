// The transfers panel's bulk selection at queue scale in the real window. Run by run-window-benchmark.sh
// with QUEUE_WINDOW_PARTS=selection (which gives the network namespace, a stable copy of the binary and
// the result file), never in CI.
//   - 1,000 downloads + 1,000 uploads, and 10,000 + 10,000, all paused, restored from a saved transfer
//     state written into a fresh home before the application starts (no file to check, nothing starts).
//   - "Select all transfers": milliseconds from the click until the panel's heading counts every transfer
//     selected, and the longest gap between two frames of the page meanwhile. Checked: the heading counts
//     them all, the box is checked, and every row drawn is checked.
//   - "Clear selected transfers", confirmed: seconds from the confirmation until the panel is empty, with
//     the longest frame meanwhile. Checked: the panel and its heading count 0, and every download's
//     pause_download and every upload's pause_upload reached the bridge and was answered. Logged: how many
//     pause_download calls had been sent before the first of them was answered (all of them when they go
//     out together, one when each waits for the last).
// The page's bridge messages are counted by a wrapper put around the window's message handler in the page.
// The figures line is printed last:
//   WINDOW_SELECTION select_all_1k_ms=<ms> select_all_10k_ms=<ms> clear_selected_1k_s=<s>
//                    clear_selected_10k_s=<s> max_frame_ms=<ms> pauses_before_first_answer_10k=<n>
import { startJourneyService, type JourneyService } from '../../web/tests/e2e/support/journey-service';
import { AppHome, RealApp } from '../../web/tests/e2e/support/real-app';
import { signInWithToken } from '../../web/tests/e2e/support/window-steps';
import type { WebDriver } from '../../web/tests/e2e/support/webdriver';
import { load, log, publish, writePausedQueue } from './window-runs';
import { median, poll, sleep } from '../window-waits';

const RUNS = Number(process.env.BENCH_RUNS || 3);
const SIZES = [1_000, 10_000];
const LONG_FRAME_MS = 50;
// Upper bounds on the waits, far above the targets: a run that needs longer fails with what it saw.
const RESTORE_LIMIT_MS = 120_000;
const ACTION_LIMIT_MS = 180_000;

let journey: JourneyService;

// The panel as the page shows it: its footer's total, its heading, the select-all box, and the rows drawn
// with how many of them are checked; null while the panel is not in the page.
interface PanelView {
  total: number | null;
  heading: string;
  allChecked: boolean;
  rows: number;
  checkedRows: number;
  empty: boolean;
}

const panelView = (web: WebDriver) =>
  web.script<PanelView | null>(`
    const panel = document.querySelector('[data-testid="transfers-panel"]');
    if (!panel) return null;
    const footer = panel.querySelector('[data-testid="transfers-summary"]');
    const m = footer && /^([\\d,]+) total$/.exec((footer.firstElementChild && footer.firstElementChild.textContent || '').trim());
    const heading = panel.querySelector('h3');
    const all = panel.querySelector('input[aria-label="Select all transfers"]');
    const rows = [...panel.querySelectorAll('[data-testid="transfer-row"]')];
    const checked = rows.filter((row) => { const box = row.querySelector('input[type="checkbox"]'); return box && box.checked; });
    return {
      total: m ? Number(m[1].replace(/,/g, '')) : null,
      heading: heading ? heading.textContent.trim() : '',
      allChecked: !!(all && all.checked),
      rows: rows.length,
      checkedRows: checked.length,
      empty: panel.textContent.includes('No transfers'),
    };`);

interface BridgeCalls {
  sent: Record<string, number>;
  answered: Record<string, number>;
  sentAtFirstAnswer: Record<string, number>;
  /** The page's clock (performance.now()) at the last message sent and the last answered, by command. */
  lastSentAt: Record<string, number>;
  lastAnsweredAt: Record<string, number>;
}

const bridgeCalls = async (web: WebDriver) =>
  JSON.parse((await web.script<string>(`return document.documentElement.getAttribute('${COUNTS_ATTRIBUTE}');`)) || '{}') as BridgeCalls;

// Counts the page's bridge messages by command: sent, answered, and how many of each had been sent when
// the first of them was answered. The bridge object itself is frozen; its messages all go through the
// window's message handler, which is wrapped here. The scripts of WebDriver run in a world of their own,
// so the wrapper goes in as a script element of the page, and it keeps its counts in an attribute of the
// document, which both worlds see.
const COUNTS_ATTRIBUTE = 'data-bench-calls';

async function countBridgeCalls(web: WebDriver): Promise<void> {
  await web.script(
    `const script = document.createElement('script');
     script.textContent = arguments[0];
     document.head.appendChild(script);`,
    `(() => {
      const handler = window.webkit.messageHandlers.zamrel;
      const post = handler.postMessage;
      const calls = { sent: {}, answered: {}, sentAtFirstAnswer: {}, lastSentAt: {}, lastAnsweredAt: {} };
      const nameOf = (text) => {
        let m = /^\{"cmd":"([^"]+)"/.exec(text.slice(0, 200));
        if (m) return m[1];
        m = /"cmd":"([^"]+)"\}$/.exec(text.slice(-200));
        return m ? m[1] : '?';
      };
      let dirty = true;
      handler.postMessage = function (message) {
        const cmd = typeof message === 'string' ? nameOf(message) : '?';
        calls.sent[cmd] = (calls.sent[cmd] || 0) + 1;
        calls.lastSentAt[cmd] = performance.now();
        dirty = true;
        const reply = post.call(handler, message);
        const answered = () => {
          if (!(cmd in calls.sentAtFirstAnswer)) calls.sentAtFirstAnswer[cmd] = calls.sent[cmd];
          calls.answered[cmd] = (calls.answered[cmd] || 0) + 1;
          calls.lastAnsweredAt[cmd] = performance.now();
          dirty = true;
        };
        reply.then(answered, answered);
        return reply;
      };
      const publish = () => {
        if (dirty) document.documentElement.setAttribute('${COUNTS_ATTRIBUTE}', JSON.stringify(calls));
        dirty = false;
      };
      publish();
      setInterval(publish, 100);
      // A harmless call of the page's own, which the counts must show.
      window.__ZAMREL__.invoke('get_file_info', { path: '/' }).catch(() => {});
    })();`,
  );
  let seen: BridgeCalls | null = null;
  await poll(
    "the page's own probe to be counted",
    10_000,
    async () => ((seen = await bridgeCalls(web)).answered?.get_file_info ? true : undefined),
    () => JSON.stringify(seen),
  );
}

// Frame gaps from now on: the longest and how many were long.
async function startFrameRecorder(web: WebDriver): Promise<void> {
  await web.script(`
    const rec = (window.__benchFrames = { max: 0, last: 0, frames: 0, long: 0 });
    const tick = (t) => {
      if (rec.last) {
        const gap = t - rec.last;
        rec.max = Math.max(rec.max, gap);
        if (gap > ${LONG_FRAME_MS}) rec.long += 1;
      }
      rec.last = t;
      rec.frames += 1;
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);`);
  await poll('the page to draw frames', 10_000, async () => ((await web.script<number>('return window.__benchFrames.frames;')) >= 5 ? true : undefined));
}

const resetFrames = (web: WebDriver) => web.script('Object.assign(window.__benchFrames, { max: 0, long: 0, frames: 0 });');
const readFrames = (web: WebDriver) => web.script<{ max: number; long: number; frames: number }>('return window.__benchFrames;');

// Clicks the element `css` finds (inside the panel, or in the page for the dialog) from a timer of the
// page, so that this call returns at once, and records in the page when `doneTest` first holds after it
// (checked at every change of the page). Answers nothing; `actionDone` reads the milliseconds.
async function clickAndWatch(web: WebDriver, clickScript: string, doneTest: string): Promise<void> {
  const ok = await web.script<boolean>(`
    const target = (() => { ${clickScript} })();
    if (!target) return false;
    const done = () => { ${doneTest} };
    const rec = (window.__benchAction = { start: 0, doneAt: null });
    const observer = new MutationObserver(() => {
      if (rec.doneAt === null && done()) { rec.doneAt = performance.now(); observer.disconnect(); }
    });
    observer.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
    setTimeout(() => { rec.start = performance.now(); target.click(); if (rec.doneAt === null && done()) { rec.doneAt = performance.now(); observer.disconnect(); } }, 0);
    return true;`);
  if (!ok) throw new Error(`nothing to click: ${clickScript}`);
}

const actionStart = (web: WebDriver) => web.script<number>('return window.__benchAction.start;');

const actionDone = (web: WebDriver) =>
  web.script<number | null>('const rec = window.__benchAction; return rec && rec.doneAt !== null ? rec.doneAt - rec.start : null;');

interface Figures {
  selectMs: number;
  selectFrameMs: number;
  clearS: number;
  clearFrameMs: number;
  pausesBeforeFirstAnswer: number;
}

async function runSelection(count: number): Promise<Figures> {
  const home = new AppHome();
  writePausedQueue(home, count, count);
  const app = await RealApp.launch(home);
  const web = app.driver;
  const total = 2 * count;
  try {
    await app.useService(journey.api, {
      zamrel_auto_update: 'false',
      zamrel_ask_download_path: 'false',
    });
    await signInWithToken(web);
    await web.click(web.css('button[title="Transfers"]'));
    let view: PanelView | null = null;
    await poll(
      `${total} transfers restored`,
      RESTORE_LIMIT_MS,
      async () => ((view = await panelView(web)) && view.total === total && view.heading === `${total} transfers` ? true : undefined),
      () => JSON.stringify(view),
    );
    // Past the restore's own work and the first save of the state.
    await sleep(4_000);
    await countBridgeCalls(web);
    await startFrameRecorder(web);

    // Select all.
    await resetFrames(web);
    await clickAndWatch(
      web,
      `return document.querySelector('[data-testid="transfers-panel"] input[aria-label="Select all transfers"]');`,
      `const h = document.querySelector('[data-testid="transfers-panel"] h3'); return !!h && h.textContent.trim() === '${total} selected';`,
    );
    const selectMs = await poll(`${total} selected`, ACTION_LIMIT_MS, () => actionDone(web).then((ms) => ms ?? undefined));
    await sleep(500);
    const selectFrames = await readFrames(web);
    view = await panelView(web);
    if (!view || view.heading !== `${total} selected` || !view.allChecked || view.rows === 0 || view.checkedRows !== view.rows) {
      throw new Error(`after select all the panel shows ${JSON.stringify(view)}`);
    }

    // Clear the selection, confirmed in the dialog (the paused transfers are unfinished).
    await web.click(web.css('button[aria-label="Clear selected transfers"]'));
    await web.css('[role="dialog"]');
    await resetFrames(web);
    await clickAndWatch(
      web,
      `return [...document.querySelectorAll('[role="dialog"] button')].find((b) => b.textContent.trim() === 'Clear');`,
      `const panel = document.querySelector('[data-testid="transfers-panel"]'); const h = panel && panel.querySelector('h3');
       return !!panel && panel.textContent.includes('No transfers') && !!h && h.textContent.trim() === '0 transfers';`,
    );
    const clearMs = await poll('the panel to empty', ACTION_LIMIT_MS, () => actionDone(web).then((ms) => ms ?? undefined));
    await sleep(500);
    const clearFrames = await readFrames(web);
    view = await panelView(web);
    if (!view || view.total !== 0 || !view.empty) throw new Error(`after clear selected the panel shows ${JSON.stringify(view)}`);
    // Every pause reached the bridge and came back.
    let calls: BridgeCalls | null = null;
    await poll(
      'every pause answered',
      60_000,
      async () => {
        calls = await bridgeCalls(web);
        return calls.answered.pause_download === count && calls.answered.pause_upload === count ? true : undefined;
      },
      () => JSON.stringify(calls && { sent: calls.sent, answered: calls.answered }),
    );
    const seen = calls as unknown as BridgeCalls;
    if (seen.sent.pause_download !== count || seen.sent.pause_upload !== count) throw new Error(`pause calls sent: ${JSON.stringify(seen.sent)}`);
    log(`  bridge calls sent: ${JSON.stringify(seen.sent)}; pause_download calls sent before the first answer: ${seen.sentAtFirstAnswer.pause_download}`);
    // Where the clear's time goes: sending the pauses, the bridge answering them, the rest of the page's work.
    const clickedAt = await actionStart(web);
    const after = (at: number | undefined) => (at === undefined ? '-' : `${((at - clickedAt) / 1000).toFixed(3)} s`);
    log(
      `  after the confirmation: last pause_download sent ${after(seen.lastSentAt.pause_download)}, last answered ${after(seen.lastAnsweredAt.pause_download)}; ` +
        `last pause_upload sent ${after(seen.lastSentAt.pause_upload)}, last answered ${after(seen.lastAnsweredAt.pause_upload)}`,
    );
    log(
      `  select all ${selectMs.toFixed(0)} ms (longest frame ${selectFrames.max.toFixed(0)} ms, ${selectFrames.long} long); ` +
        `clear selected ${(clearMs / 1000).toFixed(3)} s (longest frame ${clearFrames.max.toFixed(0)} ms, ${clearFrames.long} long)`,
    );
    return {
      selectMs,
      selectFrameMs: selectFrames.max,
      clearS: clearMs / 1000,
      clearFrameMs: clearFrames.max,
      pausesBeforeFirstAnswer: seen.sentAtFirstAnswer.pause_download,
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

test('select all and clear selected transfers at queue scale in the real window', async () => {
  log(`service ${journey.api}; ${RUNS} runs of each; ${load()}`);
  const figures = new Map<number, Figures[]>();
  for (let round = 0; round < RUNS; round += 1) {
    for (const count of SIZES) {
      log(`${count} downloads + ${count} uploads, round ${round + 1}`);
      figures.set(count, [...(figures.get(count) ?? []), await runSelection(count)]);
    }
  }
  const of = (count: number) => figures.get(count) ?? [];
  const selectMs = (count: number) => median(of(count).map((f) => f.selectMs));
  const clearS = (count: number) => median(of(count).map((f) => f.clearS));
  const maxFrame = Math.max(...[...figures.values()].flat().flatMap((f) => [f.selectFrameMs, f.clearFrameMs]));
  const before10k = Math.min(...of(10_000).map((f) => f.pausesBeforeFirstAnswer));
  const lines = [
    `select all 1k+1k   median ${selectMs(1_000).toFixed(0)} ms; 10k+10k median ${selectMs(10_000).toFixed(0)} ms (target <= 100 ms)`,
    `clear selected 1k+1k median ${clearS(1_000).toFixed(3)} s; 10k+10k median ${clearS(10_000).toFixed(3)} s (target <= 3 s)`,
    `WINDOW_SELECTION select_all_1k_ms=${selectMs(1_000).toFixed(0)} select_all_10k_ms=${selectMs(10_000).toFixed(0)} clear_selected_1k_s=${clearS(1_000).toFixed(3)} clear_selected_10k_s=${clearS(10_000).toFixed(3)} max_frame_ms=${maxFrame.toFixed(0)} pauses_before_first_answer_10k=${before10k}`,
  ];
  log(`${load()} at the end`);
  publish(lines);
});
