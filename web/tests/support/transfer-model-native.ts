// The native side and the web service of the transfer model: a fake disk, download engines and upload chunk
// requests that progress, fail, pause and finish only when a step says so, the saved transfer state, and the
// web service's videos, manifests and upload sessions. It outlives page reloads; a restart ends its engines.
import { ModelWebService, reachable, type ModelVideo } from './transfer-model-web';

export * from './transfer-model-web';

export const MiB = 1048576;
const PLENTY_BYTES = 500 * 1024 * MiB;
const LOW_BYTES = 100 * MiB;

export const NATIVE_TEXTS = {
  connectFailed: 'connection failed: Could not connect to server',
  reset: 'connection error: Recv failure: Connection reset by peer',
  timedOut: 'operation timed out',
  forbidden: 'Server returned 403 Forbidden',
  diskFull: 'Failed to write download chunk: No space left on device (os error 28) (ENOSPC: no storage space)',
  ioError: 'Failed to write download chunk: Input/output error (os error 5) (EIO: uncategorized error)',
  parallelState: 'PARALLEL_STATE: partial file belongs to a parallel download — use download_file_parallel',
  drive: (mount: string) =>
    `Drive '${mount}' isn't connected (EDRIVE: target volume is not mounted). Plug the drive back in and the download will resume automatically.`,
  sourceChanged: (total: number, held: number) =>
    `SOURCE_CHANGED: server reports ${total} bytes but the partial file holds ${held} bytes (object replaced?) — partial discarded, restart the download`,
  uploadPaused: 'Upload paused',
  uploadReset: 'Upload request failed: connection error: Recv failure: Connection reset by peer',
  uploadOffline: 'Upload request failed: connection failed: Could not connect to server',
  uploadExpired: (offset: number, length: number) =>
    `S3 upload returned HTTP 403 for chunk (offset=${offset}, len=${length}): <Code>AccessDenied</Code> Request has expired`,
  uploadGone: (offset: number, length: number) => `S3 upload returned HTTP 404 for chunk (offset=${offset}, len=${length}): <Code>NoSuchUpload</Code>`,
  noFile: (path: string) => `Cannot read file: ${path}`,
} as const;

/** Who made a file: the user, an earlier install ("foreign"), a queue entry ("t{ticket}") or an engine nobody owns. */
export type FileOwner = string;

export interface DiskFile {
  kind: 'target' | 'partial' | 'source';
  size: number;
  owner: FileOwner;
  videoId?: string;
  version?: number;
  parallel?: boolean;
  mtime: number;
}

type Answer = { resolve: (value: unknown) => void; reject: (text: string) => void };

export interface ModelEngine extends Answer {
  videoId: string;
  cmd: string;
  target: string;
  partial: string;
  total: number;
  caller: Connection;
}

export interface ChunkCall extends Answer {
  transferId: string;
  uploadId: string;
  index: number;
  offset: number;
  length: number;
  caller: Connection;
}

export interface VerifyCall extends Answer {
  localPath: string;
  expectedSize: number | null;
  caller: Connection;
}

export type NativeHandler = (args: Record<string, unknown>, caller: Connection) => unknown;

// One page's end of the bridge. A dead one (the page was reloaded or the app closed) never hears again.
export class Connection {
  dead = false;
  /** The saved transfer state was read by this page. */
  restoreRead = false;
  private readonly handlers = new Map<string, Set<(e: { event: string; payload: unknown; id: number }) => void>>();
  private nextId = 1;
  readonly bridge: {
    invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
    listen(event: string, handler: (e: { event: string; payload: unknown; id: number }) => void): Promise<() => void>;
    __emit(event: string, payload: unknown): void;
  };

  constructor(private readonly native: ModelNative) {
    this.bridge = {
      invoke: (cmd, args) => this.invoke(cmd, args ?? {}),
      listen: async (event, handler) => {
        const set = this.handlers.get(event) ?? new Set();
        set.add(handler);
        this.handlers.set(event, set);
        return () => set.delete(handler);
      },
      __emit: (event, payload) => this.deliver(event, payload),
    };
  }

