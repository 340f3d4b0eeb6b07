// One start of a window program for the footprint benchmark, in a private home under Xvfb inside its own
// session bus with an unlocked gnome-keyring (empty unless seeded). It prints one line: the milliseconds
// from the program's exec to the first frame of its settled screen, the PSS of its process tree at idle in KiB,
// that PSS by process name, and the tree's private memory (USS, which other processes on the machine
// mapping the same libraries do not shift): "start_ms=<ms> pss_kib=<KiB> tree=<name>:<KiB>,... uss_kib=<KiB>".
//
//   node start-once.mjs measure <program> <home> [--seed <dir>] [--state <file>] [--program-arg <arg>]...
//                               [--expect-screen <frame> | --expect-colour <RRGGBB> | --expect-main-layout <url>]
//   node start-once.mjs prepare <program> <home> --api-url <url> --token <token> --screen-out <frame>
//
// "measure" starts the program as a user would (no automation, no inspector: a view controlled by
// automation loads nothing until a driver attaches, and an attached inspector costs the web process
// more than 100 MiB). It watches the screen itself, in the frame buffer Xvfb keeps in a file, from exec
// until the screen has not changed for 3 s and is the one expected; the start time ends at the first
// frame that already showed that settled screen (within 1 % of its sampled pixels; a blinking caret is
// less). The sign-in screen is expected within 5 % of the frame the preparing start took of it; the
// minimal window's page is its grey covering the screen; the main layout is settled after the fake
// service's request log shows it asked for the workspaces, so it stands with the service's answers. The
// PSS is summed over `/proc/<pid>/smaps_rollup` of the program and all its descendants (the web and
// network processes, and whatever sandbox launcher sits between them) after `BENCH_SETTLE_S` (5 s) more.
// "prepare" starts the program once under WebKitWebDriver, keeps a frame of its sign-in screen, stores
// the token through its own command and the web service address in the page's local storage, and ends
// it, leaving a home to seed starts from.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

const here = path.dirname(new URL(import.meta.url).pathname);
const [mode, program, home, ...rest] = process.argv.slice(2);
const option = (name) => {
  const at = rest.indexOf(name);
  return at >= 0 ? rest[at + 1] : undefined;
};
// Every value given with `name`, in order.
const options = (name) => rest.flatMap((value, at) => (value === name && at + 1 < rest.length ? [rest[at + 1]] : []));
if (!['measure', 'prepare'].includes(mode) || !program || !home) {
  console.error('usage: start-once.mjs measure|prepare <program> <home> [options]');
  process.exit(2);
}
const settleMs = Number(process.env.BENCH_SETTLE_S ?? 5) * 1000;

function fail(message) {
  throw new Error(`${message} (output: ${tail(path.join(home, 'output.err'))})`);
}

function tail(file) {
  try {
    return fs.readFileSync(file, 'utf8').slice(-2000);
  } catch {
    return '';
  }
}

function freePort() {
  return new Promise((resolve) => {
    const server = net.createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// HOME and the XDG folders inside the private home, as the shell tests lay them out.
function environment() {
  for (const dir of ['data', 'state', 'cache', 'config']) fs.mkdirSync(path.join(home, dir), { recursive: true });
  fs.mkdirSync(path.join(home, 'runtime'), { recursive: true, mode: 0o700 });
  return {
    PATH: process.env.PATH,
    LANG: process.env.LANG ?? 'C.UTF-8',
    HOME: home,
    XDG_DATA_HOME: path.join(home, 'data'),
    XDG_STATE_HOME: path.join(home, 'state'),
    XDG_CACHE_HOME: path.join(home, 'cache'),
    XDG_CONFIG_HOME: path.join(home, 'config'),
    XDG_RUNTIME_DIR: path.join(home, 'runtime'),
    TMPDIR: home,
    NO_AT_BRIDGE: '1',
  };
}

function background(argv, env, name) {
  const out = fs.openSync(path.join(home, `${name}.out`), 'w');
  const err = fs.openSync(path.join(home, `${name}.err`), 'w');
  const child = spawn(argv[0], argv.slice(1), { env, stdio: ['ignore', out, err], detached: true });
  child.ended = new Promise((resolve) => child.on('exit', resolve));
  return child;
}

async function stop(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  try {
    process.kill(-child.pid, 'SIGTERM');
  } catch {
    return;
  }
  const ended = await Promise.race([child.ended.then(() => true), sleep(5000).then(() => false)]);
  if (!ended) {
    try {
      process.kill(-child.pid, 'SIGKILL');
    } catch {
      // already gone
    }
  }
}

// Processes that a session bus started for the program leave its process group; they still carry the
// private home's TMPDIR.
function endProcessesOfHome() {
  const marker = `TMPDIR=${home}`;
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name) || Number(name) === process.pid) continue;
    try {
      if (fs.readFileSync(`/proc/${name}/environ`, 'latin1').split('\0').includes(marker)) process.kill(Number(name), 'SIGKILL');
    } catch {
      // gone, or not ours
    }
  }
}

