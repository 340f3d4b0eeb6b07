// The project view at scale in the real window (run by run-benchmark.sh when ZAMREL_APP_BINARY is set,
// which gives the network namespace and the result file; never in CI), at the window's least size:
//   - paged: a project of 10,000 videos paged by the service, opened and scrolled to its end until
//     2,000 are listed, BENCH_RUNS (10) times; a run passes when the 20 pages came, the view never
//     showed its failure page and the cards of the last page listed are drawn at the end;
//   - select all: projects of 1,000 and 10,000 videos, with and without a search text: seconds from the
//     click on the select-all box until the bar shows its count (settled: unchanged for a second), and
//     whether that count is the one the list showed beside the box before the click.
import { writeFileSync } from 'node:fs';
import { cpus, loadavg } from 'node:os';
import { VIEW_FAILURE_TITLE } from '../../web/src/components/ViewErrorBoundary';
import { addLongProject, longVideoName, pagesAsked, useLeastWindowSize, type LongProject } from '../../web/tests/e2e/support/long-projects';
import { AppHome, RealApp } from '../../web/tests/e2e/support/real-app';
import { signInWithToken } from '../../web/tests/e2e/support/window-steps';
import type { WebDriver } from '../../web/tests/e2e/support/webdriver';
// @ts-expect-error plain JavaScript module without types
import { startFakeService } from '../../tests/service/server.mjs';
import { median, sleep } from '../window-waits';

const RUNS = Number(process.env.BENCH_RUNS || 10);
const TIMEOUT_MS = Number(process.env.BENCH_TIMEOUT_S || 90) * 1000;
// The most videos one select-all asks the service for.
const SELECT_ALL_REACH = 1_000;
const PAGES = 20;

interface Project extends LongProject {
  // A search text that some of the project's first page and of the whole project match.
  search: string;
}

const PAGED: Project = {
  id: 'p-paged',
  name: 'Paged Reel',
  prefix: 'paged',
  count: 10_000,
  search: '',
};
const SELECT: Project[] = [
  {
    id: 'p-select-1k',
    name: 'Thousand Reel',
    prefix: 'kilo',
    count: 1_000,
    search: 'kilo-009',
  },
  {
    id: 'p-select-10k',
    name: 'Ten Thousand Reel',
    prefix: 'myria',
    count: 10_000,
    search: 'myria-099',
  },
];

let service: Awaited<ReturnType<typeof startFakeService>>;
let home: AppHome;
let app: RealApp;
let web: WebDriver;
const lines: string[] = [];

const load = () =>
  `load average ${loadavg()
    .map((v) => v.toFixed(1))
    .join(' ')} on ${cpus().length} cores`;

function log(line: string): void {
  process.stderr.write(`${line}\n`);
}

function result(line: string): void {
  lines.push(line);
  log(line);
}

interface Shown {
  failed: boolean;
  names: string[];
  header: number | null;
  selected: number | null;
  of: number | null;
}

// The view as the page shows it: its failure page, the names of the cards drawn, the count beside the
// select-all box, and the bar's "{n} selected of {m}".
const shown = () =>
  web.script<Shown>(
    `const number = (text) => { const m = /([\\d,]+)/.exec(text || ''); return m ? Number(m[1].replace(/,/g, '')) : null; };
     const bar = document.querySelector('[data-testid="bulk-action-bar"]');
     const header = document.querySelector('[data-testid="selection-header"]');
     const barText = bar ? bar.textContent : '';
     const counts = /([\\d,]+) selected\\s*of\\s*([\\d,]+)/.exec(barText || '');
     return {
       failed: document.body.innerText.includes(arguments[0]),
       names: [...document.querySelectorAll('[data-testid="video-card"] [title$=".mov"]')].map((node) => node.getAttribute('title')),
       header: header ? number(header.textContent) : null,
       selected: counts ? Number(counts[1].replace(/,/g, '')) : null,
       of: counts ? Number(counts[2].replace(/,/g, '')) : null,
     };`,
    VIEW_FAILURE_TITLE,
  );

async function openProject(project: Project): Promise<void> {
  await web.click(web.css('button[aria-label="Zamrel home"]'));
  await web.click(web.text(project.name, 30_000));
  const first = longVideoName(project, project.count - 1);
  await web.until(`${first} drawn`, async () => (await shown()).names.includes(first), 30_000);
}

const scrollToEnd = () => web.script(`const area = document.querySelector('[data-testid="project-content"]'); area.scrollTo(0, area.scrollHeight);`);

