// A real file uploaded by the front end's upload run with the real native upload commands as its bridge
// (through the command pipe) into s3rver behind the fake web service's presigned URLs: once through a
// file handle with progress events, once by path, and through a handle while its user moves, renames,
// deletes, replaces or edits the file. The stored object must be the file.
import { createHash, randomBytes } from 'node:crypto';
import { execFileSync } from 'node:child_process';
import { closeSync, existsSync, mkdirSync, mkdtempSync, openSync, readFileSync, renameSync, rmSync, unlinkSync, writeFileSync, writeSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Logger } from '../../src/lib/logger';
import { applyUploadChange, type UploadItem } from '../../src/uploads/upload-item';
import type { Invoke as CommandBridge } from '../../src/native/commands';
import { UploadService } from '../../src/uploads/upload-service';
import { queuedUpload } from '../support/transfer-records';
import { serveFakeServicePerFile, type Service } from '../support/fake-service-per-file';
import { commandPipePath, startNativeCommandPipe, type NativeCommandPipe } from '../support/native-command-pipe';

const MIB = 1024 * 1024;
const CHUNK = 10 * MIB;
const FILE_SIZE = 25 * MIB;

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

const quiet = { debug() {}, info() {}, warn() {}, error() {} } as unknown as Logger;

interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

// One run of the upload service for the file, with `bridge` as its native side; the native progress
// events reach the run as the app's listener passes them on.
async function runUpload(
  transferId: string,
  bridge: CommandBridge,
  source: string = filePath,
): Promise<{ item: UploadItem; toasts: string[]; progress: number[] }> {
  let item: UploadItem = queuedUpload(transferId, {
    fileName: 'reel.mp4',
    filePath: source,
    fileSize: FILE_SIZE,
    folderId: 'f-a',
    totalChunks: 0,
    chunkSize: 0,
    status: 'uploading',
    queuedAt: Date.now(),
  });
  const toasts: string[] = [];
  const run = new UploadService(service.urls[0], 'test-token', (_id, patch) => (item = applyUploadChange(item, patch)), {
    showErrorToast: (message) => toasts.push(message),
    log: quiet,
  });
  const progress: number[] = [];
  const unlisten = await pipe.listen<{ transferId: string; streamedBytes: number }>('upload-progress', (e) => {
    if (e.payload.transferId !== transferId) return;
    progress.push(e.payload.streamedBytes);
    run.reportProgress();
  });
  try {
    await run.uploadFile(item, bridge);
  } finally {
    unlisten();
  }
  return { item, toasts, progress };
}

// The pipe as the bridge, with a record of every call; `refused` commands fail as an unknown one would.
function recordingBridge(calls: Call[], refused: string[] = []): CommandBridge {
  return (cmd, args = {}) => {
    calls.push({ cmd, args });
    return refused.includes(cmd) ? Promise.reject(`Command ${cmd} not found`) : pipe.invoke(cmd, args);
  };
}

async function expectStoredFile(item: UploadItem): Promise<void> {
  expect(item).toMatchObject({ status: 'processing', progress: 100, chunksCompleted: 3, totalChunks: 3, chunkSize: CHUNK, pendingChunkAcks: [] });
  expect(service.uploadSessions()).toEqual([expect.objectContaining({ uploadId: item.uploadId, status: 'COMPLETED', folderId: 'f-a', filename: 'reel.mp4' })]);
  const stored = await service.storedUpload(item.uploadId!);
  expect(createHash('sha256').update(stored).digest('hex')).toBe(fileSha);
}

const chunkLengths = (calls: Call[], cmd: string) =>
  calls
    .filter((c) => c.cmd === cmd)
    .map((c) => c.args.length as number)
    .sort((a, b) => b - a);

describe('native chunk uploads into presigned storage URLs', () => {
  it('uploads 10+10+5 MiB through a file handle, with progress events for its transfer', async () => {
    const calls: Call[] = [];
    const { item, toasts, progress } = await runUpload('native-handle-run', recordingBridge(calls));
    expect(toasts).toEqual([]);
    await expectStoredFile(item);
    expect(chunkLengths(calls, 'upload_chunk_from_handle')).toEqual([CHUNK, CHUNK, 5 * MIB]);
    expect(calls.filter((c) => c.cmd === 'close_upload_file')).toHaveLength(1);
    // Each chunk request reports every whole MiB of its own body, its end included.
    const mibs = (count: number) => Array.from({ length: count }, (_, i) => (i + 1) * MIB);
    expect(progress.sort((x, y) => x - y)).toEqual([...mibs(10), ...mibs(10), ...mibs(5)].sort((x, y) => x - y));
  }, 120_000);

  it('uploads 10+10+5 MiB by path when no file handle can be opened', async () => {
    const calls: Call[] = [];
    const { item, toasts } = await runUpload('native-path-run', recordingBridge(calls, ['open_upload_file']));
    expect(toasts).toEqual([]);
    await expectStoredFile(item);
    expect(chunkLengths(calls, 'upload_chunk_to_url')).toEqual([CHUNK, CHUNK, 5 * MIB]);
    expect(calls.some((c) => c.cmd === 'upload_chunk_from_handle')).toBe(false);
  }, 120_000);

  it('rejects with the bare native error text', async () => {
    await expect(pipe.invoke('close_upload_file', {})).rejects.toBe(
      'invalid args `handleId` for command `close_upload_file`: command close_upload_file missing required key handleId',
    );
    await expect(pipe.invoke('no_such_command')).rejects.toBe('Command no_such_command not found');
  });
});

