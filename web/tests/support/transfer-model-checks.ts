// The invariants of the transfer model, checked after every step: what may run and how much, what a status
// promises, that nothing waits without a way to wake, that items neither vanish nor reappear on their own,
// that a finished item stays finished, and what a removal may delete or leave behind.
import type { DownloadItem } from '../../src/downloads/download-item';
import { isLargeDownload, LARGE_DOWNLOAD_BYTES } from '../../src/downloads/download-item';
import { chooseDownloadsToStart, DOWNLOAD_SLOTS, WAKEUP_MIN_MS } from '../../src/downloads/download-scheduler';
import type { UploadItem } from '../../src/uploads/upload-item';
import { chooseUploadsToStart, UPLOAD_SLOTS } from '../../src/uploads/upload-scheduler';
import { reachable, type Connection, type DiskFile, type ModelNative } from './transfer-model-native';

/** What the checks read of the front end after a step. */
export interface Observed {
  now: number;
  downloads: readonly DownloadItem[];
  uploads: readonly UploadItem[];
  downloadSlots: ReadonlySet<string>;
  uploadSlots: ReadonlySet<string>;
  quiescing: boolean;
}

/** What a step did that changes what the checks allow. */
export interface StepInfo {
  kind: 'enqueue' | 'upload' | 'remove' | 'verify' | 'requeue' | 'other';
  /** Download keys the step removes; upload ids it removes. */
  removes?: readonly string[];
  removesUploads?: readonly string[];
  /** Video ids the step may queue. */
  queues?: readonly string[];
  /** The video a verify or requeue step acts on. */
  videoId?: string;
}

function duplicates(keys: readonly string[]): string[] {
  const seen = new Set<string>();
  return keys.filter((key) => (seen.has(key) ? true : (seen.add(key), false)));
}

export function checkKeys(obs: Observed): string[] {
  return [
    ...duplicates(obs.downloads.map((item) => item.videoId)).map((key) => `download ${key} is queued twice`),
    ...duplicates(obs.uploads.map((item) => item.id)).map((key) => `upload ${key} is queued twice`),
  ];
}

// Each target belongs to one queued item: two items that held one would write one file, and the one that
// finished last would replace the other's.
export function checkTargets(obs: Observed): string[] {
  const holders = new Map<string, string>();
  const found: string[] = [];
  for (const item of obs.downloads) {
    if (!item.localPath) continue;
    const other = holders.get(item.localPath);
    if (other === undefined) holders.set(item.localPath, item.videoId);
    else found.push(`downloads ${other} and ${item.videoId} hold one target ${item.localPath}`);
  }
  return found;
}

// A running status needs a slot (a download under check needs its check instead); slots stay within the
// limits, a large download holds them alone, and a slot belongs to a queued item.
export function checkSlots(obs: Observed, verifying: (item: DownloadItem) => boolean): string[] {
  const found: string[] = [];
  for (const item of obs.downloads) {
    if (item.status === 'downloading' && !obs.downloadSlots.has(item.videoId) && !verifying(item)) {
      found.push(`download ${item.videoId} is "downloading" without a slot or a check (error: ${String(item.error)})`);
    }
  }
  for (const item of obs.uploads) {
    if (item.status === 'uploading' && !obs.uploadSlots.has(item.id)) found.push(`upload ${item.id} is "uploading" without a slot`);
  }
  if (obs.downloadSlots.size > DOWNLOAD_SLOTS) found.push(`${obs.downloadSlots.size} download slots are held`);
  if (obs.uploadSlots.size > UPLOAD_SLOTS) found.push(`${obs.uploadSlots.size} upload slots are held`);
  const held = obs.downloads.filter((item) => obs.downloadSlots.has(item.videoId));
  if (held.some((item) => isLargeDownload(item)) && obs.downloadSlots.size > 1)
    found.push(`a large download shares the slots: ${[...obs.downloadSlots].join(', ')}`);
  for (const key of obs.downloadSlots)
    if (!obs.downloads.some((item) => item.videoId === key)) found.push(`download slot held for ${key}, which is not queued`);
  for (const key of obs.uploadSlots) if (!obs.uploads.some((item) => item.id === key)) found.push(`upload slot held for ${key}, which is not queued`);
  return found;
}

