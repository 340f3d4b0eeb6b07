// The real application for full-stack journeys: the built binary in a real window under Xvfb, inside a
// D-Bus session of its own with an unlocked gnome-keyring, in a private home that outlives restarts,
// driven through WebKitWebDriver attached to its inspector. Also the journeys' web service: the fake
// service with folders of real files added per journey, their media served with ranges by nginx.
import { execFileSync, spawn, type ChildProcess } from 'node:child_process';
import { createHash } from 'node:crypto';
import { createReadStream, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { WebDriver } from './webdriver';

const here = fileURLToPath(new URL('.', import.meta.url));
export const REPO_DIR = resolve(here, '../../../..');
export const ARTIFACTS_DIR = resolve(REPO_DIR, 'test-artifacts');
export const APP_BINARY = process.env.ZAMREL_APP_BINARY || resolve(REPO_DIR, 'build/zamrel');
// Every process of one home carries this variable, so whatever a journey leaves behind can be found.
const MARKER = 'ZAMREL_JOURNEY_HOME';
const KEYRING_PASSWORD = 'journey';
const SCREEN = '1400x1000x24';

const sleep = (ms: number) => new Promise((done) => setTimeout(done, ms));

export function freePort(): Promise<number> {
  return new Promise((done, fail) => {
    const server = createServer();
    server.once('error', fail);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address() as { port: number };
      server.close(() => done(port));
    });
  });
}

export async function waitFor<T>(
  what: string,
  ready: () => T | undefined | null | false | Promise<T | undefined | null | false>,
  limitMs = 30_000,
): Promise<T> {
  const deadline = Date.now() + limitMs;
  for (;;) {
    const value = await ready();
    if (value !== undefined && value !== null && value !== false) return value as T;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

export function sha256Of(file: string): Promise<string> {
  return new Promise((done, fail) => {
    const hash = createHash('sha256');
    createReadStream(file)
      .on('data', (piece) => hash.update(piece))
      .on('error', fail)
      .on('end', () => done(hash.digest('hex')));
  });
}

/** Files under `dir` (recursively), as paths relative to it. */
export function filesUnder(dir: string): string[] {
  if (!existsSync(dir)) return [];
  return readdirSync(dir, { recursive: true, withFileTypes: true })
    .filter((entry) => entry.isFile())
    .map((entry) => relative(dir, join(entry.parentPath, entry.name)))
    .sort();
}

function processesOf(home: string): Array<{ pid: number; comm: string }> {
  const found: Array<{ pid: number; comm: string }> = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name) || Number(name) === process.pid) continue;
    try {
      const environment = readFileSync(`/proc/${name}/environ`, 'latin1').split('\0');
      if (!environment.includes(`${MARKER}=${home}`)) continue;
      found.push({ pid: Number(name), comm: readFileSync(`/proc/${name}/comm`, 'utf8').trim() });
    } catch {
      // ended while we looked
    }
  }
  return found;
}

function endProcessesOf(home: string): void {
  for (const { pid } of processesOf(home)) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {
      // already gone
    }
  }
}

/** A private home kept across the application's restarts; removed (and its processes ended) by remove(). */
export class AppHome {
  readonly dir = mkdtempSync(join(tmpdir(), 'zamrel-journey-'));
  readonly downloads = join(this.dir, 'Downloads');
  readonly lockfile = join(this.dir, '.zamrel', 'helper.json');
  readonly dataDir = join(this.dir, 'data', 'com.zamrel.downloader');
  readonly logDir = join(this.dir, 'state', 'com.zamrel.downloader');

  constructor() {
    mkdirSync(this.downloads, { recursive: true });
    mkdirSync(join(this.dir, 'runtime'), { recursive: true, mode: 0o700 });
  }

  environment(): NodeJS.ProcessEnv {
    const keep = ['PATH', 'LANG', 'LC_ALL', 'ZAMREL_LOG_LEVEL'];
    const inherited = Object.fromEntries(keep.filter((name) => process.env[name]).map((name) => [name, process.env[name]]));
    return {
      ...inherited,
      HOME: this.dir,
      XDG_DATA_HOME: join(this.dir, 'data'),
      XDG_STATE_HOME: join(this.dir, 'state'),
      XDG_CACHE_HOME: join(this.dir, 'cache'),
      XDG_CONFIG_HOME: join(this.dir, 'config'),
      XDG_RUNTIME_DIR: join(this.dir, 'runtime'),
      TMPDIR: this.dir,
      NO_AT_BRIDGE: '1',
      [MARKER]: this.dir,
    };
  }

  /** The application's log so far (for failure messages). */
  log(): string {
    const dir = this.logDir;
    if (!existsSync(dir)) return '';
    return filesUnder(dir)
      .filter((name) => name.endsWith('.log'))
      .map((name) => readFileSync(join(dir, name), 'utf8'))
      .join('\n');
  }

