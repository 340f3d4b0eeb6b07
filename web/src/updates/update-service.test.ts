import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  getAppVersion,
  isNewerVersion,
  parseVersion,
  sendSystemNotification,
  UpdateService,
  updateInfoFromManifest,
  type UpdateDownloadProgress,
  type UpdateInfo,
  type UpdateServiceDeps,
} from './update-service';

const INFO: UpdateInfo = {
  updateAvailable: true,
  currentVersion: '2.0.8',
  latestVersion: '2.1.0',
  notes: 'Faster uploads',
  pubDate: '2024-05-01',
  mandatory: false,
  downloadUrl: 'https://cdn.example.test/Zamrel-2.1.0.dmg',
  sha256: 'ab'.repeat(32),
};

interface Deferred<T> {
  promise: Promise<T>;
  resolve: (value: T) => void;
  reject: (error: unknown) => void;
}

function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

class MemoryStorage {
  values = new Map<string, string>();
  getItem = (key: string) => this.values.get(key) ?? null;
  setItem = (key: string, value: string) => void this.values.set(key, value);
  removeItem = (key: string) => void this.values.delete(key);
}

// A shell whose commands answer from a table of functions; a download stays open until the test ends it with
// the installer's path, and then answers with the verdict the native side gives: verified only against a
// digest that is more than blanks.
function world(options: { native?: boolean; stored?: Record<string, string>; info?: UpdateInfo } = {}) {
  const storage = new MemoryStorage();
  for (const [key, value] of Object.entries(options.stored ?? {})) storage.setItem(key, value);
  let progressHandler: ((event: { payload: UpdateDownloadProgress }) => void) | null = null;
  const downloads: Deferred<string>[] = [];
  const commands: Record<string, (args?: Record<string, unknown>) => Promise<unknown>> = {
    check_for_update: async () => options.info ?? INFO,
    download_update: (args) => {
      const d = deferred<string>();
      downloads.push(d);
      const verdict = String(args?.expectedSha256 ?? '').trim() === '' ? 'no-sha256' : 'verified';
      return d.promise.then((installerPath) => ({ installerPath, verdict }));
    },
    install_update_and_restart: () => new Promise(() => {}),
    restart_app: () => new Promise(() => {}),
  };
  const invoke = vi.fn((cmd: string, args?: Record<string, unknown>) => commands[cmd](args));
  const unlisten = vi.fn(() => {
    progressHandler = null;
  });
  const deps: Partial<UpdateServiceDeps> = {
    isNativeApp: () => options.native ?? true,
    invoke,
    listen: vi.fn(async (_event: string, handler: (event: never) => void) => {
      progressHandler = handler as typeof progressHandler;
      return unlisten;
    }) as UpdateServiceDeps['listen'],
    appVersion: vi.fn(async () => '2.0.8'),
    isPermissionGranted: vi.fn(async () => true),
    requestPermission: vi.fn(async () => 'granted'),
    notify: vi.fn(async () => {}),
    fetch: vi.fn(),
    storage,
    now: () => Date.now(),
  };
  const service = new UpdateService(deps);
  const calls = (cmd: string) => invoke.mock.calls.filter(([name]) => name === cmd);
  return {
    service,
    deps,
    storage,
    commands,
    invoke,
    unlisten,
    downloads,
    calls,
    emit: (payload: UpdateDownloadProgress) => progressHandler?.({ payload }),
    notifications: () => (deps.notify as ReturnType<typeof vi.fn>).mock.calls.map(([o]) => (o as { title: string }).title),
  };
}

// Lets every settled promise run its continuations.
const settle = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'log').mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('versions', () => {
  it.each<[string, [number, number, number]]>([
    ['2.0.8', [2, 0, 8]],
    [' v3.1 ', [3, 1, 0]],
    ['vv2.0', [0, 0, 0]],
    ['1.2.3-beta.1', [1, 2, 3]],
    ['1.2.3+build', [1, 2, 3]],
    ['3.1.x', [3, 1, 0]],
    ['', [0, 0, 0]],
  ])('%j reads as %j', (text, triple) => {
    expect(parseVersion(text)).toEqual(triple);
  });

  it.each<[string, string, boolean]>([
    ['2.0.10', '2.0.9', true],
    ['2.0.8', 'v2.0.8', false],
    ['2.1.0', '2.0.99', true],
    ['1.9.9', '2.0.0', false],
    ['0.0.1', '', true],
  ])('%s newer than %s: %s', (a, b, newer) => {
    expect(isNewerVersion(a, b)).toBe(newer);
  });

  it.each<[boolean, () => Promise<string>, string]>([
    [false, async () => '2.0.8', '2.0.3'],
    [true, async () => ' 2.0.8 ', '2.0.8'],
    [true, async () => '  ', '2.0.3'],
    [true, async () => Promise.reject('no app plugin'), '2.0.3'],
  ])('native %s reads the version as expected', async (native, query, version) => {
    expect(await getAppVersion(native, '2.0.3', query)).toBe(version);
  });
});

