// The front end of the transfer model: App's transfer hooks rendered together as App wires them, over one
// bridge connection to the model's native side. A page reload or an app restart ends one of these (its
// connection goes dead, its timers go) and starts another that restores from the saved state.
import { act, renderHook, type RenderHookResult } from '@testing-library/react';
import { useState } from 'react';
import { vi } from 'vitest';
import type { Folder, Video } from '../../src/browsing/browsing-records';
import { useCloseGuard } from '../../src/app/use-close-guard';
import { useDownloadQueue } from '../../src/app/use-download-queue';
import { useDownloadScheduler } from '../../src/app/use-download-scheduler';
import { useDownloadSettings } from '../../src/app/use-download-settings';
import { useFailoverFetch } from '../../src/app/use-failover-fetch';
import { saveTransferState, useTransfers } from '../../src/app/use-transfers';
import { bulkActions } from '../../src/components/TransfersPanel';
import { useUploads } from '../../src/app/use-uploads';
import { clearDownloadLinkCache } from '../../src/downloads/download-link-cache';
import { DownloadQueueStore } from '../../src/downloads/download-queue-store';
import { isNativeApp } from '../../src/native/bridge';
import { loadSettings } from '../../src/services/settings';
import { clearAllTransfers, clearSelectedTransfers } from '../../src/transfers/clear-transfers';
import { QuiesceGate } from '../../src/lib/quiesce-gate';
import { UploadQueueStore } from '../../src/uploads/upload-queue-store';
import { UploadService } from '../../src/uploads/upload-service';
import { API_URL, FOLDERS, PROJECT, SESSION_TOKEN, type Connection, type ModelFolder, type ModelNative } from './transfer-model-native';

// Resolves everything that is ready, promise chains included, without moving the fake clock.
export async function settle(rounds = 12): Promise<void> {
  for (let i = 0; i < rounds; i += 1) await vi.advanceTimersByTimeAsync(0);
}

function asFolder(folder: ModelFolder): Folder {
  return { id: folder.id, name: folder.name, children: folder.children.map(asFolder) };
}

const TREE: Folder[] = FOLDERS.map(asFolder);

/** The browser's record of a folder of the tree, as the folder's download button hands it over. */
export function treeFolder(id: string, tree: readonly Folder[] = TREE): Folder | undefined {
  for (const folder of tree) {
    if (folder.id === id) return folder;
    const found = treeFolder(id, folder.children ?? []);
    if (found) return found;
  }
  return undefined;
}

// The project browser as far as the transfer flows read it: project p-1 open at its top level, every video
// of it listed, no folder selected.
function browsingOf(native: ModelNative) {
  return {
    getOpenProject: () => ({ id: PROJECT.id, name: PROJECT.name }),
    getFolderTree: () => TREE,
    getListedVideos: (): Video[] => native.web.videos.map((video) => ({ ...video })),
    getHasMoreVideos: () => false,
    getCurrentFolderId: () => null,
    getSelectedFolderIds: () => [],
    clearFolderSelection: () => {},
    openTransfersPanel: () => {},
  };
}

const UPLOAD_BROWSING = { loadFolders: () => {}, loadVideos: () => {}, replaceListedVideos: () => {} };

