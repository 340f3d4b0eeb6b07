// The root component. It holds the front end's application state, installs every background activity as
// one of its effects, and renders one of three screens: the notice outside the native shell, the sign-in
// screen while no access token is held, or the main layout (header, rail, main area, footer).
import { useCallback, useEffect, useRef, useState } from 'react';
import { INITIAL_NAVIGATION, navigate, type NavigationState, type NavigationStep } from './app/navigation';
import type { Counters, ProjectRecord, QueueItem, UpdateStateCopy } from './app/types';
import { useDownloadSettings } from './app/use-download-settings';
import { useFailoverFetch } from './app/use-failover-fetch';
import { useProjectList } from './app/use-project-list';
import { useSession } from './app/use-session';
import { useToasts } from './app/use-toasts';
import { useViewSettings } from './app/use-view-settings';
import { AppHeader } from './components/AppHeader';
import { NavRail } from './components/NavRail';
import { StatusFooter } from './components/StatusFooter';
import { ThemeStyles } from './components/ThemeStyles';
import { ToastStack } from './components/ToastStack';
import { TransfersPanel } from './components/TransfersPanel';
import { appLogger } from './lib/logger';
import { webOriginFor } from './lib/web-origin';
import { WorkspaceMenu } from './components/WorkspaceMenu';
import { invoke, isNativeApp, listen } from './native/bridge';
import { CLOSE_REQUESTED_EVENT, createCloseGuard } from './services/close-guard';
import { quiesceTransfers as quiesceAll } from './services/quiesce';
import { loadSettings } from './services/settings';
import {
  confirmCloseDialog,
  destroyWindow,
  exitApp,
  openWithSystem,
} from './services/shell-facilities';
import { pauseAllTransfers } from './services/session';
import { showToast } from './services/toast-store';
import { LoginScreen } from './views/LoginScreen';
import { NativeRequiredScreen } from './views/NativeRequiredScreen';
import { ProjectsView } from './views/ProjectsView';
import { ProjectView } from './views/ProjectView';
import { SettingsView } from './views/SettingsView';

export const PUBLIC_SITE_URL = 'https://zamrel.com';

function countersOf(items: QueueItem[], activeStatus: string, completedStatuses: string[]): Counters {
  return {
    active: items.filter((item) => item.status === activeStatus).length,
    completed: items.filter((item) => completedStatuses.includes(item.status)).length,
    total: items.length,
  };
}

