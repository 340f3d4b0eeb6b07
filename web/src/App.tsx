// The root component. It wires the hooks that hold the application's state and background work, and
// renders one of three screens: the notice outside the native shell, the sign-in screen while no access
// token is held, or the main layout.
import { lazy, Suspense, useCallback, useState } from 'react';
import { useBrowsing } from './app/use-browsing';
import { INITIAL_NAVIGATION, navigate, type NavigationState, type NavigationStep } from './app/navigation';
import { useCloseGuard } from './app/use-close-guard';
import { useDownloadQueue } from './app/use-download-queue';
import { useDownloadScheduler } from './app/use-download-scheduler';
import { useDownloadSettings } from './app/use-download-settings';
import { useFailoverFetch } from './app/use-failover-fetch';
import { useSession } from './app/use-session';
import { useToasts } from './app/use-toasts';
import { useTransfers } from './app/use-transfers';
import { useUpdates } from './app/use-updates';
import { useUploads } from './app/use-uploads';
import { useViewSettings } from './app/use-view-settings';
import type { Project } from './browsing/browsing-records';
import { DownloadQueueStore } from './downloads/download-queue-store';
import { isNativeApp } from './native/bridge';
import { loadSettings } from './services/settings';
import { QuiesceGate } from './lib/quiesce-gate';
import { UploadQueueStore } from './uploads/upload-queue-store';
import { UploadService } from './uploads/upload-service';
import { LoginScreen } from './views/LoginScreen';
import { NativeRequiredScreen } from './views/NativeRequiredScreen';

export { PUBLIC_SITE_URL } from './app/public-site';

// The main layout and everything only it draws come in a chunk of their own, asked for once a session
// holds a token: the sign-in screen starts without them.
const MainLayout = lazy(() => import('./views/MainLayout').then((module) => ({ default: module.MainLayout })));

// The page background alone, shown until the credential store has answered and while the main layout's
// chunk loads.
function BlankScreen() {
  return <div className="h-full w-full bg-background" />;
}

