// Bringing transfers to rest: the order of the gate, the pauses and the save, failures on the way, no save
// before the saved state has been restored; and, with the real download scheduler, that transfers stopped
// by it are kept (and saved) pending to resume by themselves, while nothing new starts.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { makeWorld, queued, settle } from '../../tests/support/download-scheduler-world';
import { queuedUpload } from '../../tests/support/transfer-records';
import { Logger } from '../lib/logger';
import type { UploadItem, UploadItemChange } from '../uploads/upload-item';
import { UploadQueueStore } from '../uploads/upload-queue-store';
import { quiesceTransfers, type QuiesceDeps } from './quiesce';
import { QuiesceGate, quiescedChange } from '../lib/quiesce-gate';
import { TransferStateSaver } from './transfer-saver';
import { buildTransferState, type TransferState } from './transfer-state';

const silent = new Logger('[test]');
for (const level of ['debug', 'info', 'warn', 'error'] as const) silent[level] = () => {};

const EMPTY_STATE = { version: 2, items: [], uploads: [] } as unknown as TransferState;

function setup(overrides: { failing?: string[]; state?: TransferState | null; throwingService?: boolean } = {}) {
  const steps: string[] = [];
  const gate = new QuiesceGate();
  const invoke = vi.fn(async (cmd: string, args?: Record<string, unknown>) => {
    steps.push(args ? `${cmd} ${JSON.stringify(args)}` : cmd);
    if (overrides.failing?.includes(cmd)) throw `${cmd} failed`;
    return null;
  });
  const deps: QuiesceDeps = {
    gate,
    downloadServices: () => [{ cancel: () => void steps.push('cancel d1') }],
    uploadServices: () => [
      {
        pause: () => {
          steps.push(gate.quiescing ? 'pause u1 (quiescing)' : 'pause u1');
          if (overrides.throwingService) throw new Error('engine gone');
        },
      },
    ],
    uploads: () => [
      { id: 'u1', status: 'uploading' },
      { id: 'u2', status: 'pending' },
    ],
    transferState: () => (overrides.state === undefined ? EMPTY_STATE : overrides.state),
    invoke,
    log: silent,
  };
  return { steps, deps, gate };
}

describe('quiesceTransfers', () => {
  it('raises the gate, pauses the engines, then the native side, then saves the newest state', async () => {
    const { steps, deps, gate } = setup();
    await quiesceTransfers(deps);
    expect(gate.quiescing).toBe(true);
    expect(steps).toEqual([
      'pause u1 (quiescing)',
      'cancel d1',
      'pause_all_uploads',
      'pause_all_downloads',
      'pause_upload {"transferId":"u1"}',
      'save_download_state {"state":{"version":2,"items":[],"uploads":[]}}',
    ]);
  });

  it.each([
    ['pause_all_uploads rejects', { failing: ['pause_all_uploads'] }],
    ['the other pauses and the save reject', { failing: ['pause_all_downloads', 'pause_upload', 'save_download_state'] }],
    ['an upload engine throws on pause', { throwingService: true }],
  ])('%s: it still stops the downloads, saves and does not throw', async (_, overrides) => {
    const { steps, deps } = setup(overrides);
    await expect(quiesceTransfers(deps)).resolves.toBeUndefined();
    expect(steps).toContain('cancel d1');
    expect(steps).toContain('pause_all_downloads');
    expect(steps.at(-1)).toMatch(/^save_download_state/);
  });

  it('saves nothing while the saved state has not been restored yet', async () => {
    const { steps, deps } = setup({ state: null });
    await quiesceTransfers(deps);
    expect(steps.some((s) => s.startsWith('save_download_state'))).toBe(false);
  });
});

describe('quiesce with the download scheduler', () => {
  const NOW = 1_700_000_000_000;

  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(NOW);
  });

  afterEach(() => {
    vi.useRealTimers();
  });

  function upload(id: string, extra: Partial<UploadItem> = {}): UploadItem {
    return queuedUpload(id, {
      progress: 40,
      chunksCompleted: 2,
      totalChunks: 5,
      chunkSize: 200,
      status: 'uploading',
      queuedAt: NOW,
      uploadId: 'session-1',
      ...extra,
    });
  }

  it('a running download and upload that answer the pause with "paused" are kept and saved pending to resume', async () => {
    const gate = new QuiesceGate();
    const world = makeWorld({ gate });
    // The native side stops every engine call it is asked to pause; each answers "paused".
    world.fake.respond('pause_all_downloads', () => {
      for (const engine of world.engines.filter((e) => e.open)) engine.pause();
      return 0;
    });
    world.store.setQueue([queued('d1'), queued('d2', { status: 'paused', autoResume: false })]);
    await settle();
    expect(world.running()).toEqual(['d1']);

    // An upload run as the upload scheduler keeps it: its patches pass the gate, and a pause ends it paused.
    const uploads = new UploadQueueStore();
    uploads.setQueue([upload('u1')]);
    const applyUpload = (change: UploadItemChange) => uploads.patch('u1', quiescedChange(change, gate));
    const uploadRun = { pause: () => applyUpload({ status: 'paused', speed: 0, eta: 0, autoResume: false }) };

    const invoke = world.scheduler.invoke;
    const snapshot = () => buildTransferState(world.store.getQueue(), uploads.getQueue());
    const saver = new TransferStateSaver({ snapshot, save: (state) => invoke('save_download_state', { state }) });
    saver.restoreFinished(true);
    world.store.subscribe(() => saver.changed());
    uploads.subscribe(() => saver.changed());

    await quiesceTransfers({
      gate,
      downloadServices: () => world.scheduler.services(),
      uploadServices: () => [uploadRun],
      uploads: () => uploads.getQueue(),
      transferState: () => (saver.mayWrite ? snapshot() : null),
      invoke,
      log: silent,
    });
    await settle();
    await vi.advanceTimersByTimeAsync(3000);

    const resumes = { status: 'pending', autoResume: true };
    const saves = world.commands('save_download_state').map((args) => args.state as TransferState);
    expect(saves.length).toBeGreaterThanOrEqual(2);
    for (const state of saves) {
      expect(state.items.map((item) => [item.videoId, item.status, item.autoResume])).toEqual([
        ['d1', 'pending', true],
        ['d2', 'paused', false],
      ]);
      expect(state.uploads[0]).toMatchObject(resumes);
    }
    expect(world.item('d1')).toMatchObject(resumes);
    expect(world.item('d1')?.retryAt).toBeUndefined();
    expect(uploads.find('u1')).toMatchObject(resumes);
    expect(world.commands('pause_upload')).toEqual([{ transferId: 'u1' }]);
    // nothing started again while quiescing
    expect(world.running()).toEqual([]);
    expect(world.engines).toHaveLength(1);
    world.detach();
  });

  it('while quiescing the download scheduler starts nothing, by itself or asked directly', async () => {
    const gate = new QuiesceGate();
    gate.begin();
    const world = makeWorld({ gate });
    world.store.setQueue([queued('d1'), queued('d2')]);
    await settle();
    await world.scheduler.startQueuedDownload(world.item('d2')!, '/Users/ada/Downloads');
    await settle();
    expect(world.engines).toHaveLength(0);
    expect(world.scheduler.heldSlots().size).toBe(0);

    gate.end();
    world.store.republish();
    await settle();
    expect(world.running()).toEqual(['d1', 'd2']);
    world.detach();
  });
});
