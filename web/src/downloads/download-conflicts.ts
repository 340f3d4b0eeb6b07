// What a new download does about a file already at its target: resume it, replace it, or take the next
// free "{base} ({n}).{ext}" name; how a target that another queued item (or another item of the same
// batch) already holds is kept apart; and asking the disk about a batch's targets many to a call ahead
// of the flow that decides them, so that a batch of thousands does not wait for one round trip after
// another.
import type { QueueChange } from '../lib/queue-store';
import { nativeCommands, type FileInfo as NativeFileInfo, type Invoke } from '../native/commands';
import type { ConflictStrategy } from '../services/settings';
import type { DownloadItem } from './download-item';
import type { DownloadQueueStore } from './download-queue-store';
import { byteCount } from '../lib/numbers';
import { renamedFileName, targetKey, withFileName, type DownloadTarget } from './download-paths';

export const RENAME_PROBE_LIMIT = 1000;

export function noFreeNameText(filename: string): string {
  return `No free file name for ${filename} after ${RENAME_PROBE_LIMIT} tries`;
}

// What a query gives of the native answer: a fake or an older core may leave any of it out.
export type FileInfo = Partial<NativeFileInfo>;

// get_file_info {path, videoId?}; nothing when the call fails, which callers read as "no such file".
export type FileInfoQuery = (path: string, videoId?: string) => Promise<FileInfo | null>;

export function fileInfoQuery(invoke: Invoke): FileInfoQuery {
  const native = nativeCommands(invoke);
  return async (path, videoId) => {
    try {
      const answer: FileInfo | null = await native.get_file_info(videoId === undefined ? { path } : { path, videoId });
      return answer !== null && typeof answer === 'object' ? answer : {};
    } catch {
      return null;
    }
  };
}

// The targets of the queue's items, as keys, kept as the queue changes from the first flow on: whether a
// target is queued is a lookup, not a walk over the queue.
export class QueuedTargets {
  private readonly counts = new Map<string, number>();
  private readonly keyOfItem = new Map<string, string>();
  private stop: (() => void) | null = null;

  constructor(private readonly store: DownloadQueueStore) {}

  /** Builds the index and follows the queue, unless it does already. */
  follow(): void {
    if (this.stop !== null) return;
    this.rebuild();
    this.stop = this.store.onChange((change) => this.apply(change));
  }

  stopFollowing(): void {
    this.stop?.();
    this.stop = null;
  }

  /** Whether a queued item other than the one of `exceptVideoId` has this target key. */
  has(key: string, exceptVideoId?: string): boolean {
    let count = this.counts.get(key) ?? 0;
    if (exceptVideoId !== undefined && this.keyOfItem.get(exceptVideoId) === key) count -= 1;
    return count > 0;
  }

  private apply(change: QueueChange<DownloadItem>): void {
    if (change.kind === 'patch') this.note(change.key);
    else if (change.kind === 'append') for (const item of change.items) this.note(item.videoId);
    else if (change.kind === 'remove' || change.kind === 'replace') this.rebuild();
  }

  // The store's own record: a later change may already have replaced the one a change names.
  private note(videoId: string): void {
    const path = this.store.find(videoId)?.localPath;
    const key = path ? targetKey(path) : undefined;
    const before = this.keyOfItem.get(videoId);
    if (before === key) return;
    if (before !== undefined) this.count(before, -1);
    if (key === undefined) this.keyOfItem.delete(videoId);
    else {
      this.keyOfItem.set(videoId, key);
      this.count(key, 1);
    }
  }

  private count(key: string, delta: number): void {
    const next = (this.counts.get(key) ?? 0) + delta;
    if (next <= 0) this.counts.delete(key);
    else this.counts.set(key, next);
  }

  private rebuild(): void {
    this.counts.clear();
    this.keyOfItem.clear();
    for (const item of this.store.getQueue()) {
      if (!item.localPath) continue;
      const key = targetKey(item.localPath);
      this.count(key, 1);
      if (!this.keyOfItem.has(item.videoId)) this.keyOfItem.set(item.videoId, key);
    }
  }
}

