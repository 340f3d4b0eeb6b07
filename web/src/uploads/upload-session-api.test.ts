// The chunked-upload session calls against a scripted fetch under fake timers: answer shapes, failure texts
// that end in their status, encoded ids, no chunk URL in the log, pause during a back-off and on the wire,
// the acknowledgement queue, and a completion refused for a run that is no longer current.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Logger } from '../lib/logger';
import { TRANSFER_PAUSED } from '../lib/retry-policy';
import { isTransientApiError, isUploadSessionGone } from './upload-geometry';
import { chunkUrlFor, UPLOAD_CANCELLED, UploadSessionApi } from './upload-session-api';

const API = 'https://api.test';
const STORAGE_URL = 'https://storage.test/bucket/key?X-Amz-Signature=secret';

type Step = { status?: number; body?: unknown; text?: string } | 'down' | 'hang';

function makeApi(steps: Step[]) {
  const queue = [...steps];
  const calls: Array<{ url: string; method: string; body?: unknown; headers: Record<string, string> }> = [];
  const logLines: string[] = [];
  const record = (...args: unknown[]) => logLines.push(JSON.stringify(args));
  const log = { debug: record, info: record, warn: record, error: record } as unknown as Logger;
  const fetchFn = vi.fn((url: string, init: RequestInit) => {
    calls.push({
      url,
      method: init.method ?? 'GET',
      body: typeof init.body === 'string' ? JSON.parse(init.body) : undefined,
      headers: { ...(init.headers as Record<string, string>) },
    });
    const step = queue.shift() ?? { body: {} };
    if (step === 'down') return Promise.reject(new TypeError('fetch failed'));
    if (step === 'hang') {
      return new Promise<Response>((_, reject) => init.signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError'))));
    }
    const text = step.text ?? (step.body === undefined ? '' : JSON.stringify(step.body));
    return Promise.resolve(new Response(text, { status: step.status ?? 200 }));
  });
  const api = new UploadSessionApi(API, 'secret-token', { fetch: fetchFn, log });
  return { api, calls, logLines };
}

async function failureOf(work: Promise<unknown>): Promise<Error & { status?: number }> {
  const settled = work.then(
    () => {
      throw new Error('expected a failure');
    },
    (failure: Error & { status?: number }) => failure,
  );
  await vi.runAllTimersAsync();
  return settled;
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(Math, 'random').mockReturnValue(0.5);
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('answers', () => {
  it('refuses a status answer without status, at once', async () => {
    const { api, calls } = makeApi([{ body: { data: { fileSize: 10 } } }]);
    expect((await failureOf(api.getUploadStatus('u-1'))).message).toBe('Upload status response is missing status');
    expect(calls).toHaveLength(1);
  });

  it('reads a status answer and leaves out what it does not give', async () => {
    const { api, calls } = makeApi([{ body: { data: { status: 'uploading', totalChunks: 3 } } }]);
    expect(await api.getUploadStatus('a/b c')).toEqual({ status: 'uploading', fileSize: undefined, chunkSize: undefined, totalChunks: 3 });
    expect(calls[0].url).toBe(`${API}/api/videos/chunked-upload/a%2Fb%20c/status`);
    expect(calls[0].headers.Authorization).toBe('Bearer secret-token');
  });

  it.each([
    [
      'inside data',
      {
        data: {
          urls: [
            { chunkIndex: 0, uploadUrl: STORAGE_URL },
            { chunkIndex: '1', uploadUrl: `${STORAGE_URL}1` },
          ],
        },
      },
    ],
    [
      'at the top',
      {
        urls: [
          { chunkIndex: 0, uploadUrl: STORAGE_URL },
          { chunkIndex: '1', uploadUrl: `${STORAGE_URL}1` },
        ],
      },
    ],
  ])('maps chunk URLs given %s, and logs none of them', async (_, body) => {
    const { api, calls, logLines } = makeApi([{ body }]);
    const urls = await api.getBatchChunkUrls('u-1', [0, 1, 2]);
    expect([chunkUrlFor(urls, 0), chunkUrlFor(urls, '1'), chunkUrlFor(urls, 1), chunkUrlFor(urls, 2)]).toEqual([
      STORAGE_URL,
      `${STORAGE_URL}1`,
      `${STORAGE_URL}1`,
      undefined,
    ]);
    expect(calls[0]).toMatchObject({ method: 'POST', body: { uploadId: 'u-1', chunkIndexes: [0, 1, 2] } });
    expect(calls[0].headers['Content-Type']).toBe('application/json');
    expect(logLines.join('\n')).not.toContain('storage.test');
  });

  it('refuses a batch answer without a urls list, naming only the keys it saw', async () => {
    const { api, calls, logLines } = makeApi([{ body: { data: { links: [{ chunkIndex: 0, uploadUrl: STORAGE_URL }] } } }]);
    expect((await failureOf(api.getBatchChunkUrls('u-1', [0]))).message).toBe('No urls array in batch-chunk-urls response');
    expect(calls).toHaveLength(1);
    expect(logLines.some((line) => line.includes('No urls array') && line.includes('links'))).toBe(true);
    expect(logLines.join('\n')).not.toContain('storage.test');
  });

  it('reads a completed-chunks answer without the list as none', async () => {
    const { api } = makeApi([{ body: { data: {} } }, { body: { data: { completedChunkIndexes: [0, 2, -1, 1.5, 'x'] } } }]);
    expect(await api.getCompletedChunksFromServer('u-1')).toEqual([]);
    expect(await api.getCompletedChunksFromServer('u-1')).toEqual([0, 2]);
  });

  it('takes the upload id from data, else from the top, and sends the folder only when given', async () => {
    const { api, calls } = makeApi([{ body: { data: { uploadId: 'u-1' } } }, { body: { uploadId: 'u-2' } }, { body: { data: {} } }]);
    expect(await api.initiateUpload('p-1', 'f-1', 'a.mov', 'video/quicktime', 20, 2)).toBe('u-1');
    expect(await api.initiateUpload('p-1', null, 'a.mov', 'video/quicktime', 20, 2)).toBe('u-2');
    expect(Object.keys(calls[0].body as object)).toEqual(['projectId', 'filename', 'contentType', 'fileSize', 'chunkSize', 'totalChunks', 'folderId']);
    expect(calls[1].body).toEqual({ projectId: 'p-1', filename: 'a.mov', contentType: 'video/quicktime', fileSize: 20, chunkSize: 10485760, totalChunks: 2 });
    expect((await failureOf(api.initiateUpload('p-1', null, 'a.mov', 'video/quicktime', 20, 2))).message).toBe('No uploadId in initiate response');
  });
});

describe('failures of non-2xx answers', () => {
  it.each([
    [
      'completed chunks, 404, empty body',
      (api: UploadSessionApi) => api.getCompletedChunksFromServer('u-1'),
      { status: 404 },
      'Failed to get completed chunks (404)',
    ],
    [
      'status, 404, own error text',
      (api: UploadSessionApi) => api.getUploadStatus('u-1'),
      { status: 404, body: { error: 'Upload not found' } },
      'Upload not found (404)',
    ],
    ['status, 400, own message', (api: UploadSessionApi) => api.getUploadStatus('u-1'), { status: 400, body: { message: 'Bad id' } }, 'Bad id (400)'],
    [
      'initiate, 400, not JSON',
      (api: UploadSessionApi) => api.initiateUpload('p', null, 'a', 'b', 1, 1),
      { status: 400, text: '<html>nope</html>' },
      'Initiate failed (400)',
    ],
    [
      'chunk URLs, 403, message only',
      (api: UploadSessionApi) => api.getBatchChunkUrls('u-1', [0]),
      { status: 403, body: { message: 'ignored' } },
      'Failed to get chunk URLs (403)',
    ],
    ['chunk ack, 409', (api: UploadSessionApi) => api.completeChunk(4, 'e'), { status: 409, body: {} }, 'Failed to complete chunk 4 (409)'],
    [
      'text already ending in its status',
      (api: UploadSessionApi) => api.getCompletedChunksFromServer('u-1'),
      { status: 410, body: { error: 'Gone (410)' } },
      'Gone (410)',
    ],
  ])('%s', async (_, call, step, text) => {
    const { api, calls } = makeApi([step]);
    api.uploadId = 'u-1';
    const failure = await failureOf(call(api));
    expect(failure.message).toBe(text);
    expect(failure.status).toBe(step.status);
    expect(calls).toHaveLength(1);
  });

  it('reads a 404 with its own text as a gone record, and a 503 with its own text as transient', async () => {
    const { api } = makeApi([
      { status: 404, body: { error: 'Record missing' } },
      { status: 503, body: { error: 'Busy' } },
    ]);
    const gone = await failureOf(api.getCompletedChunksFromServer('u-1'));
    expect(gone.message).toContain('(404)');
    expect(isUploadSessionGone(gone)).toBe(false);
    const busy = await failureOf(api.getCompletedChunksFromServer('u-1'));
    expect([busy.message, busy.status, isTransientApiError(busy)]).toEqual(['Busy (503)', 503, true]);
  });

  it('retries a 503 and a network failure under the standard rule, and never the completed chunks', async () => {
    const { api, calls } = makeApi([{ status: 503, body: { error: 'Busy' } }, 'down', { body: { data: { status: 'UPLOADING' } } }, 'down']);
    const status = api.getUploadStatus('u-1');
    await vi.runAllTimersAsync();
    expect((await status).status).toBe('UPLOADING');
    expect(calls).toHaveLength(3);
    expect((await failureOf(api.getCompletedChunksFromServer('u-1'))).message).toBe('fetch failed');
    expect(calls).toHaveLength(4);
  });
});

describe('pause and cancel', () => {
  it('ends a call waiting between attempts with "Transfer paused" within 250 ms', async () => {
    const { api, calls } = makeApi(['down', 'down']);
    let outcome: unknown;
    void api.getUploadStatus('u-1').catch((failure: Error) => (outcome = failure.message));
    await vi.advanceTimersByTimeAsync(300);
    expect(calls).toHaveLength(1);
    api.pause();
    await vi.advanceTimersByTimeAsync(250);
    expect(outcome).toBe(TRANSFER_PAUSED);
    expect(calls).toHaveLength(1);
  });

  it('ends a request on the wire at once', async () => {
    const { api } = makeApi(['hang', 'hang']);
    let single: unknown;
    let retried: unknown;
    void api.getCompletedChunksFromServer('u-1').catch((failure: Error) => (single = failure.message));
    void api.getUploadStatus('u-1').catch((failure: Error) => (retried = failure.message));
    await vi.advanceTimersByTimeAsync(0);
    expect(api.abortControllers.size).toBe(2);
    api.cancel();
    await vi.advanceTimersByTimeAsync(0);
    expect([single, retried]).toEqual([UPLOAD_CANCELLED, TRANSFER_PAUSED]);
    expect(api.abortControllers.size).toBe(0);
  });

  it('refuses to complete for a run that is no longer current, before sending', async () => {
    const { api, calls, logLines } = makeApi([]);
    api.sessionId = 3;
    expect((await failureOf(api.completeUpload('u-1', 2))).message).toBe(UPLOAD_CANCELLED);
    expect(calls).toHaveLength(0);
    expect(logLines.some((line) => line.includes('session=2, current=3'))).toBe(true);
  });

  it('retries a completion refused by the service at most three times', async () => {
    const { api, calls } = makeApi(Array.from({ length: 5 }, () => ({ status: 409, body: { error: 'Parts missing' } })));
    api.sessionId = 1;
    expect((await failureOf(api.completeUpload('u-1', 1))).message).toBe('Parts missing (409)');
    expect(calls).toHaveLength(4);
    expect(calls[0].body).toEqual({ uploadId: 'u-1' });
  });
});

describe('acknowledgement queue', () => {
  it('sends in order, removes what went through, and stops at the first failure', async () => {
    const { api, calls } = makeApi([{ body: {} }, { status: 400, body: { error: 'Bad etag' } }]);
    api.uploadId = 'u-1';
    api.pendingChunkAcks.set(5, 'e5').set(2, 'e2').set(9, 'e9');
    expect((await failureOf(api.flushPendingChunkAcks())).message).toBe('Bad etag (400)');
    expect(calls.map((c) => c.body)).toEqual([
      { uploadId: 'u-1', chunkIndex: 5, etag: 'e5' },
      { uploadId: 'u-1', chunkIndex: 2, etag: 'e2' },
    ]);
    expect([...api.pendingChunkAcks]).toEqual([
      [2, 'e2'],
      [9, 'e9'],
    ]);
  });

  it('refuses an acknowledgement without a session', async () => {
    const { api, calls } = makeApi([]);
    expect((await failureOf(api.completeChunk(0, 'e'))).message).toBe('No upload ID');
    expect(calls).toHaveLength(0);
  });
});