  // Answers arrive after the call returns, and only while the page lives.
  private invoke(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    if (this.dead) return new Promise(() => {});
    return new Promise((resolve, reject) => {
      Promise.resolve()
        .then(() => this.native.handle(cmd, args, this))
        .then(
          (value) => !this.dead && resolve(value),
          (failure) => !this.dead && reject(typeof failure === 'string' ? failure : String(failure)),
        );
    });
  }

  deliver(event: string, payload: unknown): void {
    if (this.dead) return;
    for (const handler of [...(this.handlers.get(event) ?? [])]) handler({ event, payload, id: this.nextId++ });
  }
}

export function partialPathOf(target: string, videoId: string): string {
  const slash = target.lastIndexOf('/');
  const safeId = [...videoId].map((c) => (/[A-Za-z0-9-]/.test(c) ? c : '_')).join('');
  return `${target.slice(0, slash)}/.${target.slice(slash + 1)}.${safeId}.zamrel-part`;
}

function baseName(path: string): string {
  return path.split('/').filter(Boolean).at(-1) ?? 'unknown';
}

export interface NativeHooks {
  /** The owner a new partial file of the video gets: its queue entry's ticket, or "orphan". */
  ownerOf(videoId: string): FileOwner;
  /** Whether a partial file of the video may be deleted by the page's removal, and why not. */
  judgeDeletion(file: DiskFile, path: string): string | null;
  /** The page asked to exit (after its close guard has done its work). */
  onExit(): void;
  /** Whether a download of `videoId` may put its file over `file`, which another video's download wrote, and why not. */
  judgeReplacement(file: DiskFile, path: string, videoId: string): string | null;
}

export class ModelNative {
  readonly disk = new Map<string, DiskFile>();
  readonly web: ModelWebService;
  readonly engines = new Map<string, ModelEngine>();
  readonly chunkCalls: ChunkCall[] = [];
  readonly verifyCalls: VerifyCall[] = [];
  readonly violations: string[] = [];
  savedState: unknown = null;
  offline = false;
  driveMounted = true;
  lowSpace = false;
  exitRequested = false;
  /** The files the next picker answers with (one folder for a folder pick). */
  nextPick: string[] = [];
  private readonly pausedDownloads = new Set<string>();
  private readonly pausedUploads = new Set<string>();
  private readonly handles = new Map<string, string>();
  private readonly fileIds = new Map<DiskFile, string>();
  private nextHandle = 1;
  private connections: Connection[] = [];
  private readonly handlers: Record<string, NativeHandler>;
  hooks: NativeHooks = { ownerOf: () => 'orphan', judgeDeletion: () => null, onExit: () => {}, judgeReplacement: () => null };

  constructor(videos: ModelVideo[]) {
    this.web = new ModelWebService(videos, () => this.offline);
    this.handlers = { ...this.downloadHandlers(), ...this.fileHandlers(), ...this.uploadHandlers(), ...this.shellHandlers() };
  }

  connect(): Connection {
    const connection = new Connection(this);
    this.connections.push(connection);
    return connection;
  }

  live(): Connection | undefined {
    return this.connections.find((connection) => !connection.dead);
  }

  handle(cmd: string, args: Record<string, unknown>, caller: Connection): unknown {
    if (process.env.ZAMREL_MODEL_TRACE === '2') process.stdout.write(`        ${cmd} ${JSON.stringify(args).slice(0, 160)}\n`);
    const handler = this.handlers[cmd];
    return handler ? handler(args, caller) : null;
  }

  emit(event: string, payload: unknown): void {
    queueMicrotask(() => {
      for (const connection of this.connections) connection.deliver(event, payload);
    });
  }

  // The process ends: every engine and request stops without answering, the marks and handles go.
  processExit(): void {
    for (const connection of this.connections) connection.dead = true;
    this.connections = [];
    this.engines.clear();
    this.chunkCalls.length = 0;
    this.verifyCalls.length = 0;
    this.pausedDownloads.clear();
    this.pausedUploads.clear();
    this.handles.clear();
    this.exitRequested = false;
  }