// The page's own engines belong to running items with slots, within the limits; those a reloaded page
// left behind belong to items still waiting, and with them the native side stays within the limits too.
export function checkEngines(obs: Observed, native: ModelNative, live: Connection | undefined): string[] {
  const found: string[] = [];
  const engines = [...native.engines.values()];
  const own = engines.filter((engine) => engine.caller === live);
  const left = engines.filter((engine) => engine.caller !== live);
  const large = (list: typeof engines) => list.length > 1 && list.some((engine) => engine.total >= LARGE_DOWNLOAD_BYTES);
  if (own.length > DOWNLOAD_SLOTS) found.push(`${own.length} engines run for the page`);
  if (large(own)) found.push(`a large download's engine runs beside others: ${own.map((e) => e.videoId).join(', ')}`);
  for (const engine of engines) {
    const item = obs.downloads.find((entry) => entry.videoId === engine.videoId);
    const state = item ? `"${item.status}"${obs.downloadSlots.has(item.videoId) ? '' : ' without a slot'}` : 'not queued';
    const running = item?.status === 'downloading' && obs.downloadSlots.has(engine.videoId);
    const waiting = item?.status === 'pending' || item?.status === 'downloading';
    if (engine.caller === live && !running) found.push(`an engine runs for ${engine.videoId}, which is ${state}`);
    if (engine.caller !== live && !waiting) found.push(`an engine of an earlier page still runs for ${engine.videoId}, which is ${state}`);
  }
  if (left.length > 0 && (engines.length > DOWNLOAD_SLOTS || large(engines))) {
    found.push(`${engines.length} engines run, with those of an earlier page (${left.map((e) => e.videoId).join(', ')}), beyond the limits`);
  }
  return found;
}

// The page's chunk requests belong to running uploads with slots. One an earlier page left only stores the
// same bytes of the same session again, which harms nothing.
export function checkChunkRequests(obs: Observed, native: ModelNative, live: Connection | undefined): string[] {
  const found: string[] = [];
  for (const call of native.chunkCalls.filter((request) => request.caller === live)) {
    const item = obs.uploads.find((entry) => entry.id === call.transferId);
    const running = item?.status === 'uploading' && obs.uploadSlots.has(call.transferId);
    if (!running) found.push(`a chunk request runs for upload ${call.transferId}, which is ${item ? `"${item.status}"` : 'not queued'}`);
  }
  return found;
}

export function checkMessages(obs: Observed): string[] {
  const silent = (error: unknown) => typeof error !== 'string' || error.trim() === '';
  return [
    ...obs.downloads.filter((item) => item.status === 'failed' && silent(item.error)).map((item) => `download ${item.videoId} failed without a message`),
    ...obs.uploads.filter((item) => item.status === 'failed' && silent(item.error)).map((item) => `upload ${item.id} failed without a message`),
  ];
}

// A waiting item that is due and has a free slot has been started: nothing waits without a timer to wake
// it. The wake-up timer fires at least 25 ms after it is set, so an item that came due within that time is
// not counted yet.
export function checkLiveness(obs: Observed): string[] {
  if (obs.quiescing) return [];
  const at = obs.now - WAKEUP_MIN_MS;
  return [
    ...chooseDownloadsToStart(obs.downloads, obs.downloadSlots, at).map(
      (item) => `download ${item.videoId} is due and has a slot but waits (error: ${String(item.error)})`,
    ),
    ...chooseUploadsToStart(obs.uploads, obs.uploadSlots, at).map((item) => `upload ${item.id} is due and has a slot but waits (error: ${String(item.error)})`),
  ];
}

function describeOwner(owner: string): string {
  if (owner === 'foreign') return 'that lay there before the item first started';
  if (owner === 'orphan') return 'that no queue entry made';
  if (owner === 'user') return "that is the user's";
  return `made by an earlier queue entry of the video (${owner})`;
}

// The partial files of a video made by the given owners that are still there (unless their drive is away).
export function partialsLeft(native: ModelNative, videoId: string, owners: ReadonlySet<string>): string[] {
  const found: string[] = [];
  for (const [path, file] of native.disk) {
    if (file.kind === 'partial' && file.videoId === videoId && owners.has(file.owner) && reachable(path, native.driveMounted)) {
      found.push(`download ${videoId} left its partial file ${path} (${file.size} bytes, made by ${file.owner})`);
    }
  }
  return found;
}

export function deletionRefusal(file: DiskFile, path: string, ticket: number | undefined): string | null {
  if (ticket !== undefined && file.owner === `t${ticket}`) return null;
  return `a removal deleted the partial file ${path}, one ${describeOwner(file.owner)}`;
}
