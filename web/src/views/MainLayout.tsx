// The signed-in screen: the header, the navigation rail with the workspace menu, the transfers panel, the
// main area (preferences, projects or one project), the status footer, and the toasts. It holds only the
// workspace menu's open state; everything else comes in from the root component's hooks.
import { lazy, Suspense, useState, type Dispatch, type SetStateAction } from 'react';
import type { NavigationState, NavigationStep } from '../app/navigation';
import { PUBLIC_SITE_URL } from '../app/public-site';
import type { DownloadSettings } from '../app/use-download-settings';
import type { DownloadQueue } from '../app/use-download-queue';
import type { DownloadSchedulerBinding } from '../app/use-download-scheduler';
import type { Browsing } from '../app/use-browsing';
import type { Session } from '../app/use-session';
import type { Transfers } from '../app/use-transfers';
import type { Updates } from '../app/use-updates';
import type { Uploads } from '../app/use-uploads';
import type { ViewSettingsControl } from '../app/use-view-settings';
import { findFolderById, type Project } from '../browsing/browsing-records';
import { AppHeader } from '../components/AppHeader';
import { FooterVersionButton } from '../components/FooterVersionButton';
import { ItemDialogs } from '../components/ItemDialogs';
import { NavRail } from '../components/NavRail';
import { ProjectFooterCounts } from '../components/ProjectFooterCounts';
import { StatusFooter } from '../components/StatusFooter';
import { ThemeStyles } from '../components/ThemeStyles';
import { ToastStack } from '../components/ToastStack';
import { TransfersPanel } from '../components/TransfersPanel';
import { UpdateButtons } from '../components/UpdateButtons';
import { ViewErrorBoundary } from '../components/ViewErrorBoundary';
import { WorkspaceMenu } from '../components/WorkspaceMenu';
import { appLogger } from '../lib/logger';
import { webOriginFor } from '../lib/web-origin';
import type { FailoverFetch } from '../services/browser-fetch';
import { openWithSystem } from '../services/shell-facilities';
import { showToast, type Toast } from '../services/toast-store';
import type { TransferList } from '../transfers/transfer-list';
import { ProjectsView } from './ProjectsView';

export { PUBLIC_SITE_URL };

// The views that the main layout does not open on, and the update dialog, load the first time they show.
const SettingsView = lazy(() => import('./SettingsView').then((module) => ({ default: module.SettingsView })));
const ProjectView = lazy(() => import('./ProjectView').then((module) => ({ default: module.ProjectView })));
const UpdateModal = lazy(() => import('../components/UpdateModal').then((module) => ({ default: module.UpdateModal })));

// The main area's background alone, while a view's chunk loads.
function BlankArea() {
  return <div className="h-full w-full bg-background" />;
}

export interface MainLayoutProps {
  nav: NavigationState<Project>;
  step: (step: NavigationStep<Project>) => void;
  session: Pick<Session, 'apiUrl' | 'user' | 'workspaces' | 'selectedWorkspaceId' | 'selectWorkspace' | 'signOut'>;
  view: ViewSettingsControl;
  downloadSettings: DownloadSettings;
  downloadQueue: DownloadQueue;
  downloads: DownloadSchedulerBinding;
  uploads: Uploads;
  /** What the transfers panel shows, kept for the window's life. */
  transferList: TransferList;
  browsing: Browsing;
  transfers: Pick<Transfers, 'downloads' | 'uploads' | 'downloadCounters' | 'uploadCounters' | 'transferStateOf'>;
  native: boolean;
  updates: Updates;
  toasts: Toast[];
  failoverFetch: FailoverFetch;
}

function openAddress(address: string) {
  openWithSystem(address).catch(() => {});
}

// With the sidebar hidden, the breadcrumb is what tells the user where they are and leads back up.
function currentFolderNameOf(nav: NavigationState<Project>, { currentFolderId, folderTree }: Browsing['state']): string | null {
  return nav.currentView === 'project-detail' && currentFolderId !== null ? (findFolderById(folderTree, currentFolderId)?.name ?? 'Folder') : null;
}