export default function App() {
  const native = isNativeApp();

  const [nav, setNav] = useState<NavigationState<Project>>(INITIAL_NAVIGATION as NavigationState<Project>);
  const step = useCallback((s: NavigationStep<Project>) => setNav((current) => navigate(current, s)), []);

  // Settings are read synchronously on the first render so that no default is ever shown, or written,
  // over a stored value.
  const [stored] = useState(() => loadSettings());
  const toasts = useToasts();
  const downloadSettings = useDownloadSettings(stored, native);
  const view = useViewSettings(stored, native);

  // The two queues of the window, each shared by its enqueue flows, scheduler, actions and the saved
  // transfer state, and the flag that holds both schedulers still while transfers are brought to rest.
  const [downloadQueue] = useState(() => new DownloadQueueStore());
  const [uploadQueue] = useState(() => new UploadQueueStore());
  const [quiesceGate] = useState(() => new QuiesceGate());
  const session = useSession({
    stored,
    native,
    pauseTransfers: () => transfers.pauseAll(),
    // In the same update as the session's own clear: its lists go, and the main area goes back to the projects.
    onSignedOut: () => {
      browsing.clear();
      transfers.clear();
      step({ kind: 'sign-out' });
    },
  });
  const downloads = useDownloadScheduler(downloadQueue, {
    native,
    apiUrl: session.apiUrl,
    sessionToken: session.sessionToken,
    downloadPath: downloadSettings.downloadPath,
    // The uploads' "online" resume is the upload hook's own; the wake-up timer reads the newest list.
    getUploads: () => uploadQueue.getQueue(),
    clearedTransferState: () => transfers.transferStateOf([]),
    gate: quiesceGate,
  });
  const failoverFetch = useFailoverFetch(session.apiUrl);
  const browsing = useBrowsing({
    apiUrl: session.apiUrl,
    sessionToken: session.sessionToken,
    workspaceId: session.selectedWorkspaceId,
    failoverFetch,
    projectViewOpen: nav.currentProject !== null,
    onOpenProject: (project) => step({ kind: 'open-project', project }),
    onOpenProjectDeleted: () => step({ kind: 'open-project-deleted' }),
    // Opening another project or folder clears the video selection; bulk deletes act on it.
    videoSelection: {
      selectedIds: () => [...queue.selectedVideos],
      clear: () => queue.clearVideoSelection(),
    },
  });
  const uploads = useUploads({
    store: uploadQueue,
    native,
    apiUrl: session.apiUrl,
    sessionToken: session.sessionToken,
    openProjectId: browsing.state.openProject ? String(browsing.state.openProject.id) : null,
    currentFolderId: browsing.state.currentFolderId,
    failoverFetch,
    browsing: {
      loadFolders: (projectId) => browsing.store.loadFolders(projectId),
      loadVideos: (projectId, folderId) => browsing.store.loadVideos(projectId, folderId),
      replaceListedVideos: (projectId, folderId, videos) => browsing.store.replaceListedVideos(projectId, folderId, videos),
    },
    tickSource: downloads.scheduler,
    gate: quiesceGate,
    openTransfersPanel: () => step({ kind: 'transfers-queued' }),
    createService: (apiUrl, sessionToken, onUpdate) => new UploadService(apiUrl, sessionToken, onUpdate),
  });
  const transfers = useTransfers(downloadQueue, downloads.scheduler, {
    uploadQueue,
    uploadServices: uploads.scheduler,
    gate: quiesceGate,
    native,
  });
  const updates = useUpdates({
    apiUrl: session.apiUrl,
    quiesceTransfers: transfers.quiesce,
    // An install that failed leaves the process running: the schedulers go again and pick up what the
    // quiesce left waiting.
    resumeTransfers: () => {
      quiesceGate.end();
      downloadQueue.republish();
      uploadQueue.republish();
    },
    downloads: transfers.downloads,
    uploads: transfers.uploads,
  });
  const queue = useDownloadQueue({
    store: downloadQueue,
    native,
    sessionToken: session.sessionToken,
    failoverFetch,
    downloadSettings,
    browsing: {
      getOpenProject: () => browsing.store.getOpenProject(),
      getFolderTree: () => browsing.store.getFolderTree(),
      getListedVideos: () => browsing.store.getVisibleVideos(),
      getHasMoreVideos: () => browsing.store.getHasMoreVideos(),
      getCurrentFolderId: () => browsing.store.getCurrentFolderId(),
      getSelectedFolderIds: () => browsing.store.getSelectedFolderIds(),
      clearFolderSelection: () => browsing.store.clearFolderSelection(),
      openTransfersPanel: () => step({ kind: 'transfers-queued' }),
    },
  });

  useCloseGuard(native, {
    getDownloads: transfers.getDownloads,
    getUploads: transfers.getUploads,
    quiesceTransfers: transfers.quiesce,
    saveTransferSnapshot: transfers.saveSnapshot,
  });

  if (!native) return <NativeRequiredScreen />;
  // Until the credential store has answered, show only the page background: the sign-in screen must not
  // flash up for a user who is signed in.
  if (!session.sessionRestored) return <BlankScreen />;
  if (!session.sessionToken) {
    const { deviceState, deviceSignIn } = session;
    return (
      <LoginScreen
        onLogin={session.acceptToken}
        signInStatus={deviceState.signInStatus}
        deviceUserCode={deviceState.deviceUserCode}
        deviceCountdown={deviceState.deviceCountdown}
        onStartDeviceSignIn={() => void deviceSignIn.start()}
        onOpenBrowser={() => deviceSignIn.openVerificationPage()}
        onCancelDeviceSignIn={() => deviceSignIn.cancel()}
      />
    );
  }
  return (
    <Suspense fallback={<BlankScreen />}>
      <MainLayout
        nav={nav}
        step={step}
        session={session}
        view={view}
        downloadSettings={downloadSettings}
        downloadQueue={queue}
        downloads={downloads}
        uploads={uploads}
        native={native}
        browsing={browsing}
        transfers={transfers}
        updates={updates}
        toasts={toasts}
        failoverFetch={failoverFetch}
      />
    </Suspense>
  );
}
