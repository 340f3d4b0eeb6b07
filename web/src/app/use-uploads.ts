// The upload queue in React: one queue store, one scheduler and one set of actions and enqueue flows for
// the life of App, fed with the session's values, the project and folder shown, the native progress
// events and the window's "online" event; the shared wake-up timer of the download scheduler hears of
// every change of the list. The derived lists and counters are recomputed whenever the list changes.
import { useCallback, useEffect, useMemo, useState, useSyncExternalStore } from 'react';
import { useLatest } from './use-latest';
import { useNativeEvent } from './use-native-event';
import { invoke } from '../native/bridge';
import { pickFiles, pickFolder } from '../native/plugins';
import type { FailoverFetch } from '../services/browser-fetch';
import type { QuiesceState } from '../lib/quiesce-gate';
import type { Video } from '../browsing/browsing-records';
import { onlineResumeQueue } from '../downloads/download-scheduler';
import { UploadActions } from '../uploads/upload-actions';
import { UploadEnqueue } from '../uploads/upload-enqueue';
import type { UploadItem } from '../uploads/upload-item';
import { UploadQueueStore } from '../uploads/upload-queue-store';
import {
  projectUploads,
  movesUploadQueue,
  selectedUploads,
  uploadCounters,
  UploadScheduler,
  type SchedulerTickSource,
  type SelectedUploads,
  type UploadCounters,
  type UploadProgressEvent,
  type UploadServiceFactory,
} from '../uploads/upload-scheduler';

export interface UploadBrowsingCallbacks {
  loadFolders: (projectId: string) => unknown;
  loadVideos: (projectId: string, folderId: string | null) => unknown;
  replaceListedVideos: (projectId: string, folderId: string | null, videos: Video[]) => void;
}

export interface UploadsOptions {
  native: boolean;
  apiUrl: string;
  sessionToken: string;
  /** The project open in the browser (null: none) and the folder shown there (null: the whole project). */
  openProjectId: string | null;
  currentFolderId: string | null;
  failoverFetch: FailoverFetch;
  browsing: UploadBrowsingCallbacks;
  /** The download scheduler: the shared tick and the wake-up timer for the earliest retry time. */
  tickSource: SchedulerTickSource & { refreshWakeup(): void };
  gate?: QuiesceState;
  openTransfersPanel: () => void;
  /** Builds the run of one start (an `UploadService`). */
  createService: UploadServiceFactory;
  /** The window's one upload list; a new one when none is given. */
  store?: UploadQueueStore;
}

export interface UploadActionsBinding {
  addUploadFiles: () => Promise<void>;
  addUploadFolder: () => Promise<void>;
  pauseUpload: (id: string) => void;
  resumeUpload: (item: UploadItem) => void;
  retryUpload: (item: UploadItem) => void;
  removeUpload: (id: string) => Promise<void>;
  clearAllUploads: () => Promise<void>;
  toggleUploadSelection: (id: string) => void;
  pauseSelectedUploads: () => void;
  resumeSelectedUploads: () => void;
  clearSelectedUploads: () => Promise<void>;
  pauseAllUploads: () => Promise<void>;
  resumeAllUploads: () => void;
}

export interface Uploads extends UploadActionsBinding {
  store: UploadQueueStore;
  scheduler: UploadScheduler;
  actions: UploadActions;
  uploadQueue: readonly UploadItem[];
  projectUploads: UploadItem[];
  uploadCounters: UploadCounters;
  selectedUploadIds: ReadonlySet<string>;
  selectedUploads: SelectedUploads;
}

// One identity each for the component's life, so memoised cards and rows are not redrawn for them.
function bindActions(flows: UploadEnqueue, actions: UploadActions): UploadActionsBinding {
  return {
    addUploadFiles: () => flows.addUploadFiles(),
    addUploadFolder: () => flows.addUploadFolder(),
    pauseUpload: (id) => actions.pauseUpload(id),
    resumeUpload: (item) => actions.resumeUpload(item),
    retryUpload: (item) => actions.retryUpload(item),
    removeUpload: (id) => actions.removeUpload(id),
    clearAllUploads: () => actions.clearAllUploads(),
    toggleUploadSelection: (id) => actions.toggleUploadSelection(id),
    pauseSelectedUploads: () => actions.pauseSelectedUploads(),
    resumeSelectedUploads: () => actions.resumeSelectedUploads(),
    clearSelectedUploads: () => actions.clearSelectedUploads(),
    pauseAllUploads: () => actions.pauseAllUploads(),
    resumeAllUploads: () => actions.resumeAllUploads(),
  };
}

