// The download and upload lists and the engines working on them, as far as the frame uses them: the
// counts for the rail and the footer, the saved transfer state (read back once at start, written within
// 3 s of every change), and bringing every transfer to rest (on close, saving the state; on sign-out,
// before the lists are cleared). Both lists are queue stores; the running services are the schedulers'.
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import type { Counters } from './types';
import { useLatest } from './use-latest';
import type { DownloadItem } from '../downloads/download-item';
import type { DownloadQueueStore } from '../downloads/download-queue-store';
import { downloadCountsOf } from '../downloads/download-scheduler';
import { atMostEvery, BUSY_REDRAW_MS } from '../lib/frame-batch';
import { invoke } from '../native/bridge';
import { bridgeCommands, saveDownloadStateText } from '../native/commands';
import { pauseAllTransfers } from '../services/session';
import { quiesceTransfers } from '../transfers/quiesce';
import { QuiesceGate } from '../lib/quiesce-gate';
import { TransferStateSaver } from '../transfers/transfer-saver';
import { buildTransferState, restoreTransferState, transferStateText, type TransferState } from '../transfers/transfer-state';
import type { UploadItem } from '../uploads/upload-item';
import { UploadQueueStore } from '../uploads/upload-queue-store';

// `uploadCounters` of the upload queue, read from its counts by status: active is "uploading", completed
// counts "completed" and "processing".
export function uploadCountsOf(store: UploadQueueStore): Counters {
  return { active: store.countOf('uploading'), completed: store.countOf('completed') + store.countOf('processing'), total: store.size };
}

// A download as the frame's lists key it: by its video, under `id`.
export type KeyedDownload = DownloadItem & { id: string };

export interface Transfers {
  downloads: KeyedDownload[];
  uploads: readonly UploadItem[];
  downloadCounters: Counters;
  uploadCounters: Counters;
  /** The newest lists, for code that was handed these once. */
  getDownloads: () => KeyedDownload[];
  getUploads: () => readonly UploadItem[];
  /** Pauses every transfer and saves the transfer state. */
  quiesce: () => Promise<void>;
  saveSnapshot: () => Promise<void>;
  /** The state to save for these lists (the newest uploads when none are given); null while nothing may be saved. */
  transferStateOf: (downloads: readonly DownloadItem[], uploads?: readonly UploadItem[]) => TransferState | null;
  /** Pauses every running transfer, bounded in time; saves nothing. */
  pauseAll: () => Promise<void>;
  clear: () => void;
}

export interface DownloadServiceRegistry {
  services: () => Iterable<{ cancel: () => unknown }>;
}

export interface UploadServiceRegistry {
  services: () => Iterable<{ pause: () => unknown }>;
}

export interface TransferSources {
  /** The window's upload queue; a store of its own when none is given. */
  uploadQueue?: UploadQueueStore;
  uploadServices?: UploadServiceRegistry;
  /** The flag both schedulers read; one of its own when none is given. */
  gate?: QuiesceGate;
  /** The saved state is read and written only in the native shell. */
  native?: boolean;
}

const NO_UPLOAD_SERVICES: UploadServiceRegistry = { services: () => [] };

/** Writes `state` as the shell's transfer state file, as it is given (the saver writes the running lists). */
export async function saveTransferState(state: TransferState): Promise<void> {
  await bridgeCommands.save_download_state({ state });
}

// The frame's lists are keyed by `id`; a download is keyed by its video. Records are replaced, never
// changed, so each one's keyed copy is made once and kept as long as the record lives.
const keyedDownloads = new WeakMap<DownloadItem, KeyedDownload>();

function keyedByVideo(queue: readonly DownloadItem[]): KeyedDownload[] {
  return queue.map((item) => {
    let keyed = keyedDownloads.get(item);
    if (keyed === undefined) {
      keyed = { ...item, id: item.videoId };
      keyedDownloads.set(item, keyed);
    }
    return keyed;
  });
}

interface CurrentSources {
  downloadQueue: DownloadQueueStore;
  uploadQueue: UploadQueueStore;
  downloadServices: DownloadServiceRegistry;
  uploadServices: UploadServiceRegistry;
}

// The queues and registries of the newest committed render, for callbacks that keep one identity.
type LatestSources = { readonly current: CurrentSources };

// The saver and what it saves; the snapshot reads the newest queues, so neither is ever rebuilt.
function useTransferSaver(latest: LatestSources) {
  const snapshot = useCallback(() => buildTransferState(latest.current.downloadQueue.getQueue(), latest.current.uploadQueue.getQueue()), [latest]);
  const [saver] = useState(
    () =>
      new TransferStateSaver({
        snapshot,
        save: (state, leaving) => saveDownloadStateText(transferStateText(state), leaving),
      }),
  );
  return { snapshot, saver };
}