// One paged run: opened, then scrolled to the end until PAGES pages were asked for and the last listed
// card is drawn. Null when it passed, else what went wrong.
async function pagedRun(): Promise<{
  failure: string | null;
  seconds: number;
}> {
  const before = pagesAsked(service, PAGED);
  await openProject(PAGED);
  const started = performance.now();
  const last = longVideoName(PAGED, PAGED.count - PAGES * 100);
  for (;;) {
    await scrollToEnd();
    await sleep(50);
    const now = await shown();
    const seconds = (performance.now() - started) / 1000;
    if (now.failed)
      return {
        failure: `the failure page after ${pagesAsked(service, PAGED) - before} pages`,
        seconds,
      };
    if (pagesAsked(service, PAGED) - before >= PAGES && now.names.includes(last)) {
      await sleep(500);
      return {
        failure: (await shown()).failed ? 'the failure page at the end' : null,
        seconds,
      };
    }
    if (performance.now() - started > TIMEOUT_MS)
      return {
        failure: `${pagesAsked(service, PAGED) - before} pages after ${TIMEOUT_MS / 1000} s`,
        seconds,
      };
  }
}

// The bar's count once it has not changed for a second, and the seconds from the click until it first
// showed that count.
async function selectAllRun(project: Project, search: boolean): Promise<string> {
  await openProject(project);
  if (search) {
    await web.type(web.css('input[placeholder="Search videos…"]'), project.search);
    await web.until('the search applied', async () => (await shown()).names.every((name) => name.includes(project.search)) || undefined);
  }
  await sleep(500);
  const before = await shown();
  const box = await web.css('[data-testid="selection-header"] [role="checkbox"]');
  const started = performance.now();
  await web.click(box);
  let count: number | null = null;
  let of: number | null = null;
  let at = 0;
  let changed = performance.now();
  while (performance.now() - started < TIMEOUT_MS) {
    const now = await shown();
    if (now.selected !== count) {
      count = now.selected;
      of = now.of;
      at = performance.now() - started;
      changed = performance.now();
    } else if (count !== null && performance.now() - changed >= 1_000) break;
    await sleep(20);
  }
  // Cleared for the next run: the selection, and the search text, which the views keep.
  if (count !== null) await web.click(web.css('button[aria-label="Clear selection"]')).catch(() => undefined);
  if (search) {
    await web.script(`const input = document.querySelector('input[placeholder="Search videos…"]');
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, '');
      input.dispatchEvent(new Event('input', { bubbles: true }));`);
  }
  const label = `${project.count} videos${search ? `, search "${project.search}"` : ''}`;
  if (count === null) return `RESULT window_select_all ${label}: no count after ${TIMEOUT_MS / 1000} s`;
  // Select-all reaches as far as one answer of the service goes (SELECT_ALL_REACH videos), so it selects
  // what the list shows up to that many.
  const expected = Math.min(before.header, SELECT_ALL_REACH);
  const verdict = count === expected ? 'as expected' : `WRONG, expected ${expected}`;
  return `RESULT window_select_all ${label}: ${(at / 1000).toFixed(3)} s, bar ${count} selected of ${of}, the list showed ${before.header} (${verdict}), ${before.names.length} cards drawn`;
}

beforeAll(async () => {
  service = await startFakeService({ ports: [0] });
  addLongProject(service, PAGED);
  for (const project of SELECT) addLongProject(service, project);
  home = new AppHome();
  app = await RealApp.launch(home);
  web = app.driver;
  await app.useService(service.urls[0], {
    zamrel_auto_update: 'false',
    zamrel_ask_download_path: 'false',
    zamrel_theme: 'light',
  });
  await signInWithToken(web);
  await useLeastWindowSize(app, web);
  log(`window ${await web.script<string>('return innerWidth + "x" + innerHeight;')}, ${load()}`);
});

afterAll(async () => {
  await app?.stop();
  home?.remove();
  await service?.close();
  if (process.env.BENCH_RESULT_FILE)
    writeFileSync(process.env.BENCH_RESULT_FILE, `${lines.join('\n')}\n`, {
      flag: 'a',
    });
});

test('the project view at scale in the real window', async () => {
  const failures: string[] = [];
  const seconds: number[] = [];
  for (let run = 1; run <= RUNS; run += 1) {
    const { failure, seconds: took } = await pagedRun();
    log(`paged run ${run}: ${failure ?? 'passed'} (${took.toFixed(2)} s)`);
    if (failure) {
      failures.push(failure);
      // The failure page stays until another page is shown; Home is one.
      await web.click(web.css('button[aria-label="Zamrel home"]'));
    } else seconds.push(took);
  }
  result(
    `RESULT window_paged ${PAGES} pages of ${PAGED.count} videos: passed ${RUNS - failures.length}/${RUNS}, median ${median(seconds).toFixed(2)} s to scroll through${failures.length ? `; failed: ${failures.join('; ')}` : ''}`,
  );
  for (const project of SELECT) {
    for (const search of [false, true]) {
      result(
        await selectAllRun(project, search).catch(async (error) => {
          await web.click(web.css('button[aria-label="Zamrel home"]')).catch(() => undefined);
          return `RESULT window_select_all ${project.count} videos${search ? `, search "${project.search}"` : ''}: failed: ${String(error).slice(0, 200)}`;
        }),
      );
    }
  }
  log(`${load()} at the end`);
});
