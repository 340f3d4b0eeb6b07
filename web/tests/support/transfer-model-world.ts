// The front end of the transfer model: App's transfer hooks rendered together as App wires them, over one
// bridge connection to the model's native side. A page reload or an app restart ends one of these (its
// connection goes dead, its timers go) and starts another that restores from the saved state. With the
// browser on, the flows read a real browser store (a project open, its folders and pages of videos, the
// search and the selections) as App wires it; without it, a fixed view of the first project.
import { act, fireEvent, render, renderHook, type RenderHookResult } from '@testing-library/react';
import { createElement, useRef, useState } from 'react';
import { vi } from 'vitest';
import { BrowserStore } from '../../src/browsing/browser-store';
import type { Folder, Video } from '../../src/browsing/browsing-records';
import type { BrowsingContext } from '../../src/downloads/download-enqueue';
import { useCloseGuard } from '../../src/app/use-close-guard';
import { useDownloadQueue } from '../../src/app/use-download-queue';
import { useDownloadScheduler } from '../../src/app/use-download-scheduler';
import { useDownloadSettings } from '../../src/app/use-download-settings';
import { useFailoverFetch } from '../../src/app/use-failover-fetch';
import { useTransferList } from '../../src/app/use-transfer-list';
import { saveTransferState, useTransfers } from '../../src/app/use-transfers';
import { bulkActions, TransfersPanel } from '../../src/components/TransfersPanel';
import { useUploads } from '../../src/app/use-uploads';
import { clearDownloadLinkCache } from '../../src/downloads/download-link-cache';
import { DownloadQueueStore } from '../../src/downloads/download-queue-store';
import { flushFrameNotices } from '../../src/lib/frame-batch';
import { isNativeApp } from '../../src/native/bridge';
import { loadSettings } from '../../src/services/settings';
import { clearAllTransfers, clearSelectedTransfers } from '../../src/transfers/clear-transfers';
import { QuiesceGate } from '../../src/lib/quiesce-gate';
import { UploadQueueStore } from '../../src/uploads/upload-queue-store';
import { UploadService } from '../../src/uploads/upload-service';
import {
  API_URL,
  ARCHIVE,
  ARCHIVE_FOLDERS,
  FOLDERS,
  PROJECT,
  SESSION_TOKEN,
  type Connection,
  type ModelFolder,
  type ModelNative,
} from './transfer-model-native';

// Resolves everything that is ready, promise chains included, without moving the fake clock.
export async function settle(rounds = 12): Promise<void> {
  for (let i = 0; i < rounds; i += 1) await vi.advanceTimersByTimeAsync(0);
}

function asFolder(folder: ModelFolder): Folder {
  return { id: folder.id, name: folder.name, children: folder.children.map(asFolder) };
}

const TREE: Folder[] = FOLDERS.map(asFolder);
const ARCHIVE_TREE: Folder[] = ARCHIVE_FOLDERS.map(asFolder);

