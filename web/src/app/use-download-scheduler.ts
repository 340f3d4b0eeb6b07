// The download scheduler and the queue actions in React: one scheduler for the life of App over the given
// queue store, fed with the session's values, the native progress events and the window's "online" event;
// the counters and the per-video states for the views are recomputed whenever the queue changes.
import { useCallback, useEffect, useMemo, useState, useSyncExternalStore } from 'react';
import { useLatest } from './use-latest';
import { useNativeEvent } from './use-native-event';
import { invoke } from '../native/bridge';
import { DownloadActions } from '../downloads/download-actions';
import type { DownloadQueueStore } from '../downloads/download-queue-store';
import {
  downloadCounts,
  DownloadScheduler,
  downloadStateByVideo,
  type DownloadCounts,
  type DownloadVideoState,
  type WaitingTransfer,
} from '../downloads/download-scheduler';
import type { DownloadProgressEvent } from '../downloads/download-service';
import type { QuiesceState } from '../transfers/quiesce-gate';

export interface DownloadSchedulerOptions {
  native: boolean;
  apiUrl: string;
  sessionToken: string;
  downloadPath: string;
  /** The upload queue for the shared wake-up timer; [] until uploads exist. */
  getUploads?: () => readonly WaitingTransfer[];
  /** The state clear-all saves (no downloads, the current uploads); null while nothing may be saved. */
  clearedTransferState?: () => unknown | null;
  /** Holds the scheduler still while transfers are brought to rest; read when the scheduler is made. */
  gate?: QuiesceState;
}

export interface DownloadSchedulerBinding {
  scheduler: DownloadScheduler;
  actions: DownloadActions;
  selectedDownloads: ReadonlySet<string>;
  downloadCounts: DownloadCounts;
  downloadStateByVideo: ReadonlyMap<string, DownloadVideoState>;
}

export function useDownloadScheduler(store: DownloadQueueStore, options: DownloadSchedulerOptions): DownloadSchedulerBinding {
  const latest = useLatest(options);
  const [scheduler] = useState(
    () => new DownloadScheduler({ store, invoke, getUploads: () => latest.current.getUploads?.() ?? [], gate: options.gate }),
  );
  const [actions] = useState(
    () => new DownloadActions(scheduler, { clearedTransferState: () => latest.current.clearedTransferState?.() ?? null }),
  );
  const { native, apiUrl, sessionToken, downloadPath } = options;

  useEffect(() => scheduler.attach(), [scheduler]);

  useEffect(() => {
    scheduler.setContext({ native, apiUrl, sessionToken, downloadPath });
  }, [scheduler, native, apiUrl, sessionToken, downloadPath]);

  useNativeEvent<DownloadProgressEvent>(native, 'download-progress', (payload) => scheduler.handleProgressEvent(payload), 'Could not listen for download progress');

  useEffect(() => {
    const online = () => scheduler.resumeOnline();
    window.addEventListener('online', online);
    return () => window.removeEventListener('online', online);
  }, [scheduler]);

  const subscribeQueue = useCallback((listener: () => void) => store.subscribe(listener), [store]);
  const queue = useSyncExternalStore(subscribeQueue, () => store.getQueue());
  const selectedDownloads = useSyncExternalStore(actions.subscribeSelection, actions.getSelection);
  const counts = useMemo(() => downloadCounts(queue), [queue]);
  const stateByVideo = useMemo(() => downloadStateByVideo(queue), [queue]);

  return { scheduler, actions, selectedDownloads, downloadCounts: counts, downloadStateByVideo: stateByVideo };
}