describe('sendSystemNotification', () => {
  it.each<[boolean, string, boolean]>([
    [true, 'denied', true],
    [false, 'granted', true],
    [false, 'denied', false],
  ])('granted %s, request answers %s: shown %s', async (granted, answer, shown) => {
    const notify = vi.fn(async () => {});
    const requestPermission = vi.fn(async () => answer);
    await sendSystemNotification('T', 'B', { isPermissionGranted: async () => granted, requestPermission, notify });
    expect(notify.mock.calls.length).toBe(shown ? 1 : 0);
    expect(requestPermission.mock.calls.length).toBe(granted ? 0 : 1);
  });

  it('swallows every failure', async () => {
    await expect(
      sendSystemNotification('T', 'B', { isPermissionGranted: () => Promise.reject('x'), requestPermission: vi.fn(), notify: vi.fn() }),
    ).resolves.toBeUndefined();
  });
});

describe('the schedule', () => {
  it.each<[string, Record<string, string>, number[]]>([
    ['on by default: at 15 s, then every 4 h from the start', {}, [0, 1, 1, 2]],
    ['off', { zamrel_auto_update: 'false' }, [0, 0, 0, 0]],
    ['stored "TRUE" reads as off', { zamrel_auto_update: 'TRUE' }, [0, 0, 0, 0]],
  ])('%s', async (_, stored, expected) => {
    const w = world({ stored, info: { ...INFO, updateAvailable: false } });
    w.service.startBackgroundScheduler(15_000, 14_400_000);
    const seen: number[] = [];
    for (const step of [14_999, 1, 14_400_000 - 15_000 - 1, 1]) {
      await vi.advanceTimersByTimeAsync(step);
      seen.push(w.calls('check_for_update').length);
    }
    expect(seen).toEqual(expected);
  });

  it('reads the running version at start, also with automatic updates off', async () => {
    const w = world({ stored: { zamrel_auto_update: 'false' } });
    expect(w.service.getState().currentVersion).toBe('2.0.3');
    w.service.startBackgroundScheduler();
    await settle();
    expect(w.service.getState().currentVersion).toBe('2.0.8');
    expect(w.calls('check_for_update')).toHaveLength(0);
  });

  it('a restart of the schedule keeps the one first check that is due', async () => {
    const w = world({ info: { ...INFO, updateAvailable: false } });
    w.service.startBackgroundScheduler();
    await vi.advanceTimersByTimeAsync(5_000);
    w.service.stopBackgroundScheduler();
    w.service.setApiUrl('https://api.other.test');
    w.service.startBackgroundScheduler();
    await vi.advanceTimersByTimeAsync(30_000);
    expect(w.calls('check_for_update')).toEqual([['check_for_update', { apiUrl: 'https://api.other.test', currentVersion: '2.0.8' }]]);
  });
});

describe('automatic download', () => {
  // [smart timing, active transfers at the check, downloads after the check, after the count drops to 0]
  it.each<[string, boolean, number, number, number]>([
    ['smart timing holds it while a transfer runs', true, 1, 0, 1],
    ['smart timing with nothing running', true, 0, 1, 1],
    ['without smart timing it starts at once', false, 2, 1, 1],
  ])('%s', async (_, smart, active, atCheck, afterIdle) => {
    const w = world({ stored: { zamrel_smart_timing: String(smart) } });
    w.service.onActiveTransfersChanged(active);
    await w.service.checkForUpdates();
    expect(w.calls('download_update')).toHaveLength(atCheck);
    expect(w.service.getState().status).toBe(atCheck ? 'downloading' : 'available');
    w.service.onActiveTransfersChanged(0);
    expect(w.calls('download_update')).toHaveLength(afterIdle);
  });

  it('waits for automatic updates to be switched on', async () => {
    const w = world({ stored: { zamrel_auto_update: 'false' } });
    await w.service.checkForUpdates();
    expect(w.calls('download_update')).toHaveLength(0);
    w.service.setAutoUpdateEnabled(true);
    expect(w.storage.getItem('zamrel_auto_update')).toBe('true');
    expect(w.calls('download_update')).toHaveLength(1);
  });
});

