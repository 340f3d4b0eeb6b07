// Long projects scrolled to their end in the real window at its smallest size, as the next pages arrive:
// a project of two pages opened and scrolled to its end ten times, and one of 10,000 videos scrolled to
// the end ten times in a row (a page more each time). Each time the view keeps showing cards, never its
// failure page, and the cards of the last page all come into view. Screenshots of the end of the list in
// both themes.
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { VIEW_FAILURE_TITLE } from '../../src/components/ViewErrorBoundary';
import { addLongProject, longVideoName, pagesAsked, useLeastWindowSize, type LongProject } from './support/long-projects';
import { AppHome, ARTIFACTS_DIR, RealApp } from './support/real-app';
import { signInWithToken } from './support/window-steps';
import type { WebDriver } from './support/webdriver';
// @ts-expect-error plain JavaScript module without types
import { startFakeService } from '../../../tests/service/server.mjs';

const PAGE = 100;
const TWO_PAGES: LongProject = { id: 'p-two-pages', name: 'Two Page Reel', prefix: 'take', count: 150 };
const TEN_THOUSAND: LongProject = { id: 'p-ten-thousand', name: 'Ten Thousand Reel', prefix: 'clip', count: 10_000 };
const RUNS = 10;

let service: Awaited<ReturnType<typeof startFakeService>>;
let home: AppHome;
let app: RealApp;
let web: WebDriver;

const sleep = (ms: number) => new Promise((done) => setTimeout(done, ms));

// The names listed on page p (from 0) of the project.
const pageNames = (project: LongProject, p: number) =>
  Array.from({ length: Math.min(PAGE, project.count - p * PAGE) }, (_, i) => longVideoName(project, project.count - 1 - p * PAGE - i));

// What the view shows: its failure page, or the names of the cards drawn, and whether the list still
// waits for another page (its sentinel is there).
interface Shown {
  failed: boolean;
  names: string[];
  more: boolean;
}

const shown = () =>
  web.script<Shown>(
    `
    return {
      failed: document.body.innerText.includes(arguments[0]),
      names: [...document.querySelectorAll('[data-testid="video-card"] [title$=".mov"]')].map((node) => node.getAttribute('title')),
      more: !!document.querySelector('[data-testid="scroll-sentinel"]'),
    };`,
    VIEW_FAILURE_TITLE,
  );

const scrollTo = (to: 'end' | number) =>
  web.script(
    `const area = document.querySelector('[data-testid="project-content"]'); area.scrollTo(0, arguments[0] === 'end' ? area.scrollHeight : arguments[0]);`,
    to,
  );

// Scrolls to the end (again and again while the last card is not drawn, as a user holding the scroll
// bar at the bottom would) until `last` is drawn; fails at once on the failure page.
async function scrollUntilDrawn(last: string): Promise<void> {
  const deadline = Date.now() + 20_000;
  for (;;) {
    await scrollTo('end');
    await sleep(100);
    const now = await shown();
    expect(now.failed, `the view failed while scrolling to ${last}`).toBe(false);
    if (now.names.includes(last)) return;
    if (Date.now() > deadline) throw new Error(`${last} was not drawn; drawn: ${now.names.slice(-5).join(', ')}`);
  }
}

// Half a screen at a time from where the list stands, upwards or downwards: every name of `wanted` is
// drawn at some point, and the view never fails.
async function expectAllDrawn(wanted: string[], direction: 'up' | 'down'): Promise<void> {
  const missing = new Set(wanted);
  const area = `document.querySelector('[data-testid="project-content"]')`;
  let top = await web.script<number>(`return ${area}.scrollTop;`);
  const step = await web.script<number>(`return Math.floor(${area}.clientHeight / 2);`);
  for (let i = 0; i < 100 && missing.size > 0; i += 1) {
    await sleep(50);
    const now = await shown();
    expect(now.failed).toBe(false);
    for (const name of now.names) missing.delete(name);
    top = direction === 'up' ? Math.max(0, top - step) : top + step;
    await scrollTo(top);
  }
  expect([...missing]).toEqual([]);
}

async function openProject(project: LongProject): Promise<void> {
  await web.click(web.css('button[aria-label="Zamrel home"]'));
  await web.click(web.text(project.name, 30_000));
  const first = longVideoName(project, project.count - 1);
  await web.until(`${first} drawn`, async () => (await shown()).names.includes(first), 30_000);
}

beforeAll(async () => {
  service = await startFakeService({ ports: [0] });
  addLongProject(service, TWO_PAGES);
  addLongProject(service, TEN_THOUSAND);
  home = new AppHome();
  app = await RealApp.launch(home);
  web = app.driver;
  await app.useService(service.urls[0], { zamrel_auto_update: 'false', zamrel_ask_download_path: 'false', zamrel_theme: 'light' });
  await signInWithToken(web);
  await useLeastWindowSize(app, web);
});

afterAll(async () => {
  await app?.stop();
  home?.remove();
  await service?.close();
});

describe('long projects scrolled to their end in the real window', () => {
  it(`a project of two pages, opened and scrolled to its end ${RUNS} times, shows every card of its last page`, async () => {
    const last = pageNames(TWO_PAGES, 1);
    for (let run = 1; run <= RUNS; run += 1) {
      await openProject(TWO_PAGES);
      await scrollUntilDrawn(last.at(-1) as string);
      // Settled: the second page is the last, and the view still stands a moment later.
      await sleep(300);
      const now = await shown();
      expect(now.failed, `run ${run}`).toBe(false);
      expect(now.more, `run ${run}`).toBe(false);
      expect(now.names.at(-1)).toBe(last.at(-1));
      if (run === 1 || run === RUNS) await expectAllDrawn(last, 'up');
    }
  });

  it(`a project of 10,000 videos scrolled to its end ${RUNS} times loads a page each time and shows them`, async () => {
    await openProject(TEN_THOUSAND);
    for (let scroll = 1; scroll <= RUNS; scroll += 1) {
      // The end in view asks for the next page once; its first cards come just below.
      await scrollTo('end');
      await web.until(`page ${scroll + 1} asked for`, async () => pagesAsked(service, TEN_THOUSAND) === scroll + 1 || undefined);
      const first = pageNames(TEN_THOUSAND, scroll)[0];
      await web.until(`${first} drawn`, async () => {
        const now = await shown();
        expect(now.failed, `scroll ${scroll}`).toBe(false);
        return now.names.includes(first);
      });
      await sleep(200);
      expect((await shown()).failed, `scroll ${scroll}`).toBe(false);
    }
    await expectAllDrawn(pageNames(TEN_THOUSAND, RUNS), 'down');
    expect((await shown()).more).toBe(true);
  });

  it('the end of the list, in both themes', async () => {
    for (const theme of ['light', 'dark']) {
      await app.reload({ zamrel_theme: theme });
      await web.css('[data-testid="main-layout"]', 30_000);
      await openProject(TWO_PAGES);
      await scrollUntilDrawn(longVideoName(TWO_PAGES, 0));
      await sleep(500);
      expect((await shown()).failed).toBe(false);
      await web.screenshot(join(ARTIFACTS_DIR, `full-views-scroll-end-${theme}.png`));
    }
  });
});
