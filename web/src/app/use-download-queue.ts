// The download queue and its enqueue flows in React: one queue store and one set of flows for the
// component's life, their state mirrored into renders (the queue at most once per frame), and the flows
// reading the newest settings, session and browsing state whenever they run.
import { useEffect, useState, useSyncExternalStore } from 'react';
import type { DownloadSettings } from './use-download-settings';
import { useLatest } from './use-latest';
import { invoke } from '../native/bridge';
import { pickFolder } from '../native/plugins';
import type { FailoverFetch } from '../services/browser-fetch';
import { downloadDir } from '../services/shell-facilities';
import type { Folder, Video } from '../browsing/browsing-records';
import { DownloadEnqueue, type BrowsingContext, type EnqueueState, type ManifestEntry } from '../downloads/download-enqueue';
import type { DownloadItem } from '../downloads/download-item';
import { DownloadQueueStore } from '../downloads/download-queue-store';
import { UNNARROWED_LIST, type VideoListOptions } from '../downloads/video-selection';
import { atMostEvery, BUSY_REDRAW_MS } from '../lib/frame-batch';

export interface DownloadQueueDeps {
  native: boolean;
  sessionToken: string;
  failoverFetch: FailoverFetch;
  downloadSettings: DownloadSettings;
  browsing: BrowsingContext;
  /** The window's one queue, shared with the scheduler; a new one when none is given. */
  store?: DownloadQueueStore;
}

export interface DownloadQueue extends EnqueueState {
  store: DownloadQueueStore;
  downloadQueue: readonly DownloadItem[];
  /** Sum of the sizes of the whole selection (listed or not), and of all listed videos. */
  selectedVideosBytes: number;
  listedVideosBytes: number;
  chooseDownloadFolder: () => Promise<string | undefined>;
  resolveDownloadFolder: () => Promise<string | undefined>;
  enqueueVideoDownload: (video: Video, destination?: string | null) => Promise<void>;
  bulkDownloadSelected: () => Promise<void>;
  toggleVideoSelection: (videoId: string) => void;
  selectAllVideos: () => Promise<void>;
  clearVideoSelection: () => void;
  narrowVideoSelection: (options: VideoListOptions) => void;
  downloadProject: () => Promise<void>;
  downloadFolder: (folder: Folder, destination?: string | null, manifestItems?: readonly ManifestEntry[] | null) => Promise<void>;
  downloadSelectedFolders: () => Promise<void>;
}

type DownloadQueueActions = Omit<DownloadQueue, keyof EnqueueState | 'store' | 'downloadQueue' | 'selectedVideosBytes' | 'listedVideosBytes'>;

// One identity each for the component's life, so memoised rows and cards are not redrawn for them.
function actionsOf(flows: DownloadEnqueue): DownloadQueueActions {
  return {
    chooseDownloadFolder: () => flows.chooseDownloadFolder(),
    resolveDownloadFolder: () => flows.resolveDownloadFolder(),
    enqueueVideoDownload: (video, destination) => flows.enqueueVideoDownload(video, destination),
    bulkDownloadSelected: () => flows.bulkDownloadSelected(),
    toggleVideoSelection: (videoId) => flows.toggleVideoSelection(videoId),
    selectAllVideos: () => flows.selectAllVideos(),
    clearVideoSelection: () => flows.clearVideoSelection(),
    narrowVideoSelection: (options: VideoListOptions) => flows.narrowVideoSelection(options),
    downloadProject: () => flows.downloadProject(),
    downloadFolder: (folder, destination, manifestItems) => flows.downloadFolder(folder, destination, manifestItems),
    downloadSelectedFolders: () => flows.downloadSelectedFolders(),
  };
}

export function useDownloadQueue(deps: DownloadQueueDeps): DownloadQueue {
  const latest = useLatest(deps);
  const [{ store, flows, subscribeQueue, subscribeFlows, actions }] = useState(() => {
    const store = deps.store ?? new DownloadQueueStore();
    const flows = new DownloadEnqueue({
      store,
      browsing: {
        getOpenProject: () => latest.current.browsing.getOpenProject(),
        getFolderTree: () => latest.current.browsing.getFolderTree(),
        getListedVideos: () => latest.current.browsing.getListedVideos(),
        getHasMoreVideos: () => latest.current.browsing.getHasMoreVideos(),
        getCurrentFolderId: () => latest.current.browsing.getCurrentFolderId(),
        getSelectedFolderIds: () => latest.current.browsing.getSelectedFolderIds(),
        clearFolderSelection: () => latest.current.browsing.clearFolderSelection(),
        openTransfersPanel: () => latest.current.browsing.openTransfersPanel(),
        getVideoListOptions: () => latest.current.browsing.getVideoListOptions?.() ?? UNNARROWED_LIST,
      },
      settings: {
        getDownloadPath: () => latest.current.downloadSettings.downloadPath,
        getAskDownloadPath: () => latest.current.downloadSettings.askDownloadPath,
        getConflictStrategy: () => latest.current.downloadSettings.conflictStrategy,
        setDownloadPath: (folder) => latest.current.downloadSettings.changeDownloadPath(folder),
      },
      shell: {
        isNative: () => latest.current.native,
        // The chooser opens where downloads go now.
        pickFolder: () => pickFolder(undefined, latest.current.downloadSettings.downloadPath),
        downloadDir,
        invoke,
      },
      webService: {
        fetch: (path, init) => latest.current.failoverFetch(path, init),
        getSessionToken: () => latest.current.sessionToken,
      },
    });
    // The queue reaches the views at most once per frame and ten times a second; the flows' own state as
    // it changes.
    const subscribeQueue = atMostEvery(BUSY_REDRAW_MS, (listener) => store.onChange(listener));
    const subscribeFlows = (listener: () => void) => flows.subscribe(listener);
    return { store, flows, subscribeQueue, subscribeFlows, actions: actionsOf(flows) };
  });
  useEffect(() => () => flows.dispose(), [flows]);

  const downloadQueue = useSyncExternalStore(subscribeQueue, () => store.getQueue());
  const state = useSyncExternalStore(subscribeFlows, () => flows.getState());
  const listed = deps.browsing.getListedVideos();

  return {
    ...state,
    store,
    downloadQueue,
    selectedVideosBytes: flows.selectedVideosBytes(listed),
    listedVideosBytes: flows.listedVideosBytes(listed),
    ...actions,
  };
}