// The preferences, the projects or the open project, as the navigation says.
function MainArea({ nav, session, view, downloadSettings, downloadQueue, downloads, uploads, browsing, updates }: MainLayoutProps) {
  const { viewSettings, changeViewSettings, selectTheme } = view;
  if (nav.currentView === 'settings')
    return (
      <SettingsView
        theme={viewSettings.theme}
        onSelectTheme={selectTheme}
        downloadPath={downloadSettings.downloadPath}
        onSelectDownloadPath={() => void downloadQueue.chooseDownloadFolder()}
        askDownloadPath={downloadSettings.askDownloadPath}
        onToggleAskDownloadPath={downloadSettings.changeAskDownloadPath}
        conflictStrategy={downloadSettings.conflictStrategy}
        onSelectConflictStrategy={downloadSettings.changeConflictStrategy}
        user={session.user}
        apiUrl={session.apiUrl}
        updateState={updates.state}
        onCheckForUpdates={updates.checkForUpdates}
        onOpenUpdateModal={updates.openModal}
        onInstallAndRestart={updates.installAndRestart}
        onToggleAutoUpdate={updates.setAutoUpdateEnabled}
        onToggleSmartTiming={updates.setSmartTimingEnabled}
        onSignOut={() => void session.signOut()}
        onOpenWeb={() => openAddress(webOriginFor(session.apiUrl))}
      />
    );
  if (nav.currentView === 'projects')
    return <ProjectsView browsing={browsing} workspaceId={session.selectedWorkspaceId} viewSettings={viewSettings} onChangeViewSettings={changeViewSettings} />;
  return (
    <ProjectView
      browsing={browsing}
      downloadQueue={downloadQueue}
      downloads={downloads}
      uploads={uploads}
      viewSettings={viewSettings}
      onChangeViewSettings={changeViewSettings}
    />
  );
}

interface RailProps extends Pick<MainLayoutProps, 'nav' | 'step' | 'session' | 'transfers' | 'updates' | 'browsing'> {
  workspaceMenuOpen: boolean;
  setWorkspaceMenuOpen: Dispatch<SetStateAction<boolean>>;
}

// The rail, with the workspace menu under its account button.
function LayoutNavRail({ nav, step, session, transfers, updates, browsing, workspaceMenuOpen, setWorkspaceMenuOpen }: RailProps) {
  const { user, workspaces, selectedWorkspaceId } = session;
  // The project search belonged to the workspace left behind: kept, it would hide the new one's projects.
  const chooseWorkspaceRow = (id: string) => {
    browsing.store.changeViewOptions({ projectSearch: '' });
    session.selectWorkspace(id);
    setWorkspaceMenuOpen(false);
    step({ kind: 'workspace-chosen' });
  };
  return (
    <NavRail
      activeNavItem={nav.activeNavItem}
      transfersPanelOpen={nav.transfersPanelOpen}
      activeTransferCount={transfers.downloadCounters.active + transfers.uploadCounters.active}
      updateStatus={updates.state.status}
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
          onSignOut={() => void session.signOut()}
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
  );
}

function LayoutFooter({ nav, step, browsing, downloadQueue, transfers, updates }: MainLayoutProps) {
  return (
    <StatusFooter
      projectCounts={
        nav.currentView === 'project-detail' && browsing.state.openProject ? (
          <ProjectFooterCounts
            state={browsing.state}
            visibleVideos={browsing.visibleVideos}
            selectedVideos={downloadQueue.selectedVideos}
            selectedVideosBytes={downloadQueue.selectedVideosBytes}
          />
        ) : undefined
      }
      activityBanner={downloadQueue.downloadActivityMessage}
      activeDownloads={transfers.downloadCounters.active}
      activeUploads={transfers.uploadCounters.active}
      versionButton={
        <FooterVersionButton updateState={updates.state} onOpenUpdateModal={updates.openModal} onOpenPreferences={() => step({ kind: 'footer-version' })} />
      }
      onVersionButton={() => step({ kind: 'footer-version' })}
    />
  );
}

