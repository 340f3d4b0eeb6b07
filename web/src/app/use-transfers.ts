// The download and upload lists and the engines working on them, as far as the frame uses them: the
// counts for the rail and the footer, the snapshot of both lists that is saved, and bringing every
// transfer to rest (on close, saving the state; on sign-out, before the lists are cleared). The download
// list is the queue store's and the running download services are the scheduler's.
import { useCallback, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import type { Counters, QueueItem } from './types';
import { useLatest } from './use-latest';
import type { DownloadItem } from '../downloads/download-item';
import type { DownloadQueueStore } from '../downloads/download-queue-store';
import { downloadCounts } from '../downloads/download-scheduler';
import { invoke } from '../native/bridge';
import { QuiesceGate } from '../transfers/quiesce-gate';
import { quiesceTransfers as quiesceAll } from '../transfers/quiesce';
import type { TransferState } from '../transfers/transfer-state';
import { pauseAllTransfers } from '../services/session';

export interface Transfers {
  downloads: QueueItem[];
  uploads: QueueItem[];
  downloadCounters: Counters;
  uploadCounters: Counters;
  /** The newest lists, for code that was handed these once. */
  getDownloads: () => QueueItem[];
  getUploads: () => QueueItem[];
  /** Pauses every transfer and saves the transfer state. */
  quiesce: () => Promise<void>;
  saveSnapshot: () => Promise<void>;
  /** The state to save for these lists; null while nothing may be saved (the restore has not finished). */
  transferStateOf: (downloads: readonly DownloadItem[], uploads: readonly QueueItem[]) => unknown | null;
  /** Pauses every running transfer, bounded in time; saves nothing. */
  pauseAll: () => Promise<void>;
  clear: () => void;
}

function countersOf(items: QueueItem[], activeStatus: string, completedStatuses: string[]): Counters {
  return {
    active: items.filter((item) => item.status === activeStatus).length,
    completed: items.filter((item) => completedStatuses.includes(item.status)).length,
    total: items.length,
  };
}

export interface DownloadServiceRegistry {
  services: () => Iterable<{ cancel: () => unknown }>;
}

// The frame's lists are keyed by `id`; a download is keyed by its video.
function asQueueItems(queue: readonly DownloadItem[]): QueueItem[] {
  return queue.map((item) => ({ ...item, id: item.videoId }));
}

export function useTransfers(downloadQueue: DownloadQueueStore, downloadServices: DownloadServiceRegistry): Transfers {
  const subscribeDownloads = useCallback((listener: () => void) => downloadQueue.subscribe(listener), [downloadQueue]);
  const queue = useSyncExternalStore(subscribeDownloads, () => downloadQueue.getQueue());
  const downloads = useMemo(() => asQueueItems(queue), [queue]);
  const [uploads, setUploads] = useState<QueueItem[]>([]);
  const latestUploads = useLatest(uploads);
  const uploadServices = useRef(new Map<string, { pause: () => unknown }>());
  // Set once the saved transfer state has been read back; until then nothing may overwrite it.
  const stateRestored = useRef(false);
  const [gate] = useState(() => new QuiesceGate());

  const getDownloads = useCallback(() => asQueueItems(downloadQueue.getQueue()), [downloadQueue]);
  const getUploads = useCallback(() => latestUploads.current, [latestUploads]);

  const transferStateOf = useCallback((items: readonly DownloadItem[], uploadItems: readonly QueueItem[]): unknown | null => {
    if (!stateRestored.current) return null;
    return { version: 2, savedAt: new Date().toISOString(), items, uploads: uploadItems };
  }, []);

  // Built from the store's own records, not the frame's copies, so nothing but the queue is saved.
  const transferState = useCallback(
    (): unknown | null => transferStateOf(downloadQueue.getQueue(), getUploads()),
    [transferStateOf, downloadQueue, getUploads],
  );

  const quiesce = useCallback(
    () =>
      quiesceAll({
        gate,
        downloadServices: () => downloadServices.services(),
        uploadServices: () => uploadServices.current.values(),
        uploads: getUploads,
        transferState: transferState as () => TransferState | null,
        invoke,
      }),
    [gate, downloadServices, getUploads, transferState],
  );

  const saveSnapshot = useCallback(async () => {
    const state = transferState();
    if (state !== null) await invoke('save_download_state', { state });
  }, [transferState]);

  const pauseAll = useCallback(
    () =>
      pauseAllTransfers({
        downloadServices: () => downloadServices.services(),
        uploadServices: () => uploadServices.current.values(),
        invoke,
      }),
    [downloadServices],
  );

  const clear = useCallback(() => {
    downloadQueue.setQueue([]);
    setUploads([]);
  }, [downloadQueue]);

  return {
    downloads,
    uploads,
    downloadCounters: downloadCounts(queue),
    uploadCounters: countersOf(uploads, 'uploading', ['completed', 'processing']),
    getDownloads,
    getUploads,
    quiesce,
    saveSnapshot,
    transferStateOf,
    pauseAll,
    clear,
  };
}
