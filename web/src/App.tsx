// The root component. It holds the front end's application state, installs every background activity as
// one of its effects, and renders one of three screens: the notice outside the native shell, the sign-in
// screen while no access token is held, or the main layout (header, rail, main area, footer).
import { useCallback, useState } from 'react';
import { INITIAL_NAVIGATION, navigate, type NavigationState, type NavigationStep } from './app/navigation';
import type { ProjectRecord, UpdateStateCopy } from './app/types';
import { useCloseGuard } from './app/use-close-guard';
import { useDownloadSettings } from './app/use-download-settings';
import { useFailoverFetch } from './app/use-failover-fetch';
import { useProjectList } from './app/use-project-list';
import { useSession } from './app/use-session';
import { useToasts } from './app/use-toasts';
import { useTransfers } from './app/use-transfers';
import { useViewSettings } from './app/use-view-settings';
import { AppHeader } from './components/AppHeader';
import { NavRail } from './components/NavRail';
import { StatusFooter } from './components/StatusFooter';
import { ThemeStyles } from './components/ThemeStyles';
import { ToastStack } from './components/ToastStack';
import { TransfersPanel } from './components/TransfersPanel';
import { webOriginFor } from './lib/web-origin';
import { WorkspaceMenu } from './components/WorkspaceMenu';
import { isNativeApp } from './native/bridge';
import { loadSettings } from './services/settings';
import { openWithSystem } from './services/shell-facilities';
import { showToast } from './services/toast-store';
import { LoginScreen } from './views/LoginScreen';
import { NativeRequiredScreen } from './views/NativeRequiredScreen';
import { ProjectsView } from './views/ProjectsView';
import { ProjectView } from './views/ProjectView';
import { SettingsView } from './views/SettingsView';

export const PUBLIC_SITE_URL = 'https://zamrel.com';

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

  const [activityBanner] = useState<string | null>(null);

  // Updates.
  const [updateState] = useState<UpdateStateCopy>({ status: 'idle' });
  const [updateModalOpen, setUpdateModalOpen] = useState(false);

  const transfers = useTransfers();
  const { downloadCounters, uploadCounters } = transfers;

  const session = useSession({
    stored: initialSettings,
    native,
    pauseTransfers: transfers.pauseAll,
    onSignedOut: () => {
      projects.clear();
      transfers.clear();
      setWorkspaceMenuOpen(false);
      step({ kind: 'sign-out' });
    },
  });
  const { apiUrl, user, workspaces, selectedWorkspaceId, signOut } = session;
  const projects = useProjectList(apiUrl, session.sessionToken, selectedWorkspaceId);
  const failoverFetch = useFailoverFetch(apiUrl);

  useCloseGuard(native, {
    getDownloads: transfers.getDownloads,
    getUploads: transfers.getUploads,
    quiesceTransfers: transfers.quiesce,
    saveTransferSnapshot: transfers.saveSnapshot,
  });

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
          <TransfersPanel downloads={transfers.downloads} uploads={transfers.uploads} onClose={() => step({ kind: 'close-transfers-panel' })} />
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
