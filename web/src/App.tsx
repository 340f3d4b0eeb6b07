// The root component. It wires the hooks that hold the application's state and background work, and
// renders one of three screens: the notice outside the native shell, the sign-in screen while no access
// token is held, or the main layout.
import { lazy, Suspense, useCallback, useState } from 'react';
import { useBrowsing, type Browsing, type BrowsingInputs } from './app/use-browsing';
import { INITIAL_NAVIGATION, navigate, type NavigationState, type NavigationStep } from './app/navigation';
import { useCloseGuard, type CloseGuardSource } from './app/use-close-guard';
import { useDownloadQueue, type DownloadQueue, type DownloadQueueDeps } from './app/use-download-queue';
import { useDownloadScheduler, type DownloadSchedulerBinding, type DownloadSchedulerOptions } from './app/use-download-scheduler';
import { useDownloadSettings, type DownloadSettings } from './app/use-download-settings';
import { useFailoverFetch } from './app/use-failover-fetch';
import { useSession, type Session, type SessionDeps } from './app/use-session';
import { useToasts } from './app/use-toasts';
import { useTransferList } from './app/use-transfer-list';
import { useTransfers, type TransferSources, type Transfers } from './app/use-transfers';
import { useUpdates, type UpdateSources } from './app/use-updates';
import { useUploads, type Uploads, type UploadsOptions } from './app/use-uploads';
import { useViewSettings } from './app/use-view-settings';
import type { Project } from './browsing/browsing-records';
import { DownloadQueueStore } from './downloads/download-queue-store';
import { isNativeApp } from './native/bridge';
import type { FailoverFetch } from './services/browser-fetch';
import { loadSettings, type Settings } from './services/settings';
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

type Step = (step: NavigationStep<Project>) => void;

// Where the main area and the rail are; `step` keeps one identity, so the views may hold on to it.
function useNavigation(): { nav: NavigationState<Project>; step: Step } {
  const [nav, setNav] = useState<NavigationState<Project>>(INITIAL_NAVIGATION as NavigationState<Project>);
  const step = useCallback((s: NavigationStep<Project>) => setNav((current) => navigate(current, s)), []);
  return { nav, step };
}

// The two queues of the window, each shared by its enqueue flows, scheduler, actions and the saved
// transfer state, and the flag that holds both schedulers still while transfers are brought to rest.
interface TransferQueues {
  downloadQueue: DownloadQueueStore;
  uploadQueue: UploadQueueStore;
  quiesceGate: QuiesceGate;
}

function useTransferQueues(): TransferQueues {
  const [downloadQueue] = useState(() => new DownloadQueueStore());
  const [uploadQueue] = useState(() => new UploadQueueStore());
  const [quiesceGate] = useState(() => new QuiesceGate());
  return { downloadQueue, uploadQueue, quiesceGate };
}

// The hooks that the session, the scheduler and the browser call into but that come after them in App.
// Their callbacks run only once App's render has reached them, and then see that render's own values.
interface LaterHooks {
  browsing: Browsing;
  transfers: Transfers;
  queue: DownloadQueue;
}
type Later = () => LaterHooks;

function sessionDeps(stored: Settings, native: boolean, step: Step, later: Later): SessionDeps {
  return {
    stored,
    native,
    pauseTransfers: () => later().transfers.pauseAll(),
    // In the same update as the session's own clear: its lists go, and the main area goes back to the projects.
    onSignedOut: () => {
      later().browsing.clear();
      later().transfers.clear();
      step({ kind: 'sign-out' });
    },
  };
}

function schedulerOptions(
  native: boolean,
  session: Session,
  downloadSettings: DownloadSettings,
  queues: TransferQueues,
  later: Later,
): DownloadSchedulerOptions {
  return {
    native,
    apiUrl: session.apiUrl,
    sessionToken: session.sessionToken,
    downloadPath: downloadSettings.downloadPath,
    // The uploads' "online" resume is the upload hook's own; the wake-up timer reads the newest list.
    getUploads: () => queues.uploadQueue.getQueue(),
    clearedTransferState: () => later().transfers.transferStateOf([]),
    gate: queues.quiesceGate,
  };
}