// App's transfer hooks with App's own arguments (App.tsx); the session, browsing and update hooks are left
// out and their values given: signed in, project p-1 open, no update pending.
export function useModelApp(native: ModelNative) {
  const inShell = isNativeApp();
  const [stored] = useState(() => loadSettings());
  const downloadSettings = useDownloadSettings(stored, inShell);
  const [downloadQueue] = useState(() => new DownloadQueueStore());
  const [uploadQueue] = useState(() => new UploadQueueStore());
  const [quiesceGate] = useState(() => new QuiesceGate());
  const [browsing] = useState(() => browsingOf(native));
  const downloads = useDownloadScheduler(downloadQueue, {
    native: inShell,
    apiUrl: API_URL,
    sessionToken: SESSION_TOKEN,
    downloadPath: downloadSettings.downloadPath,
    getUploads: () => uploadQueue.getQueue(),
    clearedTransferState: () => transfers.transferStateOf([]),
    gate: quiesceGate,
  });
  const failoverFetch = useFailoverFetch(API_URL);
  const uploads = useUploads({
    store: uploadQueue,
    native: inShell,
    apiUrl: API_URL,
    sessionToken: SESSION_TOKEN,
    openProjectId: PROJECT.id,
    currentFolderId: null,
    failoverFetch,
    browsing: UPLOAD_BROWSING,
    tickSource: downloads.scheduler,
    gate: quiesceGate,
    openTransfersPanel: () => {},
    createService: (apiUrl, sessionToken, onUpdate) => new UploadService(apiUrl, sessionToken, onUpdate),
  });
  const transfers = useTransfers(downloadQueue, downloads.scheduler, { uploadQueue, uploadServices: uploads.scheduler, gate: quiesceGate, native: inShell });
  const queue = useDownloadQueue({ store: downloadQueue, native: inShell, sessionToken: SESSION_TOKEN, failoverFetch, downloadSettings, browsing });
  useCloseGuard(inShell, {
    getDownloads: transfers.getDownloads,
    getUploads: transfers.getUploads,
    quiesceTransfers: transfers.quiesce,
    saveTransferSnapshot: transfers.saveSnapshot,
  });
  return { downloadSettings, downloadQueue, uploadQueue, quiesceGate, downloads, uploads, transfers, queue };
}

export type ModelApp = ReturnType<typeof useModelApp>;

// The transfers panel's toolbar: its own bulk actions, and its clears with the empty state saved as it saves it.
export function panelActions(app: ModelApp) {
  const { actions } = app.downloads;
  const { uploads, transfers } = app;
  const queues = { uploads, downloads: actions };
  const saveEmptyState = async () => {
    const state = transfers.transferStateOf([], []);
    if (state !== null) await saveTransferState(state);
  };
  return {
    clearAll: () => void clearAllTransfers(queues, saveEmptyState),
    clearSelected: () => void clearSelectedTransfers(queues),
    ...bulkActions(uploads, actions),
  };
}

export class FrontEnd {
  private constructor(
    readonly connection: Connection,
    private readonly hook: RenderHookResult<ModelApp, unknown>,
  ) {}

  // A page that starts: it connects and renders the hooks, is handed to `adopt` (before anything it
  // started has answered), then settles while it reads the saved state back.
  static async start(native: ModelNative, adopt: (front: FrontEnd) => void): Promise<FrontEnd> {
    const connection = native.connect();
    (window as unknown as { __ZAMREL__: unknown }).__ZAMREL__ = connection.bridge;
    let front: FrontEnd | undefined;
    await act(async () => {
      front = new FrontEnd(
        connection,
        renderHook(() => useModelApp(native)),
      );
      adopt(front);
      await settle();
    });
    return front!;
  }

  get app(): ModelApp {
    return this.hook.result.current;
  }

  // Runs what a click or an event runs, without waiting for it (as a button does not), and settles.
  async run(work: () => unknown): Promise<void> {
    await act(async () => {
      const started = work();
      if (started instanceof Promise) started.catch(() => {});
      await settle();
    });
  }

  async passTime(ms: number): Promise<void> {
    await act(async () => {
      await vi.advanceTimersByTimeAsync(ms);
      await settle();
    });
  }

  // The page is gone: nothing it started answers it any more, its timers and module state go with it.
  end(): void {
    this.connection.dead = true;
    act(() => this.hook.unmount());
    // Clearing the fake timers also winds their clock back to where it was installed.
    const now = Date.now();
    vi.clearAllTimers();
    vi.setSystemTime(now);
    clearDownloadLinkCache();
  }
}