describe('re-entrancy', () => {
  it('a second check while one runs answers the earlier info and calls nothing', async () => {
    const w = world({ stored: { zamrel_auto_update: 'false' } });
    await w.service.checkForUpdates();
    const pending = deferred<UpdateInfo>();
    w.commands.check_for_update = () => pending.promise;
    const first = w.service.checkForUpdates();
    await settle();
    expect(await w.service.checkForUpdates()).toBe(w.service.getState().updateInfo);
    expect(w.calls('check_for_update')).toHaveLength(2);
    pending.resolve(INFO);
    await first;
  });

  it('cancel, then "Update Now" while the native call is pending, joins that call', async () => {
    const w = world({ stored: { zamrel_auto_update: 'false' } });
    await w.service.checkForUpdates();
    const first = w.service.downloadUpdate();
    w.service.cancelDownload();
    expect(w.service.getState().status).toBe('available');
    const second = w.service.downloadUpdate();
    expect(w.service.getState().status).toBe('downloading');
    w.downloads[0].resolve('/cache/Zamrel-2.1.0.dmg');
    expect(await second).toBe('/cache/Zamrel-2.1.0.dmg');
    await first;
    expect(w.calls('download_update')).toHaveLength(1);
    expect(w.service.getState()).toMatchObject({ status: 'ready', installerPath: '/cache/Zamrel-2.1.0.dmg' });
  });

  // [native outcome after the cancel, what happens before it arrives, status afterwards]
  it.each<[string, 'resolve' | 'reject', 'nothing' | 'check', string]>([
    ['a verified late result is kept', 'resolve', 'nothing', 'ready'],
    ['a late failure is recorded', 'reject', 'nothing', 'error'],
    ['a late failure after a newer check is dropped', 'reject', 'check', 'available'],
  ])('%s', async (_, outcome, meanwhile, status) => {
    const w = world({ stored: { zamrel_auto_update: 'false' } });
    await w.service.checkForUpdates();
    const download = w.service.downloadUpdate();
    w.service.cancelDownload();
    if (meanwhile === 'check') await w.service.checkForUpdates();
    if (outcome === 'resolve') w.downloads[0].resolve('/cache/Zamrel-2.1.0.dmg');
    else w.downloads[0].reject('Download failed with HTTP status: 404 Not Found');
    await download;
    expect(w.service.getState().status).toBe(status);
  });

  it('a check that finds the verified release keeps "ready" and downloads nothing again', async () => {
    const w = world();
    await w.service.checkForUpdates();
    w.downloads[0].resolve('/cache/Zamrel-2.1.0.dmg');
    await settle();
    expect(w.service.getState().status).toBe('ready');
    await w.service.checkForUpdates();
    expect(w.service.getState()).toMatchObject({ status: 'ready', installerPath: '/cache/Zamrel-2.1.0.dmg' });
    expect(w.calls('download_update')).toHaveLength(1);
  });

  it('a check that finds a newer release than the verified one downloads it', async () => {
    const w = world();
    await w.service.checkForUpdates();
    w.downloads[0].resolve('/cache/Zamrel-2.1.0.dmg');
    await settle();
    w.commands.check_for_update = async () => ({ ...INFO, latestVersion: '2.2.0', downloadUrl: 'https://cdn.example.test/Zamrel-2.2.0.dmg' });
    await w.service.checkForUpdates();
    expect(w.calls('download_update')).toHaveLength(2);
  });
});

