// @vitest-environment node
// The upload run against the fake web service over real HTTP on loopback: a native side that reads each
// chunk of a real file and PUTs it to its presigned URL, so the object in the S3 store must hold the file's
// bytes; and a run whose chunk acknowledgement is refused for a while, which is queued and sent later.
import { mkdtempSync, openSync, readSync, closeSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { installFakeBridge } from '../support/fake-bridge.js';
import type { Logger } from '../../src/lib/logger';
import { applyUploadChange, type UploadItem, type UploadItemChange } from '../../src/uploads/upload-item';
import { UploadService } from '../../src/uploads/upload-service';
import { queuedUpload } from '../support/transfer-records';
import { serveFakeServicePerFile, type Service } from '../support/fake-service-per-file';

let service: Service;
serveFakeServicePerFile((s) => (service = s));

const MIB = 1048576;
let folder: string;

beforeAll(() => {
  folder = mkdtempSync(join(tmpdir(), 'upload-run-'));
});

afterAll(() => {
  rmSync(folder, { recursive: true, force: true });
});

function writeFile(name: string, size: number): { path: string; bytes: Buffer } {
  const bytes = Buffer.alloc(size);
  for (let i = 0; i < size; i += 1) bytes[i] = (i * 31 + (i >> 10)) & 0xff;
  const path = join(folder, name);
  writeFileSync(path, bytes);
  return { path, bytes };
}

function readSlice(path: string, offset: number, length: number): Buffer {
  const fd = openSync(path, 'r');
  try {
    const slice = Buffer.alloc(length);
    readSync(fd, slice, 0, length, offset);
    return slice;
  } finally {
    closeSync(fd);
  }
}

// The native chunk commands as far as the run sees them: the slice PUT as the body, the ETag without
// its quotes, and a refused PUT as the storage's status and body.
function nativeBridge() {
  const target: Record<string, unknown> = {};
  const fake = installFakeBridge(target);
  const handles = new Map<string, string>();
  const putChunk = async (path: string, args: Record<string, unknown>) => {
    const offset = args.offset as number;
    const length = args.length as number;
    const answer = await fetch(args.uploadUrl as string, {
      method: 'PUT',
      body: new Uint8Array(readSlice(path, offset, length)),
      headers: { 'Content-Type': args.contentType as string },
    });
    if (!answer.ok)
      throw `S3 upload returned HTTP ${answer.status} ${answer.statusText} for chunk (offset=${offset}, len=${length}): ${(await answer.text()).slice(0, 500)}`;
    return { etag: (answer.headers.get('etag') ?? '').replace(/^"+|"+$/g, '') };
  };
  fake.respond('open_upload_file', (args: { filePath: string }) => {
    const handleId = `upload_handle_${handles.size}`;
    handles.set(handleId, args.filePath);
    return { handleId, fileSize: statSync(args.filePath).size };
  });
  fake.respond('close_upload_file', (args: { handleId: string }) => handles.delete(args.handleId));
  fake.respond('validate_file_for_upload', (args: { filePath: string }) => {
    const stat = statSync(args.filePath);
    return { valid: stat.size > 0, currentSize: stat.size, currentMtime: Math.floor(stat.mtimeMs) };
  });
  fake.respond('upload_chunk_from_handle', (args: Record<string, unknown>) => putChunk(handles.get(args.handleId as string)!, args));
  fake.respond('upload_chunk_to_url', (args: Record<string, unknown>) => putChunk(args.filePath as string, args));
  fake.respond('start_upload_transfer', true);
  fake.respond('pause_upload', 0);
  const bridgeObject = target.__ZAMREL__ as { invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown> };
  return { fake, bridge: (cmd: string, args?: Record<string, unknown>) => bridgeObject.invoke(cmd, args) };
}

async function upload(file: { path: string; bytes: Buffer }, prepare?: (upload: UploadService) => void, held: Partial<UploadItem> = {}) {
  let item: UploadItem = queuedUpload('t-1', {
    fileName: 'Take 9.mov',
    filePath: file.path,
    fileSize: file.bytes.length,
    folderId: 'f-a',
    totalChunks: 0,
    chunkSize: 0,
    status: 'uploading',
    queuedAt: Date.now(),
    ...held,
  });
  const patches: UploadItemChange[] = [];
  const toasts: string[] = [];
  const logLines: string[] = [];
  const record = (...args: unknown[]) => logLines.push(args.map((a) => (a instanceof Error ? a.message : JSON.stringify(a))).join(' '));
  const log = { debug: record, info: record, warn: record, error: record } as unknown as Logger;
  const run = new UploadService(
    service.urls[0],
    'test-token',
    (_id, patch) => {
      patches.push(patch);
      item = applyUploadChange(item, patch);
    },
    { showErrorToast: (message) => toasts.push(message), log },
  );
  prepare?.(run);
  const { fake, bridge } = nativeBridge();
  await run.uploadFile(item, bridge);
  return { item, patches, toasts, fake, logLines };
}

describe('an upload run through the fake service', () => {
  it('resumes a session of three 5 MiB chunks, stores the file byte for byte and leaves the item processing', async () => {
    const file = writeFile('three.mov', 12 * MIB + 321);
    const opened = await fetch(`${service.urls[0]}/api/videos/chunked-upload/initiate`, {
      method: 'POST',
      headers: { Authorization: 'Bearer test-token', 'Content-Type': 'application/json' },
      body: JSON.stringify({
        projectId: 'p-1',
        filename: 'Take 9.mov',
        contentType: 'video/quicktime',
        fileSize: file.bytes.length,
        chunkSize: 5 * MIB,
        totalChunks: 3,
        folderId: 'f-a',
      }),
    });
    const uploadId = (await opened.json()).data.uploadId as string;
    const { item, toasts, fake, logLines } = await upload(file, undefined, { uploadId, chunkSize: 5 * MIB, totalChunks: 3 });
    expect(toasts).toEqual([]);
    // The log saw the chunk URLs' count, never one of them.
    expect(logLines.some((line) => line.includes('Got 3 presigned URLs'))).toBe(true);
    expect(logLines.join('\n')).not.toMatch(/X-Amz-|\/storage\//);
    expect(item).toMatchObject({ status: 'processing', progress: 100, chunksCompleted: 3, totalChunks: 3, chunkSize: 5 * MIB, uploadId, pendingChunkAcks: [] });
    expect(fake.calls.filter((c) => c.cmd === 'upload_chunk_from_handle').map((c) => c.args.length)).toEqual([5 * MIB, 5 * MIB, 2 * MIB + 321]);
    expect((await service.storedUpload(item.uploadId!)).equals(file.bytes)).toBe(true);
    expect(service.uploadSessions()).toEqual([
      expect.objectContaining({ uploadId: item.uploadId, status: 'COMPLETED', folderId: 'f-a', contentType: 'video/quicktime' }),
    ]);
  }, 30_000);

  it('opens a session, queues an acknowledgement the service refuses for a while and sends it after the batch', async () => {
    const file = writeFile('one.mov', 2 * MIB);
    service.addFault({ route: 'POST /api/videos/chunked-upload/chunk-complete', status: 503, times: 5 });
    // Shorter waits between the refused tries; the rule that retries them stays the same.
    const { item, patches } = await upload(file, (run) => Object.assign(run.retryConfig, { baseDelay: 5, maxDelay: 20 }));
    expect(patches.some((p) => p.pendingChunkAcks?.length === 1)).toBe(true);
    expect(item).toMatchObject({ status: 'processing', pendingChunkAcks: [] });
    const acks = service.requests.filter((r: { path: string }) => r.path === '/api/videos/chunked-upload/chunk-complete');
    expect(acks).toHaveLength(6);
    expect((await service.storedUpload(item.uploadId!)).equals(file.bytes)).toBe(true);
  }, 30_000);
});
