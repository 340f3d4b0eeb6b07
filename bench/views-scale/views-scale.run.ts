// The browsing views over large and hostile lists in headless Chromium, against the built front end and
// the fake web service on loopback (run by run-benchmark.sh, never in CI). For each case: the seconds
// from the click (or the page load) until the first card shows and the page answers a script again, the
// elements in the document, the JavaScript heap, and the milliseconds one update takes to draw (a video
// selected by its box, a project search typed), which is what every progress event of a running
// download pays while the view is shown.
//   - one answer of 10,000 and of 100,000 videos for the whole project (asked for 100);
//   - a project of 10,000 videos paged by the service, scrolled until 2,000 are listed, grid and list;
//   - a workspace of 50,000 projects.
// A case that does not answer within BENCH_TIMEOUT_S (90) is reported as such and its page dropped.
import { createReadStream, existsSync, mkdtempSync, rmSync, statSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import type { BrowserContext, Page } from 'playwright-core';
import { installFakeBridge } from '../../web/tests/support/fake-bridge.js';
// @ts-expect-error plain JavaScript module without types
import { startFakeService } from '../../tests/service/server.mjs';

const here = fileURLToPath(new URL('.', import.meta.url));
const repo = resolve(here, '../..');
const { chromium } = createRequire(join(repo, 'web/package.json'))('playwright-core') as typeof import('playwright-core');
const DIST = resolve(process.env.ZAMREL_VIEWS_DIST || join(repo, 'dist'));
const TIMEOUT_MS = Number(process.env.BENCH_TIMEOUT_S || 90) * 1000;
const MIME: Record<string, string> = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml' };

let web: http.Server;
let origin: string;
let service: any;
let context: BrowserContext;
let profile: string;
const lines: string[] = [];
type Answer = { json: (status: number, body: unknown) => void };

function log(line: string): void {
  lines.push(line);
  process.stderr.write(`${line}\n`);
}

function serve(): Promise<http.Server> {
  const server = http.createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? '/', 'http://127.0.0.1').pathname);
    if (path === '/__blank') return res.end('<!doctype html><title>blank</title>');
    const file = normalize(join(DIST, path === '/' ? 'index.html' : path));
    if (!file.startsWith(DIST + sep) || !existsSync(file) || !statSync(file).isFile()) {
      res.writeHead(404);
      return res.end();
    }
    res.writeHead(200, { 'Content-Type': MIME[extname(file)] ?? 'application/octet-stream' });
    createReadStream(file).pipe(res);
  });
  return new Promise((done) => server.listen(0, '127.0.0.1', () => done(server)));
}

async function openApp(): Promise<Page> {
  const page = await context.newPage();
  await page.goto(`${origin}/__blank`);
  await page.evaluate((api) => {
    localStorage.clear();
    localStorage.setItem('zamrel_api_url', api);
    localStorage.setItem('zamrel_theme', 'light');
  }, service.urls[0]);
  const bridge = { responses: { get_access_token: 'test-token', 'plugin:path|resolve_directory': '/home/ada/Downloads/' } };
  await page.addInitScript({ content: `(${installFakeBridge.toString()})(window, ${JSON.stringify(bridge)});` });
  await page.goto(`${origin}/index.html`);
  return page;
}

// Resolves with the milliseconds until `ready` holds in the page, or null when the page does not answer
// in time (each probe waits for the page's script thread, so a frozen page does not answer at all).
async function timeUntil(page: Page, started: number, ready: string): Promise<number | null> {
  const deadline = started + TIMEOUT_MS;
  while (performance.now() < deadline) {
    const probe = page.evaluate(ready).then(Boolean);
    const answer = await Promise.race([probe, new Promise<'late'>((done) => setTimeout(() => done('late'), Math.max(0, deadline - performance.now())))]);
    if (answer === 'late') return null;
    if (answer) return performance.now() - started;
    await new Promise((done) => setTimeout(done, 20));
  }
  return null;
}

