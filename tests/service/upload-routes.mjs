// The fake web service's chunked uploads: sessions that a client opens, fills through presigned PUT URLs
// into a real s3rver (a multipart upload, one part per chunk), acknowledges chunk by chunk and completes
// into a "processing" video of the project's library. The PUT URLs point at the service itself
// ("/storage/..."), which forwards them byte for byte to s3rver, so that route faults and expiry reach
// the chunk uploads too. s3rver starts on the first session and stops with the service.
import { randomBytes } from 'node:crypto';
import http from 'node:http';
import { findProject } from './browsing-routes.mjs';
import { videoRecord } from './sample-workspace.mjs';
import { completeMultipartUpload, presign, startMultipartUpload, startS3Store } from './s3-store.mjs';

const BUCKET = 'uploads';
const STORAGE_PREFIX = '/storage';
const ROUTE =
  /^(?:GET \/api\/videos\/chunked-upload\/(?<id>[^/]+)\/(?<read>status|completed-chunks)|POST \/api\/videos\/chunked-upload\/(?<call>initiate|batch-chunk-urls|chunk-complete|complete|abort))$/;
// Headers of one hop only, and those the service answers itself (CORS) or that s3rver must not see.
const UNFORWARDED_REQUEST_HEADERS = new Set(['host', 'connection', 'keep-alive', 'transfer-encoding', 'expect', 'origin', 'referer']);
const UNFORWARDED_ANSWER_HEADERS = new Set(['connection', 'keep-alive', 'transfer-encoding']);

function storageError(res, status, code, message) {
  const body = `<?xml version="1.0" encoding="UTF-8"?>\n<Error><Code>${code}</Code><Message>${message}</Message></Error>`;
  res.writeHead(status, { 'Content-Type': 'application/xml', 'Content-Length': Buffer.byteLength(body) });
  res.end(body);
}

function isCount(value) {
  return Number.isInteger(value) && value >= 0;
}

function missingInitiateField(body) {
  if (!body || typeof body !== 'object') return 'a JSON body';
  for (const name of ['projectId', 'filename', 'contentType']) if (typeof body[name] !== 'string' || body[name].trim() === '') return name;
  if (!isCount(body.fileSize)) return 'fileSize';
  if (!isCount(body.chunkSize) || body.chunkSize === 0) return 'chunkSize';
  if (!isCount(body.totalChunks)) return 'totalChunks';
  if (body.folderId !== undefined && body.folderId !== null && typeof body.folderId !== 'string') return 'folderId';
  return null;
}