class WebDriver {
  constructor(port) {
    this.base = `http://127.0.0.1:${port}`;
  }
  async request(method, url, body) {
    try {
      const response = await fetch(url, {
        method,
        headers: { 'Content-Type': 'application/json' },
        body: body === undefined ? undefined : JSON.stringify(body),
        signal: AbortSignal.timeout(30000),
      });
      return await response.json();
    } catch {
      return null;
    }
  }
  async start(deadline) {
    while (Date.now() < deadline) {
      const status = await this.request('GET', `${this.base}/status`);
      if (status?.value?.ready) {
        const created = await this.request('POST', `${this.base}/session`, { capabilities: {} });
        if (created?.value?.sessionId) {
          this.session = `${this.base}/session/${created.value.sessionId}`;
          return;
        }
      }
      await sleep(250);
    }
    fail('WebKitWebDriver did not attach');
  }
  async script(body, args = []) {
    const answer = await this.request('POST', `${this.session}/execute/sync`, { script: body, args });
    return answer?.value;
  }
  async asyncScript(body, args = []) {
    const answer = await this.request('POST', `${this.session}/execute/async`, { script: body, args });
    return answer?.value;
  }
  async waitFor(css, deadline) {
    while (Date.now() < deadline) {
      if ((await this.script('return document.querySelector(arguments[0]) !== null;', [css])) === true) return;
      await sleep(100);
    }
    fail(`the page never showed ${css}`);
  }
}

// The program and every process below it, with each one's PSS in KiB.
function processTree(root) {
  const children = new Map();
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
      const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(parent)) children.set(parent, []);
      children.get(parent).push(Number(name));
    } catch {
      // ended meanwhile
    }
  }
  const tree = [];
  const queue = [root];
  while (queue.length > 0) {
    const pid = queue.shift();
    const rollup = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB$`, 'm').exec(rollup)?.[1]);
    const pss = field('Pss');
    if (!Number.isFinite(pss)) fail(`no PSS for process ${pid}`);
    const uss = field('Private_Clean') + field('Private_Dirty');
    tree.push({ pid, name: fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim(), pss_kib: pss, uss_kib: uss });
    queue.push(...(children.get(pid) ?? []));
  }
  return tree;
}

function seedHome() {
  const seed = option('--seed');
  if (seed) fs.cpSync(seed, home, { recursive: true });
  const state = option('--state');
  if (state) {
    const dir = path.join(home, 'data', 'com.zamrel.downloader');
    fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
    fs.copyFileSync(state, path.join(dir, 'download-state.json'));
    fs.chmodSync(path.join(dir, 'download-state.json'), 0o600);
  }
}

// Concurrent "xvfb-run -a" may race for one display; each start begins its search elsewhere.
const firstDisplay = () => String(200 + Math.floor(Math.random() * 700));

async function prepare() {
  fs.mkdirSync(home, { recursive: true });
  const env = environment();
  const frameDir = path.join(home, 'frames');
  fs.mkdirSync(frameDir);
  const inspector = await freePort();
  const driverPort = await freePort();
  const stamp = path.join(home, 'exec-stamp');
  const app = background(
    ['xvfb-run', '-a', '-n', firstDisplay(), '-s', `-screen 0 1280x1024x24 -fbdir ${frameDir}`, 'dbus-run-session',
      '--', 'sh', path.join(here, 'launch.sh'), stamp, program, '--automation'],
    { ...env, WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspector}` },
    'output',
  );
  let driver;
  try {
    driver = background(['WebKitWebDriver', `--port=${driverPort}`, `--target=127.0.0.1:${inspector}`], env, 'driver');
    const web = new WebDriver(driverPort);
    await web.start(Date.now() + 60000);
    await web.waitFor('[data-testid="login-screen"]', Date.now() + 60000);
    // The sign-in screen as it looks, for the measured starts to check that they settled on it.
    await sleep(2000);
    fs.copyFileSync(path.join(frameDir, 'Xvfb_screen0'), option('--screen-out'));
    await web.script('localStorage.setItem("zamrel_api_url", arguments[0]);', [option('--api-url')]);
    const stored = await web.asyncScript(
      'const done = arguments[arguments.length - 1];' +
        'window.__ZAMREL__.invoke("set_access_token", {token: arguments[0]}).then(() => done("ok"), (e) => done(String(e)));',
      [option('--token')],
    );
    if (stored !== 'ok') fail(`set_access_token: ${JSON.stringify(stored)}`);
    // Local storage reaches its file a moment after it is set; the program then ends by its own command.
    await sleep(3000);
    await web.script('window.__ZAMREL__.invoke("exit_app"); return null;');
    await Promise.race([app.ended, sleep(20000)]);
  } finally {
    await stop(driver);
    await stop(app);
    endProcessesOfHome();
  }
}

