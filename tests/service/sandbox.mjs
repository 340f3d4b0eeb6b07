// The fake web service as a standalone sandbox for trying the application without an account: one
// loopback port, the seeded sample workspace with its media enlarged to a few MiB (written once into a
// cache folder and kept there), uploads into the in-process S3 store, and device sign-ins that approve
// themselves after a few seconds.
// `node sandbox.mjs --port 4410 --media-dir <folder> [--approve-after-ms 3000]` prints one JSON line
// {"url", "token"} once it listens, and stops on SIGTERM or SIGINT.
import { existsSync, mkdirSync, renameSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { sampleMediaByte } from './sample-workspace.mjs';
import { startFakeService } from './server.mjs';

const HOST = '127.0.0.1';
const TOKEN = 'test-token';
// Each seeded media file is this many times its sample size: the trailer becomes about 3 MiB.
const MEDIA_SCALE = 64;
const APPROVE_TICK_MS = 500;

function option(name, fallback) {
  const at = process.argv.indexOf(name);
  if (at < 0) return fallback;
  const value = process.argv[at + 1];
  if (value === undefined || value.startsWith('--')) throw new Error(`${name} needs a value`);
  return value;
}

function portOption(name, fallback) {
  const value = Number(option(name, String(fallback)));
  if (!Number.isInteger(value) || value < 0 || value > 65535) throw new Error(`${name} is not a port`);
  return value;
}

// The enlarged file of sample number n, written only when it is missing or of another size; a partly
// written file never takes the final name.
function cachedMedia(dir, id, n, bytes) {
  const file = join(dir, `${id}.bin`);
  if (existsSync(file) && statSync(file).size === bytes) return file;
  const content = Buffer.alloc(bytes);
  for (let i = 0; i < bytes; i += 1) content[i] = sampleMediaByte(n, i);
  const partial = `${file}.partial`;
  writeFileSync(partial, content);
  renameSync(partial, file);
  return file;
}

// Swaps the sample's small media for enlarged copies in the cache folder, and shows the new sizes in
// the library records.
function enlargeSampleMedia(service, dir) {
  mkdirSync(dir, { recursive: true });
  const seeded = Object.entries(service.data.videos).filter(([, video]) => video.file);
  seeded.forEach(([id, video], n) => {
    const bytes = statSync(video.file).size * MEDIA_SCALE;
    const file = cachedMedia(dir, id, n, bytes);
    service.addVideo({ id, file, options: video.options, linkLifetimeMs: video.linkLifetimeMs, sizeInOptions: video.sizeInOptions });
    for (const record of service.data.library) if (record.id === id) record.size = bytes;
  });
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
  const approveAfterMs = Number(option('--approve-after-ms', '3000'));
  if (!Number.isFinite(approveAfterMs) || approveAfterMs < 0) throw new Error('--approve-after-ms is not a duration');

  const service = await startFakeService({ ports: [port], host: HOST });
  let timer;
  let stopping = false;
  const stop = async () => {
    if (stopping) return;
    stopping = true;
    clearInterval(timer);
    await service.close();
    process.exit(0);
  };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);

  enlargeSampleMedia(service, mediaDir);
  serveActivatePage(service, approveAfterMs);
  timer = approveDevicesAfter(service, approveAfterMs);
  process.stdout.write(`${JSON.stringify({ url: service.urls[0], token: TOKEN })}\n`);
}

main().catch((error) => {
  process.stderr.write(`sandbox: ${error.message ?? error}\n`);
  process.exit(1);
});