// The targets that are taken: those of the queue as it is at the moment of asking (but that the target of
// an old item of `replacing` is free to the new download of its own video: it takes over its old item's
// target; to any other video it stays taken, as the old item keeps it when its video is not queued again
// after all: no link, or the item resumed meanwhile), and those held by a flow that has not appended its
// items yet, this one or another running at the same time (`inFlight`, shared by all flows). A target is
// held from the moment it is chosen, before the disk is asked about it, so two flows that interleave never
// choose the same one. `release` hands back what this flow holds, once its items are in the queue or once
// it gave up.
export class TakenTargets {
  private readonly held = new Set<string>();

  constructor(
    private readonly queued: Pick<QueuedTargets, 'has'>,
    private readonly inFlight: Set<string> = new Set(),
    private readonly replacing: ReadonlySet<string> = new Set(),
  ) {}

  /** Whether the target is taken for a download of `videoId`. */
  has(path: string, videoId?: string): boolean {
    const key = targetKey(path);
    const own = videoId !== undefined && this.replacing.has(videoId) ? videoId : undefined;
    return this.inFlight.has(key) || this.queued.has(key, own);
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
  strategy: ConflictStrategy;
  /** Whether to look at the disk at all (native shell, and the flow's own condition). */
  check: boolean;
  taken: TakenTargets;
  fileInfo: FileInfoQuery;
}

// The target to queue the video for. What lies there never keeps the video out: only the engine, which
// asks the server, can tell whether a file there is already the version served now.
export interface ConflictOutcome {
  target: DownloadTarget;
  overwrite: boolean;
  /** Bytes of an unfinished download of this video already on the way; 0 when nothing is known to be kept. */
  bytesOnDisk: number;
}

// The first "{base} ({n}).{ext}" in the same folder that no item holds and nothing lies at; it is held.
export async function freeRenamedTarget(request: ConflictRequest): Promise<DownloadTarget> {
  const { destination, target, taken, fileInfo } = request;
  for (let n = 1; n <= RENAME_PROBE_LIMIT; n += 1) {
    const candidate = withFileName(destination, target, renamedFileName(target.filename, n));
    if (taken.has(candidate.localPath, request.videoId)) continue;
    taken.hold(candidate.localPath);
    if ((await fileInfo(candidate.localPath)) === null) return candidate;
    taken.drop(candidate.localPath);
  }
  throw new Error(noFreeNameText(target.filename));
}

// The target to queue, held in `taken`. A target held by another item is renamed whatever the strategy:
// resuming or overwriting it would have two downloads write one file, and the other item's file is not
// this video's to resume or replace.
export async function resolveConflict(request: ConflictRequest): Promise<ConflictOutcome> {
  const { target, strategy, taken } = request;
  if (taken.has(target.localPath, request.videoId)) {
    return { target: await freeRenamedTarget(request), overwrite: false, bytesOnDisk: 0 };
  }
  taken.hold(target.localPath);
  const plain: ConflictOutcome = { target, overwrite: false, bytesOnDisk: 0 };
  if (!request.check) return plain;
  const info = await request.fileInfo(target.localPath, request.videoId);
  const size = byteCount(info?.size);
  if (info === null || size === 0) return plain;
  if (strategy === 'overwrite') return { target, overwrite: true, bytesOnDisk: 0 };
  if (strategy === 'rename') {
    taken.drop(target.localPath);
    return { target: await freeRenamedTarget(request), overwrite: false, bytesOnDisk: 0 };
  }
  // "resume": a finished file at the target is queued for it like a partial one, whatever its size: a
  // size says nothing of the version, and the web service may serve a new one of the same size or a
  // smaller one. The engine confirms a file whose recorded version is still served at its size without
  // fetching it, and otherwise writes the whole new file beside it and replaces it only once complete;
  // so only a partial file's bytes are known to be kept.
  return { target, overwrite: false, bytesOnDisk: info.partial === true ? size : 0 };
}

// Progress of an item that resumes what lies on disk, in per cent of the web service's size.
export function resumedProgress(bytesOnDisk: number, size: number): number {
  return size > 0 ? Math.min(100, Math.round((bytesOnDisk / size) * 100)) : 0;
}

export interface FileCheck {
  path: string;
  videoId: string;
}

// get_files_info: the answers of many checks in one call, in their order; nothing where the call itself
// failed (then each check is asked on its own).
export type FileInfosQuery = (checks: readonly FileCheck[]) => Promise<Array<FileInfo | null> | undefined>;

export function fileInfosQuery(invoke: Invoke): FileInfosQuery {
  const native = nativeCommands(invoke);
  return async (checks) => {
    let answers: Array<FileInfo | null>;
    try {
      answers = await native.get_files_info({ files: checks.map(({ path, videoId }) => ({ path, videoId })) });
    } catch {
      return undefined;
    }
    if (!Array.isArray(answers) || answers.length !== checks.length) return undefined;
    return answers.map((answer) => (answer !== null && typeof answer === 'object' ? answer : null));
  };
}

/** Items whose checks go in one get_files_info call. */
export const FILE_CHECKS_PER_CALL = 250;
/** get_files_info calls of one batch flow out at once. */
export const FILE_CHECK_CALLS_AHEAD = 2;

// The conflict checks of one batch, asked of the disk ahead of the flow that decides them: the checks of
// `perCall` items in one call, at most `callsAhead` calls out at once and none for an item more than that
// many calls' worth ahead of the flow, so that an answer is at most a few calls old when its turn comes.
// The flow still decides item after item, in the batch's order, with the same rules: an answer asked ahead
// is only taken when the check it would make is the one planned (its target and video); any other call (a
// renamed candidate, a target that another item took meanwhile) is made on its own when the flow needs it,
// as is every check of a call that failed.
export class FileChecksAhead {
  private readonly answers = new Map<number, FileCheck & { answer: Promise<FileInfo | null | undefined> }>();
  private next = 0;
  private horizon = 0;
  private out = 0;
  private stopped = false;