describe('download', () => {
  it('the digest is sent, progress events are followed, and the subscription ends', async () => {
    const w = world();
    await w.service.checkForUpdates();
    expect(w.calls('download_update')[0][1]).toEqual({ downloadUrl: INFO.downloadUrl, expectedSha256: INFO.sha256 });
    await settle();
    const payload = { progress: 40, downloadedBytes: 40, totalBytes: 100, speed: 10, eta: 6 };
    w.emit(payload);
    expect(w.service.getState().progress).toEqual(payload);
    w.downloads[0].resolve('/cache/x.dmg');
    await settle();
    expect(w.unlisten).toHaveBeenCalledTimes(1);
  });

  it('a failed download records the error and keeps the info for a retry', async () => {
    const w = world();
    await w.service.checkForUpdates();
    w.downloads[0].reject('Update verification failed: SHA-256 mismatch');
    await settle();
    expect(w.service.getState()).toMatchObject({ status: 'error', error: 'Update verification failed: SHA-256 mismatch', updateInfo: INFO });
    const retry = w.service.downloadUpdate();
    w.downloads[1].resolve('/cache/x.dmg');
    expect(await retry).toBe('/cache/x.dmg');
  });
});

describe('a release whose installer cannot be verified', () => {
  const NOT_INSTALLABLE = "v2.1.0 can't be installed: the release has no checksum for this system.";

  // A native side that could not verify the installer against the digest it was given.
  const refusingNative = (w: ReturnType<typeof world>) => {
    w.commands.download_update = async () => ({ installerPath: '/cache/Zamrel-2.1.0.dmg', verdict: 'no-sha256' });
  };

  // [case, verified by the native side]
  it.each<[string, boolean]>([
    ['verified', true],
    ['refused', false],
  ])('%s: the native verdict decides "ready", the notification and the restart', async (_, verified) => {
    const w = world();
    if (!verified) refusingNative(w);
    const hook = vi.fn(async () => {});
    w.service.setBeforeInstallHook(hook);
    await w.service.checkForUpdates();
    expect(w.calls('download_update')[0][1]).toMatchObject({ expectedSha256: INFO.sha256 });
    w.downloads[0]?.resolve('/cache/Zamrel-2.1.0.dmg');
    await settle();
    expect(w.service.getState()).toMatchObject(
      verified
        ? { status: 'ready', installerPath: '/cache/Zamrel-2.1.0.dmg', error: null, notInstallable: false }
        : { status: 'error', installerPath: null, error: NOT_INSTALLABLE, notInstallable: true },
    );
    expect(w.notifications()).toEqual(verified ? ['Zamrel update downloaded'] : []);
    void w.service.installAndRestart();
    await settle();
    expect([hook.mock.calls.length, w.calls('install_update_and_restart').length]).toEqual(verified ? [1, 1] : [0, 0]);
  });

  // [case, automatic updates, what the check offers]
  it.each<[string, boolean, Partial<UpdateInfo>]>(
    (
      [
        ['no digest', { sha256: '' }],
        ['no entry for this platform', { sha256: '', downloadUrl: 'https://zamrel.test/downloads/latest' }],
        ['a digest of blanks only', { sha256: ' \t ' }],
      ] as [string, Partial<UpdateInfo>][]
    ).flatMap(([name, change]): [string, boolean, Partial<UpdateInfo>][] => [
      [name, true, change],
      [name, false, change],
    ]),
  )('%s, automatic updates %s: never downloaded, shown as not installable at once', async (_, auto, change) => {
    const w = world({ info: { ...INFO, ...change }, stored: { zamrel_auto_update: String(auto) } });
    const hook = vi.fn(async () => {});
    w.service.setBeforeInstallHook(hook);
    // The scheduled check (automatic updates on), then the user's own check and "Update Now".
    w.service.startBackgroundScheduler();
    await vi.advanceTimersByTimeAsync(15_000);
    await w.service.checkForUpdates();
    const asked = w.service.downloadUpdate();
    await settle();
    w.service.stopBackgroundScheduler();
    expect(w.calls('download_update')).toHaveLength(0);
    expect(w.calls('check_for_update')).toHaveLength(auto ? 2 : 1);
    expect(await asked).toBeNull();
    expect(w.service.getState()).toMatchObject({ status: 'error', error: NOT_INSTALLABLE, notInstallable: true, installerPath: null, progress: null });
    expect(w.notifications()).toEqual([]);
    void w.service.installAndRestart();
    await settle();
    expect([hook.mock.calls.length, w.calls('install_update_and_restart').length]).toEqual([0, 0]);
  });

  it('a release without a digest is fetched once it publishes one', async () => {
    const w = world({ info: { ...INFO, sha256: '' } });
    await w.service.checkForUpdates();
    expect(w.calls('download_update')).toHaveLength(0);
    w.commands.check_for_update = async () => INFO;
    await w.service.checkForUpdates();
    expect(w.calls('download_update')).toHaveLength(1);
    expect(w.service.getState()).toMatchObject({ status: 'downloading', error: null, notInstallable: false });
  });

  it('a refused one is not fetched again for the same version and digest this session, until another digest is published', async () => {
    const w = world();
    const native = w.commands.download_update;
    refusingNative(w);
    await w.service.checkForUpdates();
    await settle();
    // Neither the schedule, nor a check the user asks for, nor "Update Now" starts it again.
    w.service.startBackgroundScheduler(1, 1_000);
    await vi.advanceTimersByTimeAsync(2_001);
    await w.service.checkForUpdates();
    expect(w.service.getState()).toMatchObject({ status: 'error', error: NOT_INSTALLABLE, notInstallable: true });
    expect(await w.service.downloadUpdate()).toBeNull();
    expect(w.calls('check_for_update')).toHaveLength(5);
    expect(w.calls('download_update')).toHaveLength(1);
    expect(w.notifications()).toEqual([]);
    w.service.stopBackgroundScheduler();

    w.commands.download_update = native;
    w.commands.check_for_update = async () => ({ ...INFO, sha256: 'cd'.repeat(32) });
    await w.service.checkForUpdates();
    expect(w.calls('download_update')).toHaveLength(2);
    expect(w.service.getState()).toMatchObject({ status: 'downloading', error: null, notInstallable: false });
  });

  it('a verdict that arrives after a cancel is still shown, and is remembered', async () => {
    const w = world({ stored: { zamrel_auto_update: 'false' } });
    const verdict = deferred<string>();
    w.commands.download_update = () => verdict.promise.then((installerPath) => ({ installerPath, verdict: 'no-sha256' }));
    await w.service.checkForUpdates();
    const download = w.service.downloadUpdate();
    w.service.cancelDownload();
    verdict.resolve('/cache/Zamrel-2.1.0.dmg');
    expect(await download).toBeNull();
    expect(w.service.getState()).toMatchObject({ status: 'error', notInstallable: true });
    await w.service.downloadUpdate();
    expect(w.calls('download_update')).toHaveLength(1);
  });
});