  // ---- downloads ---------------------------------------------------------------------------------

  private downloadHandlers(): Record<string, NativeHandler> {
    return {
      start_download_transfer: (args) => {
        this.pausedDownloads.delete(String(args.videoId));
        return true;
      },
      pause_download: (args) => {
        const videoId = String(args.videoId);
        this.pausedDownloads.add(videoId);
        const engine = this.engines.get(videoId);
        if (engine) this.endEngine(engine, { status: 'paused' });
        return engine !== undefined;
      },
      pause_all_downloads: () => {
        const running = [...this.engines.values()];
        for (const engine of running) this.endEngine(engine, { status: 'paused' });
        return running.length;
      },
      download_file_resumable: (args, caller) => this.startEngine('download_file_resumable', args, caller),
      download_file_parallel: (args, caller) => this.startEngine('download_file_parallel', args, caller),
      check_disk_space: (args) => this.diskSpace(String(args.path)),
      verify_download_file: (args, caller) =>
        new Promise((resolve, reject) => {
          const expected = typeof args.expectedSize === 'number' ? args.expectedSize : null;
          this.verifyCalls.push({ localPath: String(args.localPath), expectedSize: expected, caller, resolve, reject });
        }),
      delete_download_file: (args) => this.deleteDownload(String(args.path), args.videoId, args.keepTarget === true),
      get_download_state: (_args, caller) => {
        caller.restoreRead = true;
        return this.savedState === null ? {} : structuredClone(this.savedState);
      },
      save_download_state: (args, caller) => {
        if (!caller.restoreRead) this.violations.push('the transfer state was saved before the saved state had been read');
        this.savedState = structuredClone(args.state ?? null);
        return null;
      },
    };
  }

  private diskSpace(path: string): Record<string, unknown> {
    const onDrive = path.startsWith('/Volumes/Ext/');
    if (onDrive && !this.driveMounted) {
      return { availableBytes: PLENTY_BYTES, checkedPath: '/Volumes', mountPoint: '/Volumes/Ext', mountMissing: true, mountedOn: '/' };
    }
    return {
      availableBytes: this.lowSpace ? LOW_BYTES : PLENTY_BYTES,
      checkedPath: path,
      mountPoint: onDrive ? '/Volumes/Ext' : null,
      mountMissing: false,
      mountedOn: onDrive ? '/Volumes/Ext' : '/System/Volumes/Data',
    };
  }

  // The command frame and the engine's start: one engine per video (a newer call ends the older one), the
  // pause mark, the drive, overwrite, the partial file's version, and a finished file of this video.
  private startEngine(cmd: string, args: Record<string, unknown>, caller: Connection): unknown {
    const videoId = String(args.videoId);
    const target = String(args.localPath);
    const running = this.engines.get(videoId);
    if (running) this.endEngine(running, { status: 'paused' });
    if (this.pausedDownloads.has(videoId)) return { status: 'paused' };
    if (!reachable(target, this.driveMounted)) throw NATIVE_TEXTS.drive('/Volumes/Ext');
    const partial = partialPathOf(target, videoId);
    if (cmd === 'download_file_resumable' && args.overwrite !== true && this.disk.get(partial)?.parallel) throw NATIVE_TEXTS.parallelState;
    // The frame deletes for an overwrite before the engine sends its request.
    if (args.overwrite === true) this.discardPartial(partial);
    const video = this.web.video(videoId);
    if (this.offline) throw NATIVE_TEXTS.connectFailed;
    if (!video) throw 'Server returned 404 Not Found';
    let part = this.disk.get(partial);
    if (part && part.version !== video.version) {
      this.discardPartial(partial);
      throw NATIVE_TEXTS.sourceChanged(video.size, part.size);
    }
    if (!part) {
      const existing = this.disk.get(target);
      const finished = existing?.kind === 'target' && existing.videoId === videoId && existing.version === video.version;
      if (args.overwrite !== true && finished && existing?.size === video.size) return this.completed(video.size);
      part = { kind: 'partial', size: 0, owner: this.hooks.ownerOf(videoId), videoId, version: video.version, mtime: Date.now() };
      part.parallel = cmd === 'download_file_parallel';
      this.disk.set(partial, part);
    }
    return new Promise((resolve, reject) => {
      const engine: ModelEngine = { videoId, cmd, target, partial, total: video.size, caller, resolve, reject };
      this.engines.set(videoId, engine);
      this.sendProgress(engine);
    });
  }

