// @vitest-environment node
// The scheduler against the fake web service over real HTTP on loopback: each start fetches its own signed
// link, the fake bridge's engines stay open until the test ends one, and only three run at once.
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { installFakeBridge } from '../support/fake-bridge.js';
import { DownloadQueueStore } from '../../src/downloads/download-queue-store';
import { DownloadScheduler } from '../../src/downloads/download-scheduler';
import { clearDownloadLinkCache } from '../../src/downloads/download-link-cache';
import { Logger } from '../../src/lib/logger';
import type { DownloadItem } from '../../src/downloads/download-item';
// @ts-expect-error plain JavaScript module without types
import { startFakeService } from '../../../tests/service/server.mjs';

type Service = Awaited<ReturnType<typeof startFakeService>>;
let service: Service;
// A bound on waiting for the next step, not a time the step must take.
const WAIT = { timeout: 10_000 };

beforeAll(async () => {
  service = await startFakeService({ ports: [0] });
});

afterAll(async () => {
  await service.close();
});

function item(videoId: string): DownloadItem {
  return {
    videoId,
    filename: `${videoId}.mov`,
    relativePath: `${videoId}.mov`,
    sizeBytes: '4096',
    downloadUrl: '',
    progress: 0,
    status: 'pending',
    rootName: 'Launch Film',
    localPath: `/Users/ada/Downloads/Launch Film/${videoId}.mov`,
    queuedAt: 0,
  };
}

describe('scheduler with the fake web service', () => {
  it('runs three of four queued items; ending one starts the fourth', async () => {
    clearDownloadLinkCache();
    service.reset();
    const ids = ['s-1', 's-2', 's-3', 's-4'];
    for (const id of ids) service.addVideo({ id, size: 4096 });

    const target: Record<string, unknown> = {};
    const fake = installFakeBridge(target);
    const bridge = target.__ZAMREL__ as { invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown> };
    const open = new Map<string, (result: unknown) => void>();
    fake.respond('start_download_transfer', true);
    fake.respond('check_disk_space', { availableBytes: 1e12, mountPoint: null, mountMissing: false, mountedOn: '/' });
    fake.respond('download_file_resumable', (args: { videoId: string; url: string }) => {
      expect(args.url).toContain(`${service.urls[0]}/media/`);
      return new Promise((resolve) => open.set(args.videoId, resolve));
    });
    const finished = new Set<string>();
    fake.respond('get_file_info', async (args: { path: string; videoId?: string }) => {
      const id = ids.find((candidate) => args.path.endsWith(`/${candidate}.mov`));
      if (args.videoId !== undefined || !id || !finished.has(id)) throw `Cannot read file: ${args.path}`;
      return { name: `${id}.mov`, partial: false, size: 4096 };
    });

    const silent = new Logger('[test]');
    for (const level of ['debug', 'info', 'warn', 'error'] as const) silent[level] = () => {};
    const store = new DownloadQueueStore();
    const scheduler = new DownloadScheduler({
      store,
      invoke: (cmd, args) => bridge.invoke(cmd, args),
      serviceOptions: { log: silent, showErrorToast: () => {} },
      log: silent,
    });
    scheduler.setContext({ native: true, apiUrl: service.urls[0], sessionToken: 'test-token', downloadPath: '/Users/ada/Downloads' });
    const detach = scheduler.attach();
    store.append(ids.map(item));

    await vi.waitFor(() => expect([...open.keys()]).toEqual(['s-1', 's-2', 's-3']), WAIT);
    expect(store.find('s-4')!.status).toBe('pending');
    const linkRequests = service.requests.filter((r: { path: string }) => r.path.endsWith('/downloads'));
    expect(linkRequests.map((r: { path: string; authorized: boolean }) => [r.path, r.authorized])).toEqual(
      ['s-1', 's-2', 's-3'].map((id) => [`/api/videos/${id}/downloads`, true]),
    );

    finished.add('s-2');
    open.get('s-2')!({ status: 'completed', finalSize: 4096, expectedSize: 4096 });
    await vi.waitFor(() => expect(open.has('s-4')).toBe(true), WAIT);
    expect(store.find('s-2')).toMatchObject({ status: 'completed', progress: 100 });
    expect(store.getQueue().map((entry) => entry.status)).toEqual(['downloading', 'completed', 'downloading', 'downloading']);
    expect([...scheduler.heldSlots()].sort()).toEqual(['s-1', 's-3', 's-4']);
    detach();
    for (const running of scheduler.services()) running.cancel();
    for (const [id, resolve] of open) if (id !== 's-2') resolve({ status: 'paused' });
    await vi.waitFor(() => expect(scheduler.heldSlots().size).toBe(0), WAIT);
  });
});
