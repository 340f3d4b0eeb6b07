// The browser harness: serves the built dist/ on a loopback port, starts the fake web service, and drives
// Debian's Chromium headless through playwright-core with a fresh profile. Pages get the fake native
// bridge injected before any script of theirs runs.
import { createReadStream, existsSync, mkdirSync, mkdtempSync, rmSync, statSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium, type BrowserContext, type Page } from 'playwright-core';
import { installFakeBridge, type FakeBridgeOptions } from '../support/fake-bridge.js';
// @ts-expect-error plain JavaScript module without types
import { startFakeService } from '../../../tests/service/server.mjs';

const here = fileURLToPath(new URL('.', import.meta.url));
// ZAMREL_DIST_DIR serves a front end built elsewhere (as the build script's own folder option does).
export const DIST_DIR = process.env.ZAMREL_DIST_DIR || resolve(here, '../../../dist');
export const ARTIFACTS_DIR = resolve(here, '../../../test-artifacts');
const CHROMIUM = '/usr/bin/chromium';
const CHROMIUM_FLAGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

const MIME: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.ico': 'image/x-icon',
  '.json': 'application/json',
  '.woff2': 'font/woff2',
};

type FakeService = Awaited<ReturnType<typeof startFakeService>>;

export interface Harness {
  origin: string;
  service: FakeService;
  context: BrowserContext;
  /** Uncaught errors of every page opened so far; journeys expect none. */
  pageErrors: string[];
  /** Opens the app with `storage` seeded; the API base URL points at the fake service unless given. */
  openApp(options?: OpenOptions): Promise<Page>;
  /** As openApp, for another page of the origin (e.g. "/__test/index.html" from `testDir`). */
  openPage(path: string, options?: OpenOptions): Promise<Page>;
  screenshot(page: Page, name: string): Promise<string>;
  stop(): Promise<void>;
}

export interface OpenOptions {
  bridge?: FakeBridgeOptions | false;
  storage?: Record<string, string>;
}

export interface HarnessOptions {
  /** A folder served under "/__test/", for pages a journey builds itself; never part of dist/. */
  testDir?: string;
}

function serveDist(testDir?: string): Promise<http.Server> {
  const server = http.createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? '/', 'http://127.0.0.1').pathname);
    if (path === '/__blank') {
      res.writeHead(200, { 'Content-Type': 'text/html' });
      return res.end('<!doctype html><title>blank</title>');
    }
    const [root, rest] = testDir && path.startsWith('/__test/') ? [resolve(testDir), path.slice('/__test'.length)] : [DIST_DIR, path];
    const file = normalize(join(root, rest === '/' ? 'index.html' : rest));
    if (!file.startsWith(root + sep) || !existsSync(file) || !statSync(file).isFile()) {
      res.writeHead(404);
      return res.end();
    }
    res.writeHead(200, { 'Content-Type': MIME[extname(file)] ?? 'application/octet-stream' });
    createReadStream(file).pipe(res);
  });
  return new Promise((done) => server.listen(0, '127.0.0.1', () => done(server)));
}

export async function startHarness({ testDir }: HarnessOptions = {}): Promise<Harness> {
  if (!existsSync(join(DIST_DIR, 'index.html'))) {
    throw new Error(`${DIST_DIR}/index.html is missing: build the front end first (npm run build)`);
  }
  mkdirSync(ARTIFACTS_DIR, { recursive: true });
  const web = await serveDist(testDir);
  const address = web.address();
  const origin = `http://127.0.0.1:${typeof address === 'object' && address ? address.port : 0}`;
  const service: FakeService = await startFakeService({ ports: [0, 0] });
  const profile = mkdtempSync(join(tmpdir(), 'zamrel-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_FLAGS,
    viewport: { width: 1100, height: 760 },
  });

  // Nothing but loopback: a page that reaches for any other host fails at once instead of waiting on DNS.
  await context.route(
    (url) => !['127.0.0.1', 'localhost'].includes(url.hostname) && url.protocol !== 'data:',
    (route) => route.abort('addressunreachable'),
  );

  const pageErrors: string[] = [];
  const openPage = async (path: string, { bridge = {}, storage = {} }: OpenOptions = {}) => {
    const page = await context.newPage();
    page.on('pageerror', (error) => pageErrors.push(error.message));
    // Start from clean storage on our origin, then seed it, before the front end ever loads.
    await page.goto(`${origin}/__blank`);
    await page.evaluate(
      (entries) => {
        localStorage.clear();
        for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
      },
      { zamrel_api_url: service.urls[0], ...storage },
    );
    if (bridge !== false) {
      await page.addInitScript({ content: `(${installFakeBridge.toString()})(window, ${JSON.stringify(bridge)});` });
    }
    await page.goto(`${origin}${path}`);
    return page;
  };
  return {
    origin,
    service,
    context,
    pageErrors,
    openApp: (options) => openPage('/index.html', options),
    openPage,
    async screenshot(page, name) {
      const path = join(ARTIFACTS_DIR, `${name}.png`);
      await page.screenshot({ path });
      return path;
    },
    async stop() {
      await context.close().catch(() => {});
      await service.close();
      await new Promise((done) => web.close(done));
      rmSync(profile, { recursive: true, force: true });
    },
  };
}
