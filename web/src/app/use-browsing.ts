// Binds the browser store into App: one store for the component's life, whose dependencies read the
// newest session, fetch and callbacks whenever they run, so that a callback handed out earlier acts on
// the current workspace and project. The projects follow the chosen workspace.
import { useEffect, useMemo, useState, useSyncExternalStore } from 'react';
import { BrowserStore, type BrowserState, type VideoSelectionAccess } from '../browsing/browser-store';
import type { Project, Video } from '../browsing/browsing-records';
import { rootItemCount, visibleProjects, visibleVideos } from '../browsing/visible-lists';
import { appLogger } from '../lib/logger';
import { browserFetch, type FailoverFetch } from '../services/browser-fetch';
import { showToast } from '../services/toast-store';
import { useLatest } from './use-latest';

export interface BrowsingInputs {
  apiUrl: string;
  sessionToken: string;
  workspaceId: string;
  failoverFetch: FailoverFetch;
  // Whether the shell shows a project; leaving the project view closes it here too.
  projectViewOpen: boolean;
  onOpenProject: (project: Project) => void;
  onOpenProjectDeleted: () => void;
  videoSelection?: VideoSelectionAccess;
}

export interface Browsing {
  store: BrowserStore;
  state: BrowserState;
  visibleProjects: Project[];
  visibleVideos: Video[];
  rootItemCount: number;
  // Opens the project here and in the shell's navigation.
  openProject: (project: Project) => void;
  clear: () => void;
}

export function useBrowsing(inputs: BrowsingInputs): Browsing {
  const latest = useLatest(inputs);
  const [store] = useState(
    () =>
      new BrowserStore({
        apiUrl: () => latest.current.apiUrl,
        token: () => latest.current.sessionToken,
        fetch: browserFetch,
        failoverFetch: (path, init) => latest.current.failoverFetch(path, init),
        showToast,
        logger: appLogger,
        videoSelection: () => latest.current.videoSelection,
        onOpenProjectDeleted: () => latest.current.onOpenProjectDeleted(),
      }),
  );
  const state = useSyncExternalStore(store.subscribe, store.getState);
  const { apiUrl, sessionToken, workspaceId, projectViewOpen } = inputs;

  useEffect(() => {
    if (workspaceId && sessionToken) void store.chooseWorkspace(workspaceId);
  }, [store, workspaceId, sessionToken, apiUrl]);

  useEffect(() => {
    void store.refreshDownloadableCount();
  }, [store, sessionToken, apiUrl]);

  useEffect(() => {
    if (!projectViewOpen) store.closeProject();
  }, [store, projectViewOpen]);

  const projects = useMemo(() => visibleProjects(state.projects, state.viewOptions), [state.projects, state.viewOptions]);
  const videos = useMemo(() => visibleVideos(state.videos, state.viewOptions), [state.videos, state.viewOptions]);
  const [actions] = useState(() => ({
    openProject: (project: Project) => {
      // The shell first, so that no render sees the project open here but not there.
      latest.current.onOpenProject(project);
      void store.openProject(project);
    },
    clear: () => store.clear(),
  }));

  return {
    store,
    state,
    visibleProjects: projects,
    visibleVideos: videos,
    rootItemCount: rootItemCount(state.currentFolderId, state.videoStats, videos.length),
    ...actions,
  };
}