  /** `plan` answers the check item `index` makes first (none where it looks at no disk); it is asked when
   * that check is about to be asked ahead. */
  constructor(
    private readonly count: number,
    private readonly plan: (index: number) => FileCheck | null,
    private readonly query: FileInfoQuery,
    private readonly queryMany: FileInfosQuery,
    private readonly perCall: number = FILE_CHECKS_PER_CALL,
    private readonly callsAhead: number = FILE_CHECK_CALLS_AHEAD,
  ) {}

  /** The flow is at item `index`: the checks of the items up to `callsAhead` calls further may be asked. */
  reach(index: number): void {
    this.horizon = Math.max(this.horizon, index + 1 + this.perCall * this.callsAhead);
    this.pump();
  }

  /** The file query for the checks of item `index`. */
  queryFor(index: number): FileInfoQuery {
    return async (path, videoId) => {
      const ahead = this.answers.get(index);
      if (ahead !== undefined && ahead.path === path && ahead.videoId === videoId) {
        this.answers.delete(index);
        const answer = await ahead.answer;
        if (answer !== undefined) return answer;
      }
      // The flow is past this item: its check is no longer asked ahead.
      if (this.next <= index) this.next = index + 1;
      return this.query(path, videoId);
    };
  }

  /** Nothing more is asked ahead (the flow has ended or given up). */
  stop(): void {
    this.stopped = true;
    this.answers.clear();
  }

  // A call goes out only with a full share of items (or the batch's last ones), so that the flow moving on
  // by one item does not send a call for one check.
  private pump(): void {
    while (!this.stopped && this.out < this.callsAhead && this.next < this.count && Math.min(this.count, this.next + this.perCall) <= this.horizon) {
      const end = Math.min(this.count, this.next + this.perCall);
      const planned: Array<[number, FileCheck]> = [];
      for (; this.next < end; this.next += 1) {
        const check = this.planned(this.next);
        if (check) planned.push([this.next, check]);
      }
      if (planned.length > 0) this.send(planned);
    }
  }

  private send(planned: ReadonlyArray<[number, FileCheck]>): void {
    this.out += 1;
    const answers = this.queryMany(planned.map(([, check]) => check)).catch(() => undefined);
    planned.forEach(([index, check], at) => this.answers.set(index, { ...check, answer: answers.then((all) => all?.[at]) }));
    void answers.finally(() => {
      this.out -= 1;
      this.pump();
    });
  }

  // An item whose check cannot be planned (its target cannot be formed) is asked nothing ahead: the flow
  // meets the failure itself when the item's turn comes, as it would without the checks asked ahead.
  private planned(index: number): FileCheck | null {
    try {
      return this.plan(index);
    } catch {
      return null;
    }
  }
}