// `host`: the loopback address; `data()`: the service's current records (replaced on every reset).
export function createUploadRoutes({ host, data }) {
  const sessions = new Map();
  // X-Amz-Signature of every chunk URL handed out → {uploadId, expired}
  const handedOut = new Map();
  const readyTimers = new Set();
  let processingDelayMs = null;
  let storeStart = null;
  let nextVideo = 1;

  function store() {
    storeStart ??= startS3Store({ bucket: BUCKET, host }).catch((error) => {
      storeStart = null;
      throw error;
    });
    return storeStart;
  }

  function findSession(uploadId, userId) {
    const session = sessions.get(uploadId);
    return session && (userId === undefined || session.userId === userId) ? session : null;
  }

  function publicSession(session) {
    const { userId, etags, completion, ...fields } = session;
    return { ...fields, completedChunks: Object.fromEntries([...etags].sort(([a], [b]) => a - b)) };
  }

  // Calls on a session that is no longer open; an aborted one answers with a text that the client reads
  // as its session being gone.
  function closedSessionError(session) {
    if (session.status === 'ABORTED') return 'Upload has been aborted';
    if (session.status === 'COMPLETED') return 'Upload is already completed';
    return `Upload is ${session.status.toLowerCase()}`;
  }

  async function initiate(body, userId) {
    const missing = missingInitiateField(body);
    if (missing) return [400, { error: `Invalid input: ${missing} is required` }];
    if (!findProject(data(), userId, body.projectId)) return [404, { error: 'project not found' }];
    const folderId = body.folderId ?? null;
    if (folderId !== null && !data().folders.some((f) => f.id === folderId && f.projectId === body.projectId)) {
      return [404, { error: 'folder not found' }];
    }
    const s3 = await store();
    const uploadId = `up-${randomBytes(8).toString('hex')}`;
    const storageKey = uploadId;
    const storageUploadId = await startMultipartUpload(s3.endpoint, BUCKET, storageKey);
    sessions.set(uploadId, {
      uploadId,
      userId,
      projectId: body.projectId,
      folderId,
      filename: body.filename,
      contentType: body.contentType,
      fileSize: body.fileSize,
      chunkSize: body.chunkSize,
      totalChunks: body.totalChunks,
      status: 'UPLOADING',
      etags: new Map(),
      storageUploadId,
      storageKey,
      videoId: null,
    });
    return [200, { data: { uploadId } }];
  }

  // The part's presigned URL, moved onto the service's own port; the signature stays the one made for
  // s3rver's host, which the forwarding sends.
  function chunkUrl(s3, session, chunkIndex, port) {
    const signed = new URL(presign('PUT', s3.endpoint, BUCKET, session.storageKey, { partNumber: String(chunkIndex + 1), uploadId: session.storageUploadId }));
    handedOut.set(signed.searchParams.get('X-Amz-Signature'), { uploadId: session.uploadId, expired: false });
    return `http://${host}:${port}${STORAGE_PREFIX}${signed.pathname}${signed.search}`;
  }

  async function batchChunkUrls(body, session, port) {
    if (!Array.isArray(body?.chunkIndexes)) return [400, { error: 'Invalid input: chunkIndexes is required' }];
    const s3 = await store();
    const wanted = [...new Set(body.chunkIndexes)].filter((i) => isCount(i) && i < session.totalChunks);
    return [200, { data: { urls: wanted.map((chunkIndex) => ({ chunkIndex, uploadUrl: chunkUrl(s3, session, chunkIndex, port) })) } }];
  }

  function chunkComplete(body, session) {
    const { chunkIndex, etag } = body ?? {};
    if (!isCount(chunkIndex) || chunkIndex >= session.totalChunks) {
      return [400, { error: `Invalid input: chunkIndex must be below ${session.totalChunks}` }];
    }
    if (typeof etag !== 'string' || etag.replace(/"/g, '') === '') return [400, { error: 'Invalid input: etag is required' }];
    session.etags.set(chunkIndex, etag.replace(/"/g, ''));
    return [200, { data: { chunkIndex, completedChunks: session.etags.size } }];
  }

  function listVideo(session) {
    const now = new Date().toISOString();
    const id = `v-upload-${nextVideo++}`;
    const fields = { id, filename: session.filename, folderId: session.folderId, status: 'processing', size: session.fileSize };
    data().library.push({ ...videoRecord(fields, session.projectId, 0), createdAt: now, updatedAt: now });
    session.videoId = id;
    if (processingDelayMs !== null) {
      const timer = setTimeout(() => {
        readyTimers.delete(timer);
        markReady(session.uploadId);
      }, processingDelayMs);
      readyTimers.add(timer);
    }
  }

  async function finishUpload(session) {
    const missing = [];
    for (let i = 0; i < session.totalChunks; i += 1) if (!session.etags.has(i)) missing.push(i);
    if (missing.length > 0) return [400, { error: `Cannot complete the upload: chunks ${missing.join(', ')} are missing` }];
    const s3 = await store();
    const parts = [...session.etags].sort(([a], [b]) => a - b).map(([index, etag]) => ({ partNumber: index + 1, etag }));
    try {
      await completeMultipartUpload(s3.endpoint, BUCKET, session.storageKey, session.storageUploadId, parts);
    } catch (error) {
      return [400, { error: `Storage could not complete the upload: ${error.message}` }];
    }
    session.status = 'COMPLETED';
    listVideo(session);
    return [200, { data: { uploadId: session.uploadId, status: session.status, videoId: session.videoId } }];
  }

  // A repeated complete (an answer lost on the way) succeeds again; concurrent ones share one completion.
  async function complete(session) {
    if (session.status === 'COMPLETED') return [200, { data: { uploadId: session.uploadId, status: session.status, videoId: session.videoId } }];
    if (session.status !== 'UPLOADING') return [409, { error: closedSessionError(session) }];
    session.completion ??= finishUpload(session).finally(() => {
      session.completion = undefined;
    });
    return session.completion;
  }

  async function abort(session) {
    if (session.status === 'COMPLETED') return [409, { error: closedSessionError(session) }];
    if (session.status !== 'ABORTED') {
      session.status = 'ABORTED';
      (await store()).dropUpload(session.storageUploadId);
    }
    return [200, { data: { uploadId: session.uploadId, status: session.status } }];
  }

  // `read`: a GET of the session `id` in the path; `call`: a POST whose body names the session.
  async function answer({ id, read, call }, ctx) {
    if (call === 'initiate') return initiate(await ctx.body(), ctx.userId);
    const body = call ? await ctx.body() : null;
    const uploadId = read ? id : body?.uploadId;
    if (typeof uploadId !== 'string' || uploadId === '') return [400, { error: 'Invalid input: uploadId is required' }];
    const session = findSession(uploadId, ctx.userId);
    if (!session) return [404, { error: 'Upload not found' }];
    if (read === 'status') {
      const { status, fileSize, chunkSize, totalChunks } = session;
      return [200, { data: { uploadId, status, fileSize, chunkSize, totalChunks } }];
    }
    if (read === 'completed-chunks') return [200, { data: { completedChunkIndexes: [...session.etags.keys()].sort((a, b) => a - b) } }];
    if (call === 'abort') return abort(session);
    if (call === 'complete') return complete(session);
    if (session.status !== 'UPLOADING') return [409, { error: closedSessionError(session) }];
    if (call === 'batch-chunk-urls') return batchChunkUrls(body, session, ctx.port);
    return chunkComplete(body, session);
  }

  // `ctx`: {key, port, userId, body() → parsed JSON or null, json(status, body)}; answers whether the
  // request was one of these routes.
  async function handleRoute(ctx) {
    const groups = ROUTE.exec(ctx.key)?.groups;
    if (!groups) return false;
    let id = groups.id;
    try {
      if (id !== undefined) id = decodeURIComponent(id);
    } catch {
      return ctx.json(404, { error: 'Upload not found' });
    }
    try {
      return ctx.json(...(await answer({ ...groups, id }, ctx)));
    } catch (error) {
      // The store itself failed (s3rver missing or gone): a service error, not a hung request.
      return ctx.json(500, { error: `Storage unavailable: ${error.message}` });
    }
  }

  function isStorageRequest(pathname) {
    return pathname.startsWith(`${STORAGE_PREFIX}/`);
  }

  // A chunk PUT (or any call on a handed-out URL): refused when its URL was expired or its session is
  // over, else passed to s3rver unchanged and its answer passed back.
  async function forwardStorage(req, res, url) {
    const grant = handedOut.get(url.searchParams.get('X-Amz-Signature') ?? '');
    if (!storeStart || !grant) return storageError(res, 403, 'SignatureDoesNotMatch', 'The request signature we calculated does not match the signature you provided.');
    if (grant.expired) return storageError(res, 403, 'AccessDenied', 'Request has expired');
    if (sessions.get(grant.uploadId)?.status !== 'UPLOADING') {
      return storageError(res, 404, 'NoSuchUpload', 'The specified upload does not exist. The upload ID may be invalid, or the upload may have been aborted or completed.');
    }
    const s3 = await store();
    const headers = Object.fromEntries(Object.entries(req.headers).filter(([name]) => !UNFORWARDED_REQUEST_HEADERS.has(name)));
    const path = url.pathname.slice(STORAGE_PREFIX.length) + url.search;
    const onward = http.request({ host, port: s3.port, method: req.method, path, headers: { ...headers, host: new URL(s3.endpoint).host } });
    onward.on('response', (answer) => {
      const kept = Object.entries(answer.headers).filter(([name]) => !UNFORWARDED_ANSWER_HEADERS.has(name) && !name.startsWith('access-control-'));
      res.writeHead(answer.statusCode ?? 502, Object.fromEntries(kept));
      answer.pipe(res);
    });
    onward.on('error', (error) => {
      if (!res.headersSent) storageError(res, 502, 'BadGateway', error.message);
      else res.destroy();
    });
    res.on('close', () => {
      if (!res.writableFinished) onward.destroy();
    });
    req.pipe(onward);
  }

  function markReady(uploadId) {
    const session = sessions.get(uploadId);
    const video = session?.videoId && data().library.find((v) => v.id === session.videoId);
    if (!video) return null;
    Object.assign(video, { status: 'ready', updatedAt: new Date().toISOString() });
    return video;
  }

  const controls = {
    // Every session, oldest first: the fields given at initiate, `status`, `completedChunks` (index →
    // etag), the store's `storageUploadId` and `storageKey`, and the listed `videoId` once completed.
    uploadSessions() {
      return [...sessions.values()].map(publicSession);
    },
    // Sets a session's `status` ("UPLOADING", "COMPLETED", "ABORTED", "FAILED", …) or, with `drop`,
    // forgets it (its routes then answer 404); answers the session as it is now, or null.
    changeUploadSession(uploadId, { status, drop } = {}) {
      const session = sessions.get(uploadId);
      if (!session) return null;
      if (drop) {
        sessions.delete(uploadId);
        return publicSession(session);
      }
      if (status !== undefined) session.status = String(status);
      return publicSession(session);
    },
    // The bytes of a completed upload's stored object.
    async storedUpload(uploadId) {
      const session = sessions.get(uploadId);
      if (!session) throw new Error(`no upload ${uploadId}`);
      const s3 = await store();
      const answer = await fetch(presign('GET', s3.endpoint, BUCKET, session.storageKey));
      if (!answer.ok) throw new Error(`the stored object of ${uploadId} answered ${answer.status}`);
      return Buffer.from(await answer.arrayBuffer());
    },
    // Turns a completed upload's video "ready"; answers the video record, or null when there is none.
    markUploadReady(uploadId) {
      return markReady(uploadId);
    },
    // Completed uploads turn "ready" this many ms after completion; null (the default) leaves them
    // "processing" until markUploadReady.
    setProcessingDelay(ms) {
      processingDelayMs = ms === null || ms === undefined ? null : Math.max(0, Number(ms));
    },
    // Makes every chunk URL handed out so far expired (403 "Request has expired"); answers how many.
    expireChunkUrls() {
      for (const grant of handedOut.values()) grant.expired = true;
      return handedOut.size;
    },
  };

  // `ctx`: {key, body, json(status, body), res}; answers whether the request was one of these routes.
  async function handleControl({ key, body, json, res }) {
    let m;
    if (key === 'GET /__control/uploads') return json(200, controls.uploadSessions());
    if (key === 'POST /__control/uploads/change') {
      const session = controls.changeUploadSession(body.uploadId, body);
      return session ? json(200, session) : json(404, { error: 'Upload not found' });
    }
    if (key === 'POST /__control/uploads/ready') {
      const video = controls.markUploadReady(body.uploadId);
      return video ? json(200, video) : json(404, { error: 'no completed upload of that id' });
    }
    if (key === 'POST /__control/uploads/processing-delay') {
      controls.setProcessingDelay(body.ms ?? null);
      return json(200, { ms: processingDelayMs });
    }
    if (key === 'POST /__control/uploads/expire-urls') return json(200, { expired: controls.expireChunkUrls() });
    if ((m = /^GET \/__control\/uploads\/([^/]+)\/object$/.exec(key))) {
      const bytes = await controls.storedUpload(decodeURIComponent(m[1]));
      res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': bytes.length });
      res.end(bytes);
      return true;
    }
    return false;
  }

  function clearTimers() {
    for (const timer of readyTimers) clearTimeout(timer);
    readyTimers.clear();
  }

  return {
    handleRoute,
    handleControl,
    isStorageRequest,
    forwardStorage,
    controls,
    // Forgets every session and handed-out URL at once; the parts of open uploads are discarded after.
    reset() {
      clearTimers();
      processingDelayMs = null;
      const open = [...sessions.values()].filter((s) => s.status === 'UPLOADING').map((s) => s.storageUploadId);
      sessions.clear();
      handedOut.clear();
      storeStart?.then((s3) => open.forEach((id) => s3.dropUpload(id))).catch(() => {});
    },
    async close() {
      clearTimers();
      const started = storeStart;
      storeStart = null;
      if (started) await (await started.catch(() => null))?.close();
    },
  };
}
