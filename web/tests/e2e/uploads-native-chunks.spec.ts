// A real file uploaded in chunks by the real native upload commands (through the command pipe) into s3rver
// behind the fake web service's presigned URLs, once through a file handle with progress events and once
// by path; the session is completed through the service and the stored object must be the file.
import { createHash, randomBytes } from 'node:crypto';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { serveFakeServicePerFile, type Service } from '../support/fake-service-per-file';
import { commandPipePath, startNativeCommandPipe, type NativeCommandPipe } from '../support/native-command-pipe';

const MIB = 1024 * 1024;
const CHUNK = 10 * MIB;
const FILE_SIZE = 25 * MIB;
const TOTAL_CHUNKS = 3;
const CONTENT_TYPE = 'video/mp4';

let service: Service;
serveFakeServicePerFile((s) => (service = s));

let pipe: NativeCommandPipe;
let dir: string;
let filePath: string;
let fileSha: string;

beforeAll(() => {
  const binary = commandPipePath();
  if (!existsSync(binary)) throw new Error(`no command pipe at ${binary}: build the native tests (build-asan) or set ZAMREL_COMMAND_PIPE`);
  pipe = startNativeCommandPipe(binary);
  dir = mkdtempSync(join(tmpdir(), 'zamrel-native-chunks-'));
  filePath = join(dir, 'reel.mp4');
  const bytes = randomBytes(FILE_SIZE);
  writeFileSync(filePath, bytes);
  fileSha = createHash('sha256').update(bytes).digest('hex');
});

afterAll(async () => {
  await pipe?.close();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

async function post(step: string, body: unknown): Promise<any> {
  const answer = await fetch(`${service.urls[0]}/api/videos/chunked-upload/${step}`, {
    method: 'POST',
    headers: { Authorization: 'Bearer test-token', 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
  const parsed = await answer.json();
  if (!answer.ok) throw new Error(`${step} answered ${answer.status}: ${parsed.error}`);
  return parsed.data;
}

// A session for the file and the presigned URL of each of its chunks.
async function openSession(): Promise<{ uploadId: string; urls: Map<number, string> }> {
  const { uploadId } = await post('initiate', { projectId: 'p-1', filename: 'reel.mp4', contentType: CONTENT_TYPE, fileSize: FILE_SIZE, chunkSize: CHUNK, totalChunks: TOTAL_CHUNKS });
  const { urls } = await post('batch-chunk-urls', { uploadId, chunkIndexes: [0, 1, 2] });
  return { uploadId, urls: new Map(urls.map((u: { chunkIndex: number; uploadUrl: string }) => [u.chunkIndex, u.uploadUrl])) };
}

// Sends every chunk at once with `upload` (the native command's arguments for one chunk), acknowledges
// each ETag, completes the session and answers the SHA-256 of the stored object.
async function uploadChunks(upload: (chunk: { offset: number; length: number; uploadUrl: string }) => Promise<{ etag: string }>): Promise<string> {
  const { uploadId, urls } = await openSession();
  await Promise.all(
    [...urls].map(async ([chunkIndex, uploadUrl]) => {
      const offset = chunkIndex * CHUNK;
      const { etag } = await upload({ offset, length: Math.min(CHUNK, FILE_SIZE - offset), uploadUrl });
      await post('chunk-complete', { uploadId, chunkIndex, etag });
    }),
  );
  await post('complete', { uploadId });
  expect(service.uploadSessions()[0]).toMatchObject({ uploadId, status: 'COMPLETED' });
  return createHash('sha256').update(await service.storedUpload(uploadId)).digest('hex');
}

describe('native chunk uploads into presigned storage URLs', () => {
  it('uploads 10+10+5 MiB through a file handle, reporting progress for its transfer', async () => {
    const transferId = 'native-handle-run';
    const progress: { transferId: string; streamedBytes: number }[] = [];
    const unlisten = await pipe.listen<{ transferId: string; streamedBytes: number }>('upload-progress', (e) => progress.push(e.payload));
    await pipe.invoke('start_upload_transfer', { transferId });
    const { handleId, fileSize } = await pipe.invoke<{ handleId: string; fileSize: number }>('open_upload_file', { filePath });
    expect(fileSize).toBe(FILE_SIZE);
    const sha = await uploadChunks((chunk) => pipe.invoke('upload_chunk_from_handle', { handleId, ...chunk, contentType: CONTENT_TYPE, transferId }));
    expect(await pipe.invoke('close_upload_file', { handleId })).toBe(true);
    unlisten();
    expect(sha).toBe(fileSha);
    expect(progress.length).toBeGreaterThan(0);
    expect(progress.every((p) => p.transferId === transferId)).toBe(true);
    // Each chunk request reports its own end once.
    expect(progress.filter((p) => p.streamedBytes === CHUNK).length).toBeGreaterThanOrEqual(2);
    expect(progress.some((p) => p.streamedBytes === FILE_SIZE - 2 * CHUNK)).toBe(true);
  }, 120_000);

  it('uploads 10+10+5 MiB by path, opening the file for every chunk', async () => {
    const sha = await uploadChunks((chunk) => pipe.invoke('upload_chunk_to_url', { filePath, ...chunk, contentType: CONTENT_TYPE }));
    expect(sha).toBe(fileSha);
  }, 120_000);

  it('rejects with the bare native error text', async () => {
    await expect(pipe.invoke('close_upload_file', {})).rejects.toBe('invalid args `handleId` for command `close_upload_file`: command close_upload_file missing required key handleId');
    await expect(pipe.invoke('no_such_command')).rejects.toBe('Command no_such_command not found');
  });
});