interface Footprint {
  elements: number;
  heapMiB: number;
}

const footprint = (page: Page): Promise<Footprint> =>
  page.evaluate(() => ({
    elements: document.getElementsByTagName('*').length,
    heapMiB: ((performance as unknown as { memory: { usedJSHeapSize: number } }).memory.usedJSHeapSize / 1048576),
  }));

// Milliseconds that one selection takes to draw: the first card's (or row's) box pressed, until the
// page's next task runs (React draws the update in between), the median of five.
const selectionUpdateMs = (page: Page): Promise<number> =>
  page.evaluate(async () => {
    const box = document.querySelector<HTMLElement>('[data-testid="video-card"] [role="checkbox"], [data-testid="video-row"] input[type="checkbox"]');
    if (!box) return -1;
    const times: number[] = [];
    for (let i = 0; i < 10; i += 1) {
      const started = performance.now();
      box.click();
      await new Promise((done) => setTimeout(done, 0));
      times.push(performance.now() - started);
    }
    return times.sort((a, b) => a - b)[5];
  });

function describeTime(ms: number | null): string {
  return ms === null ? `no answer after ${TIMEOUT_MS / 1000} s` : `${(ms / 1000).toFixed(2)} s`;
}

function videoRecords(count: number, prefix: string, projectId: string) {
  return Array.from({ length: count }, (_, i) => ({
    id: `${prefix}-${i}`,
    filename: `${prefix}-${String(i).padStart(6, '0')}.mp4`,
    name: `${prefix}-${i}.mp4`,
    status: i % 7 === 0 ? 'PROCESSING' : 'READY',
    size: 1000 + i,
    duration: 30 + (i % 90),
    folderId: null,
    projectId,
    thumbnail: null,
    commentCount: 0,
    currentVersion: 1,
    updatedAt: new Date(Date.parse('2024-03-01T09:00:00Z') - i * 60_000).toISOString(),
    createdAt: new Date(Date.parse('2024-03-01T09:00:00Z') - i * 60_000).toISOString(),
  }));
}

async function dropPage(page: Page): Promise<void> {
  await Promise.race([page.close({ runBeforeUnload: false }).catch(() => {}), new Promise((done) => setTimeout(done, 5_000))]);
}

beforeAll(async () => {
  if (!existsSync(join(DIST, 'index.html'))) throw new Error(`${DIST}/index.html is missing: build the front end first`);
  web = await serve();
  const address = web.address();
  origin = `http://127.0.0.1:${typeof address === 'object' && address ? address.port : 0}`;
  service = await startFakeService({ ports: [0, 0] });
  profile = mkdtempSync(join(tmpdir(), 'zamrel-views-bench-'));
  context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--enable-precise-memory-info'],
    viewport: { width: 1100, height: 760 },
  });
  await context.route((url) => !['127.0.0.1', 'localhost'].includes(url.hostname), (route) => route.abort('addressunreachable'));
  log(`front end: ${DIST}`);
});

afterAll(async () => {
  await context?.close().catch(() => {});
  await service?.close();
  await new Promise((done) => web?.close(done));
  if (profile) rmSync(profile, { recursive: true, force: true });
  if (process.env.BENCH_RESULT_FILE) writeFileSync(process.env.BENCH_RESULT_FILE, `${lines.join('\n')}\n`);
});

test.each([10_000, 100_000])('one answer of %i videos for the whole project', async (count) => {
  service.reset();
  const body = { data: videoRecords(count, 'h', 'p-1'), nextCursor: null, hasMore: false };
  const unroute = service.route('GET /api/videos/infinite', ({ json }: Answer) => json(200, body));
  const page = await openApp();
  try {
    await page.getByText('Launch Film', { exact: true }).first().waitFor();
    const started = performance.now();
    await page.getByText('Launch Film', { exact: true }).first().click();
    const shown = await timeUntil(page, started, `document.querySelector('[data-testid="video-card"]') !== null`);
    if (shown === null) {
      log(`answer of ${count} videos: ${describeTime(null)}`);
      return;
    }
    const { elements, heapMiB } = await footprint(page);
    const update = await selectionUpdateMs(page);
    log(`answer of ${count} videos: shown after ${describeTime(shown)}, ${elements} elements, ${heapMiB.toFixed(0)} MiB heap, one selection ${update.toFixed(1)} ms`);
  } finally {
    unroute();
    await dropPage(page);
  }
});

