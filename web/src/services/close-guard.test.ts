// The close guard with fake timers: straight exit, confirmation, consent, a failing dialog or
// exit, the bounded quiesce and a second close request while one is handled.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CLOSE_QUIESCE_TIMEOUT_MS, createCloseGuard, type CloseGuardDeps } from './close-guard';
import { Logger } from '../lib/logger';

let steps: string[];

function guardWith(overrides: Partial<CloseGuardDeps> & { downloads?: string[]; uploads?: string[] } = {}) {
  const log = new Logger('[test]');
  vi.spyOn(log, 'warn').mockImplementation((...args: unknown[]) => void steps.push(`warn:${String(args[0])}`));
  const deps: CloseGuardDeps = {
    getDownloads: () => (overrides.downloads ?? []).map((status) => ({ status })),
    getUploads: () => (overrides.uploads ?? []).map((status) => ({ status })),
    confirmClose: vi.fn(async () => {
      steps.push('confirm');
      return true;
    }),
    quiesceTransfers: vi.fn(async () => void steps.push('quiesce')),
    saveTransferSnapshot: vi.fn(async () => void steps.push('save')),
    exitApp: vi.fn(async () => void steps.push('exit')),
    destroyWindow: vi.fn(async () => void steps.push('destroy')),
    log,
    ...overrides,
  };
  return { guard: createCloseGuard(deps), deps };
}

beforeEach(() => {
  steps = [];
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('closeGuard', () => {
  it.each([
    ['nothing queued', [], []],
    ['only settled transfers', ['paused', 'failed', 'completed'], ['processing', 'completed', 'paused', 'failed']],
  ])('with %s it saves the newest state and exits without asking', async (_, downloads, uploads) => {
    const { guard } = guardWith({ downloads, uploads });
    await guard.handleCloseRequest();
    expect(steps).toEqual(['save', 'exit']);
    expect(guard.isClosing()).toBe(true);
  });

  it.each([
    ['a downloading item', ['downloading'], []],
    ['a pending download', ['pending'], []],
    ['an uploading item', [], ['uploading']],
    ['one pending upload', ['completed'], ['pending']],
  ])('with %s it asks, quiesces on consent, then exits', async (_, downloads, uploads) => {
    const { guard } = guardWith({ downloads, uploads });
    await guard.handleCloseRequest();
    expect(steps).toEqual(['confirm', 'quiesce', 'exit']);
  });

  it('"Keep running" leaves the window open and every transfer running; the next close asks again', async () => {
    const { guard, deps } = guardWith({ uploads: ['pending'], confirmClose: vi.fn(async () => false) });
    await guard.handleCloseRequest();
    expect(steps).toEqual([]);
    expect(guard.isClosing()).toBe(false);
    await guard.handleCloseRequest();
    expect(deps.confirmClose).toHaveBeenCalledTimes(2);
    expect(deps.quiesceTransfers).not.toHaveBeenCalled();
  });

  it('a dialog that cannot be shown counts as consent, with a warning', async () => {
    const { guard } = guardWith({
      downloads: ['downloading'],
      confirmClose: vi.fn(async () => {
        throw 'dialog unavailable';
      }),
    });
    await guard.handleCloseRequest();
    expect(steps).toEqual(['warn:Close confirm dialog error, proceeding to close', 'quiesce', 'exit']);
  });

  it.each([
    [
      'exit_app fails: the window is destroyed',
      async () => {
        throw 'exit failed';
      },
      async () => void steps.push('destroy'),
      ['save', 'destroy'],
    ],
    [
      'destroying fails as well: ignored',
      async () => {
        throw 'exit failed';
      },
      async () => {
        throw 'gone';
      },
      ['save'],
    ],
  ])('%s', async (_, exitApp, destroyWindow, expected) => {
    const { guard } = guardWith({ exitApp: vi.fn(exitApp), destroyWindow: vi.fn(destroyWindow) });
    await expect(guard.handleCloseRequest()).resolves.toBeUndefined();
    expect(steps).toEqual(expected);
  });

  it('bounds a quiesce that never ends, saves the newest state and exits', async () => {
    const { guard } = guardWith({ downloads: ['downloading'], quiesceTransfers: vi.fn(() => new Promise<void>(() => {})) });
    const handled = guard.handleCloseRequest();
    await vi.advanceTimersByTimeAsync(CLOSE_QUIESCE_TIMEOUT_MS - 1);
    expect(steps).toEqual(['confirm']);
    await vi.advanceTimersByTimeAsync(1);
    await handled;
    expect(steps).toEqual(['confirm', expect.stringMatching(/^warn:/), 'save', 'exit']);
  });

  it('ignores a second close request while the first is being handled', async () => {
    let answer!: (consent: boolean) => void;
    const confirmClose = vi.fn(() => new Promise<boolean>((resolve) => (answer = resolve)));
    const { guard } = guardWith({ downloads: ['downloading'], confirmClose });
    const first = guard.handleCloseRequest();
    await vi.advanceTimersByTimeAsync(0);
    await guard.handleCloseRequest();
    expect(confirmClose).toHaveBeenCalledTimes(1);
    answer(true);
    await first;
    expect(steps).toEqual(['quiesce', 'exit']);
  });

  it('handles later close requests again when neither exit_app nor destroying the window worked', async () => {
    const { guard, deps } = guardWith({
      exitApp: vi.fn(async () => {
        throw 'exit failed';
      }),
      destroyWindow: vi.fn(async () => {
        throw 'gone';
      }),
    });
    await guard.handleCloseRequest();
    expect(guard.isClosing()).toBe(false);
    await guard.handleCloseRequest();
    expect(deps.exitApp).toHaveBeenCalledTimes(2);
    expect(deps.destroyWindow).toHaveBeenCalledTimes(2);
    expect(steps).toEqual(['save', 'save']);
  });

  it('lets later close requests pass untouched once it has decided to exit', async () => {
    const { guard, deps } = guardWith({
      exitApp: vi.fn(async () => {
        throw 'no';
      }),
    });
    await guard.handleCloseRequest();
    await guard.handleCloseRequest();
    expect(deps.exitApp).toHaveBeenCalledTimes(1);
    expect(deps.saveTransferSnapshot).toHaveBeenCalledTimes(1);
  });

  it('reads the newest lists at each request', async () => {
    const downloads: { status: string }[] = [];
    const { guard, deps } = guardWith({ getDownloads: () => downloads, confirmClose: vi.fn(async () => false) });
    downloads.push({ status: 'downloading' });
    await guard.handleCloseRequest();
    expect(deps.confirmClose).toHaveBeenCalledTimes(1);
  });
});
