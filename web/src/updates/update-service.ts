// The front end's one update manager: the update state every update view reads, the background schedule
// of checks, the automatic download (held back while transfers run, with smart timing), the installer
// download's progress, the system notifications, and the install behind a bounded before-install hook.
import { invoke as bridgeInvoke, isNativeApp as bridgeIsNativeApp, listen as bridgeListen, type NativeEvent, type UnlistenFn } from '../native/bridge';
import {
  appVersion as shellAppVersion,
  isPermissionGranted as shellIsPermissionGranted,
  notify as shellNotify,
  requestPermission as shellRequestPermission,
  type NotificationOptions,
} from '../native/plugins';
import { nativeCommands, type DownloadedInstaller, type Invoke, type UpdateInfo } from '../native/commands';
import { redactForLog } from '../lib/logger';
import { browserStorage, DEFAULT_API_URL, SETTINGS_KEYS, writeSetting, type SettingsStorage } from '../services/settings';

// The front end's own version text: shown until the shell has told the running version, and the fallback
// whenever it cannot.
export const BUILTIN_VERSION = '2.0.3';

export const FIRST_CHECK_DELAY_MS = 15_000;
export const CHECK_INTERVAL_MS = 14_400_000;
export const BEFORE_INSTALL_HOOK_TIMEOUT_MS = 10_000;
export const PROGRESS_EVENT = 'update-download-progress';

const PLATFORM_KEY = 'darwin-aarch64';
const SIMULATED_STEP_MS = 150;
const SIMULATED_INSTALLER_PATH = '/tmp/simulated-update.dmg';

export type UpdateStatus = 'idle' | 'checking' | 'available' | 'up-to-date' | 'downloading' | 'ready' | 'error';

export type { DownloadedInstaller, InstallerVerdict, UpdateInfo } from '../native/commands';

export interface UpdateDownloadProgress {
  progress: number;
  downloadedBytes: number;
  totalBytes: number;
  speed: number;
  eta: number;
}

export interface UpdateState {
  status: UpdateStatus;
  currentVersion: string;
  updateInfo: UpdateInfo | null;
  progress: UpdateDownloadProgress | null;
  installerPath: string | null;
  error: string | null;
  /** The error says why the release on offer can never be installed: offering it again would not help. */
  notInstallable: boolean;
  lastChecked: number | null;
  autoUpdateEnabled: boolean;
  smartTimingEnabled: boolean;
}

export type UpdateListener = (state: UpdateState) => void;
export type InstallHook = () => Promise<unknown> | unknown;

export interface UpdateServiceDeps {
  isNativeApp: () => boolean;
  invoke: Invoke;
  listen: <T>(event: string, handler: (event: NativeEvent<T>) => void) => Promise<UnlistenFn>;
  appVersion: () => Promise<string>;
  isPermissionGranted: () => Promise<boolean>;
  requestPermission: () => Promise<string>;
  notify: (options: NotificationOptions) => Promise<void>;
  fetch: (url: string) => Promise<Pick<Response, 'ok' | 'status' | 'json'>>;
  storage: SettingsStorage | null;
  now: () => number;
}

const NO_PROGRESS: UpdateDownloadProgress = { progress: 0, downloadedBytes: 0, totalBytes: 0, speed: 0, eta: 0 };

// A page that has already decided answers for itself; only an undecided page asks the shell.
async function pagePermissionGranted(): Promise<boolean> {
  const page = typeof Notification !== 'undefined' ? Notification.permission : 'default';
  if (page !== 'default') return page === 'granted';
  return shellIsPermissionGranted();
}

function defaultDeps(): UpdateServiceDeps {
  return {
    isNativeApp: bridgeIsNativeApp,
    invoke: bridgeInvoke,
    listen: bridgeListen,
    appVersion: shellAppVersion,
    isPermissionGranted: pagePermissionGranted,
    requestPermission: shellRequestPermission,
    notify: shellNotify,
    fetch: (url) => fetch(url),
    storage: browserStorage(),
    now: () => Date.now(),
  };
}

export function notInstallableMessage(version: string): string {
  return `v${version} can't be installed: the release has no checksum for this system.`;
}