test('a project of 10,000 videos paged by the service, scrolled until 2,000 are listed', async () => {
  service.reset();
  service.data.projects['ws-1'].push({ id: 'p-scale', name: 'Scale Reel', workspaceId: 'ws-1', archived: false, updatedAt: new Date().toISOString(), photoUrl: null });
  service.data.library.push(...videoRecords(10_000, 's', 'p-scale'));
  const page = await openApp();
  try {
    await page.getByText('Scale Reel', { exact: true }).first().waitFor();
    const started = performance.now();
    await page.getByText('Scale Reel', { exact: true }).first().click();
    const shown = await timeUntil(page, started, `document.querySelector('[data-testid="video-card"]') !== null`);
    const first = await footprint(page);
    log(`paged project, first page: shown after ${describeTime(shown)}, ${first.elements} elements`);
    const pages = () => service.requests.filter((r: { path: string }) => r.path === '/api/videos/infinite').length;
    const scrolled = performance.now();
    while (pages() < 20 && performance.now() - scrolled < TIMEOUT_MS) {
      await page.evaluate(() => {
        const area = document.querySelector('[data-testid="project-content"]');
        area?.scrollTo(0, area.scrollHeight);
      });
      await new Promise((done) => setTimeout(done, 50));
    }
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => done(null))));
    for (const layout of ['Grid View', 'List View']) {
      await page.getByRole('button', { name: layout }).click();
      await page.evaluate(() => document.querySelector('[data-testid="project-content"]')?.scrollTo(0, 0));
      await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => done(null))));
      const { elements, heapMiB } = await footprint(page);
      const update = await selectionUpdateMs(page);
      log(`paged project, ${pages()} pages listed, ${layout}: ${elements} elements, ${heapMiB.toFixed(0)} MiB heap, one selection ${update.toFixed(1)} ms`);
    }
    await page.getByRole('button', { name: 'Grid View' }).click();
  } finally {
    await dropPage(page);
  }
});

test('a workspace of 50,000 projects', async () => {
  service.reset();
  const projects = Array.from({ length: 50_000 }, (_, i) => ({
    id: `p-many-${i}`,
    name: `Project ${String(i).padStart(5, '0')}`,
    workspaceId: 'ws-1',
    archived: i % 10 === 0,
    updatedAt: new Date(Date.parse('2024-03-01T09:00:00Z') - i * 60_000).toISOString(),
    photoUrl: null,
    _count: { videos: i % 40 },
  }));
  const unroute = service.route('GET /api/projects', ({ json }: Answer) => json(200, { data: { projects } }));
  const started = performance.now();
  const page = await openApp();
  try {
    const shown = await timeUntil(page, started, `document.querySelector('[data-testid="project-card"]') !== null`);
    if (shown === null) {
      log(`50,000 projects: ${describeTime(null)}`);
      return;
    }
    const { elements, heapMiB } = await footprint(page);
    const search = performance.now();
    await page.getByPlaceholder('Search projects…').fill('Project 49999');
    const found = await timeUntil(page, search, `document.querySelectorAll('[data-testid="project-card"]').length === 1`);
    log(`50,000 projects: shown after ${describeTime(shown)} from the page load, ${elements} elements, ${heapMiB.toFixed(0)} MiB heap, a search typed: ${describeTime(found)}`);
  } finally {
    unroute();
    await dropPage(page);
  }
});