function UpdateDialog({ updates }: Pick<MainLayoutProps, 'updates'>) {
  return (
    <Suspense fallback={null}>
      <UpdateModal
        isOpen
        onClose={updates.closeModal}
        updateState={updates.state}
        onDownload={updates.downloadUpdate}
        onInstallAndRestart={updates.installAndRestart}
        onCancelDownload={updates.cancelDownload}
        activeTransferCount={updates.activeTransferCount}
      />
    </Suspense>
  );
}

export function MainLayout(props: MainLayoutProps) {
  const { nav, step, session, view, browsing, transfers, updates } = props;
  const updateState = updates.state;
  const openProject = browsing.state.openProject ?? nav.currentProject;
  const { viewSettings, selectTheme } = view;
  const [workspaceMenuOpen, setWorkspaceMenuOpen] = useState(false);

  // A failure while the main area draws stays inside it; its retry asks the page's data again.
  const mainAreaKey = `${nav.currentView}:${openProject ? String(openProject.id) : ''}`;
  const retryMainArea = () => {
    if (nav.currentView === 'projects') void browsing.store.loadProjects(browsing.state.workspaceId);
    else if (nav.currentView === 'project-detail') void browsing.store.reloadOpenProject();
  };

  return (
    <div
      className="flex h-screen flex-col overflow-hidden bg-background text-foreground"
      data-testid="main-layout"
      data-view={nav.currentView}
      data-nav-item={nav.activeNavItem}
      data-update-modal={updates.modalOpen ? 'open' : undefined}
    >
      <AppHeader
        currentView={nav.currentView}
        currentProjectName={openProject?.name ?? null}
        currentFolderName={currentFolderNameOf(nav, browsing.state)}
        theme={viewSettings.theme}
        onSelectTheme={selectTheme}
        onProjectsCrumb={() => step({ kind: 'projects-crumb' })}
        onProjectRoot={() => void browsing.store.openFolder(null)}
        onOpenWeb={() => openAddress(webOriginFor(session.apiUrl))}
        updateButtons={<UpdateButtons updateState={updateState} onOpenUpdateModal={updates.openModal} onInstallAndRestart={updates.installAndRestart} />}
      />
      <div className="flex min-h-0 flex-1">
        <LayoutNavRail {...props} workspaceMenuOpen={workspaceMenuOpen} setWorkspaceMenuOpen={setWorkspaceMenuOpen} />
        {/* The panel lies over the main area at its right, below the view's bars, so opening or closing
            it lays nothing of the view out again. It comes before the area in the document, as it did
            beside it, for the keyboard's order. */}
        <div className="relative flex min-w-0 flex-1" data-panel-host="">
          {nav.transfersPanelOpen && (
            <TransfersPanel
              list={props.transferList}
              uploads={props.uploads}
              downloads={props.downloads}
              downloadQueue={props.downloadQueue.downloadQueue}
              transferStateOf={transfers.transferStateOf}
              native={props.native}
              onClose={() => step({ kind: 'close-transfers-panel' })}
            />
          )}
          <main className="min-w-0 flex-1 overflow-hidden">
            <ViewErrorBoundary resetKey={mainAreaKey} onRetry={retryMainArea} logger={appLogger}>
              <Suspense fallback={<BlankArea />}>
                <MainArea {...props} />
              </Suspense>
            </ViewErrorBoundary>
          </main>
        </div>
      </div>
      <LayoutFooter {...props} />
      <ItemDialogs browsing={browsing} />
      <ThemeStyles />
      <ToastStack toasts={props.toasts} />
      {updates.modalOpen && <UpdateDialog updates={updates} />}
    </div>
  );
}
