// A stand-in for the Zamrel web service, for tests only: the same REST routes on several loopback ports
// (one service behind several endpoints, for failover), CORS that echoes the caller's Origin, a bearer
// check, fault switches per port and route (status, delay, hang), and a log of every request.
// Use it in-process (startFakeService) or as a process: `node server.mjs --ports 0,0` prints its URLs.
import http from 'node:http';
import { pathToFileURL } from 'node:url';

const HOST = '127.0.0.1';

function defaultData() {
  return {
    // token → user id
    tokens: { 'test-token': 'u-1', 'second-token': 'u-2' },
    users: {
      'u-1': { id: 'u-1', displayName: 'Ada Lovelace', email: 'ada@example.test', avatar: null },
      'u-2': { id: 'u-2', name: 'Grace Hopper', email: 'grace@example.test', avatar: null },
    },
    // user id → workspaces
    workspaces: {
      'u-1': [
        { id: 'ws-1', displayName: 'Studio North', name: 'studio-north' },
        { id: 'ws-2', name: 'Archive' },
      ],
      'u-2': [{ id: 'ws-3', name: 'Harbour' }],
    },
    // workspace id → projects
    projects: {
      'ws-1': [
        { id: 'p-1', name: 'Launch Film', workspaceId: 'ws-1', videoCount: 3 },
        { id: 'p-2', name: 'Interviews', workspaceId: 'ws-1', videoCount: 12 },
      ],
      'ws-2': [{ id: 'p-3', name: 'Old Reels', workspaceId: 'ws-2', videoCount: 40 }],
      'ws-3': [],
    },
    // device code → { userCode, state: pending | approved | expired | denied | slow_down, token }
    deviceCodes: {},
    nextDevice: 1,
    // Overrides of the device-code answer's members; a member set to null is left out of the answer.
    deviceAnswer: {},
  };
}

function json(res, status, body) {
  const text = JSON.stringify(body);
  res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) });
  res.end(text);
}

function readBody(req) {
  return new Promise((resolve) => {
    const chunks = [];
    let size = 0;
    req.on('data', (chunk) => {
      size += chunk.length;
      if (size <= 1 << 20) chunks.push(chunk);
    });
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    req.on('error', () => resolve(''));
  });
}

function parseJson(text) {
  try {
    return text ? JSON.parse(text) : {};
  } catch {
    return null;
  }
}

// The page's origin is "zamrel://localhost" in the app and http://127.0.0.1:<port> in the browser harness;
// echoing the Origin serves both without a wildcard.
function applyCors(req, res) {
  const origin = req.headers.origin;
  if (origin) {
    res.setHeader('Access-Control-Allow-Origin', origin);
    res.setHeader('Vary', 'Origin');
  }
  res.setHeader('Access-Control-Allow-Methods', 'GET, POST, PUT, PATCH, DELETE, HEAD, OPTIONS');
  res.setHeader('Access-Control-Allow-Headers', req.headers['access-control-request-headers'] || 'Authorization, Content-Type, Accept');
  res.setHeader('Access-Control-Expose-Headers', 'ETag, Content-Length, Content-Range');
  res.setHeader('Access-Control-Max-Age', '600');
}

function bearerUser(req, data) {
  const header = req.headers.authorization || '';
  const match = /^Bearer (.+)$/.exec(header);
  if (!match) return null;
  return data.tokens[match[1]] ?? null;
}

function decodeParams(groups) {
  const params = {};
  for (const [name, value] of Object.entries(groups ?? {})) {
    try {
      params[name] = decodeURIComponent(value);
    } catch {
      params[name] = value;
    }
  }
  return params;
}

function routeKey(method, pathname) {
  return `${method} ${pathname}`;
}

// A fault matches by port (or any port) and by route: an exact "METHOD /path", or a "METHOD /prefix*".
function findFault(faults, port, key) {
  return faults.find((fault) => {
    if (fault.port !== undefined && fault.port !== port) return false;
    if (fault.remaining !== undefined && fault.remaining <= 0) return false;
    if (fault.route.endsWith('*')) return key.startsWith(fault.route.slice(0, -1));
    return fault.route === key;
  });
}

