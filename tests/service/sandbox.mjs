// The fake web service as a standalone sandbox for trying the application without an account: one
// loopback port, the seeded sample workspace (with more videos) whose media, thumbnails and scrub sprite
// sheets are real files written once into a cache folder and served with ranges by nginx, uploads into
// the in-process S3 store whose videos turn ready after a few seconds of processing, device sign-ins
// that approve themselves after a few seconds, and, when given a disk image, a newer release to update
// to. A reset through its control routes brings all of that back as it was at the start.
// `node sandbox.mjs --port 4410 --media-dir <folder> [--media-port-file <file>] [--sample full|small]
//  [--approve-after-ms 3000] [--processing-ms 3000] [--release-image <disk image> [--release-version 2.1.0]]`
// prints one JSON line {"url", "token", "mediaUrl"} once it listens, and stops (nginx with it) on SIGTERM
// or SIGINT. With --media-port-file, nginx listens on the port recorded there by an earlier run.
import { mkdtempSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import { join, relative, sep } from 'node:path';
import { startMediaServer } from './nginx-media.mjs';
import { SAMPLES, ensureMediaFiles, ensurePictures, hasPicture, sampleCatalogue } from './sandbox-media.mjs';
import { videoRecord } from './sample-workspace.mjs';
import { startFakeService } from './server.mjs';

const HOST = '127.0.0.1';
const TOKEN = 'test-token';
const APPROVE_TICK_MS = 500;
const RELEASE_NOTES = 'A newer build of Zamrel, to try the update in the sandbox.';

function option(name, fallback) {
  const at = process.argv.indexOf(name);
  if (at < 0) return fallback;
  const value = process.argv[at + 1];
  if (value === undefined || value.startsWith('--')) throw new Error(`${name} needs a value`);
  return value;
}

function durationOption(name, fallback) {
  const value = Number(option(name, String(fallback)));
  if (!Number.isFinite(value) || value < 0) throw new Error(`${name} is not a duration`);
  return value;
}

function portOption(name, fallback) {
  const value = Number(option(name, String(fallback)));
  if (!Number.isInteger(value) || value < 0 || value > 65535) throw new Error(`${name} is not a port`);
  return value;
}

const log = (line) => process.stderr.write(`sandbox: ${line}\n`);

// The URL nginx serves a file of the cache folder at.
function mediaLink(mediaUrl, cacheDir, file) {
  return `${mediaUrl}/media/${relative(cacheDir, file).split(sep).map(encodeURIComponent).join('/')}`;
}

// Swaps the sample's small media for the sandbox's files, served by nginx: each video's record shows
// its file's size and pictures, and its signed links point at nginx.
function serveSandboxMedia(service, { catalogue, paths, pictures, mediaUrl, cacheDir }) {
  const { data } = service;
  catalogue.videos.forEach(({ id, added }, n) => {
    if (added) data.library.push(videoRecord({ ...added }, 'p-1', 200 + n));
  });
  const records = new Map(data.library.map((record) => [record.id, record]));
  for (const { id, fileKey } of catalogue.videos) {
    const record = records.get(id);
    const file = paths[fileKey];
    const seeded = data.videos[id];
    service.addVideo({
      id,
      file,
      options: seeded?.options ?? [{ type: 'proxy', format: 'mp4' }, { type: 'source', format: 'mov' }],
      linkLifetimeMs: seeded?.linkLifetimeMs,
      sizeInOptions: seeded?.sizeInOptions ?? true,
      linkBase: mediaLink(mediaUrl, cacheDir, file),
    });
    const bytes = catalogue.files.find((entry) => entry.key === fileKey).bytes;
    record.size = typeof record.size === 'string' ? String(bytes) : bytes;
    const shown = hasPicture(record.status) ? pictures[id] : undefined;
    if (!shown) continue;
    const link = (path) => (path ? mediaLink(mediaUrl, cacheDir, join(cacheDir, path)) : null);
    Object.assign(record, { thumbnail: link(shown.thumbnail), thumbnailSprite: link(shown.thumbnailSprite), thumbnailSpriteData: shown.thumbnailSpriteData });
  }
}

function portIsFree(port) {
  return new Promise((done, fail) => {
    const probe = net.createServer();
    probe.once('error', (error) => (error.code === 'EADDRINUSE' ? done(false) : fail(error)));
    probe.listen(port, HOST, () => probe.close(() => done(true)));
  });
}

// The port recorded in `file`, or 0 when there is none (or what is there is no port).
function recordedPort(file) {
  let text;
  try {
    text = readFileSync(file, 'utf8');
  } catch (error) {
    if (error.code === 'ENOENT') return 0;
    throw error;
  }
  const port = /^\s*\d{1,5}\s*$/.test(text) ? Number(text) : 0;
  if (port >= 1 && port <= 65535) return port;
  log(`${file} holds no port: the media get a fresh one`);
  return 0;
}

function recordPort(file, port) {
  const partial = `${file}.partial`;
  writeFileSync(partial, `${port}\n`);
  renameSync(partial, file);
}

// Starts nginx on the port recorded in `portFile` and records the one it took, so that the links a
// download keeps (they name the media server's address) still work after the sandbox restarts. A
// recorded port that something else listens on by now is given up for a fresh one.
async function startSandboxMedia({ portFile, ...options }) {
  const recorded = portFile ? recordedPort(portFile) : 0;
  let server = null;
  if (recorded) {
    if (await portIsFree(recorded)) {
      server = await startMediaServer({ ...options, port: recorded }).catch((error) => {
        if (/Address already in use/.test(error.message)) return null;
        throw error;
      });
    }
    if (!server) log(`media port ${recorded} (recorded in ${portFile}) is taken: the media move to a fresh port, and downloads kept from earlier runs ask for new links`);
  }
  server ??= await startMediaServer({ ...options, port: 0 });
  const port = Number(new URL(server.url).port);
  if (portFile && port !== recorded) {
    try {
      recordPort(portFile, port);
    } catch (error) {
      await server.stop();
      throw error;
    }
  }
  return server;
}

// Approves every pending device sign-in once it has waited `delayMs`; the request log, which only tests
// read, is emptied on the way so that a long session does not keep growing it.
function approveDevicesAfter(service, delayMs) {
  const firstSeen = new Map();
  return setInterval(() => {
    service.requests.length = 0;
    const now = Date.now();
    for (const device of service.devices()) {
      if (device.state !== 'pending') continue;
      if (!firstSeen.has(device.deviceCode)) firstSeen.set(device.deviceCode, now);
      if (now - firstSeen.get(device.deviceCode) >= delayMs) service.setDevice({ deviceCode: device.deviceCode, state: 'approved', token: TOKEN });
    }
  }, Math.min(APPROVE_TICK_MS, Math.max(delayMs, 50)));
}

// The page a browser sign-in opens: there is nothing to confirm here, the sign-in approves itself.
function serveActivatePage(service, delayMs) {
  const seconds = Math.ceil(delayMs / 1000);
  const page = `<!doctype html><meta charset="utf-8"><title>Zamrel sandbox</title><p>This is the Zamrel sandbox: the sign-in is approved by itself within ${seconds} s. Go back to the application.</p>`;
  service.route(
    'GET /activate',
    ({ res }) => {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Content-Length': Buffer.byteLength(page) });
      res.end(page);
    },
    { auth: false },
  );
}

async function main() {
  const port = portOption('--port', 4410);
  const mediaDir = option('--media-dir', null);
  if (!mediaDir) throw new Error('--media-dir needs a folder');
  const mediaPortFile = option('--media-port-file', null);
  const sample = option('--sample', 'full');
  if (!SAMPLES.includes(sample)) throw new Error(`--sample is one of ${SAMPLES.join(', ')}`);
  const approveAfterMs = durationOption('--approve-after-ms', 3000);
  const processingMs = durationOption('--processing-ms', 3000);
  const releaseImage = option('--release-image', null);
  const releaseVersion = option('--release-version', '2.1.0');

  const service = await startFakeService({ ports: [port], host: HOST });
  const drawing = new Set();
  let mediaStart;
  let nginxDir;
  let timer;
  let stopping = false;
  const stop = async (code = 0) => {
    if (stopping) return;
    stopping = true;
    clearInterval(timer);
    for (const child of drawing) child.kill('SIGTERM');
    // nginx may still be starting: it is stopped once it is up.
    const media = await mediaStart?.catch(() => null);
    await media?.stop().catch(() => {});
    if (nginxDir) rmSync(nginxDir, { recursive: true, force: true });
    await service.close();
    process.exit(code);
  };
  process.on('SIGTERM', () => stop());
  process.on('SIGINT', () => stop());

  // What the sandbox sets up on the service, again after each reset; the media once they are there.
  let served;
  const setUp = () => {
    if (releaseImage) service.setRelease({ version: releaseVersion, file: releaseImage, notes: RELEASE_NOTES });
    // As the web service does, an uploaded video is "processing" for a while and then ready.
    service.setProcessingDelay(processingMs);
    if (served) serveSandboxMedia(service, served);
  };
  service.onReset(setUp);

  try {
    setUp();
    const catalogue = sampleCatalogue(sample, service.data.library);
    const paths = await ensureMediaFiles(mediaDir, catalogue.files, log);
    const pictures = await ensurePictures(mediaDir, catalogue.pictures, { log, children: drawing });
    if (stopping) return;
    nginxDir = mkdtempSync(join(tmpdir(), 'zamrel-sandbox-nginx-'));
    mediaStart = startSandboxMedia({ root: mediaDir, host: HOST, workDir: nginxDir, portFile: mediaPortFile });
    const server = await mediaStart;
    if (stopping) return;
    served = { catalogue, paths, pictures, mediaUrl: server.url, cacheDir: mediaDir };
    serveSandboxMedia(service, served);
    serveActivatePage(service, approveAfterMs);
    timer = approveDevicesAfter(service, approveAfterMs);
    process.stdout.write(`${JSON.stringify({ url: service.urls[0], token: TOKEN, mediaUrl: server.url })}\n`);
  } catch (error) {
    if (stopping) return;
    log(error.message ?? String(error));
    await stop(1);
  }
}

main().catch((error) => {
  process.stderr.write(`sandbox: ${error.message ?? error}\n`);
  process.exit(1);
});
