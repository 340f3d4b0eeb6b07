// @vitest-environment node
// The fake web service's chunked uploads over real HTTP on loopback: a session from initiate to the
// stored object in s3rver and the listed video, storage faults and expired part URLs, abort, the
// session-gone answers, and the control functions.
import { createHash } from 'node:crypto';
import { describe, expect, it, vi } from 'vitest';
import { serveFakeServicePerFile, type Service } from '../support/fake-service-per-file';

let service: Service;
serveFakeServicePerFile((s) => (service = s));

const MIB = 1024 * 1024;
const CHUNK = 5 * MIB;
const headers = { Authorization: 'Bearer test-token', 'Content-Type': 'application/json' };

function fileBytes(size: number): Buffer {
  const bytes = Buffer.alloc(size);
  for (let i = 0; i < size; i += 1) bytes[i] = (i * 13 + (i >> 12)) & 0xff;
  return bytes;
}

async function call(method: string, step: string, body?: unknown): Promise<{ status: number; body: any }> {
  const answer = await fetch(`${service.urls[0]}/api/videos/chunked-upload/${step}`, {
    method,
    headers,
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return { status: answer.status, body: await answer.json() };
}

async function initiate(fileSize: number, extra: Record<string, unknown> = {}): Promise<string> {
  const totalChunks = Math.ceil(fileSize / CHUNK);
  const answer = await call('POST', 'initiate', {
    projectId: 'p-1',
    filename: 'Take 7.mov',
    contentType: 'video/quicktime',
    fileSize,
    chunkSize: CHUNK,
    totalChunks,
    ...extra,
  });
  expect(answer.status).toBe(200);
  return answer.body.data.uploadId;
}

async function chunkUrls(uploadId: string, chunkIndexes: unknown[]): Promise<Map<number, string>> {
  const answer = await call('POST', 'batch-chunk-urls', { uploadId, chunkIndexes });
  expect(answer.status).toBe(200);
  return new Map(answer.body.data.urls.map((u: { chunkIndex: number; uploadUrl: string }) => [u.chunkIndex, u.uploadUrl]));
}

function put(url: string, body: Buffer, extra: Record<string, string> = {}): Promise<Response> {
  return fetch(url, { method: 'PUT', body: new Uint8Array(body), headers: { 'Content-Type': 'video/quicktime', ...extra } });
}

// Puts every chunk and acknowledges its ETag.
async function uploadAll(uploadId: string, file: Buffer): Promise<void> {
  const total = Math.ceil(file.length / CHUNK);
  const urls = await chunkUrls(uploadId, [...Array(total).keys()]);
  for (const [index, url] of urls) {
    const answer = await put(url, file.subarray(index * CHUNK, (index + 1) * CHUNK));
    expect(answer.status).toBe(200);
    const etag = answer.headers.get('etag');
    expect((await call('POST', 'chunk-complete', { uploadId, chunkIndex: index, etag })).status).toBe(200);
  }
}

const sha256 = (bytes: Buffer) => createHash('sha256').update(bytes).digest('hex');

describe('chunked uploads', () => {
  it('stores the PUT parts as one object and lists a processing video that turns ready', async () => {
    const file = fileBytes(2 * CHUNK + 1234);
    const uploadId = await initiate(file.length, { folderId: 'f-a' });
    expect((await call('GET', `${encodeURIComponent(uploadId)}/status`)).body.data).toMatchObject({
      status: 'UPLOADING',
      fileSize: file.length,
      chunkSize: CHUNK,
      totalChunks: 3,
    });

    // Only indexes of the file get URLs; each part is numbered after its chunk.
    const urls = await chunkUrls(uploadId, [2, 0, 1, 3, -1, 'x']);
    expect([...urls.keys()]).toEqual([2, 0, 1]);
    expect(new URL(urls.get(2)!).searchParams.get('partNumber')).toBe('3');

    // A page's PUT: the preflight and the answer carry CORS, and the ETag can be read.
    const origin = { Origin: 'http://127.0.0.1:9' };
    const preflight = await fetch(urls.get(0)!, { method: 'OPTIONS', headers: { ...origin, 'Access-Control-Request-Method': 'PUT' } });
    expect(preflight.headers.get('access-control-allow-origin')).toBe(origin.Origin);
    for (const index of [1, 0, 2]) {
      const answer = await put(urls.get(index)!, file.subarray(index * CHUNK, (index + 1) * CHUNK), origin);
      expect(answer.status).toBe(200);
      expect(answer.headers.get('access-control-expose-headers')).toContain('ETag');
      const etag = answer.headers.get('etag')!;
      expect(etag).toMatch(/^"[0-9a-f]{32}"$/);
      expect((await call('POST', 'chunk-complete', { uploadId, chunkIndex: index, etag })).status).toBe(200);
      if (index === 0) expect((await call('GET', `${uploadId}/completed-chunks`)).body.data.completedChunkIndexes).toEqual([0, 1]);
    }

    expect((await call('POST', 'complete', { uploadId })).status).toBe(200);
    expect(sha256(await service.storedUpload(uploadId))).toBe(sha256(file));
    // A repeated complete (its first answer lost) succeeds again.
    expect((await call('POST', 'complete', { uploadId })).status).toBe(200);
    expect((await call('GET', `${uploadId}/status`)).body.data.status).toBe('COMPLETED');
    // Storage never saw the bearer token.
    expect(
      service.requests.filter((r: { path: string }) => r.path.startsWith('/storage/')).map((r: { hasAuthorization: boolean }) => r.hasAuthorization),
    ).toEqual([false, false, false]);

    const listed = async () => {
      const answer = await fetch(`${service.urls[0]}/api/videos?${new URLSearchParams({ projectId: 'p-1', folderId: 'f-a' })}`, { headers });
      return (await answer.json()).data.find((v: { filename: string }) => v.filename === 'Take 7.mov');
    };
    expect(await listed()).toMatchObject({ folderId: 'f-a', status: 'processing', size: file.length });
    expect(service.markUploadReady(uploadId)).not.toBeNull();
    expect((await listed()).status).toBe('ready');
  });

  it('turns a completed upload ready on its own after the processing delay', async () => {
    service.setProcessingDelay(0);
    const file = fileBytes(1000);
    const uploadId = await initiate(file.length);
    await uploadAll(uploadId, file);
    expect((await call('POST', 'complete', { uploadId })).status).toBe(200);
    await vi.waitFor(() => expect(service.data.library.find((v: { filename: string }) => v.filename === 'Take 7.mov')?.status).toBe('ready'), {
      timeout: 5_000,
    });
  });

  it('fails one chunk PUT on a storage fault, and refuses expired URLs until fresh ones are fetched', async () => {
    const file = fileBytes(CHUNK + 10);
    const uploadId = await initiate(file.length);
    const urls = await chunkUrls(uploadId, [0, 1]);
    service.addFault({ route: 'PUT /storage*', status: 503, times: 1 });
    expect((await put(urls.get(0)!, file.subarray(0, CHUNK))).status).toBe(503);
    expect((await put(urls.get(0)!, file.subarray(0, CHUNK))).status).toBe(200);

    expect(service.expireChunkUrls()).toBe(2);
    const expired = await put(urls.get(1)!, file.subarray(CHUNK));
    expect(expired.status).toBe(403);
    expect(await expired.text()).toContain('Request has expired');
    const fresh = await chunkUrls(uploadId, [1]);
    expect((await put(fresh.get(1)!, file.subarray(CHUNK))).status).toBe(200);
  });

  it('refuses to complete with chunks missing, and checks the acknowledgements', async () => {
    const file = fileBytes(CHUNK + 10);
    const uploadId = await initiate(file.length);
    const urls = await chunkUrls(uploadId, [0]);
    const etag = (await put(urls.get(0)!, file.subarray(0, CHUNK))).headers.get('etag');
    for (const body of [
      { uploadId, chunkIndex: 2, etag },
      { uploadId, chunkIndex: -1, etag },
      { uploadId, chunkIndex: 0 },
    ]) {
      const answer = await call('POST', 'chunk-complete', body);
      expect(answer.status).toBe(400);
      expect(answer.body.error).toMatch(/^Invalid input: /);
    }
    expect((await call('POST', 'chunk-complete', { uploadId, chunkIndex: 0, etag })).status).toBe(200);
    const answer = await call('POST', 'complete', { uploadId });
    expect(answer.status).toBe(400);
    expect(answer.body.error).toContain('chunks 1 are missing');
    expect((await call('GET', `${uploadId}/status`)).body.data.status).toBe('UPLOADING');
  });

  it('aborts a session: its URLs and routes answer that the upload is gone', async () => {
    const file = fileBytes(1000);
    const uploadId = await initiate(file.length);
    const urls = await chunkUrls(uploadId, [0]);
    expect((await call('POST', 'abort', { uploadId })).status).toBe(200);
    expect((await call('GET', `${uploadId}/status`)).body.data.status).toBe('ABORTED');
    const refused = await put(urls.get(0)!, file);
    expect(refused.status).toBe(404);
    expect(await refused.text()).toContain('NoSuchUpload');
    expect(await call('POST', 'batch-chunk-urls', { uploadId, chunkIndexes: [0] })).toEqual({ status: 409, body: { error: 'Upload has been aborted' } });
    expect((await call('POST', 'complete', { uploadId })).status).toBe(409);
    expect((await call('POST', 'abort', { uploadId })).status).toBe(200);
  });

  it.each([
    ['GET', 'nope/status', undefined],
    ['GET', 'nope/completed-chunks', undefined],
    ['POST', 'batch-chunk-urls', { uploadId: 'nope', chunkIndexes: [0] }],
    ['POST', 'chunk-complete', { uploadId: 'nope', chunkIndex: 0, etag: 'e' }],
    ['POST', 'complete', { uploadId: 'nope' }],
    ['POST', 'abort', { uploadId: 'nope' }],
  ])('answers 404 "Upload not found" to %s %s of an unknown session', async (method, step, body) => {
    expect(await call(method, step, body)).toEqual({ status: 404, body: { error: 'Upload not found' } });
  });

  it.each([
    [{ filename: null }, 400, 'filename'],
    [{ fileSize: -1 }, 400, 'fileSize'],
    [{ chunkSize: 0 }, 400, 'chunkSize'],
    [{ totalChunks: '1' }, 400, 'totalChunks'],
    [{ contentType: '' }, 400, 'contentType'],
    [{ projectId: 'p-elsewhere' }, 404, 'project not found'],
    [{ folderId: 'f-none' }, 404, 'folder not found'],
  ])('refuses initiate with %j', async (change, status, text) => {
    const body = { projectId: 'p-1', filename: 'a.mov', contentType: 'video/quicktime', fileSize: 10, chunkSize: CHUNK, totalChunks: 1, ...change };
    const answer = await call('POST', 'initiate', body);
    expect(answer.status).toBe(status);
    expect(answer.body.error).toContain(text);
    const anonymous = await fetch(`${service.urls[0]}/api/videos/chunked-upload/initiate`, { method: 'POST', body: JSON.stringify(body) });
    expect(anonymous.status).toBe(401);
  });

  it('lists and changes sessions through the control functions and the control routes', async () => {
    const uploadId = await initiate(10);
    expect(service.uploadSessions()).toEqual([
      expect.objectContaining({ uploadId, projectId: 'p-1', folderId: null, filename: 'Take 7.mov', totalChunks: 1, status: 'UPLOADING', completedChunks: {} }),
    ]);
    const control = (path: string, body?: unknown) =>
      fetch(`${service.urls[0]}/__control/${path}`, {
        method: body === undefined ? 'GET' : 'POST',
        body: body === undefined ? undefined : JSON.stringify(body),
      });
    expect((await (await control('uploads/change', { uploadId, status: 'FAILED' })).json()).status).toBe('FAILED');
    expect((await call('GET', `${uploadId}/status`)).body.data.status).toBe('FAILED');
    expect((await (await control('uploads')).json()).map((s: { uploadId: string }) => s.uploadId)).toEqual([uploadId]);
    service.changeUploadSession(uploadId, { drop: true });
    expect((await call('GET', `${uploadId}/status`)).status).toBe(404);
    expect(service.uploadSessions()).toEqual([]);
  });
});
