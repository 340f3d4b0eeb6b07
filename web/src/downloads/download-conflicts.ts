// What a new download does about a file already at its target: resume it, replace it, or take the next
// free "{base} ({n}).{ext}" name; and how a target that another queued item (or another item of the same
// batch) already holds is kept apart.
import type { ConflictStrategy } from '../services/settings';
import { byteCount } from './download-service';
import { renamedFileName, targetKey, withFileName, type DownloadTarget } from './download-paths';

export const RENAME_PROBE_LIMIT = 1000;

export function noFreeNameText(filename: string): string {
  return `No free file name for ${filename} after ${RENAME_PROBE_LIMIT} tries`;
}

export interface FileInfo {
  name?: string;
  partial?: boolean;
  size?: number;
}

// get_file_info {path, videoId?}; nothing when the call fails, which callers read as "no such file".
export type FileInfoQuery = (path: string, videoId?: string) => Promise<FileInfo | null>;

export type CommandInvoke = (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;

export function fileInfoQuery(invoke: CommandInvoke): FileInfoQuery {
  return async (path, videoId) => {
    try {
      const answer = await invoke('get_file_info', videoId === undefined ? { path } : { path, videoId });
      return answer !== null && typeof answer === 'object' ? (answer as FileInfo) : {};
    } catch {
      return null;
    }
  };
}

// The targets that are taken: those of the queue as it is at the moment of asking, and those held by a
// flow that has not appended its items yet, this one or another running at the same time (`inFlight`,
// shared by all flows). A target is held from the moment it is chosen, before the disk is asked about
// it, so two flows that interleave never choose the same one. `release` hands back what this flow holds,
// once its items are in the queue or once it gave up.
export class TakenTargets {
  private readonly held = new Set<string>();

  constructor(
    private readonly queuedPaths: () => Iterable<string | undefined>,
    private readonly inFlight: Set<string> = new Set(),
  ) {}

  has(path: string): boolean {
    const key = targetKey(path);
    if (this.inFlight.has(key)) return true;
    for (const queued of this.queuedPaths()) if (queued && targetKey(queued) === key) return true;
    return false;
  }

  hold(path: string): void {
    const key = targetKey(path);
    this.held.add(key);
    this.inFlight.add(key);
  }

  drop(path: string): void {
    const key = targetKey(path);
    if (!this.held.delete(key)) return;
    this.inFlight.delete(key);
  }

  release(): void {
    for (const key of this.held) this.inFlight.delete(key);
    this.held.clear();
  }
}

export interface ConflictRequest {
  destination: string;
  target: DownloadTarget;
  videoId: string;
  /** The web service's size of the video; 0 when unknown. */
  webSize: number;
  strategy: ConflictStrategy;
  /** Whether to look at the disk at all (native shell, and the flow's own condition). */
  check: boolean;
  taken: TakenTargets;
  fileInfo: FileInfoQuery;
}

export type ConflictOutcome =
  | { kind: 'complete'; target: DownloadTarget }
  | { kind: 'queue'; target: DownloadTarget; overwrite: boolean; bytesOnDisk: number };

// The first "{base} ({n}).{ext}" in the same folder that no item holds and nothing lies at; it is held.
export async function freeRenamedTarget(request: ConflictRequest): Promise<DownloadTarget> {
  const { destination, target, taken, fileInfo } = request;
  for (let n = 1; n <= RENAME_PROBE_LIMIT; n += 1) {
    const candidate = withFileName(destination, target, renamedFileName(target.filename, n));
    if (taken.has(candidate.localPath)) continue;
    taken.hold(candidate.localPath);
    if ((await fileInfo(candidate.localPath)) === null) return candidate;
    taken.drop(candidate.localPath);
  }
  throw new Error(noFreeNameText(target.filename));
}

// The target to queue, held in `taken`, or "complete" (nothing held). A target held by another item is
// renamed whatever the strategy: resuming or overwriting it would have two downloads write one file, and
// the other item's file is not this video's to resume or replace.
export async function resolveConflict(request: ConflictRequest): Promise<ConflictOutcome> {
  const { target, strategy, taken } = request;
  if (taken.has(target.localPath)) {
    return { kind: 'queue', target: await freeRenamedTarget(request), overwrite: false, bytesOnDisk: 0 };
  }
  taken.hold(target.localPath);
  const plain: ConflictOutcome = { kind: 'queue', target, overwrite: false, bytesOnDisk: 0 };
  if (!request.check) return plain;
  const info = await request.fileInfo(target.localPath, request.videoId);
  const size = byteCount(info?.size);
  if (info === null || size === 0) return plain;
  if (strategy === 'overwrite') return { kind: 'queue', target, overwrite: true, bytesOnDisk: 0 };
  if (strategy === 'rename') {
    taken.drop(target.localPath);
    return { kind: 'queue', target: await freeRenamedTarget(request), overwrite: false, bytesOnDisk: 0 };
  }
  if (size >= request.webSize && info.partial !== true) {
    taken.drop(target.localPath);
    return { kind: 'complete', target };
  }
  // A shorter file at the target itself is not resumed: the engine writes the whole file beside it and
  // replaces it only once complete, so only a partial file's bytes are already on the way.
  return { kind: 'queue', target, overwrite: false, bytesOnDisk: info.partial === true ? size : 0 };
}

// Progress of an item that resumes what lies on disk, in per cent of the web service's size.
export function resumedProgress(bytesOnDisk: number, size: number): number {
  return size > 0 ? Math.min(100, Math.round((bytesOnDisk / size) * 100)) : 0;
}
