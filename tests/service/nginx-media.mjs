// Serves a folder of media files through Debian's nginx, as a storage host does: static files with
// ranges and sendfile, no directory listing, every request logged (with its Range and the body bytes
// sent) into a file of its own. One foreground nginx process per server, all its files in `workDir`.
// Paths under a prefix may be paced (nginx's limit_rate per connection), for a transfer that must
// still be running when a journey acts on it.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import { join, resolve } from 'node:path';

const NGINX = '/usr/sbin/nginx';
const START_TIMEOUT_MS = 10_000;
const STOP_TIMEOUT_MS = 5_000;
const BIND_ATTEMPTS = 5;

function freePort(host) {
  return new Promise((done, fail) => {
    const probe = net.createServer();
    probe.once('error', fail);
    probe.listen(0, host, () => {
      const { port } = probe.address();
      probe.close(() => done(port));
    });
  });
}

function acceptsConnections(host, port) {
  return new Promise((done) => {
    const socket = net.connect({ host, port });
    socket.once('connect', () => {
      socket.destroy();
      done(true);
    });
    socket.once('error', () => done(false));
  });
}

// nginx reads its configuration as it stands: a path with a quote or a newline cannot be written into it.
function quoted(path) {
  if (/["\\\n\r]/.test(path)) throw new Error(`nginx cannot be given the path ${JSON.stringify(path)}`);
  return `"${path}"`;
}

// A paced prefix lies below /media/ and is served from the same place below `root`.
function pacedLocations(root, rateLimits) {
  return rateLimits
    .map(({ pathPrefix, bytesPerSecond }) => {
      if (!/^\/media\/[\w.-][\w./-]*$/.test(String(pathPrefix))) throw new Error(`a paced prefix is a plain path below /media/: ${JSON.stringify(pathPrefix)}`);
      if (!Number.isSafeInteger(bytesPerSecond) || bytesPerSecond <= 0) throw new Error(`a pace is a whole number of bytes per second: ${bytesPerSecond}`);
      return `    location ${pathPrefix} {
      alias ${quoted(`${resolve(root)}/${pathPrefix.slice('/media/'.length)}`)};
      autoindex off;
      limit_rate ${bytesPerSecond};
    }
`;
    })
    .join('');
}

function configText({ root, host, port, workDir, rateLimits }) {
  const at = (name) => quoted(join(workDir, name));
  return `daemon off;
master_process off;
worker_processes 1;
error_log ${at('error.log')} warn;
pid ${at('nginx.pid')};
events { worker_connections 512; }
http {
  log_format media '$request\\t$status\\t$body_bytes_sent\\t$http_range\\t$msec\\t$request_time';
  access_log ${at('access.log')} media;
  client_body_temp_path ${at('tmp/body')};
  proxy_temp_path ${at('tmp/proxy')};
  fastcgi_temp_path ${at('tmp/fastcgi')};
  uwsgi_temp_path ${at('tmp/uwsgi')};
  scgi_temp_path ${at('tmp/scgi')};
  types { video/mp4 mp4; video/quicktime mov; application/mxf mxf; application/pdf pdf; image/png png; image/jpeg jpg; image/svg+xml svg; }
  default_type application/octet-stream;
  sendfile on;
  tcp_nopush on;
  keepalive_timeout 300s;
  keepalive_requests 10000;
  server_tokens off;
  server {
    listen ${host}:${port};
    location /media/ {
      alias ${quoted(`${resolve(root)}/`)};
      autoindex off;
    }
${pacedLocations(root, rateLimits)}    location / { return 404; }
  }
}
`;
}

// One access-log line: request line, status, body bytes sent, Range ("-" when there was none), the
// time the request ended and how long it took (seconds with milliseconds).
function parseLog(text) {
  const entries = [];
  for (const line of text.split('\n')) {
    const [request, status, bytes, range, ended, took] = line.split('\t');
    if (bytes === undefined) continue;
    const [method, target = ''] = request.split(' ');
    let path = target.split('?')[0];
    try {
      path = decodeURIComponent(path);
    } catch {
      // kept as it was sent
    }
    const endedMs = Math.round(Number(ended) * 1000);
    const startedMs = endedMs - Math.round(Number(took) * 1000);
    entries.push({ method, path, status: Number(status), bytes: Number(bytes), range: range === '-' ? null : range, startedMs, endedMs });
  }
  return entries;
}

async function startOnce({ root, host, port, workDir, rateLimits }) {
  writeFileSync(join(workDir, 'nginx.conf'), configText({ root, host, port, workDir, rateLimits }));
  const child = spawn(NGINX, ['-p', `${workDir}/`, '-e', join(workDir, 'error.log'), '-c', join(workDir, 'nginx.conf')], {
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (chunk) => {
    stderr += chunk;
  });
  let exited = false;
  child.once('exit', () => {
    exited = true;
  });
  child.once('error', () => {
    exited = true;
  });
  const deadline = Date.now() + START_TIMEOUT_MS;
  while (Date.now() < deadline && !exited) {
    if (await acceptsConnections(host, port)) return { child };
    await new Promise((done) => setTimeout(done, 20));
  }
  if (!exited) {
    child.kill('SIGKILL');
    await once(child, 'exit').catch(() => {});
  }
  const log = existsSync(join(workDir, 'error.log')) ? readFileSync(join(workDir, 'error.log'), 'utf8') : '';
  return { error: `${stderr}${log}`.trim() || 'nginx did not start in time' };
}

// Starts nginx serving the files under `root` at /media/<relative path>; port 0 picks a free one.
// `rateLimits` [{pathPrefix, bytesPerSecond}] paces each connection for paths under a prefix.
// Returns {url, accessLog, bytesSent(pathPrefix), requests(), pid, stop()}; each request carries
// {method, path, status, bytes, range, startedMs, endedMs}.
export async function startMediaServer({ root, host = '127.0.0.1', port = 0, workDir, rateLimits = [] }) {
  if (!root || !existsSync(root)) throw new Error('the media server needs an existing root folder');
  if (!workDir) throw new Error('the media server needs a work folder');
  workDir = resolve(workDir);
  mkdirSync(join(workDir, 'tmp'), { recursive: true });
  const accessLog = join(workDir, 'access.log');
  let started;
  let chosen = port;
  let lastError = '';
  // A free port can be taken between the probe and nginx's bind: pick another and try again.
  for (let attempt = 0; attempt < (port === 0 ? BIND_ATTEMPTS : 1) && !started; attempt += 1) {
    chosen = port === 0 ? await freePort(host) : port;
    const result = await startOnce({ root, host, port: chosen, workDir, rateLimits });
    if (result.child) started = result.child;
    else {
      lastError = result.error;
      if (!/Address already in use/.test(lastError)) break;
    }
  }
  if (!started) throw new Error(`nginx did not start: ${lastError}`);
  const child = started;
  const exited = new Promise((done) => {
    if (child.exitCode !== null || child.signalCode !== null) done();
    else child.once('exit', () => done());
  });

  const requests = () => (existsSync(accessLog) ? parseLog(readFileSync(accessLog, 'utf8')) : []);
  return {
    url: `http://${host}:${chosen}`,
    accessLog,
    pid: child.pid,
    requests,
    // The body bytes nginx sent for the requests whose path starts with `pathPrefix` (e.g. "/media/a/").
    bytesSent(pathPrefix = '/') {
      return requests()
        .filter((entry) => entry.path.startsWith(pathPrefix))
        .reduce((sum, entry) => sum + entry.bytes, 0);
    },
    async stop() {
      if (child.exitCode !== null || child.signalCode !== null) return;
      child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), STOP_TIMEOUT_MS);
      await exited;
      clearTimeout(timer);
    },
  };
}
