// The download scheduler and the queue actions in React: one scheduler for the life of App over the given
// queue store, fed with the session's values, the native progress events and the window's "online" event;
// the counters and the per-video states for the views follow the queue change by change and reach React
// at most once per frame.
import { useEffect, useMemo, useState, useSyncExternalStore } from 'react';
import { useLatest } from './use-latest';
import { useNativeEvent } from './use-native-event';
import { invoke } from '../native/bridge';
import { atMostEvery, BUSY_REDRAW_MS } from '../lib/frame-batch';
import { DownloadActions } from '../downloads/download-actions';
import type { DownloadQueueStore } from '../downloads/download-queue-store';
import { DownloadQueueViews, DownloadScheduler, type DownloadCounts, type DownloadVideoState, type WaitingTransfer } from '../downloads/download-scheduler';
import type { DownloadProgressEvent } from '../downloads/download-service';
import type { QuiesceState } from '../lib/quiesce-gate';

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
  const [scheduler] = useState(() => new DownloadScheduler({ store, invoke, getUploads: () => latest.current.getUploads?.() ?? [], gate: options.gate }));
  const [actions] = useState(() => new DownloadActions(scheduler, { clearedTransferState: () => latest.current.clearedTransferState?.() ?? null }));
  const { native, apiUrl, sessionToken, downloadPath } = options;

  useEffect(() => scheduler.attach(), [scheduler]);

  useEffect(() => {
    scheduler.setContext({ native, apiUrl, sessionToken, downloadPath });
  }, [scheduler, native, apiUrl, sessionToken, downloadPath]);

  useNativeEvent<DownloadProgressEvent>(
    native,
    'download-progress',
    (payload) => scheduler.handleProgressEvent(payload),
    'Could not listen for download progress',
  );

  useEffect(() => {
    const online = () => scheduler.resumeOnline();
    window.addEventListener('online', online);
    return () => window.removeEventListener('online', online);
  }, [scheduler]);

  const [views] = useState(() => new DownloadQueueViews(store));
  // The views draw again when a counter or a video's state changed, not for every byte of progress, and
  // at most once per frame and ten times a second.
  const subscribeViews = useMemo(() => atMostEvery(BUSY_REDRAW_MS, views.subscribe), [views]);
  const { downloadCounts: counts, downloadStateByVideo: stateByVideo } = useSyncExternalStore(subscribeViews, () => views.current());
  const selectedDownloads = useSyncExternalStore(actions.subscribeSelection, actions.getSelection);

  return { scheduler, actions, selectedDownloads, downloadCounts: counts, downloadStateByVideo: stateByVideo };
}