// The frame buffer that Xvfb keeps in a file (XWD: a header, a colour map, then the pixels), sampled on
// a grid of every kSampleStep-th pixel both ways; enough to tell one screen from another, small enough
// to keep every frame of a start.
const kSampleStep = 8;
function sampleFrame(file) {
  let bytes;
  try {
    bytes = fs.readFileSync(file);
  } catch {
    return null;
  }
  if (bytes.length < 100) return null;
  const headerBytes = bytes.readUInt32BE(0);
  const width = bytes.readUInt32BE(16);
  const height = bytes.readUInt32BE(20);
  const bytesPerLine = bytes.readUInt32BE(48);
  const colours = bytes.readUInt32BE(76);
  const pixels = headerBytes + colours * 12;
  if (width === 0 || height === 0 || bytes.length < pixels + bytesPerLine * height) return null;
  const sample = new Uint32Array(Math.ceil(width / kSampleStep) * Math.ceil(height / kSampleStep));
  let at = 0;
  for (let y = 0; y < height; y += kSampleStep) {
    for (let x = 0; x < width; x += kSampleStep) sample[at++] = bytes.readUInt32LE(pixels + y * bytesPerLine + x * 4);
  }
  return sample;
}

function differing(a, b) {
  let count = 0;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) count++;
  return count / a.length;
}

// Takes frames until the screen has not changed by more than kSameScreen for kSettledMs and `accepts`
// the settled frame, then answers the wall-clock time of the first frame that already showed it. (Under
// load the empty view, or the page's bare background, may stand still for longer than kSettledMs.)
const kSameScreen = 0.01;
const kSettledMs = 3000;
// A screen differs from the one expected by more than this: it is another screen.
const kOtherScreen = 0.05;
async function firstSettledFrame(file, deadline, accepts) {
  const frames = [];
  let changedAt = Date.now();
  while (Date.now() < deadline) {
    const sample = sampleFrame(file);
    const at = performance.timeOrigin + performance.now();
    if (sample) {
      const last = frames.at(-1);
      if (!last || differing(last.sample, sample) > 0) frames.push({ at, sample });
      if (last && differing(last.sample, sample) > kSameScreen) changedAt = at;
      if (at - changedAt >= kSettledMs && (await accepts(sample, changedAt))) {
        return frames.find((frame) => differing(frame.sample, sample) <= kSameScreen).at;
      }
    }
    await sleep(5);
  }
  fail('the screen did not settle on the expected screen');
}

// Whether at least `share` of the sampled pixels have the colour (0xRRGGBB).
function covers(sample, colour, share) {
  let count = 0;
  for (const pixel of sample) if ((pixel & 0xffffff) === colour) count++;
  return count / sample.length >= share;
}

// When the main layout asked for the workspace list (an authorised request since `sinceMs`), if it did.
async function workspacesAskedAt(apiUrl, sinceMs) {
  const response = await fetch(`${apiUrl}/__control/requests`);
  const requests = await response.json();
  return requests.find((r) => r.path === '/api/workspaces' && r.authorized && r.at >= sinceMs)?.at;
}

async function measure() {
  fs.mkdirSync(home, { recursive: true });
  seedHome();
  const env = environment();
  const frameDir = path.join(home, 'frames');
  fs.mkdirSync(frameDir);
  const stamp = path.join(home, 'exec-stamp');
  const app = background(
    ['xvfb-run', '-a', '-n', firstDisplay(), '-s', `-screen 0 1280x1024x24 -fbdir ${frameDir}`, 'dbus-run-session', '--',
      'sh', path.join(here, 'launch.sh'), stamp, program, ...options('--program-arg')],
    env,
    'output',
  );
  try {
    const expectedScreen = option('--expect-screen') && sampleFrame(option('--expect-screen'));
    const expectedColour = option('--expect-colour') && Number.parseInt(option('--expect-colour'), 16);
    const apiUrl = option('--expect-main-layout');
    const execMs = () => Number(fs.readFileSync(stamp, 'utf8').trim()) / 1e6;
    // The main layout counts once the screen has stood still since it asked for the workspaces.
    const accepts = async (sample, stillSince) => {
      if (expectedScreen) return differing(expectedScreen, sample) <= kOtherScreen;
      if (expectedColour) return covers(sample, expectedColour, 0.4);
      if (apiUrl) return (await workspacesAskedAt(apiUrl, execMs())) <= stillSince;
      return true;
    };
    const painted = await firstSettledFrame(path.join(frameDir, 'Xvfb_screen0'), Date.now() + 120000, accepts);
    await sleep(settleMs);
    const tree = processTree(Number(fs.readFileSync(`${stamp}.pid`, 'utf8').trim()));
    const byName = {};
    for (const { name, pss_kib } of tree) byName[name] = (byName[name] ?? 0) + pss_kib;
    const startMs = (painted - execMs()).toFixed(1);
    const pssKib = tree.reduce((sum, p) => sum + p.pss_kib, 0);
    const ussKib = tree.reduce((sum, p) => sum + p.uss_kib, 0);
    const parts = Object.entries(byName).map(([name, kib]) => `${name}:${kib}`);
    process.stdout.write(`start_ms=${startMs} pss_kib=${pssKib} tree=${parts.join(',')} uss_kib=${ussKib}\n`);
  } finally {
    await stop(app);
    endProcessesOfHome();
  }
}

(mode === 'measure' ? measure() : prepare()).catch((error) => {
  console.error(error.message);
  process.exitCode = 1;
});