export async function startFakeService({ ports = [0, 0], host = HOST } = {}) {
  let data = defaultData();
  const faults = [];
  const requests = [];
  const servers = [];
  const sockets = new Set();

  function addFault({ route, port, status, delayMs, hang, times, body }) {
    if (typeof route !== 'string' || !/^[A-Z]+ \//.test(route)) throw new Error('a fault needs a route like "GET /api/x"');
    faults.unshift({ route, port, status, delayMs, hang, body, remaining: times });
  }

  // Routes added by a test (or a later suite) with service.route(); they run after CORS, the request log
  // and the faults, and before the built-in routes. A route with `auth: true` gets the bearer check.
  const extraRoutes = [];

  async function handleApi(req, res, url, port) {
    const { pathname, searchParams } = url;
    const key = routeKey(req.method, pathname);

    for (const route of extraRoutes) {
      const match = route.pattern.exec(key);
      if (!match) continue;
      const userId = bearerUser(req, data);
      if (route.auth && !userId) return json(res, 401, { error: 'unauthorized' });
      const text = await readBody(req);
      return route.handler({ req, res, url, port, userId, params: decodeParams(match.groups), body: parseJson(text), text, data, json: (status, body) => json(res, status, body) });
    }

    if (key === 'POST /api/auth/device/code') {
      const body = parseJson(await readBody(req));
      if (!body || body.client_id !== 'zamrel-downloader') return json(res, 400, { error: 'invalid_client' });
      const n = data.nextDevice++;
      const deviceCode = `device-${n}`;
      const userCode = `ABCD-${String(1000 + n).slice(-4)}`;
      data.deviceCodes[deviceCode] = { userCode, state: 'pending', token: 'test-token' };
      const answer = {
        device_code: deviceCode,
        user_code: userCode,
        verification_uri: `http://${host}:${port}/activate`,
        expires_in: 600,
        interval: 5,
        ...data.deviceAnswer,
      };
      for (const [name, value] of Object.entries(answer)) if (value === null) delete answer[name];
      return json(res, 200, answer);
    }

    if (key === 'POST /api/auth/device/token') {
      const body = parseJson(await readBody(req));
      if (!body || body.grant_type !== 'urn:ietf:params:oauth:grant-type:device_code') {
        return json(res, 400, { error: 'unsupported_grant_type' });
      }
      const entry = data.deviceCodes[body.device_code];
      if (!entry) return json(res, 400, { error: 'invalid_grant' });
      switch (entry.state) {
        case 'approved':
          return json(res, 200, { access_token: entry.token, token_type: 'Bearer' });
        case 'expired':
          return json(res, 400, { error: 'expired_token' });
        case 'denied':
          return json(res, 400, { error: 'access_denied' });
        case 'slow_down':
          return json(res, 400, { error: 'slow_down' });
        default:
          return json(res, 400, { error: 'authorization_pending' });
      }
    }

    const userId = bearerUser(req, data);
    if (!userId) return json(res, 401, { error: 'unauthorized' });

    if (key === 'GET /api/user/profile') return json(res, 200, { data: data.users[userId] });
    if (key === 'GET /api/workspaces') return json(res, 200, { data: data.workspaces[userId] ?? [] });
    if (key === 'GET /api/projects') {
      const workspaceId = searchParams.get('workspaceId') ?? '';
      const allowed = (data.workspaces[userId] ?? []).some((w) => w.id === workspaceId);
      if (!allowed) return json(res, 404, { error: 'workspace not found' });
      return json(res, 200, { data: { projects: data.projects[workspaceId] ?? [] } });
    }
    return json(res, 404, { error: 'not found' });
  }

  async function handleControl(req, res, url) {
    const key = routeKey(req.method, url.pathname);
    const body = req.method === 'POST' ? parseJson(await readBody(req)) : {};
    if (body === null) return json(res, 400, { error: 'body is not JSON' });
    try {
      if (key === 'GET /__control/requests') return json(res, 200, requests);
      if (key === 'POST /__control/faults') {
        addFault(body);
        return json(res, 200, { faults: faults.length });
      }
      if (key === 'DELETE /__control/faults') {
        faults.length = 0;
        return json(res, 200, { faults: 0 });
      }
      if (key === 'POST /__control/device') {
        // {userCode | deviceCode, state, token?}
        const entry = service.setDevice(body);
        if (!entry) return json(res, 404, { error: 'no such device code' });
        return json(res, 200, entry);
      }
      if (key === 'POST /__control/reset') {
        service.reset();
        return json(res, 200, { reset: true });
      }
    } catch (error) {
      return json(res, 400, { error: String(error.message ?? error) });
    }
    return json(res, 404, { error: 'no such control route' });
  }

  function handler(port) {
    return async (req, res) => {
      applyCors(req, res);
      const url = new URL(req.url ?? '/', `http://${host}:${port}`);
      if (url.pathname.startsWith('/__control/')) return handleControl(req, res, url);
      if (req.method === 'OPTIONS') {
        res.writeHead(204);
        return res.end();
      }
      requests.push({
        port,
        method: req.method,
        path: url.pathname,
        query: url.search,
        origin: req.headers.origin ?? null,
        authorized: Boolean(bearerUser(req, data)),
        at: Date.now(),
      });
      const fault = findFault(faults, port, routeKey(req.method, url.pathname));
      if (fault) {
        if (fault.remaining !== undefined) fault.remaining -= 1;
        if (fault.hang) return; // accept and never answer; the socket is destroyed on close()
        if (fault.delayMs) await new Promise((resolve) => setTimeout(resolve, fault.delayMs));
        if (fault.status) return json(res, fault.status, fault.body ?? { error: `injected ${fault.status}` });
      }
      return handleApi(req, res, url, port);
    };
  }

  for (const wanted of ports) {
    const server = http.createServer();
    server.on('connection', (socket) => {
      sockets.add(socket);
      socket.on('close', () => sockets.delete(socket));
    });
    await new Promise((resolve, reject) => {
      server.once('error', reject);
      server.listen(wanted, host, resolve);
    });
    const port = server.address().port;
    server.on('request', handler(port));
    servers.push({ server, port });
  }

  const service = {
    urls: servers.map(({ port }) => `http://${host}:${port}`),
    ports: servers.map(({ port }) => port),
    requests,
    get data() {
      return data;
    },
    addFault,
    // route('GET /api/videos/:id/downloads', handler, {auth: true}); ":name" captures one path segment.
    route(pattern, handler, { auth = true } = {}) {
      const source = pattern
        .split(/(:[A-Za-z]+)/)
        .map((part) => (part.startsWith(':') ? `(?<${part.slice(1)}>[^/]+)` : part.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')))
        .join('');
      extraRoutes.push({ pattern: new RegExp(`^${source}$`), handler, auth });
    },
    clearFaults() {
      faults.length = 0;
    },
    // The device authorisations issued so far, oldest first: [{deviceCode, userCode, state, token}].
    devices() {
      return Object.entries(data.deviceCodes).map(([deviceCode, entry]) => ({ deviceCode, ...entry }));
    },
    // Moves one authorisation (by userCode or deviceCode; the newest when neither is given) to a state:
    // "pending", "approved", "expired", "denied" or "slow_down"; an approval hands out `token`.
    setDevice({ userCode, deviceCode, state, token } = {}) {
      const entries = Object.entries(data.deviceCodes);
      const entry =
        userCode === undefined && deviceCode === undefined
          ? entries.at(-1)
          : entries.find(([code, e]) => code === deviceCode || e.userCode === userCode);
      if (!entry) return null;
      Object.assign(entry[1], { state: state ?? entry[1].state, token: token ?? entry[1].token });
      return { deviceCode: entry[0], ...entry[1] };
    },
    // Changes members of the next device-code answers (null leaves a member out).
    setDeviceAnswer(members) {
      data.deviceAnswer = { ...members };
    },
    // Adds a user with its own token, profile record and workspaces (each {id, name?, displayName?,
    // projects?: [...]}).
    addUser({ token, profile, workspaces = [] }) {
      const userId = String(profile.id ?? `u-${Object.keys(data.users).length + 1}`);
      data.tokens[token] = userId;
      data.users[userId] = profile;
      data.workspaces[userId] = workspaces.map(({ projects, ...workspace }) => {
        data.projects[workspace.id] = projects ?? [];
        return workspace;
      });
      return userId;
    },
    reset() {
      data = defaultData();
      faults.length = 0;
      requests.length = 0;
    },
    async close() {
      for (const socket of sockets) socket.destroy();
      await Promise.all(servers.map(({ server }) => new Promise((resolve) => server.close(resolve))));
    },
  };
  return service;
}

// As a process: `node server.mjs --ports 4010,4011` prints {"urls": [...]} on one line, runs until killed.
if (import.meta.url === pathToFileURL(process.argv[1] ?? '').href) {
  const arg = process.argv.indexOf('--ports');
  const ports = arg >= 0 ? process.argv[arg + 1].split(',').map(Number) : [0, 0];
  const service = await startFakeService({ ports });
  process.stdout.write(`${JSON.stringify({ urls: service.urls })}\n`);
  const stop = () => service.close().then(() => process.exit(0));
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
}