/** The model's own folder tree of a project, as the browser would read it. */
export function modelTree(projectId: string): Folder[] {
  return projectId === PROJECT.id ? TREE : projectId === ARCHIVE.id ? ARCHIVE_TREE : [];
}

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
function browsingOf(native: ModelNative): BrowsingContext {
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

// The browser store's getters as App hands them to the download flows (its `downloadQueueDeps`).
function storeBrowsing(browser: BrowserStore): BrowsingContext {
  return {
    getOpenProject: () => browser.getOpenProject(),
    getFolderTree: () => browser.getFolderTree(),
    getListedVideos: () => browser.getVisibleVideos(),
    getHasMoreVideos: () => browser.getHasMoreVideos(),
    getCurrentFolderId: () => browser.getCurrentFolderId(),
    getSelectedFolderIds: () => browser.getSelectedFolderIds(),
    clearFolderSelection: () => browser.clearFolderSelection(),
    openTransfersPanel: () => {},
    getVideoListOptions: () => browser.getState().viewOptions,
  };
}

// The browser as App builds it: its lists come from the model's web service (nothing answers a page that
// is gone), and the video selection it reads and clears is the download flows'.
function modelBrowser(native: ModelNative, connection: Connection, queue: { current: ReturnType<typeof useDownloadQueue> | null }): BrowserStore {
  const fetch = (url: RequestInfo | URL, init?: RequestInit) => (connection.dead ? new Promise<Response>(() => {}) : native.web.fetch(String(url), init));
  return new BrowserStore({
    apiUrl: () => API_URL,
    token: () => SESSION_TOKEN,
    fetch,
    failoverFetch: (path, init) => fetch(API_URL + path, init),
    showToast: () => {},
    logger: { warn: () => {}, error: () => {} },
    videoSelection: () => ({
      selectedIds: () => [...(queue.current?.selectedVideos ?? [])],
      clear: () => queue.current?.clearVideoSelection(),
    }),
  });
}

const UPLOAD_BROWSING = { loadFolders: () => {}, loadVideos: () => {}, replaceListedVideos: () => {} };

// App's transfer hooks with App's own arguments (App.tsx); the session and update hooks are left out and
// their values given: signed in, no update pending. The browser is the model's fixed view of project p-1,
// or with `withBrowser` a browser store.
export function useModelApp(native: ModelNative, connection: Connection, withBrowser: boolean) {
  const inShell = isNativeApp();
  const [stored] = useState(() => loadSettings());
  const downloadSettings = useDownloadSettings(stored, inShell);
  const [downloadQueue] = useState(() => new DownloadQueueStore());
  const [uploadQueue] = useState(() => new UploadQueueStore());
  const [quiesceGate] = useState(() => new QuiesceGate());
  const queueRef = useRef<ReturnType<typeof useDownloadQueue> | null>(null);
  const [browser] = useState(() => modelBrowser(native, connection, queueRef));
  const [browsing] = useState(() => (withBrowser ? storeBrowsing(browser) : browsingOf(native)));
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
  const transferList = useTransferList(uploads, downloads);
  const queue = useDownloadQueue({ store: downloadQueue, native: inShell, sessionToken: SESSION_TOKEN, failoverFetch, downloadSettings, browsing });
  queueRef.current = queue;
  useCloseGuard(inShell, {
    getDownloads: transfers.getDownloads,
    getUploads: transfers.getUploads,
    quiesceTransfers: transfers.quiesce,
    saveTransferSnapshot: transfers.saveSnapshot,
  });
  return { downloadSettings, downloadQueue, uploadQueue, quiesceGate, downloads, uploads, transfers, transferList, queue, browser };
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

/** What the transfers panel's toolbar showed and did when the model pressed its buttons. */
export interface PanelPress {
  /** The transfers selected before the clear was pressed. */
  selectedDownloads: string[];
  selectedUploads: string[];
  /** Whether the panel offered the clear of the selection, and whether it asked first. */
  cleared: boolean;
  confirmed: boolean;
}

// The transfers panel itself, drawn for one press of its select-all box (and, with `unselect`, a row's box
// after it) and of its clear button; taken down again afterwards.
export async function pressPanelClear(app: ModelApp, unselect: { download?: string; upload?: string }): Promise<PanelPress> {
  // Each press in a turn of its own, and the panel drawn again after it, as a person's presses are.
  const press = (work: () => void) =>
    act(async () => {
      work();
      await settle(2);
      flushFrameNotices();
      await settle(2);
    });
  const panel = render(
    createElement(TransfersPanel, {
      list: app.transferList,
      uploads: app.uploads,
      downloads: app.downloads,
      transferStateOf: app.transfers.transferStateOf,
      native: true,
      onClose: () => {},
    }),
  );
  try {
    await press(() => {});
    const selectedCount = () => app.downloads.actions.selectedDownloads.size + app.uploads.actions.selectedUploads.size;
    // Found by their accessible names as the panel sets them (a query by role walks every row: slow).
    const named = (name: string) => document.querySelector<HTMLElement>(`[aria-label="${name}"]`);
    const box = () => named('Select all transfers')!;
    await press(() => fireEvent.click(box()));
    // A box that showed all selected has emptied the selection: it is pressed again.
    if (selectedCount() === 0) await press(() => fireEvent.click(box()));
    if (unselect.download !== undefined) await press(() => app.downloads.actions.toggleDownloadSelection(unselect.download!));
    if (unselect.upload !== undefined) await press(() => app.uploads.toggleUploadSelection(unselect.upload!));
    const selectedDownloads = [...app.downloads.actions.selectedDownloads];
    const selectedUploads = [...app.uploads.actions.selectedUploads];
    const clear = named('Clear selected transfers');
    if (clear) await press(() => fireEvent.click(clear));
    const dialogClear = [...document.querySelectorAll<HTMLElement>('[role="dialog"] button')].find((button) => button.textContent === 'Clear') ?? null;
    if (dialogClear) await press(() => fireEvent.click(dialogClear));
    await act(() => settle());
    return { selectedDownloads, selectedUploads, confirmed: dialogClear !== null, cleared: clear !== null };
  } finally {
    panel.unmount();
  }
}

export class FrontEnd {
  private constructor(
    readonly connection: Connection,
    private readonly hook: RenderHookResult<ModelApp, unknown>,
  ) {}

  // A page that starts: it connects and renders the hooks, is handed to `adopt` (before anything it
  // started has answered), then settles while it reads the saved state back.
  // With the browser on, the user opens project p-1 as the page starts.
  static async start(native: ModelNative, adopt: (front: FrontEnd) => void, withBrowser = false): Promise<FrontEnd> {
    const connection = native.connect();
    (window as unknown as { __ZAMREL__: unknown }).__ZAMREL__ = connection.bridge;
    let front: FrontEnd | undefined;
    await act(async () => {
      front = new FrontEnd(
        connection,
        renderHook(() => useModelApp(native, connection, withBrowser)),
      );
      adopt(front);
      await settle();
    });
    if (withBrowser) await front!.run(() => front!.app.browser.openProject({ id: PROJECT.id, name: PROJECT.name }));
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