function browsingInputs(session: Session, failoverFetch: FailoverFetch, nav: NavigationState<Project>, step: Step, later: Later): BrowsingInputs {
  return {
    apiUrl: session.apiUrl,
    sessionToken: session.sessionToken,
    workspaceId: session.selectedWorkspaceId,
    failoverFetch,
    projectViewOpen: nav.currentProject !== null,
    onOpenProject: (project) => step({ kind: 'open-project', project }),
    onOpenProjectDeleted: () => step({ kind: 'open-project-deleted' }),
    // Opening another project or folder clears the video selection; bulk deletes act on it.
    videoSelection: {
      selectedIds: () => [...later().queue.selectedVideos],
      clear: () => later().queue.clearVideoSelection(),
    },
  };
}

// What the upload and the download queue's hooks are given from the hooks before them.
interface Wiring {
  native: boolean;
  step: Step;
  queues: TransferQueues;
  session: Session;
  failoverFetch: FailoverFetch;
  browsing: Browsing;
}

function uploadsOptions({ native, step, queues, session, failoverFetch, browsing }: Wiring, downloads: DownloadSchedulerBinding): UploadsOptions {
  return {
    store: queues.uploadQueue,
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
    gate: queues.quiesceGate,
    openTransfersPanel: () => step({ kind: 'transfers-queued' }),
    createService: (apiUrl, sessionToken, onUpdate) => new UploadService(apiUrl, sessionToken, onUpdate),
  };
}

function transferSources(native: boolean, { uploadQueue, quiesceGate }: TransferQueues, uploads: Uploads): TransferSources {
  return { uploadQueue, uploadServices: uploads.scheduler, gate: quiesceGate, native };
}

function updateSources(session: Session, transfers: Transfers, { downloadQueue, uploadQueue, quiesceGate }: TransferQueues): UpdateSources {
  return {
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
  };
}

function downloadQueueDeps({ native, step, queues, session, failoverFetch, browsing }: Wiring, downloadSettings: DownloadSettings): DownloadQueueDeps {
  return {
    store: queues.downloadQueue,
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
      getVideoListOptions: () => browsing.store.getState().viewOptions,
    },
  };
}

function closeGuardSource(transfers: Transfers): CloseGuardSource {
  return {
    getDownloads: transfers.getDownloads,
    getUploads: transfers.getUploads,
    quiesceTransfers: transfers.quiesce,
    saveTransferSnapshot: transfers.saveSnapshot,
  };
}

function SignInScreen({ session }: { session: Session }) {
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

export default function App() {
  const native = isNativeApp();
  const { nav, step } = useNavigation();

  // Settings are read synchronously on the first render so that no default is ever shown, or written,
  // over a stored value.
  const [stored] = useState(() => loadSettings());
  const toasts = useToasts();
  const downloadSettings = useDownloadSettings(stored, native);
  const view = useViewSettings(stored, native);

  const queues = useTransferQueues();
  const later: Later = () => ({ browsing, transfers, queue });
  const session = useSession(sessionDeps(stored, native, step, later));
  const downloads = useDownloadScheduler(queues.downloadQueue, schedulerOptions(native, session, downloadSettings, queues, later));
  const failoverFetch = useFailoverFetch(session.apiUrl);
  const browsing = useBrowsing(browsingInputs(session, failoverFetch, nav, step, later));
  const wiring: Wiring = { native, step, queues, session, failoverFetch, browsing };
  const uploads = useUploads(uploadsOptions(wiring, downloads));
  const transfers = useTransfers(queues.downloadQueue, downloads.scheduler, transferSources(native, queues, uploads));
  const transferList = useTransferList(uploads, downloads);
  const updates = useUpdates(updateSources(session, transfers, queues));
  const queue = useDownloadQueue(downloadQueueDeps(wiring, downloadSettings));

  useCloseGuard(native, closeGuardSource(transfers));

  if (!native) return <NativeRequiredScreen />;
  // Until the credential store has answered, show only the page background: the sign-in screen must not
  // flash up for a user who is signed in.
  if (!session.sessionRestored) return <BlankScreen />;
  if (!session.sessionToken) return <SignInScreen session={session} />;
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
        transferList={transferList}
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
