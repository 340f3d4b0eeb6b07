// "Download All Files" of a 250-video project in a real browser while the fake web service goes away
// half-way and comes back on the same ports: the browser's fetch fails ("Failed to fetch"), the footer
// reads "Disconnected", the waiting items back off as network failures instead of failing, and once the
// service answers again the footer reads "Connected" and every downloadable video lands on disk.
import type { Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { startHarness, type Harness } from './harness';
import { DOWNLOADS_DIR, fakeBridge, openSignedIn, sidebarOf } from './support/views';
import type { FakeBridge } from '../support/fake-bridge.js';
// @ts-expect-error plain JavaScript module without types
import { startFakeService } from '../../../tests/service/server.mjs';

type Service = Awaited<ReturnType<typeof startFakeService>>;

// The project lists 250 videos, five of them still processing.
const DOWNLOADABLE = 245;

let harness: Harness;
let page: Page;
let restarted: Service | undefined;

beforeAll(async () => {
  harness = await startHarness();
  page = await openSignedIn(harness, { engines: { pickFolder: DOWNLOADS_DIR } });
});

afterAll(async () => {
  await restarted?.close();
  await harness?.stop();
});

afterEach(() => {
  expect(harness.pageErrors.splice(0)).toEqual([]);
});

const filesOnDisk = async () => Object.keys(await fakeBridge(page).files()).length;
const connection = () => page.getByTestId('connection-state').textContent();

// The saved queue (saved within 3 s of each change).
async function savedItems(): Promise<Array<{ status: string; error?: string | null }>> {
  const saved = (await page.evaluate(() => (window as unknown as { __fakeBridge: FakeBridge }).__fakeBridge.savedState())) as {
    items?: Array<{ status: string; error?: string | null }>;
  } | null;
  return saved?.items ?? [];
}

async function savedStatuses(): Promise<Record<string, number>> {
  const counts: Record<string, number> = {};
  for (const item of await savedItems()) counts[item.status] = (counts[item.status] ?? 0) + 1;
  return counts;
}

const savedErrors = async () => (await savedItems()).map((item) => item.error);

describe('a project download while the web service goes away', () => {
  it('waits and retries while the service is gone, then finishes every file', { timeout: 150_000 }, async () => {
    await page.getByText('Interviews', { exact: true }).first().click();
    await page.getByText('interview-250.mp4', { exact: true }).waitFor();
    expect(await connection()).toBe('Connected');
    await sidebarOf(page).getByRole('button', { name: 'Download All Files' }).click();
    await expect.poll(filesOnDisk, { timeout: 30_000 }).toBeGreaterThanOrEqual(20);

    // The service stops: nothing listens on its ports any more.
    const { ports } = harness.service;
    await harness.service.close();
    harness.service.close = async () => {};
    await expect.poll(connection, { timeout: 10_000 }).toBe('Disconnected');
    await expect.poll(savedErrors, { timeout: 30_000 }).toContainEqual(expect.stringMatching(/^Network error, retrying in \d+s \(attempt \d+\/10\)$/));
    const stalledAt = await filesOnDisk();
    expect(stalledAt).toBeLessThan(DOWNLOADABLE);
    // Several rounds of retries without an answer, and the queue saved since: nothing has failed.
    await page.waitForTimeout(8_000);
    const during = await savedStatuses();
    expect(during.failed).toBeUndefined();
    expect((during.pending ?? 0) + (during.downloading ?? 0)).toBe(DOWNLOADABLE - (during.completed ?? 0));
    expect(await connection()).toBe('Disconnected');

    // The service answers again on the same ports: every file is downloaded.
    restarted = await startFakeService({ ports });
    await expect.poll(connection, { timeout: 30_000 }).toBe('Connected');
    await expect.poll(filesOnDisk, { timeout: 100_000, interval: 1_000 }).toBe(DOWNLOADABLE);
    await expect.poll(savedStatuses, { timeout: 10_000 }).toEqual({ completed: DOWNLOADABLE });
  });
});