export default function App() {
  const native = isNativeApp();

  // Navigation.
  const [nav, setNav] = useState<NavigationState<ProjectRecord>>(INITIAL_NAVIGATION as NavigationState<ProjectRecord>);
  const step = useCallback((s: NavigationStep<ProjectRecord>) => setNav((current) => navigate(current, s)), []);

  // Settings: read synchronously on the first render so that no default is ever shown, or written, over a
  // stored value.
  const [initialSettings] = useState(() => loadSettings());
  const toasts = useToasts();
  const downloadSettings = useDownloadSettings(initialSettings, native);
  const { viewSettings, changeViewSettings, selectTheme } = useViewSettings(initialSettings, native);

  const [workspaceMenuOpen, setWorkspaceMenuOpen] = useState(false);

  // Browser, queues and transfer engines.
  const [downloadQueue, setDownloadQueue] = useState<QueueItem[]>([]);
  const [uploadQueue, setUploadQueue] = useState<QueueItem[]>([]);
  const [activityBanner] = useState<string | null>(null);
  const downloadServices = useRef(new Map<string, { cancel: () => unknown }>());
  const uploadServices = useRef(new Map<string, { pause: () => unknown }>());
  // Set once the saved transfer state has been read back; until then nothing may overwrite it.
  const transferStateRestored = useRef(false);

  // Updates.
  const [updateState] = useState<UpdateStateCopy>({ status: 'idle' });
  const [updateModalOpen, setUpdateModalOpen] = useState(false);

  // Close guard.
  const downloadQueueRef = useRef(downloadQueue);
  const uploadQueueRef = useRef(uploadQueue);
  downloadQueueRef.current = downloadQueue;
  uploadQueueRef.current = uploadQueue;
  const isClosing = useRef(false);

  const downloadCounters = countersOf(downloadQueue, 'downloading', ['completed']);
  const uploadCounters = countersOf(uploadQueue, 'uploading', ['completed', 'processing']);

  const transferState = useCallback((): unknown | null => {
    if (!transferStateRestored.current) return null;
    return { version: 2, savedAt: new Date().toISOString(), items: downloadQueueRef.current, uploads: uploadQueueRef.current };
  }, []);

  const quiesceTransfers = useCallback(
    () =>
      quiesceAll({
        downloadServices: () => downloadServices.current.values(),
        uploadServices: () => uploadServices.current.values(),
        uploads: () => uploadQueueRef.current,
        transferState,
        invoke,
      }),
    [transferState],
  );

  const saveTransferSnapshot = useCallback(async () => {
    const state = transferState();
    if (state !== null) await invoke('save_download_state', { state });
  }, [transferState]);

  const session = useSession({
    stored: initialSettings,
    native,
    pauseTransfers: () =>
      pauseAllTransfers({
        downloadServices: () => downloadServices.current.values(),
        uploadServices: () => uploadServices.current.values(),
        invoke,
      }),
    onSignedOut: () => {
      projects.clear();
      setDownloadQueue([]);
      setUploadQueue([]);
      setWorkspaceMenuOpen(false);
      step({ kind: 'sign-out' });
    },
  });
  const { apiUrl, user, workspaces, selectedWorkspaceId, signOut } = session;
  const projects = useProjectList(apiUrl, session.sessionToken, selectedWorkspaceId);
  const failoverFetch = useFailoverFetch(apiUrl);

  // 10. Every close request of the window goes through the guard.
  useEffect(() => {
    if (!native) return;
    const guard = createCloseGuard({
      getDownloads: () => downloadQueueRef.current,
      getUploads: () => uploadQueueRef.current,
      confirmClose: confirmCloseDialog,
      quiesceTransfers,
      saveTransferSnapshot,
      exitApp: async () => {
        isClosing.current = true;
        await exitApp();
      },
      destroyWindow,
    });
    let unlisten: (() => void) | null = null;
    let live = true;
    listen(CLOSE_REQUESTED_EVENT, () => void guard.handleCloseRequest())
      .then((stop) => {
        if (live) unlisten = stop;
        else stop();
      })
      .catch((error) => appLogger.warn('Could not watch close requests', error));
    return () => {
      live = false;
      unlisten?.();
    };
  }, [native, quiesceTransfers, saveTransferSnapshot]);

  const chooseWorkspaceRow = useCallback(
    (id: string) => {
      session.selectWorkspace(id);
      setWorkspaceMenuOpen(false);
      step({ kind: 'workspace-chosen' });
    },
    [session, step],
  );

  const openAddress = useCallback((address: string) => {
    openWithSystem(address).catch(() => {});
  }, []);

  if (!native) return <NativeRequiredScreen />;
  // Until the credential store has answered, show only the page background: the sign-in screen must not
  // flash up for a user who is signed in.
  if (!session.sessionRestored) return <div className="h-full w-full bg-background" />;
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

  const mainArea =
    nav.currentView === 'settings' ? (
      <SettingsView
        theme={viewSettings.theme}
        onSelectTheme={selectTheme}
        downloadPath={downloadSettings.downloadPath}
        askDownloadPath={downloadSettings.askDownloadPath}
        onToggleAskDownloadPath={downloadSettings.changeAskDownloadPath}
        conflictStrategy={downloadSettings.conflictStrategy}
        onSelectConflictStrategy={downloadSettings.changeConflictStrategy}
        user={user}
        apiUrl={apiUrl}
        updateState={updateState}
        onOpenUpdateModal={() => setUpdateModalOpen(true)}
        onSignOut={() => void signOut()}
        onOpenWeb={() => openAddress(webOriginFor(apiUrl))}
      />
    ) : nav.currentView === 'projects' ? (
      <ProjectsView
        projects={projects.projects}
        loading={projects.loading}
        workspaces={workspaces}
        selectedWorkspaceId={selectedWorkspaceId}
        viewSettings={viewSettings}
        onChangeViewSettings={changeViewSettings}
        onOpenProject={(project) => step({ kind: 'open-project', project })}
      />
    ) : (
      <ProjectView
        project={nav.currentProject}
        viewSettings={viewSettings}
        onChangeViewSettings={changeViewSettings}
        failoverFetch={failoverFetch}
      />
    );

  return (
    <div
      className="flex h-screen flex-col overflow-hidden bg-background text-foreground"
      data-testid="main-layout"
      data-view={nav.currentView}
      data-nav-item={nav.activeNavItem}
      data-update-modal={updateModalOpen ? 'open' : undefined}
    >
      <AppHeader
        currentView={nav.currentView}
        currentProjectName={nav.currentProject?.name ?? null}
        theme={viewSettings.theme}
        onSelectTheme={selectTheme}
        onProjectsCrumb={() => step({ kind: 'projects-crumb' })}
        onOpenWeb={() => openAddress(webOriginFor(apiUrl))}
      />
      {/* Item dialogs mount here: modal overlays that take no layout space. */}
      <div className="flex min-h-0 flex-1">
        <NavRail
          activeNavItem={nav.activeNavItem}
          transfersPanelOpen={nav.transfersPanelOpen}
          activeTransferCount={downloadCounters.active + uploadCounters.active}
          updateStatus={updateState.status}
          user={user}
          onAccount={() => setWorkspaceMenuOpen((open) => !open)}
          workspaceMenu={
            <WorkspaceMenu
              user={user}
              workspaces={workspaces}
              selectedWorkspaceId={selectedWorkspaceId}
              open={workspaceMenuOpen}
              onToggle={() => setWorkspaceMenuOpen((open) => !open)}
              onClose={() => setWorkspaceMenuOpen(false)}
              onChooseWorkspace={chooseWorkspaceRow}
              onSignOut={() => void signOut()}
            />
          }
          onHome={() => step({ kind: 'home' })}
          onNotifications={() => {
            step({ kind: 'notifications' });
            showToast({ type: 'info', message: 'Notifications coming soon' });
          }}
          onDemo={() => {
            step({ kind: 'demo' });
            openAddress(PUBLIC_SITE_URL);
          }}
          onTransfers={() => step({ kind: 'transfers' })}
          onSettings={() => step({ kind: 'settings' })}
        />
        {nav.transfersPanelOpen && (
          <TransfersPanel downloads={downloadQueue} uploads={uploadQueue} onClose={() => step({ kind: 'close-transfers-panel' })} />
        )}
        <main className="min-w-0 flex-1 overflow-hidden">{mainArea}</main>
      </div>
      <StatusFooter
        activityBanner={activityBanner}
        activeDownloads={downloadCounters.active}
        activeUploads={uploadCounters.active}
        onVersionButton={() => {
          if (['available', 'ready', 'downloading'].includes(updateState.status)) setUpdateModalOpen(true);
          else step({ kind: 'footer-version' });
        }}
      />
      <ThemeStyles />
      <ToastStack toasts={toasts} />
      {/* The update dialog mounts here while updateModalOpen is set, given the active downloads plus uploads. */}
    </div>
  );
}