  remove(): void {
    endProcessesOf(this.dir);
    rmSync(this.dir, { recursive: true, force: true });
  }
}

export interface LaunchOptions {
  /** The executable to start (a bundle's copy, for the update journey); the built binary by default. */
  executable?: string;
  environment?: NodeJS.ProcessEnv;
  /** When set, the session (display, bus, keyring) outlives the application, whose exit code is written
   *  to this file: what the application relaunches by itself still finds them. */
  exitCodeFile?: string;
}

// Inside the session: the keyring unlocked with a fixed password (it holds only journey tokens), then
// the application in its place.
const IN_SESSION = `
printf '%s' "$0" | gnome-keyring-daemon --unlock --components=secrets --foreground >"$HOME/keyring.log" 2>&1 &
gdbus wait --session --timeout 20 org.freedesktop.secrets >/dev/null || { echo "no keyring" >&2; exit 90; }
[ -z "$ZAMREL_JOURNEY_EXIT_CODE" ] || { "$@"; echo $? >"$ZAMREL_JOURNEY_EXIT_CODE"; while :; do sleep 1; done; }
exec "$@"
`;

/** One run of the application in `home`, with WebDriver attached once `start()` resolves. */
export class RealApp {
  readonly driver: WebDriver;
  private session?: ChildProcess;
  private webDriver?: ChildProcess;
  private ended?: Promise<number | null>;
  private appPid = 0;
  output = '';

  private constructor(
    readonly home: AppHome,
    private readonly options: LaunchOptions,
    readonly inspectorPort: number,
    private readonly driverPort: number,
  ) {
    this.driver = new WebDriver(`http://127.0.0.1:${driverPort}`);
  }

  static async launch(home: AppHome, options: LaunchOptions = {}): Promise<RealApp> {
    const app = new RealApp(home, options, await freePort(), await freePort());
    await app.start();
    return app;
  }

  get pid(): number {
    return this.appPid;
  }