// The lists and their counts as the frame draws them.
function useQueueLists(downloadQueue: DownloadQueueStore, uploadQueue: UploadQueueStore) {
  // The frame draws the lists at most once per frame and ten times a second, however many changes came.
  const subscribeDownloads = useMemo(() => atMostEvery(BUSY_REDRAW_MS, (listener) => downloadQueue.onChange(listener)), [downloadQueue]);
  const subscribeUploads = useMemo(() => atMostEvery(BUSY_REDRAW_MS, (listener) => uploadQueue.onChange(listener)), [uploadQueue]);
  const downloadItems = useSyncExternalStore(subscribeDownloads, () => downloadQueue.getQueue());
  const uploadItems = useSyncExternalStore(subscribeUploads, () => uploadQueue.getQueue());
  const downloads = useMemo(() => keyedByVideo(downloadItems), [downloadItems]);
  // An upload is keyed by `id` already: the frame sees the store's own records.
  const uploads = uploadItems;
  // The stores keep their counts by status; a new list is what tells that they may have changed.
  // eslint-disable-next-line react-hooks/exhaustive-deps -- the list is a version, not read inside
  const downloadCounters = useMemo(() => downloadCountsOf(downloadQueue), [downloadQueue, downloadItems]);
  // eslint-disable-next-line react-hooks/exhaustive-deps -- as above
  const uploadCounters = useMemo(() => uploadCountsOf(uploadQueue), [uploadQueue, uploadItems]);
  return { downloads, uploads, downloadCounters, uploadCounters };
}

// The saved transfer state in the native shell: read back once, then every change of either list saved.
function useSavedTransferState(native: boolean, saver: TransferStateSaver, downloadQueue: DownloadQueueStore, uploadQueue: UploadQueueStore): void {
  // Every change of either list reaches the saver, which holds them back until the restore has finished.
  useEffect(() => {
    if (!native) return;
    const changed = () => saver.changed();
    const stopDownloads = downloadQueue.onChange(changed);
    const stopUploads = uploadQueue.onChange(changed);
    const leaving = () => saver.flushNow();
    window.addEventListener('pagehide', leaving);
    return () => {
      stopDownloads();
      stopUploads();
      window.removeEventListener('pagehide', leaving);
      saver.stop();
    };
  }, [native, saver, downloadQueue, uploadQueue]);

  // Once for the life of the component: the file is read before anything of this run may replace it.
  const restoreStarted = useRef(false);
  useEffect(() => {
    if (!native || restoreStarted.current) return;
    restoreStarted.current = true;
    const putBack = (put: () => void) => saver.puttingBack(put);
    void restoreTransferState({ invoke, downloads: downloadQueue, uploads: uploadQueue, putBack }).then((restored) => saver.restoreFinished(restored));
  }, [native, saver, downloadQueue, uploadQueue]);
}

// The running services of both registries, asked for whenever a pause walks them.
function runningServices(latest: LatestSources) {
  return {
    downloadServices: () => latest.current.downloadServices.services(),
    uploadServices: () => latest.current.uploadServices.services(),
  };
}

// Everything the frame may do with the lists, each of one identity as long as the gate and the saver live.
function useTransferActions(latest: LatestSources, gate: QuiesceGate, saver: TransferStateSaver, snapshot: () => TransferState) {
  const getDownloads = useCallback(() => keyedByVideo(latest.current.downloadQueue.getQueue()), [latest]);
  const getUploads = useCallback(() => latest.current.uploadQueue.getQueue(), [latest]);

  const transferStateOf = useCallback(
    (items: readonly DownloadItem[], uploadList?: readonly UploadItem[]): TransferState | null => {
      if (!saver.mayWrite) return null;
      return buildTransferState(items, uploadList ?? latest.current.uploadQueue.getQueue());
    },
    [saver, latest],
  );

  // Built from the stores' own records, not the frame's copies, so nothing but the queues is saved.
  const transferState = useCallback(() => (saver.mayWrite ? snapshot() : null), [saver, snapshot]);

  const quiesce = useCallback(
    () => quiesceTransfers({ gate, ...runningServices(latest), uploads: () => latest.current.uploadQueue.getQueue(), transferState, invoke }),
    [gate, latest, transferState],
  );

  const saveSnapshot = useCallback(async () => {
    const state = transferState();
    if (state !== null) await saveTransferState(state);
  }, [transferState]);

  const pauseAll = useCallback(() => pauseAllTransfers({ ...runningServices(latest), invoke }), [latest]);

  const clear = useCallback(() => {
    latest.current.downloadQueue.setQueue([]);
    latest.current.uploadQueue.setQueue([]);
  }, [latest]);

  return { getDownloads, getUploads, quiesce, saveSnapshot, transferStateOf, pauseAll, clear };
}

export function useTransfers(downloadQueue: DownloadQueueStore, downloadServices: DownloadServiceRegistry, sources: TransferSources = {}): Transfers {
  const [own] = useState(() => ({ uploadQueue: new UploadQueueStore(), gate: new QuiesceGate() }));
  const uploadQueue = sources.uploadQueue ?? own.uploadQueue;
  const gate = sources.gate ?? own.gate;
  const native = sources.native ?? false;
  const latest = useLatest({ downloadQueue, uploadQueue, downloadServices, uploadServices: sources.uploadServices ?? NO_UPLOAD_SERVICES });

  const { snapshot, saver } = useTransferSaver(latest);
  const lists = useQueueLists(downloadQueue, uploadQueue);
  useSavedTransferState(native, saver, downloadQueue, uploadQueue);
  const actions = useTransferActions(latest, gate, saver, snapshot);

  return { ...lists, ...actions };
}
