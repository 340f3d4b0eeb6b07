// The download and upload lists and the engines working on them, as far as the frame uses them: the
// counts for the rail and the footer, the snapshot of both lists that is saved, and bringing every
// transfer to rest (on close, saving the state; on sign-out, before the lists are cleared).
import { useCallback, useRef, useState } from 'react';
import type { Counters, QueueItem } from './types';
import { useLatest } from './use-latest';
import { invoke } from '../native/bridge';
import { quiesceTransfers as quiesceAll } from '../services/quiesce';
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

export function useTransfers(): Transfers {
  const [downloads, setDownloads] = useState<QueueItem[]>([]);
  const [uploads, setUploads] = useState<QueueItem[]>([]);
  const latestDownloads = useLatest(downloads);
  const latestUploads = useLatest(uploads);
  const downloadServices = useRef(new Map<string, { cancel: () => unknown }>());
  const uploadServices = useRef(new Map<string, { pause: () => unknown }>());
  // Set once the saved transfer state has been read back; until then nothing may overwrite it.
  const stateRestored = useRef(false);

  const getDownloads = useCallback(() => latestDownloads.current, [latestDownloads]);
  const getUploads = useCallback(() => latestUploads.current, [latestUploads]);

  const transferState = useCallback((): unknown | null => {
    if (!stateRestored.current) return null;
    return { version: 2, savedAt: new Date().toISOString(), items: getDownloads(), uploads: getUploads() };
  }, [getDownloads, getUploads]);

  const quiesce = useCallback(
    () =>
      quiesceAll({
        downloadServices: () => downloadServices.current.values(),
        uploadServices: () => uploadServices.current.values(),
        uploads: getUploads,
        transferState,
        invoke,
      }),
    [getUploads, transferState],
  );

  const saveSnapshot = useCallback(async () => {
    const state = transferState();
    if (state !== null) await invoke('save_download_state', { state });
  }, [transferState]);

  const pauseAll = useCallback(
    () =>
      pauseAllTransfers({
        downloadServices: () => downloadServices.current.values(),
        uploadServices: () => uploadServices.current.values(),
        invoke,
      }),
    [],
  );

  const clear = useCallback(() => {
    setDownloads([]);
    setUploads([]);
  }, []);

  return {
    downloads,
    uploads,
    downloadCounters: countersOf(downloads, 'downloading', ['completed']),
    uploadCounters: countersOf(uploads, 'uploading', ['completed', 'processing']),
    getDownloads,
    getUploads,
    quiesce,
    saveSnapshot,
    pauseAll,
    clear,
  };
}