describe('notifications', () => {
  it('shows each kind once per version; an automatic download shows only "downloaded"', async () => {
    const manual = world({ stored: { zamrel_auto_update: 'false' } });
    await manual.service.checkForUpdates();
    await manual.service.checkForUpdates();
    await settle();
    expect(manual.notifications()).toEqual(['Zamrel update available']);

    const auto = world();
    await auto.service.checkForUpdates();
    auto.downloads[0].resolve('/cache/x.dmg');
    await settle();
    auto.service.cancelDownload();
    await auto.service.checkForUpdates(); // keeps "ready": nothing new to tell
    await settle();
    expect(auto.notifications()).toEqual(['Zamrel update downloaded']);
  });

  it('shows none outside the native shell', async () => {
    const w = world({ native: false });
    (w.deps.fetch as ReturnType<typeof vi.fn>).mockResolvedValue({ ok: true, status: 200, json: async () => ({ version: '9.0.0' }) });
    w.service.setAutoUpdateEnabled(false);
    await w.service.checkForUpdates();
    expect(w.service.getState().status).toBe('available');
    expect(w.notifications()).toEqual([]);
    expect(w.invoke).not.toHaveBeenCalled();
  });
});

describe('install', () => {
  async function ready(w: ReturnType<typeof world>) {
    await w.service.checkForUpdates();
    w.downloads[0].resolve('/cache/Zamrel-2.1.0.dmg');
    await settle();
  }

  it.each<[string, () => Promise<unknown>, number, boolean]>([
    ['a hook of 30 s is waited for 10 s only', () => new Promise((done) => setTimeout(done, 30_000)), 10_000, false],
    ['a failing hook is logged and installing goes on', () => Promise.reject(new Error('save failed')), 0, true],
    ['a quick hook', async () => {}, 0, false],
  ])('%s', async (_, hook, delay, warned) => {
    const w = world();
    await ready(w);
    w.service.setBeforeInstallHook(hook);
    void w.service.installAndRestart();
    if (delay > 0) {
      await vi.advanceTimersByTimeAsync(delay - 1);
      expect(w.calls('install_update_and_restart')).toHaveLength(0);
    }
    await vi.advanceTimersByTimeAsync(1);
    expect(w.calls('install_update_and_restart')).toEqual([['install_update_and_restart', { installerPath: '/cache/Zamrel-2.1.0.dmg' }]]);
    expect((console.warn as ReturnType<typeof vi.fn>).mock.calls.some(([text]) => String(text).includes('Before-install hook failed'))).toBe(warned);
  });

  it('a second request while the first waits for the hook joins it: one install command', async () => {
    const w = world();
    await ready(w);
    w.service.setBeforeInstallHook(() => new Promise((done) => setTimeout(done, 1_000)));
    void w.service.installAndRestart();
    void w.service.installAndRestart();
    await vi.advanceTimersByTimeAsync(1_000);
    expect(w.calls('install_update_and_restart')).toHaveLength(1);
  });

  it('without an installer path only restarts; without "ready" or a path does nothing', async () => {
    const w = world();
    await w.service.installAndRestart();
    expect(w.invoke).not.toHaveBeenCalled();
    await ready(w);
    // A "ready" state whose path is gone: only the relaunch is left.
    (w.service as unknown as { state: { installerPath: string | null } }).state.installerPath = null;
    void w.service.installAndRestart();
    await settle();
    expect(w.calls('restart_app')).toHaveLength(1);
    expect(w.calls('install_update_and_restart')).toHaveLength(0);
  });

  it('a failed install shows the error and lets the paused transfers go again', async () => {
    const w = world();
    await ready(w);
    w.commands.install_update_and_restart = () => Promise.reject('Installer file not found');
    const resumed = vi.fn();
    w.service.setInstallFailedHook(resumed);
    await w.service.installAndRestart();
    expect(w.service.getState()).toMatchObject({ status: 'error', error: 'Installer file not found' });
    expect(resumed).toHaveBeenCalledTimes(1);
    // The installer that failed is not offered again by the next check.
    await w.service.checkForUpdates();
    expect(w.calls('download_update')).toHaveLength(2);
  });
});