  private completed(size: number): Record<string, unknown> {
    return { status: 'completed', finalSize: size, expectedSize: size };
  }

  private sendProgress(engine: ModelEngine): void {
    const downloaded = this.disk.get(engine.partial)?.size ?? 0;
    const progress = engine.total > 0 ? (downloaded / engine.total) * 100 : 0;
    const payload: Record<string, unknown> = { videoId: engine.videoId, progress, downloadedBytes: downloaded, totalBytes: engine.total };
    if (engine.cmd === 'download_file_parallel') payload.receivedBytes = downloaded;
    this.emit('download-progress', payload);
  }

  private endEngine(engine: ModelEngine, result: Record<string, unknown>): void {
    if (this.engines.get(engine.videoId) === engine) this.engines.delete(engine.videoId);
    engine.resolve(result);
  }

  /** Bytes arrive for a running engine. */
  progressEngine(engine: ModelEngine, share: number): void {
    const part = this.disk.get(engine.partial);
    if (!part) return;
    part.size = Math.min(engine.total - 1, part.size + Math.max(1, Math.floor(engine.total * share)));
    this.sendProgress(engine);
  }

  /** The body is complete: the partial file becomes the target. */
  completeEngine(engine: ModelEngine): void {
    const part = this.disk.get(engine.partial);
    if (!part) return this.failEngine(engine, 'Failed to read file metadata: No such file or directory (os error 2) (ENOENT: entity not found)');
    part.size = engine.total;
    this.sendProgress(engine);
    const before = this.disk.get(engine.target);
    if (before?.kind === 'target' && before.videoId !== undefined && before.videoId !== engine.videoId) {
      const refusal = this.hooks.judgeReplacement(before, engine.target, engine.videoId);
      if (refusal) this.violations.push(refusal);
    }
    this.disk.delete(engine.partial);
    this.disk.set(engine.target, { kind: 'target', size: engine.total, owner: part.owner, videoId: engine.videoId, version: part.version, mtime: Date.now() });
    this.endEngine(engine, this.completed(engine.total));
  }

  failEngine(engine: ModelEngine, text: string): void {
    if (this.engines.get(engine.videoId) === engine) this.engines.delete(engine.videoId);
    engine.reject(text);
  }

  /** The object behind the video's link is replaced; a running engine sees it and discards its partial file. */
  replaceSource(engine: ModelEngine): void {
    const held = this.disk.get(engine.partial)?.size ?? 0;
    const video = this.web.replaceObject(engine.videoId);
    this.discardPartial(engine.partial);
    this.failEngine(engine, NATIVE_TEXTS.sourceChanged(video?.size ?? 0, held));
  }

  private discardPartial(path: string): void {
    this.disk.delete(path);
  }

  answerVerify(call: VerifyCall): void {
    this.verifyCalls.splice(this.verifyCalls.indexOf(call), 1);
    const file = reachable(call.localPath, this.driveMounted) ? this.disk.get(call.localPath) : undefined;
    const size = file?.size ?? 0;
    const expected = call.expectedSize ?? 0;
    if (!file) return call.resolve({ status: 'missing', actualSize: 0, expectedSize: 0, message: 'File does not exist on disk' });
    if (size === 0) return call.resolve({ status: 'empty', actualSize: 0, expectedSize: 0, message: 'File is empty' });
    if (expected === 0) {
      return call.resolve({
        status: 'unverifiable',
        actualSize: size,
        expectedSize: 0,
        message: 'Cannot verify file size while storage metadata is unavailable',
      });
    }
    if (size < expected)
      return call.resolve({ status: 'incomplete', actualSize: size, expectedSize: expected, message: `Incomplete: ${size} of ${expected} bytes` });
    if (size > expected)
      return call.resolve({ status: 'oversized', actualSize: size, expectedSize: expected, message: `Oversized: ${size} vs ${expected} bytes` });
    return call.resolve({ status: 'complete', actualSize: size, expectedSize: expected, message: 'File verified complete' });
  }