export function useUploads(options: UploadsOptions): Uploads {
  const latest = useLatest(options);
  const [{ store, scheduler, actions, bound }] = useState(() => {
    const store = options.store ?? new UploadQueueStore();
    const scheduler = new UploadScheduler({
      store,
      invoke,
      createService: (apiUrl, sessionToken, onUpdate) => latest.current.createService(apiUrl, sessionToken, onUpdate),
      tick: {
        onTick: (listener) => latest.current.tickSource.onTick(listener),
        bumpTick: () => latest.current.tickSource.bumpTick(),
      },
      failoverFetch: (path, init) => latest.current.failoverFetch(path, init),
      browsing: {
        replaceListedVideos: (projectId, folderId, videos) => latest.current.browsing.replaceListedVideos(projectId, folderId, videos),
        loadVideos: (projectId, folderId) => latest.current.browsing.loadVideos(projectId, folderId),
      },
      gate: {
        get quiescing() {
          return latest.current.gate?.quiescing ?? false;
        },
      },
    });
    const flows = new UploadEnqueue({
      store,
      browsing: {
        getOpenProjectId: () => latest.current.openProjectId,
        getCurrentFolderId: () => latest.current.currentFolderId,
        loadFolders: (projectId) => latest.current.browsing.loadFolders(projectId),
        openTransfersPanel: () => latest.current.openTransfersPanel(),
      },
      shell: { isNative: () => latest.current.native, pickFiles: () => pickFiles(), pickFolder: () => pickFolder(), invoke },
      webService: { fetch: (path, init) => latest.current.failoverFetch(path, init), getSessionToken: () => latest.current.sessionToken },
    });
    const actions = new UploadActions(scheduler);
    return { store, scheduler, actions, bound: bindActions(flows, actions) };
  });
  const { native, apiUrl, sessionToken, openProjectId, currentFolderId, tickSource } = options;

  useEffect(() => scheduler.attach(), [scheduler]);

  useEffect(() => {
    scheduler.setContext({ apiUrl, sessionToken, projectId: openProjectId, folderId: currentFolderId });
  }, [scheduler, apiUrl, sessionToken, openProjectId, currentFolderId]);

  // The download scheduler's one wake-up timer covers the earliest retry time of both lists.
  // A progress event's patch moves no retry time, so it leaves the timer as it is.
  useEffect(() => {
    tickSource.refreshWakeup();
    return store.onChange((change) => {
      if (movesUploadQueue(change)) tickSource.refreshWakeup();
    });
  }, [store, tickSource]);

  useEffect(() => {
    const online = () => {
      const next = onlineResumeQueue(store.getQueue());
      if (next) store.setQueue(next);
    };
    window.addEventListener('online', online);
    return () => window.removeEventListener('online', online);
  }, [store]);

  useNativeEvent<UploadProgressEvent>(native, 'upload-progress', (payload) => scheduler.handleProgressEvent(payload), 'Could not listen for upload progress');

  const subscribeQueue = useCallback((listener: () => void) => store.subscribe(listener), [store]);
  const uploadQueue = useSyncExternalStore(subscribeQueue, () => store.getQueue());
  const selection = useSyncExternalStore(actions.subscribeSelection, actions.getSelection);
  const shown = useMemo(() => projectUploads(uploadQueue, openProjectId), [uploadQueue, openProjectId]);
  const counters = useMemo(() => uploadCounters(uploadQueue), [uploadQueue]);
  const selected = useMemo(() => selectedUploads(uploadQueue, selection), [uploadQueue, selection]);

  return {
    store,
    scheduler,
    actions,
    uploadQueue,
    projectUploads: shown,
    uploadCounters: counters,
    selectedUploadIds: selection,
    selectedUploads: selected,
    ...bound,
  };
}
