// Bringing transfers to rest: the order of pauses and the save, failures on the way, no save
// before the saved state has been restored.
import { describe, expect, it, vi } from 'vitest';
import { quiesceTransfers } from './quiesce';
import { Logger } from '../lib/logger';

function setup(overrides: { failing?: string[]; state?: unknown | null } = {}) {
  const steps: string[] = [];
  const invoke = vi.fn(async (cmd: string, args?: Record<string, unknown>) => {
    steps.push(args ? `${cmd} ${JSON.stringify(args)}` : cmd);
    if (overrides.failing?.includes(cmd)) throw `${cmd} failed`;
    return null;
  });
  const deps = {
    downloadServices: () => [{ cancel: () => void steps.push('cancel d1') }],
    uploadServices: () => [{ pause: () => void steps.push('pause u1') }],
    uploads: () => [
      { id: 'u1', status: 'uploading' },
      { id: 'u2', status: 'pending' },
    ],
    transferState: () => (overrides.state === undefined ? { version: 2, items: [], uploads: [] } : overrides.state),
    invoke: invoke as never,
    log: new Logger('[test]'),
  };
  return { steps, deps };
}

describe('quiesceTransfers', () => {
  it('pauses the engines, then the native side, then saves the newest state', async () => {
    const { steps, deps } = setup();
    await quiesceTransfers(deps);
    expect(steps).toEqual([
      'pause u1',
      'cancel d1',
      'pause_all_uploads',
      'pause_all_downloads',
      'pause_upload {"transferId":"u1"}',
      'save_download_state {"state":{"version":2,"items":[],"uploads":[]}}',
    ]);
  });

  it('goes on past failing pauses and a failing save without throwing', async () => {
    const { steps, deps } = setup({ failing: ['pause_all_downloads', 'pause_upload', 'save_download_state'] });
    await expect(quiesceTransfers(deps)).resolves.toBeUndefined();
    expect(steps.at(-1)).toMatch(/^save_download_state/);
  });

  it('saves nothing while the saved state has not been restored yet', async () => {
    const { steps, deps } = setup({ state: null });
    await quiesceTransfers(deps);
    expect(steps.some((s) => s.startsWith('save_download_state'))).toBe(false);
  });
});