  private async start(): Promise<void> {
    const executable = this.options.executable ?? APP_BINARY;
    const environment = {
      ...this.home.environment(),
      ...this.options.environment,
      WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${this.inspectorPort}`,
      ...(this.options.exitCodeFile ? { ZAMREL_JOURNEY_EXIT_CODE: this.options.exitCodeFile } : {}),
    };
    this.session = spawn(
      'xvfb-run',
      ['-a', '-s', `-screen 0 ${SCREEN}`, 'dbus-run-session', '--', 'sh', '-c', IN_SESSION, KEYRING_PASSWORD, executable, '--automation'],
      { env: environment, stdio: ['ignore', 'pipe', 'pipe'], detached: true },
    );
    const keep = (piece: Buffer) => {
      this.output = (this.output + piece.toString()).slice(-20_000);
    };
    this.session.stdout?.on('data', keep);
    this.session.stderr?.on('data', keep);
    this.ended = new Promise((done) => this.session?.once('exit', (code) => done(code)));
    this.appPid = await waitFor(
      'the application process',
      () => processesOf(this.home.dir).find((p) => p.comm === 'zamrel' && readlinkSafe(`/proc/${p.pid}/exe`) === resolve(executable))?.pid,
      30_000,
    ).catch((error) => {
      throw new Error(`${String(error)}\n${this.output}`);
    });
    this.webDriver = startWebDriver(this.home, this.inspectorPort, this.driverPort);
    await this.driver.connect();
  }

  /** Keeps `storage` in the page's local storage and reloads it. */
  async reload(storage: Record<string, string>): Promise<void> {
    await this.driver.script('for (const [k, v] of Object.entries(arguments[0])) localStorage.setItem(k, v); location.reload();', storage);
    await sleep(300);
    await this.driver.waitMounted('the reloaded page');
  }

  /** Points the page at `apiUrl` (kept in its local storage) and reloads it. */
  async useService(apiUrl: string, storage: Record<string, string> = {}): Promise<void> {
    await this.reload({ zamrel_api_url: apiUrl, ...storage });
  }

  /** Whether the application process still runs. */
  running(): boolean {
    try {
      process.kill(this.appPid, 0);
      return readlinkSafe(`/proc/${this.appPid}/exe`) !== '';
    } catch {
      return false;
    }
  }

  /** Waits for the session to end by itself (the application exited); its exit code. */
  async exited(limitMs = 30_000): Promise<number | null> {
    return Promise.race([this.ended ?? Promise.resolve(null), sleep(limitMs).then(() => Promise.reject(new Error('the application did not exit')))]);
  }

  /** Ends the application as a crash would: SIGKILL, nothing saved on the way out. */
  async kill(): Promise<void> {
    process.kill(this.appPid, 'SIGKILL');
    await this.exited();
    await this.stop();
  }

  /** Ends WebDriver and everything left of this run (the keyring daemon, the display). */
  async stop(): Promise<void> {
    await this.driver.endSession().catch(() => undefined);
    this.webDriver?.kill('SIGKILL');
    if (this.session?.pid && this.session.exitCode === null) {
      try {
        process.kill(-this.session.pid, 'SIGKILL');
      } catch {
        // already gone
      }
    }
    endProcessesOf(this.home.dir);
    // The media helper's ports are free again only once the process is gone.
    await waitFor('the application to be gone', () => !this.running(), 10_000);
  }
}

// WebKitWebDriver on `driverPort`, attached to the window whose inspector listens on `inspectorPort`.
function startWebDriver(home: AppHome, inspectorPort: number, driverPort: number): ChildProcess {
  return spawn('WebKitWebDriver', [`--port=${driverPort}`, `--target=127.0.0.1:${inspectorPort}`], { env: home.environment(), stdio: 'ignore' });
}

function readlinkSafe(path: string): string {
  try {
    return readlinkSync(path);
  } catch {
    return '';
  }
}

/** The X display (and its cookie) the application of `pid` draws on, for tools that act on its windows. */
export function displayOf(pid: number): { DISPLAY: string; XAUTHORITY: string } {
  const environment = readFileSync(`/proc/${pid}/environ`, 'latin1').split('\0');
  const value = (name: string) => environment.find((entry) => entry.startsWith(`${name}=`))?.slice(name.length + 1) ?? '';
  return { DISPLAY: value('DISPLAY'), XAUTHORITY: value('XAUTHORITY') };
}

/**
 * Answers a native dialog of the application (one WebDriver cannot reach) from the keyboard: waits for
 * the top-level window titled `title`, gives it the input focus and presses `keys` (xdotool's names;
 * Return presses the dialog's default button).
 */
export async function answerNativeDialog(app: RealApp, title: string, keys: string[] = ['Return'], limitMs = 20_000): Promise<void> {
  const env = { ...process.env, ...displayOf(app.pid) };
  const pattern = `^${title.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`;
  const window = await waitFor(
    `the dialog "${title}"`,
    () => {
      try {
        return execFileSync('xdotool', ['search', '--onlyvisible', '--name', pattern], { env, encoding: 'utf8' }).trim().split('\n')[0] || undefined;
      } catch {
        return undefined;
      }
    },
    limitMs,
  );
  execFileSync('xdotool', ['windowfocus', '--sync', window, 'key', '--clearmodifiers', ...keys], { env });
}

/** A new WebDriver session on the window behind `inspectorPort` (a window the application opened again by
 *  itself); its WebKitWebDriver runs with the home's marker, so ending the home's processes ends it. */
export async function attachToWindow(home: AppHome, inspectorPort: number): Promise<WebDriver> {
  const port = await freePort();
  startWebDriver(home, inspectorPort, port);
  const driver = new WebDriver(`http://127.0.0.1:${port}`);
  await driver.connect();
  return driver;
}

/** Pids of the processes whose executable is `executable` (also those in sessions of their own). */
export function processesRunning(executable: string): number[] {
  return readdirSync('/proc')
    .filter((name) => /^\d+$/.test(name) && readlinkSafe(`/proc/${name}/exe`) === resolve(executable))
    .map(Number);
}

/**
 * Answers the window's native file chooser, which WebDriver cannot reach: waits for the dialog titled
 * `title` on the application's display, then types `path` into its location bar and presses Enter,
 * as a user at the keyboard would (xdotool). The dialog must be gone afterwards.
 */
export async function answerFileChooser(app: RealApp, title: string, path: string, limitMs = 20_000): Promise<void> {
  const env = { ...process.env, ...displayOf(app.pid) };
  const xdotool = (...args: string[]) => execFileSync('xdotool', args, { env, encoding: 'utf8' }).trim();
  const shown = () => {
    try {
      return xdotool('search', '--onlyvisible', '--name', `^${title}$`).split('\n')[0] || undefined;
    } catch {
      return undefined; // xdotool exits 1 when nothing matches
    }
  };
  const dialog = await waitFor(`the "${title}" dialog`, shown, limitMs);
  xdotool('windowfocus', '--sync', dialog);
  // Out of the "Recent" list (where no folder can be chosen) into the home folder, then the path.
  xdotool('key', '--clearmodifiers', 'alt+Home');
  await sleep(300);
  xdotool('key', '--clearmodifiers', 'ctrl+l');
  xdotool('type', '--delay', '10', path);
  await sleep(300);
  // The location bar completes a folder's name with a selected "/", which Enter would only accept.
  xdotool('key', 'Delete');
  xdotool('key', 'Return');
  await waitFor(`the "${title}" dialog to close`, () => !shown(), 5_000);
}