// What a user does to a file while it uploads, once its first chunk is stored and before the others are
// read. Through the open handle a file moved, renamed or deleted is sent whole as it was opened, in its
// one session; a file renamed over by another, or edited in place with its modification time put back,
// starts again in a new session with what is at the path now.
describe('a file changed by its user in the middle of a handle upload', () => {
  const sha = (bytes: Buffer) => createHash('sha256').update(bytes).digest('hex');
  const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));
  const sessionCalls = (call: string) => service.requests.filter((r: { path: string }) => r.path === `/api/videos/chunked-upload/${call}`).length;
  const storagePuts = () => service.requests.filter((r: { method: string; path: string }) => r.method === 'PUT' && r.path.startsWith('/storage')).length;

  type Change = (path: string, place: string) => Buffer | undefined;
  const cases: Array<[string, Change, 'goes on' | 'starts again']> = [
    ['moved away', (path, place) => void renameSync(path, join(place, 'elsewhere', 'reel.mp4')), 'goes on'],
    ['renamed', (path, place) => void renameSync(path, join(place, 'reel (old).mp4')), 'goes on'],
    ['deleted', (path) => void unlinkSync(path), 'goes on'],
    [
      'renamed over by another file',
      (path, place) => {
        const other = randomBytes(FILE_SIZE);
        writeFileSync(join(place, 'other.mp4'), other);
        renameSync(join(place, 'other.mp4'), path);
        return other;
      },
      'starts again',
    ],
    [
      'edited in place with the modification time put back',
      (path, place) => {
        const stamp = join(place, 'stamp');
        writeFileSync(stamp, '');
        execFileSync('touch', ['-r', path, stamp]);
        const fd = openSync(path, 'r+');
        writeSync(fd, Buffer.alloc(4096, 0x5a), 0, 4096, 15 * MIB);
        closeSync(fd);
        execFileSync('touch', ['-r', stamp, path]);
        return readFileSync(path);
      },
      'starts again',
    ],
  ];

  it.each(cases)(
    '%s',
    async (name, change, outcome) => {
      const place = mkdtempSync(join(dir, 'changed-'));
      mkdirSync(join(place, 'elsewhere'));
      const path = join(place, 'reel.mp4');
      const original = randomBytes(FILE_SIZE);
      writeFileSync(path, original);

      // The first session's other chunks wait until its first chunk is stored and the file changed.
      let changed: Buffer | undefined;
      let markChanged: () => void = () => {};
      const afterChange = new Promise<void>((resolve) => (markChanged = resolve));
      const calls: Call[] = [];
      const bridge: CommandBridge = async (cmd, args = {}) => {
        calls.push({ cmd, args });
        if (cmd !== 'upload_chunk_from_handle') return pipe.invoke(cmd, args);
        const inFirstSession = calls.filter((c) => c.cmd === 'upload_chunk_from_handle').length <= 3;
        if (!inFirstSession) return pipe.invoke(cmd, args);
        if (args.offset !== 0) {
          await afterChange;
          return pipe.invoke(cmd, args);
        }
        const answer = await pipe.invoke(cmd, args);
        // File times come from a coarse clock: the change gets a tick of its own.
        await sleep(20);
        changed = change(path, place);
        markChanged();
        return answer;
      };

      const { item, toasts } = await runUpload(`changed-${name}`, bridge, path);
      expect(toasts).toEqual([]);
      expect(item).toMatchObject({ status: 'processing', progress: 100, chunksCompleted: 3, pendingChunkAcks: [] });
      const sessions: Array<{ status: string }> = service.uploadSessions();
      const stored = await service.storedUpload(item.uploadId!);
      if (outcome === 'goes on') {
        // One session, each chunk sent and acknowledged once, and the object is the file as it was opened.
        expect(calls.filter((c) => c.cmd === 'abort_upload')).toEqual([]);
        expect(sessionCalls('initiate')).toBe(1);
        expect(sessionCalls('chunk-complete')).toBe(3);
        expect(storagePuts()).toBe(3);
        expect(sha(stored)).toBe(sha(original));
      } else {
        // The mixed session is given up; the new one holds what is at the path now, whole.
        expect(sessions.map((s) => s.status).sort()).toEqual(['ABORTED', 'COMPLETED']);
        expect(sessionCalls('initiate')).toBe(2);
        expect(sha(stored)).toBe(sha(changed!));
      }
    },
    120_000,
  );
});