describe('outside the native shell', () => {
  it.each<[string, unknown, Partial<UpdateInfo>]>([
    [
      'the platform entry wins',
      { version: '2.0.9', platforms: { 'darwin-aarch64': { version: '2.1.0', url: 'u', sha256: 's' } } },
      { latestVersion: '2.1.0', downloadUrl: 'u', sha256: 's', updateAvailable: true },
    ],
    [
      'an empty platform version falls back',
      { version: '2.0.9', notes: 'n', platforms: { 'darwin-aarch64': { version: '', url: 'u' } } },
      { latestVersion: '2.0.9', notes: 'n', sha256: '', updateAvailable: true },
    ],
    [
      'no entry',
      { version: '2.0.8', mandatory: true },
      { latestVersion: '2.0.8', downloadUrl: '', notes: '', pubDate: '', mandatory: true, updateAvailable: false },
    ],
  ])('reads the manifest: %s', (_, manifest, expected) => {
    expect(updateInfoFromManifest(manifest as never, '2.0.8')).toMatchObject(expected);
  });

  it('asks the API URL without one trailing slash, fails on a non-2xx status, and simulates the download', async () => {
    const w = world({ native: false });
    const fetch = w.deps.fetch as ReturnType<typeof vi.fn>;
    w.service.setAutoUpdateEnabled(false);
    w.service.setApiUrl('http://127.0.0.1:4010/');
    fetch.mockResolvedValueOnce({ ok: false, status: 503, json: async () => ({}) });
    await w.service.checkForUpdates();
    expect(w.service.getState()).toMatchObject({ status: 'error', error: 'Server returned HTTP 503' });
    expect(fetch).toHaveBeenCalledWith('http://127.0.0.1:4010/api/desktop/latest-version');

    fetch.mockResolvedValueOnce({ ok: true, status: 200, json: async () => ({ version: '2.1.0', platforms: { 'darwin-aarch64': { url: 'u' } } }) });
    await w.service.checkForUpdates();
    const download = w.service.downloadUpdate();
    await vi.advanceTimersByTimeAsync(150 * 4);
    expect(w.service.getState().progress).toEqual({ progress: 40, downloadedBytes: 10_000_000, totalBytes: 25_000_000, speed: 15_000_000, eta: 6 });
    await vi.advanceTimersByTimeAsync(150 * 6);
    expect(await download).toBe('/tmp/simulated-update.dmg');
    await w.service.installAndRestart();
    expect(w.service.getState().status).toBe('up-to-date');
    expect(w.invoke).not.toHaveBeenCalled();
  });
});