  // ---- files ---------------------------------------------------------------------------------------

  private fileHandlers(): Record<string, NativeHandler> {
    return {
      get_file_info: (args) => this.fileInfo(String(args.path), typeof args.videoId === 'string' ? args.videoId : undefined),
      get_files_info: (args) => {
        if (!Array.isArray(args.files)) throw `invalid args \`files\` for command \`get_files_info\`: expected a sequence`;
        return args.files.map((file: { path?: unknown; videoId?: unknown }) => {
          try {
            return this.fileInfo(String(file.path), typeof file.videoId === 'string' ? file.videoId : undefined);
          } catch {
            return null;
          }
        });
      },
      read_dir_recursive: (args) => this.readDir(String(args.path)),
    };
  }

  private fileInfo(path: string, videoId: string | undefined): Record<string, unknown> {
    if (!reachable(path, this.driveMounted)) throw NATIVE_TEXTS.noFile(path);
    const file = this.disk.get(path);
    if (file) return { name: baseName(path), partial: false, size: file.size, isFile: true, fileId: this.fileIdOf(file) };
    const part = videoId === undefined ? undefined : this.disk.get(partialPathOf(path, videoId));
    if (part) return { name: baseName(path), partial: true, size: part.size, isFile: true, fileId: this.fileIdOf(part) };
    throw NATIVE_TEXTS.noFile(path);
  }

  // "{device}:{inode}": one per file written, so a file put in another's place has another.
  private fileIdOf(file: DiskFile): string {
    let id = this.fileIds.get(file);
    if (id === undefined) {
      id = `1:${this.fileIds.size + 1}`;
      this.fileIds.set(file, id);
    }
    return id;
  }

  private readDir(folder: string): Record<string, unknown>[] {
    const prefix = `${folder.replace(/\/+$/, '')}/`;
    return [...this.disk.entries()]
      .filter(([path, file]) => file.kind === 'source' && path.startsWith(prefix))
      .map(([path, file]) => {
        const relativePath = path.slice(prefix.length);
        const cut = relativePath.lastIndexOf('/');
        return {
          path,
          name: baseName(path),
          relativePath,
          parentPath: cut < 0 ? '' : relativePath.slice(0, cut),
          size: file.size,
          fileId: this.fileIdOf(file),
        };
      });
  }

  // A removal's deletion: the target unless kept, then the video's partial file. What the page may
  // delete is judged as it happens.
  private deleteDownload(path: string, videoId: unknown, keepTarget: boolean): boolean {
    if (!reachable(path, this.driveMounted)) return false;
    let deleted = false;
    const target = this.disk.get(path);
    if (!keepTarget && target) {
      this.violations.push(`a removal deleted the file at the target ${path} (${target.owner === 'user' ? "the user's file" : 'a finished download'})`);
      this.disk.delete(path);
      deleted = true;
    }
    if (typeof videoId !== 'string') return deleted;
    const partial = partialPathOf(path, videoId);
    const part = this.disk.get(partial);
    if (part) {
      const refusal = this.hooks.judgeDeletion(part, partial);
      if (refusal) this.violations.push(refusal);
      this.disk.delete(partial);
      deleted = true;
    }
    return deleted;
  }

  // ---- uploads -------------------------------------------------------------------------------------

