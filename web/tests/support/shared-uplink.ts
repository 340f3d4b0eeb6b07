// One uplink shared by every chunk PUT in flight, under fake time, as the native chunk commands meet it:
// each PUT gets an equal share of the link's capacity (what one PUT cannot take goes to the others), its
// body reports an "upload-progress" event before the 256 KiB slice that reaches each whole MiB and before
// its last slice, as the native body stream does, and it answers its ETag once its last byte is through.
// A PUT in which no byte moved for 120 s fails as the native client's silence limit makes it fail, and
// `pause_upload` ends a transfer's PUTs and refuses new ones until `start_upload_transfer`. `wedge` holds
// the PUTs in flight for good, without a byte, an answer or a timeout: a native command that never returns.
//
// Beside it, the native file commands over a table of file sizes.
import type { FakeBridge } from './fake-bridge.js';

const MIB = 1048576;
const SLICE_BYTES = 262144;
export const PUT_SILENCE_LIMIT_MS = 120_000;
export const PUT_TIMED_OUT = 'Upload request failed: operation timed out';
export const PUT_PAUSED = 'Upload paused';

export interface ProgressEvent {
  transferId: string;
  streamedBytes: number;
}

interface Put {
  transferId: string;
  offset: number;
  length: number;
  sent: number;
  // The next value reported: the next whole MiB of the body, or its length.
  nextReport: number;
  lastByteAt: number;
  resolve(answer: { etag: string }): void;
  reject(text: string): void;
}

export class SharedUplink {
  private readonly bytesPerSecond: number;
  private readonly onProgress: (event: ProgressEvent) => void;
  private readonly inFlight: Put[] = [];
  private readonly wedged: Put[] = [];
  private readonly paused = new Set<string>();
  private readonly lastEvents = new Map<string, number>();
  private readonly timer: ReturnType<typeof setInterval>;
  timeouts = 0;

  constructor(bitsPerSecond: number, onProgress: (event: ProgressEvent) => void, stepMs: number) {
    this.bytesPerSecond = bitsPerSecond / 8;
    this.onProgress = onProgress;
    this.timer = setInterval(() => this.advance(stepMs), stepMs);
  }

  stop(): void {
    clearInterval(this.timer);
  }

  put(args: Record<string, unknown>): Promise<{ etag: string }> {
    const transferId = String(args.transferId);
    if (this.paused.has(transferId)) return Promise.reject(PUT_PAUSED);
    const length = Number(args.length);
    const offset = Number(args.offset);
    return new Promise((resolve, reject) => {
      this.inFlight.push({ transferId, offset, length, sent: 0, nextReport: Math.min(MIB, length), lastByteAt: Date.now(), resolve, reject });
    });
  }

  startTransfer(transferId: string): void {
    this.paused.delete(transferId);
  }

  pauseTransfer(transferId: string): void {
    this.paused.add(transferId);
    for (const put of this.inFlight.filter((p) => p.transferId === transferId)) this.end(put).reject(PUT_PAUSED);
  }

  /** Holds every PUT in flight for good; answers how many. */
  wedge(): number {
    const count = this.inFlight.length;
    this.wedged.push(...this.inFlight.splice(0));
    return count;
  }

  /** When the transfer's last progress event went out (undefined before its first). */
  lastEventAt(transferId: string): number | undefined {
    return this.lastEvents.get(transferId);
  }

  private end(put: Put): Put {
    this.inFlight.splice(this.inFlight.indexOf(put), 1);
    return put;
  }

  private advance(ms: number): void {
    const now = Date.now();
    const moved = new Set<Put>();
    let budget = (this.bytesPerSecond * ms) / 1000;
    let open = [...this.inFlight];
    while (budget > 1e-6 && open.length > 0) {
      const share = budget / open.length;
      for (const put of open) {
        const bytes = Math.min(share, put.length - put.sent);
        if (bytes <= 0) continue;
        put.sent += bytes;
        budget -= bytes;
        moved.add(put);
      }
      open = open.filter((put) => put.sent < put.length);
    }
    for (const put of [...this.inFlight]) {
      if (!moved.has(put)) {
        if (now - put.lastByteAt >= PUT_SILENCE_LIMIT_MS) {
          this.timeouts += 1;
          this.end(put).reject(PUT_TIMED_OUT);
        }
        continue;
      }
      put.lastByteAt = now;
      // The event goes out as the slice that reaches its value begins.
      while (put.nextReport <= put.length && put.sent > put.nextReport - SLICE_BYTES) {
        this.lastEvents.set(put.transferId, now);
        this.onProgress({ transferId: put.transferId, streamedBytes: put.nextReport });
        put.nextReport = put.nextReport === put.length ? Infinity : Math.min(put.nextReport + MIB, put.length);
      }
      if (put.sent >= put.length) this.end(put).resolve({ etag: `etag-${put.transferId}-${put.offset}` });
    }
  }
}

// The native file and chunk commands of the upload run over a table of path → size, the chunk PUTs
// going over the uplink.
export function answerUploadCommands(fake: FakeBridge, uplink: SharedUplink, files: Record<string, number>): void {
  const MTIME = 1_700_000_000_000;
  const fileId = (path: string) => `1:${Object.keys(files).indexOf(path) + 1}`;
  let handles = 0;
  const opened = new Map<string, string>();
  fake.respond('start_upload_transfer', (args: { transferId: string }) => {
    uplink.startTransfer(args.transferId);
    return true;
  });
  fake.respond('pause_upload', (args: { transferId: string }) => {
    uplink.pauseTransfer(args.transferId);
    return null;
  });
  fake.respond('validate_file_for_upload', (args: { filePath: string; expectedSize?: number }) => ({
    valid: args.expectedSize === undefined || args.expectedSize === files[args.filePath],
    currentSize: files[args.filePath],
    currentMtime: MTIME,
    fileId: fileId(args.filePath),
  }));
  fake.respond('open_upload_file', (args: { filePath: string }) => {
    const handleId = `handle-${++handles}`;
    opened.set(handleId, args.filePath);
    return { handleId, fileSize: files[args.filePath], fileId: fileId(args.filePath), mtimeMs: MTIME };
  });
  fake.respond('close_upload_file', (args: { handleId: string }) => opened.delete(args.handleId));
  fake.respond('upload_chunk_from_handle', (args: Record<string, unknown>) => uplink.put(args));
  fake.respond('upload_chunk_to_url', (args: Record<string, unknown>) => uplink.put(args));
}