function messageOf(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

// Absent means on; a stored value means on only when it is exactly "true".
function storedFlag(storage: SettingsStorage | null, key: string): boolean {
  try {
    const value = storage?.getItem(key);
    return value === null || value === undefined ? true : value === 'true';
  } catch {
    return true;
  }
}

// ---- versions --------------------------------------------------------------------------------------

function leadingInteger(piece: string | undefined): number {
  const match = /^\s*([+-]?\d+)/.exec(piece ?? '');
  return match ? parseInt(match[1], 10) : 0;
}

export function parseVersion(version: string): [number, number, number] {
  const text = version.trim().replace(/^v/, '');
  const pieces = text.split('.');
  return [leadingInteger(pieces[0]), leadingInteger(pieces[1]), leadingInteger(pieces[2]?.split('-')[0])];
}

export function isNewerVersion(a: string, b: string): boolean {
  const left = parseVersion(a);
  const right = parseVersion(b);
  for (let i = 0; i < 3; i++) {
    if (left[i] !== right[i]) return left[i] > right[i];
  }
  return false;
}

export async function getAppVersion(native: boolean, fallback: string, query: () => Promise<string> = shellAppVersion): Promise<string> {
  if (!native) return fallback;
  try {
    const answer = await query();
    const version = typeof answer === 'string' ? answer.trim() : '';
    return version === '' ? fallback : version;
  } catch {
    return fallback;
  }
}

export async function sendSystemNotification(
  title: string,
  body: string,
  deps: Pick<UpdateServiceDeps, 'isPermissionGranted' | 'requestPermission' | 'notify'> = defaultDeps(),
): Promise<void> {
  try {
    let granted = await deps.isPermissionGranted();
    if (!granted) granted = (await deps.requestPermission()) === 'granted';
    if (granted) await deps.notify({ title, body });
  } catch {
    // A notification is a courtesy; nothing depends on it.
  }
}

interface ReleaseManifest {
  version?: unknown;
  notes?: unknown;
  pubDate?: unknown;
  mandatory?: unknown;
  platforms?: Record<string, { url?: unknown; sha256?: unknown; version?: unknown }> | null;
}

const textOr = (value: unknown, fallback: string) => (typeof value === 'string' && value !== '' ? value : fallback);

// The page outside the shell reads the release manifest itself.
export function updateInfoFromManifest(manifest: ReleaseManifest, currentVersion: string): UpdateInfo {
  const platform = manifest.platforms?.[PLATFORM_KEY] ?? {};
  const latestVersion = textOr(platform.version, textOr(manifest.version, ''));
  return {
    updateAvailable: isNewerVersion(latestVersion, currentVersion),
    currentVersion,
    latestVersion,
    notes: textOr(manifest.notes, ''),
    pubDate: textOr(manifest.pubDate, ''),
    mandatory: manifest.mandatory === true,
    downloadUrl: textOr(platform.url, ''),
    sha256: textOr(platform.sha256, ''),
  };
}

// ---- the service -----------------------------------------------------------------------------------

type DownloadOutcome = { kind: 'verified' | 'unverifiable'; path: string } | { kind: 'failed'; error: string };

// Only an answer that says "verified" counts as verified: anything else keeps the installer from the restart.
function outcomeOf(answer: unknown): DownloadOutcome {
  const installer = answer as Partial<DownloadedInstaller> | null;
  if (typeof installer?.installerPath !== 'string') return { kind: 'failed', error: 'Invalid installer download answer' };
  return { kind: installer.verdict === 'verified' ? 'verified' : 'unverifiable', path: installer.installerPath };
}

// The one native installer download: it writes one file per URL and cannot be stopped, so while it has
// not answered no other may start, whatever the view did meanwhile.
interface DownloadFlight {
  info: UpdateInfo;
  done: Promise<DownloadOutcome>;
}

interface VerifiedInstaller {
  version: string;
  downloadUrl: string;
  sha256: string;
  path: string;
}

interface ProgressSubscription {
  ended: boolean;
  unlisten: UnlistenFn | null;
}

const sameRelease = (a: Pick<UpdateInfo, 'latestVersion' | 'downloadUrl' | 'sha256'>, b: UpdateInfo) =>
  a.latestVersion === b.latestVersion && a.downloadUrl === b.downloadUrl && a.sha256 === b.sha256;

// A version with the same published digest as before is judged the same way again, wherever its
// installer lies; a digest published later makes it a release worth fetching.
const verdictKey = (info: UpdateInfo) => `${info.latestVersion}\n${info.sha256}`;

export class UpdateService {
  private state: UpdateState;
  private readonly listeners = new Set<UpdateListener>();
  private readonly deps: UpdateServiceDeps;
  private apiUrl = DEFAULT_API_URL;
  private unlistenProgress: ProgressSubscription | null = null;
  private checkIntervalTimer: ReturnType<typeof setInterval> | null = null;
  private firstCheckPending = false;
  private activeTransfers = 0;
  private beforeInstallHook: InstallHook | null = null;
  private beforeInstallHookTimeoutMs = BEFORE_INSTALL_HOOK_TIMEOUT_MS;
  private installFailedHook: InstallHook | null = null;
  private notifiedAvailableFor: string | null = null;
  private notifiedReadyFor: string | null = null;
  private flight: DownloadFlight | null = null;
  private installing: Promise<void> | null = null;
  private verified: VerifiedInstaller | null = null;
  // Releases whose installer the native side kept as not installable, for this session.
  private readonly unverifiable = new Set<string>();
  // Raised by every check and every download the view starts: a result that arrives for an older one
  // must not overwrite what a newer one shows.
  private flow = 0;

  constructor(deps: Partial<UpdateServiceDeps> = {}) {
    this.deps = { ...defaultDeps(), ...deps };
    this.state = {
      status: 'idle',
      currentVersion: BUILTIN_VERSION,
      updateInfo: null,
      progress: null,
      installerPath: null,
      error: null,
      notInstallable: false,
      lastChecked: null,
      autoUpdateEnabled: storedFlag(this.deps.storage, SETTINGS_KEYS.autoUpdate),
      smartTimingEnabled: storedFlag(this.deps.storage, SETTINGS_KEYS.smartTiming),
    };
  }

  private get isNativeApp(): boolean {
    return this.deps.isNativeApp();
  }

  getState(): UpdateState {
    return { ...this.state };
  }

  subscribe(listener: UpdateListener): () => void {
    this.listeners.add(listener);
    listener(this.getState());
    return () => {
      this.listeners.delete(listener);
    };
  }

  notify(): void {
    for (const listener of [...this.listeners]) listener(this.getState());
  }

  private update(change: Partial<UpdateState>): void {
    this.state = { ...this.state, ...change };
    this.notify();
  }

  setApiUrl(url: string): void {
    this.apiUrl = url;
  }

  setAutoUpdateEnabled(enabled: boolean): void {
    writeSetting(SETTINGS_KEYS.autoUpdate, String(enabled), this.deps.storage);
    this.update({ autoUpdateEnabled: enabled });
    if (enabled && this.state.status === 'available') this.evaluateAutoUpdateTrigger();
  }

  setSmartTimingEnabled(enabled: boolean): void {
    writeSetting(SETTINGS_KEYS.smartTiming, String(enabled), this.deps.storage);
    this.update({ smartTimingEnabled: enabled });
  }

  onActiveTransfersChanged(count: number): void {
    this.activeTransfers = Math.max(0, count);
    if (this.state.status === 'available' && this.state.autoUpdateEnabled) this.evaluateAutoUpdateTrigger();
  }

  evaluateAutoUpdateTrigger(): void {
    const { autoUpdateEnabled, smartTimingEnabled, status, updateInfo } = this.state;
    if (!autoUpdateEnabled || status !== 'available' || !updateInfo) return;
    if (smartTimingEnabled && this.activeTransfers > 0) return;
    this.downloadUpdate().catch((error) => console.warn('[UpdateService] Background auto-update download failed:', redactForLog(error)));
  }

  // ---- check ---------------------------------------------------------------------------------------

  async checkForUpdates(): Promise<UpdateInfo | null> {
    if (this.state.status === 'checking' || this.state.status === 'downloading') return this.state.updateInfo;
    this.flow += 1;
    this.update({ status: 'checking', error: null, notInstallable: false });
    const currentVersion = await getAppVersion(this.isNativeApp, this.state.currentVersion, this.deps.appVersion);
    this.update({ currentVersion });
    let info: UpdateInfo;
    try {
      info = this.isNativeApp
        ? await nativeCommands(this.deps.invoke).check_for_update({ apiUrl: this.apiUrl, currentVersion })
        : await this.readManifest(currentVersion);
      // A malformed answer fails here, as a failed check.
      if (typeof info?.updateAvailable !== 'boolean') throw new Error('Invalid update information');
    } catch (error) {
      this.update({ status: 'error', error: messageOf(error) });
      return null;
    }
    const lastChecked = this.deps.now();
    if (!info.updateAvailable) {
      this.update({ status: 'up-to-date', updateInfo: info, lastChecked });
      return info;
    }
    // The same release is already stored and verified: downloading it again would rewrite that very file.
    if (this.verified && sameRelease({ ...this.verified, latestVersion: this.verified.version }, info)) {
      this.update({ status: 'ready', updateInfo: info, lastChecked, installerPath: this.verified.path });
      return info;
    }
    // Its installer was already judged not installable, or has no digest to be judged by: fetching it would be wasted.
    if (this.knownNotInstallable(info)) {
      this.showNotInstallable(info, { updateInfo: info, lastChecked });
      return info;
    }
    this.update({ status: 'available', updateInfo: info, lastChecked });
    this.evaluateAutoUpdateTrigger();
    if (this.isNativeApp && this.state.status === 'available' && this.notifiedAvailableFor !== info.latestVersion) {
      this.notifiedAvailableFor = info.latestVersion;
      void sendSystemNotification('Zamrel update available', `v${info.latestVersion} is ready — open Zamrel and hit Update to install.`, this.deps);
    }
    return info;
  }

  private async readManifest(currentVersion: string): Promise<UpdateInfo> {
    const response = await this.deps.fetch(`${this.apiUrl.replace(/\/$/, '')}/api/desktop/latest-version`);
    if (!response.ok) throw new Error(`Server returned HTTP ${response.status}`);
    return updateInfoFromManifest((await response.json()) as ReleaseManifest, currentVersion);
  }

  // ---- download ------------------------------------------------------------------------------------

  async downloadUpdate(): Promise<string | null> {
    const info = this.state.updateInfo;
    if (!info?.downloadUrl || this.state.status === 'downloading') return null;
    if (this.knownNotInstallable(info)) {
      this.showNotInstallable(info);
      return null;
    }
    this.flow += 1;
    const flow = this.flow;
    this.update({ status: 'downloading', progress: { ...NO_PROGRESS }, error: null, notInstallable: false });
    if (!this.isNativeApp) return this.simulateDownload(flow);
    this.subscribeProgress();
    // A call for another release still running is waited out first; one for this release is joined.
    while (this.flight && !sameRelease(this.flight.info, info)) await this.flight.done;
    if (!this.flight) {
      // Let go of while it waited: nothing is started for a view that no longer asks for it.
      if (!this.showsDownload(flow)) return null;
      this.flight = this.startFlight(info);
    }
    const outcome = await this.flight.done;
    return this.settleDownload(flow, info, outcome);
  }

  // Without a published digest the native side can never verify the installer, so it would be downloaded
  // whole only to be refused. The simulated download outside the shell fetches nothing and stays as it is.
  private knownNotInstallable(info: UpdateInfo): boolean {
    const digest = typeof info.sha256 === 'string' ? info.sha256.trim() : '';
    return this.unverifiable.has(verdictKey(info)) || (this.isNativeApp && digest === '');
  }

  // The view still shows this download: not cancelled, not replaced.
  private showsDownload(flow: number): boolean {
    return flow === this.flow && this.state.status === 'downloading';
  }

  private startFlight(info: UpdateInfo): DownloadFlight {
    const flight: DownloadFlight = { info, done: Promise.resolve<DownloadOutcome>({ kind: 'failed', error: '' }) };
    flight.done = nativeCommands(this.deps.invoke)
      .download_update({ downloadUrl: info.downloadUrl, expectedSha256: info.sha256 === '' ? null : info.sha256 })
      .then(outcomeOf, (error): DownloadOutcome => ({ kind: 'failed', error: messageOf(error) }))
      .then((outcome) => {
        if (this.flight === flight) this.flight = null;
        if (outcome.kind === 'verified') {
          this.verified = { version: info.latestVersion, downloadUrl: info.downloadUrl, sha256: info.sha256, path: outcome.path };
        } else if (outcome.kind === 'unverifiable') {
          this.unverifiable.add(verdictKey(info));
          // The same file name may have held the verified installer of another release: it is gone.
          if (this.verified?.path === outcome.path) this.verified = null;
        }
        return outcome;
      });
    return flight;
  }

  private settleDownload(flow: number, info: UpdateInfo, outcome: DownloadOutcome): string | null {
    const current = flow === this.flow;
    if (current) this.endProgressSubscription();
    if (outcome.kind === 'failed') {
      // An older flow's failure would only hide what a newer one shows.
      if (current) this.update({ status: 'error', error: outcome.error, progress: null });
      return null;
    }
    // A verdict counts even when the view was detached from it, as long as nothing newer runs and the
    // release it belongs to is still the one on offer.
    const busy = !current && (this.state.status === 'checking' || this.state.status === 'downloading');
    if (busy || !this.state.updateInfo || !sameRelease(info, this.state.updateInfo)) {
      return outcome.kind === 'verified' ? outcome.path : null;
    }
    if (outcome.kind === 'unverifiable') {
      this.showNotInstallable(info);
      return null;
    }
    this.update({ status: 'ready', installerPath: outcome.path, error: null });
    if (this.isNativeApp && this.notifiedReadyFor !== info.latestVersion) {
      this.notifiedReadyFor = info.latestVersion;
      void sendSystemNotification('Zamrel update downloaded', `v${info.latestVersion} is verified — restart Zamrel to apply it.`, this.deps);
    }
    return outcome.path;
  }

  // Never "ready": no restart is offered, so the before-install hook never pauses a transfer for it.
  private showNotInstallable(info: UpdateInfo, change: Partial<UpdateState> = {}): void {
    const error = notInstallableMessage(info.latestVersion);
    this.update({ ...change, status: 'error', error, notInstallable: true, installerPath: null, progress: null });
  }

  private async simulateDownload(flow: number): Promise<string | null> {
    const totalBytes = 25_000_000;
    for (let step = 1; step <= 10; step++) {
      await new Promise((resolve) => setTimeout(resolve, SIMULATED_STEP_MS));
      if (!this.showsDownload(flow)) return null;
      this.update({ progress: { progress: 10 * step, downloadedBytes: 2_500_000 * step, totalBytes, speed: 15_000_000, eta: 10 - step } });
    }
    this.update({ status: 'ready', installerPath: SIMULATED_INSTALLER_PATH });
    return SIMULATED_INSTALLER_PATH;
  }

  private subscribeProgress(): void {
    if (this.unlistenProgress) return;
    const subscription: ProgressSubscription = { ended: false, unlisten: null };
    this.unlistenProgress = subscription;
    this.deps
      .listen<UpdateDownloadProgress>(PROGRESS_EVENT, (event) => {
        if (subscription.ended) return;
        this.update({ progress: event.payload });
      })
      .then(
        (unlisten) => {
          if (subscription.ended) unlisten();
          else subscription.unlisten = unlisten;
        },
        () => {
          // Without events the bar stands still; the command's answer still ends the download.
        },
      );
  }

  private endProgressSubscription(): void {
    const subscription = this.unlistenProgress;
    if (!subscription) return;
    subscription.ended = true;
    subscription.unlisten?.();
    this.unlistenProgress = null;
  }

  cleanupListener(): void {
    this.endProgressSubscription();
  }

  // Only the view lets go: the native download has no cancel and goes on to its end.
  cancelDownload(): void {
    this.endProgressSubscription();
    if (this.state.status !== 'downloading') return;
    this.update({ status: this.state.updateInfo?.updateAvailable ? 'available' : 'idle', progress: null });
  }

  // ---- install -------------------------------------------------------------------------------------

  setBeforeInstallHook(hook: InstallHook | null, timeoutMs: number = BEFORE_INSTALL_HOOK_TIMEOUT_MS): void {
    this.beforeInstallHook = hook;
    this.beforeInstallHookTimeoutMs = timeoutMs;
  }

  // Called when the install command failed and the process goes on: whatever the before-install hook
  // brought to rest may run again.
  setInstallFailedHook(hook: InstallHook | null): void {
    this.installFailedHook = hook;
  }

  async runBeforeInstallHook(): Promise<void> {
    const hook = this.beforeInstallHook;
    if (!hook) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const limit = new Promise<void>((resolve) => {
      timer = setTimeout(resolve, this.beforeInstallHookTimeoutMs);
    });
    try {
      await Promise.race([Promise.resolve().then(hook), limit]);
    } catch (error) {
      console.warn('[UpdateService] Before-install hook failed, proceeding anyway:', redactForLog(error));
    } finally {
      clearTimeout(timer);
    }
  }

  // A second request while one is under way joins it: two hand-offs would swap the bundle twice at once.
  installAndRestart(): Promise<void> {
    if (this.installing) return this.installing;
    if (this.state.status !== 'ready' && !this.state.installerPath) return Promise.resolve();
    this.installing = this.install().finally(() => {
      this.installing = null;
    });
    return this.installing;
  }

  private async install(): Promise<void> {
    await this.runBeforeInstallHook();
    this.notifiedAvailableFor = null;
    this.notifiedReadyFor = null;
    if (!this.isNativeApp) {
      console.log('[UpdateService] Mock restart in browser environment');
      this.update({ status: 'up-to-date' });
      return;
    }
    const installerPath = this.state.installerPath;
    try {
      const native = nativeCommands(this.deps.invoke);
      if (installerPath) await native.install_update_and_restart({ installerPath });
      else await native.restart_app();
    } catch (error) {
      // The stored installer did not install; a later check must fetch a fresh one rather than offer it again.
      this.verified = null;
      this.update({ status: 'error', error: messageOf(error) });
      try {
        await this.installFailedHook?.();
      } catch (hookError) {
        console.warn('[UpdateService] Resuming transfers after a failed install failed:', redactForLog(hookError));
      }
    }
  }

  // ---- schedule ------------------------------------------------------------------------------------

  startBackgroundScheduler(firstDelayMs: number = FIRST_CHECK_DELAY_MS, intervalMs: number = CHECK_INTERVAL_MS): void {
    if (this.checkIntervalTimer !== null) clearInterval(this.checkIntervalTimer);
    // The version shown must be the one running, also when no check is going to run.
    void this.readRunningVersion();
    // A download that outlived a stop of the scheduler keeps its bar moving.
    if (this.state.status === 'downloading' && this.isNativeApp) this.subscribeProgress();
    // A restart of the schedule (a new API URL) keeps the first check already due rather than adding one.
    if (!this.firstCheckPending) {
      this.firstCheckPending = true;
      setTimeout(() => {
        this.firstCheckPending = false;
        this.scheduledCheck();
      }, firstDelayMs);
    }
    this.checkIntervalTimer = setInterval(() => this.scheduledCheck(), intervalMs);
  }

  stopBackgroundScheduler(): void {
    if (this.checkIntervalTimer !== null) clearInterval(this.checkIntervalTimer);
    this.checkIntervalTimer = null;
    this.cleanupListener();
  }

  private scheduledCheck(): void {
    if (!this.state.autoUpdateEnabled) return;
    this.checkForUpdates().catch(() => {});
  }

  private async readRunningVersion(): Promise<void> {
    const version = await getAppVersion(this.isNativeApp, this.state.currentVersion, this.deps.appVersion);
    if (version !== this.state.currentVersion) this.update({ currentVersion: version });
  }
}

export const updateService = new UpdateService();