  private uploadHandlers(): Record<string, NativeHandler> {
    return {
      start_upload_transfer: (args) => {
        this.pausedUploads.delete(String(args.transferId));
        return true;
      },
      validate_file_for_upload: (args) => this.validateUpload(String(args.filePath), Number(args.expectedSize)),
      open_upload_file: (args) => {
        const path = String(args.filePath);
        const file = this.disk.get(path);
        if (!file) throw `Failed to open file ${path}: No such file or directory (os error 2)`;
        const handleId = `handle-${this.nextHandle++}`;
        this.handles.set(handleId, path);
        return { handleId, fileSize: file.size };
      },
      close_upload_file: (args) => {
        this.handles.delete(String(args.handleId));
        return null;
      },
      upload_chunk_from_handle: (args, caller) => {
        if (!this.handles.has(String(args.handleId))) throw `Upload handle not found: ${String(args.handleId)}. File may have been closed or session expired.`;
        return this.startChunk(args, caller);
      },
      upload_chunk_to_url: (args, caller) => this.startChunk(args, caller),
      pause_upload: (args) => this.pauseUploads([String(args.transferId)], false),
      // Marks only the transfers with a request in flight, and stops every request.
      pause_all_uploads: () => this.pauseUploads([...new Set(this.chunkCalls.map((call) => call.transferId))], true),
      abort_upload: (args) => {
        if (this.offline) throw 'Abort request failed: connection failed: Could not connect to server';
        this.web.abortSession(String(args.uploadId));
        return true;
      },
    };
  }

  private validateUpload(path: string, expectedSize: number): Record<string, unknown> {
    const file = this.disk.get(path);
    if (!file) return { valid: false, currentSize: 0, currentMtime: null, reason: `File not found: ${path}` };
    if (file.size !== expectedSize) {
      return {
        valid: false,
        currentSize: file.size,
        currentMtime: file.mtime,
        reason: `File size changed: was ${expectedSize} bytes, now ${file.size} bytes.`,
      };
    }
    return { valid: true, currentSize: file.size, currentMtime: file.mtime };
  }

  private startChunk(args: Record<string, unknown>, caller: Connection): unknown {
    const transferId = String(args.transferId);
    if (this.pausedUploads.has(transferId)) throw NATIVE_TEXTS.uploadPaused;
    if (this.offline) throw NATIVE_TEXTS.uploadOffline;
    const [uploadId, index] = new URL(String(args.uploadUrl)).pathname.split('/').slice(-2);
    return new Promise((resolve, reject) => {
      const call: ChunkCall = { transferId, uploadId, index: Number(index), offset: Number(args.offset), length: Number(args.length), caller, resolve, reject };
      this.chunkCalls.push(call);
    });
  }

  private pauseUploads(transferIds: string[], all: boolean): number {
    for (const id of transferIds) this.pausedUploads.add(id);
    const stopped = this.chunkCalls.filter((call) => all || transferIds.includes(call.transferId));
    for (const call of stopped) this.endChunk(call).reject(NATIVE_TEXTS.uploadPaused);
    return stopped.length;
  }

  endChunk(call: ChunkCall): ChunkCall {
    const at = this.chunkCalls.indexOf(call);
    if (at >= 0) this.chunkCalls.splice(at, 1);
    return call;
  }

  /** Storage took the chunk's bytes. */
  finishChunk(call: ChunkCall): void {
    this.endChunk(call);
    if (!this.web.sessionOpen(call.uploadId)) return call.reject(NATIVE_TEXTS.uploadGone(call.offset, call.length));
    this.emit('upload-progress', { transferId: call.transferId, streamedBytes: call.length });
    call.resolve({ etag: `etag-${call.uploadId}-${call.index}` });
  }

  // ---- shell -------------------------------------------------------------------------------------

  private shellHandlers(): Record<string, NativeHandler> {
    return {
      'plugin:dialog|open': (args) => {
        const options = (args.options ?? {}) as { directory?: boolean };
        return options.directory ? (this.nextPick[0] ?? null) : this.nextPick.length > 0 ? [...this.nextPick] : null;
      },
      // The close question is answered with its ok button.
      'plugin:dialog|message': (args) => String(args.okLabel ?? 'Ok'),
      'plugin:path|resolve_directory': () => '/Users/ada/Downloads',
      exit_app: () => {
        this.exitRequested = true;
        this.hooks.onExit();
        return new Promise(() => {});
      },
      'plugin:window|destroy': () => new Promise(() => {}),
    };
  }
}
