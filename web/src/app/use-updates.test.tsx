// @vitest-environment jsdom
// The update hook over a service of its own with a scripted shell, under fake timers: a new API URL
// restarts the wiring without a second first check, running transfers are counted and reported, the
// install goes through the quiesce hook, and a failed install resumes the transfers.
import { act, cleanup, renderHook } from '@testing-library/react';
import { StrictMode } from 'react';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { UpdateService, type UpdateInfo } from '../updates/update-service';
import { useUpdates, type UpdateSources } from './use-updates';

const INFO: UpdateInfo = {
  updateAvailable: true,
  currentVersion: '2.0.8',
  latestVersion: '2.1.0',
  notes: '',
  pubDate: '',
  mandatory: false,
  downloadUrl: 'https://cdn.example.test/Zamrel-2.1.0.dmg',
  sha256: 'ab'.repeat(32),
};
const DOWNLOADED = { installerPath: '/cache/Zamrel-2.1.0.dmg', verdict: 'verified' };

let invoke: ReturnType<typeof vi.fn<(cmd: string) => Promise<unknown>>>;
let service: UpdateService;

beforeEach(() => {
  vi.useFakeTimers();
  invoke = vi.fn<(cmd: string) => Promise<unknown>>(async (cmd: string) => {
    if (cmd === 'check_for_update') return INFO;
    if (cmd === 'download_update') return DOWNLOADED;
    if (cmd === 'install_update_and_restart') throw 'Installer file not found';
    return null;
  });
  service = new UpdateService({
    isNativeApp: () => true,
    invoke,
    listen: async () => () => {},
    appVersion: async () => '2.0.8',
    isPermissionGranted: async () => false,
    requestPermission: async () => 'denied',
    notify: async () => {},
    storage: null,
    now: () => Date.now(),
  });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function sources(change: Partial<UpdateSources> = {}): UpdateSources {
  return {
    apiUrl: 'https://api.one.test',
    quiesceTransfers: async () => {},
    resumeTransfers: () => {},
    downloads: [],
    uploads: [],
    service,
    ...change,
  };
}

const checks = () => invoke.mock.calls.filter(([cmd]) => cmd === 'check_for_update');

it('a new API URL restarts the wiring but keeps one first check, which uses the newest URL', async () => {
  const { rerender } = renderHook((props: UpdateSources) => useUpdates(props), { initialProps: sources(), wrapper: StrictMode });
  await act(() => vi.advanceTimersByTimeAsync(5_000));
  rerender(sources({ apiUrl: 'https://api.two.test' }));
  await act(() => vi.advanceTimersByTimeAsync(20_000));
  expect(checks()).toEqual([['check_for_update', { apiUrl: 'https://api.two.test', currentVersion: '2.0.8' }]]);
});

it('counts uploads uploading and downloads downloading only, and holds the automatic download while any run', async () => {
  const running = sources({
    downloads: [{ status: 'downloading' }, { status: 'pending' }, { status: 'paused' }],
    uploads: [{ status: 'uploading' }, { status: 'pending' }],
  });
  const { result, rerender } = renderHook((props: UpdateSources) => useUpdates(props), { initialProps: running });
  expect(result.current.activeTransferCount).toBe(2);
  await act(() => vi.advanceTimersByTimeAsync(15_000));
  expect(result.current.state.status).toBe('available');
  rerender(sources({ downloads: [{ status: 'completed' }], uploads: [{ status: 'paused' }] }));
  await act(() => vi.advanceTimersByTimeAsync(0));
  expect(result.current.activeTransferCount).toBe(0);
  expect(result.current.state.status).toBe('ready');
});

it('installs behind the quiesce and, when the install fails, resumes the transfers and shows the error', async () => {
  const order: string[] = [];
  invoke.mockImplementation(async (cmd: string) => {
    order.push(cmd);
    if (cmd === 'check_for_update') return INFO;
    if (cmd === 'download_update') return DOWNLOADED;
    if (cmd === 'install_update_and_restart') throw 'Installer file not found';
    return null;
  });
  const { result } = renderHook(() =>
    useUpdates(sources({ quiesceTransfers: async () => void order.push('quiesce'), resumeTransfers: () => order.push('resume') })),
  );
  await act(() => vi.advanceTimersByTimeAsync(15_000));
  expect(result.current.state.status).toBe('ready');
  await act(async () => {
    result.current.installAndRestart();
    await vi.advanceTimersByTimeAsync(0);
  });
  expect(order).toEqual(['check_for_update', 'download_update', 'quiesce', 'install_update_and_restart', 'resume']);
  expect(result.current.state).toMatchObject({ status: 'error', error: 'Installer file not found' });
});

it('opens and closes the dialog', () => {
  const { result } = renderHook(() => useUpdates(sources()));
  expect(result.current.modalOpen).toBe(false);
  act(() => result.current.openModal());
  expect(result.current.modalOpen).toBe(true);
  act(() => result.current.closeModal());
  expect(result.current.modalOpen).toBe(false);
});
