// One video downloaded in a real browser through the fake web service's signed link: the link route
// answers a burst of 503s first, the size comes from a HEAD to storage, and the fake bridge's single-stream
// engine fetches the bytes with a Range. The service's request log shows what storage saw.
import { createHash } from 'node:crypto';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { startHarness, type Harness } from './harness';
// @ts-expect-error plain JavaScript module without types
import { generatedByte } from '../../../tests/service/server.mjs';

const here = fileURLToPath(new URL('.', import.meta.url));
const VIDEO_BYTES = 300_000;

let harness: Harness;
let testDir: string;

// The test page: the real download service module bundled on its own, outside dist/.
async function buildTestPage(dir: string): Promise<void> {
  await build({
    configFile: false,
    logLevel: 'warn',
    build: {
      outDir: dir,
      emptyOutDir: true,
      minify: false,
      lib: { entry: resolve(here, 'support/download-service-entry.ts'), formats: ['es'], fileName: () => 'entry.js' },
    },
  });
  writeFileSync(join(dir, 'index.html'), '<!doctype html><title>downloads</title><script type="module" src="./entry.js"></script>');
}

beforeAll(async () => {
  testDir = mkdtempSync(join(tmpdir(), 'zamrel-download-page-'));
  await buildTestPage(testDir);
  harness = await startHarness({ testDir });
});

afterAll(async () => {
  await harness?.stop();
  if (testDir) rmSync(testDir, { recursive: true, force: true });
});

afterEach(() => {
  expect(harness.pageErrors.splice(0)).toEqual([]);
});

interface PageResult {
  outcome: unknown;
  patches: Array<Record<string, unknown>>;
  digest: string;
  commands: string[];
}

describe('download service in the browser', () => {
  it('downloads one video through its link after a 503 burst, asking storage without the token', async () => {
    const { service } = harness;
    service.reset();
    service.addVideo({ id: 'v-head', size: VIDEO_BYTES, sizeInOptions: false });
    service.addFault({ route: 'GET /api/videos/v-head/downloads', status: 503, times: 2 });
    const page = await harness.openPage('/__test/index.html', { storage: { zamrel_transfer_api_urls: service.urls[1] } });
    await page.waitForFunction(() => window.__downloads !== undefined);

    const result: PageResult = await page.evaluate(async (api) => {
      type Bridge = { respond(cmd: string, value: unknown): void; emit(event: string, payload: unknown): void; commands(): string[] };
      const fake = (window as unknown as { __fakeBridge: Bridge }).__fakeBridge;
      const { DownloadService, invoke, listen } = window.__downloads!;
      let received = new Uint8Array(0);
      // The single-stream engine, for real: a ranged GET of the link, progress events, the result.
      fake.respond('download_file_resumable', async (args: { url: string; videoId: string }) => {
        const answer = await fetch(args.url, { headers: { Range: 'bytes=0-' } });
        const total = Number(/\/(\d+)$/.exec(answer.headers.get('content-range') ?? '')?.[1] ?? 0);
        fake.emit('download-progress', { videoId: args.videoId, progress: 0, downloadedBytes: 0, totalBytes: total });
        received = new Uint8Array(await answer.arrayBuffer());
        fake.emit('download-progress', { videoId: args.videoId, progress: 100, downloadedBytes: received.length, totalBytes: total });
        return { status: answer.status === 206 ? 'completed' : `HTTP ${answer.status}`, finalSize: received.length, expectedSize: total };
      });
      fake.respond('start_download_transfer', true);
      const patches: Array<Record<string, unknown>> = [];
      const downloads = new DownloadService(api, 'test-token', (_id, patch) => patches.push(patch as Record<string, unknown>));
      const stop = await listen<{ videoId: string }>('download-progress', (event) => downloads.handleProgressEvent(event.payload));
      const outcome = await downloads.startDownload(
        { id: 'v-head', videoId: 'v-head', fileName: 'v-head.mov', fileSize: 0 },
        invoke,
        '/Users/ada/Downloads/Launch Film/v-head.mov',
      );
      stop();
      const digest = Array.from(new Uint8Array(await crypto.subtle.digest('SHA-256', received)), (b) => b.toString(16).padStart(2, '0')).join('');
      return { outcome, patches, digest, commands: fake.commands() };
    }, service.urls[0]);

    expect(result.outcome).toEqual({ finalSize: VIDEO_BYTES, expectedSize: VIDEO_BYTES });
    const expected = createHash('sha256')
      .update(Buffer.from(Array.from({ length: VIDEO_BYTES }, (_, i) => generatedByte(i))))
      .digest('hex');
    expect(result.digest).toBe(expected);
    expect(result.patches).toContainEqual(expect.objectContaining({ status: 'downloading', expectedSizeBytes: VIDEO_BYTES, canCancel: true }));
    expect(result.commands.filter((c) => !c.startsWith('plugin:event|'))).toEqual(['start_download_transfer', 'download_file_resumable']);

    type Logged = { method: string; path: string; port: number; authorized: boolean; hasAuthorization: boolean; range: string | null };
    const log = service.requests as Logged[];
    const linkRequests = log.filter((r) => r.path === '/api/videos/v-head/downloads');
    expect(linkRequests.map((r) => r.authorized)).toEqual([true, true, true]);
    // both endpoints answer 503, then the retry goes to the one that answered last
    expect(linkRequests.map((r) => r.port)).toEqual([service.ports[0], service.ports[1], service.ports[1]]);
    const storage = log.filter((r) => r.path.startsWith('/media/'));
    expect(storage.map((r) => [r.method, r.range, r.hasAuthorization])).toEqual([
      ['HEAD', null, false],
      ['GET', 'bytes=0-', false],
    ]);
    await page.close();
  });
});
