// The browser of the web service: the chosen workspace's projects, the open project's folder tree and
// videos, the sidebar's folder selection, the view options and the item dialogs, with the loads that
// fill them and the edits. Every load carries a sequence token: an answer for a workspace, project or
// folder that is no longer the chosen or open one is dropped, so one project's records never show or act
// under another's.
import type { Logger } from '../lib/logger';
import { droppedRecordsText } from '../lib/record-fields';
import { bearerHeaders, readAnswerBody, webServicePaths } from '../services/web-service-api';
import type { FetchFunction } from '../services/control-plane-client';
import type { ToastInput } from '../services/toast-store';
import {
  countDownloadable,
  fetchFolderTree,
  fetchFolderVideos,
  fetchProjectList,
  fetchVideoPage,
  fetchVideoStats,
  loadFailureText,
  VIDEO_PAGE_LIMIT,
  type BrowsingRoutes,
} from './browsing-api';
import { decodeVideos, videoDisplayName, type Folder, type Project, type Video, type VideoStats } from './browsing-records';
import { EMPTY_FOLDER_SELECTION, reduceFolderSelection, visibleFolderOrder, type FolderSelection, type FolderSelectionAction } from './folder-selection';
import { takePage } from './video-paging';
import { INITIAL_VIEW_OPTIONS, selectedFoldersInTree, topmostFolders, visibleVideos, type ViewOptions } from './visible-lists';

export interface DialogState {
  newProjectOpen: boolean;
  newProjectName: string;
  creatingProject: boolean;
  newFolderOpen: boolean;
  newFolderName: string;
  creatingFolder: boolean;
  renameProjectTarget: Project | null;
  renameProjectName: string;
  deleteProjectTarget: Project | null;
  renameVideoTarget: Video | null;
  renameVideoName: string;
  deleteVideoTarget: Video | null;
  foldersToDelete: Folder[] | null;
  videosToDeleteCount: number | null;
}

export type DialogKind = 'newProject' | 'newFolder' | 'renameProject' | 'deleteProject' | 'renameVideo' | 'deleteVideo' | 'deleteFolders' | 'deleteVideos';

export const CLOSED_DIALOGS: DialogState = {
  newProjectOpen: false,
  newProjectName: '',
  creatingProject: false,
  newFolderOpen: false,
  newFolderName: '',
  creatingFolder: false,
  renameProjectTarget: null,
  renameProjectName: '',
  deleteProjectTarget: null,
  renameVideoTarget: null,
  renameVideoName: '',
  deleteVideoTarget: null,
  foldersToDelete: null,
  videosToDeleteCount: null,
};

// Closing clears the dialog's entry; the typed names of the two create dialogs stay for the next opening.
const CLOSING: Record<DialogKind, Partial<DialogState>> = {
  newProject: { newProjectOpen: false },
  newFolder: { newFolderOpen: false },
  renameProject: { renameProjectTarget: null },
  deleteProject: { deleteProjectTarget: null },
  renameVideo: { renameVideoTarget: null },
  deleteVideo: { deleteVideoTarget: null },
  deleteFolders: { foldersToDelete: null },
  deleteVideos: { videosToDeleteCount: null },
};

export interface BrowserState {
  workspaceId: string;
  projects: Project[];
  projectsLoading: boolean;
  projectsError: string | null;
  openProject: Project | null;
  folderTree: Folder[];
  foldersLoading: boolean;
  foldersError: string | null;
  videos: Video[];
  videosLoading: boolean;
  videosError: string | null;
  videoCursor: string | null;
  hasMoreVideos: boolean;
  loadingMoreVideos: boolean;
  videoStats: VideoStats | null;
  currentFolderId: string | null;
  expandedFolders: ReadonlySet<string>;
  folderSelection: FolderSelection;
  downloadableCount: number;
  viewOptions: ViewOptions;
  dialogs: DialogState;
}

const PROJECT_STATE = {
  openProject: null,
  folderTree: [],
  foldersLoading: false,
  foldersError: null,
  videos: [],
  videosLoading: false,
  videosError: null,
  videoCursor: null,
  hasMoreVideos: false,
  loadingMoreVideos: false,
  videoStats: null,
  currentFolderId: null,
  expandedFolders: new Set<string>(),
  folderSelection: EMPTY_FOLDER_SELECTION,
  downloadableCount: 0,
} satisfies Partial<BrowserState>;

export const INITIAL_BROWSER_STATE: BrowserState = {
  workspaceId: '',
  projects: [],
  projectsLoading: false,
  projectsError: null,
  ...PROJECT_STATE,
  viewOptions: INITIAL_VIEW_OPTIONS,
  dialogs: CLOSED_DIALOGS,
};

// The video selection belongs to the download flows; the browser reads and clears it.
export interface VideoSelectionAccess {
  selectedIds(): readonly string[];
  clear(): void;
}

export interface BrowserDeps {
  apiUrl(): string;
  token(): string;
  // Plain fetch for the calls that go to the API base URL itself.
  fetch: FetchFunction;
  // Through the endpoint failover; the path is relative to each base URL.
  failoverFetch(path: string, init?: RequestInit): Promise<Response>;
  showToast(toast: ToastInput): void;
  logger: Pick<Logger, 'warn' | 'error'>;
  videoSelection?(): VideoSelectionAccess | undefined;
  // The open project was deleted: the shell goes back to the projects view.
  onOpenProjectDeleted?(): void;
}

export interface PointerModifiers {
  shiftKey?: boolean;
  metaKey?: boolean;
  ctrlKey?: boolean;
}

type Listener = () => void;

// Where the listed videos came from: a failed load for another place empties the list instead of
// leaving that place's videos under this one.
interface ListSource {
  projectId: string | null;
  folderId: string | null;
}

export class BrowserStore {
  private state: BrowserState = INITIAL_BROWSER_STATE;
  private readonly listeners = new Set<Listener>();
  private readonly deps: BrowserDeps;
  private projectsSeq = 0;
  private projectGeneration = 0;
  private foldersSeq = 0;
  private videosSeq = 0;
  private moreSeq = 0;
  private countSeq = 0;
  private listSource: ListSource = { projectId: null, folderId: null };
  // The whole project's videos that came past the page's limit, handed out before the next page is asked
  // for; `hasMoreVideos` holds while there are any, or while the service has more.
  private heldVideos: Video[] = [];
  private serviceHasMore = false;
  // The videos the open Delete Videos dialog asks about.
  private videosToDelete: readonly string[] | null = null;

  constructor(deps: BrowserDeps) {
    this.deps = deps;
  }

  getState = (): BrowserState => this.state;

  subscribe = (listener: Listener): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  private set(patch: Partial<BrowserState>): void {
    this.state = { ...this.state, ...patch };
    for (const listener of this.listeners) listener();
  }

  private setDialogs(patch: Partial<DialogState>): void {
    this.set({ dialogs: { ...this.state.dialogs, ...patch } });
  }

  private routes(): BrowsingRoutes {
    const headers = (init?: RequestInit) => ({ ...init, headers: { ...bearerHeaders(this.deps.token()), ...(init?.headers as Record<string, string>) } });
    return {
      direct: (path, init) => this.deps.fetch(this.deps.apiUrl() + path, headers(init)),
      failover: (path, init) => this.deps.failoverFetch(path, headers(init)),
    };
  }

  private send(method: string, path: string, body?: unknown): Promise<Response> {
    const init: RequestInit = body === undefined ? { method } : { method, body: JSON.stringify(body), headers: { 'Content-Type': 'application/json' } };
    return this.routes().direct(path, init);
  }

  // The warning of an answer that held malformed records.
  private readonly warn = (message: string, detail?: unknown): void => {
    if (detail === undefined) this.deps.logger.warn(message);
    else this.deps.logger.warn(message, detail);
  };

  private videoSelection(): VideoSelectionAccess | undefined {
    return this.deps.videoSelection?.();
  }

  // ---- read access for the download flows

  getOpenProject = (): Project | null => this.state.openProject;
  getFolderTree = (): Folder[] => this.state.folderTree;
  getVisibleVideos = (): Video[] => visibleVideos(this.state.videos, this.state.viewOptions);
  getHasMoreVideos = (): boolean => this.state.hasMoreVideos;
  getCurrentFolderId = (): string | null => this.state.currentFolderId;
  getSelectedFolderIds = (): readonly string[] => this.state.folderSelection.selected;

  // ---- the project list

  // The shell chose a workspace (or the session changed): its projects are loaded afresh.
  chooseWorkspace(workspaceId: string): Promise<void> {
    if (workspaceId !== this.state.workspaceId) this.set({ workspaceId });
    return this.loadProjects(workspaceId);
  }

  // A workspace that is not the chosen one is not loaded: its projects would show under the chosen one.
  async loadProjects(workspaceId: string): Promise<void> {
    if (workspaceId === '' || workspaceId !== this.state.workspaceId) return;
    const seq = ++this.projectsSeq;
    const fresh = () => seq === this.projectsSeq && workspaceId === this.state.workspaceId;
    this.set({ projects: [], projectsLoading: true, projectsError: null });
    try {
      const projects = await fetchProjectList(this.routes(), workspaceId, this.warn);
      if (fresh()) this.set({ projects });
    } catch (error) {
      if (!fresh()) return;
      this.deps.logger.error('Failed to fetch projects', error);
      this.set({ projects: [], projectsError: loadFailureText('Failed to fetch projects', error) });
    } finally {
      if (fresh()) this.set({ projectsLoading: false });
    }
  }

  // Sign-out: everything goes, and answers still on their way are dropped.
  clear(): void {
    this.projectsSeq += 1;
    this.leaveProject();
    this.set({ workspaceId: '', projects: [], projectsLoading: false, projectsError: null, dialogs: CLOSED_DIALOGS });
  }

  // ---- the open project

  private leaveProject(): void {
    this.projectGeneration += 1;
    this.foldersSeq += 1;
    this.videosSeq += 1;
    this.moreSeq += 1;
    this.countSeq += 1;
    this.listSource = { projectId: null, folderId: null };
    this.holdVideos([], false);
  }

  private holdVideos(held: Video[], serviceHasMore: boolean): void {
    this.heldVideos = held;
    this.serviceHasMore = serviceHasMore;
  }

  openProject(project: Project): Promise<void> {
    this.leaveProject();
    this.set({ ...PROJECT_STATE, expandedFolders: new Set(), openProject: project });
    this.videoSelection()?.clear();
    return Promise.all([this.loadFolders(String(project.id)), this.loadVideos(String(project.id), null)]).then(() => {});
  }

  // The open project's tree and the videos of the folder shown, asked again (the project view's retry
  // after it failed to show them).
  reloadOpenProject(): Promise<void> {
    const project = this.state.openProject;
    if (!project) return Promise.resolve();
    const projectId = String(project.id);
    return Promise.all([this.loadFolders(projectId), this.loadVideos(projectId, this.state.currentFolderId)]).then(() => {});
  }

  // The shell left the project view.
  closeProject(): void {
    if (this.state.openProject === null) return;
    this.leaveProject();
    this.set({ ...PROJECT_STATE, expandedFolders: new Set() });
  }

  private isOpen(projectId: string, generation: number): boolean {
    return generation === this.projectGeneration && String(this.state.openProject?.id) === projectId;
  }

  async loadFolders(projectId: string): Promise<void> {
    if (String(this.state.openProject?.id) !== projectId) return;
    const generation = this.projectGeneration;
    const seq = ++this.foldersSeq;
    const fresh = () => seq === this.foldersSeq && this.isOpen(projectId, generation);
    this.set({ foldersLoading: true });
    try {
      const folderTree = await fetchFolderTree(this.routes(), projectId, this.warn);
      if (fresh()) this.set({ folderTree, foldersError: null });
    } catch (error) {
      if (!fresh()) return;
      this.deps.logger.error('Failed to fetch folders', error);
      this.set({ folderTree: [], foldersError: loadFailureText('Failed to fetch folders', error) });
    } finally {
      if (fresh()) {
        this.set({ foldersLoading: false });
        void this.refreshDownloadableCount();
      }
    }
  }

  // Only for the project open and the folder shown (none: the whole project).
  async loadVideos(projectId: string, folderId: string | null): Promise<void> {
    if (String(this.state.openProject?.id) !== projectId || this.state.currentFolderId !== folderId) return;
    const generation = this.projectGeneration;
    const seq = ++this.videosSeq;
    this.moreSeq += 1;
    const fresh = () => seq === this.videosSeq && this.isOpen(projectId, generation) && this.state.currentFolderId === folderId;
    const source: ListSource = { projectId, folderId };
    this.holdVideos([], false);
    this.set({ videosLoading: true, videoCursor: null, hasMoreVideos: false, loadingMoreVideos: false });
    const routes = this.routes();
    try {
      if (folderId !== null) {
        const answer = await fetchFolderVideos(routes, projectId, folderId, this.warn);
        if (!fresh()) return;
        this.listSource = source;
        this.set({
          videos: takePage([], answer.videos ?? [], Infinity).videos,
          videosError: answer.videos || answer.failure === undefined ? null : loadFailureText('Failed to fetch videos', answer.failure),
        });
        return;
      }
      const page = await fetchVideoPage(routes, projectId, this.warn);
      if (!fresh()) return;
      if (page) {
        this.listSource = source;
        const { videos, held } = takePage([], page.videos, VIDEO_PAGE_LIMIT);
        this.holdVideos(held, page.hasMore);
        this.set({ videos, videoCursor: page.nextCursor, hasMoreVideos: held.length > 0 || page.hasMore, videosError: null });
      }
      try {
        const videoStats = await fetchVideoStats(routes, projectId);
        if (fresh() && videoStats) this.set({ videoStats });
      } catch {
        // The count falls back to the listed videos.
      }
    } catch (error) {
      if (!fresh()) return;
      this.deps.logger.error('Failed to fetch videos', error);
      const elsewhere = this.listSource.projectId !== projectId || this.listSource.folderId !== folderId;
      if (elsewhere) this.listSource = source;
      this.set({ ...(elsewhere ? { videos: [] } : {}), videosError: loadFailureText('Failed to fetch videos', error) });
    } finally {
      if (fresh()) this.set({ videosLoading: false });
    }
  }

  // Fresh records of videos fetched elsewhere (the upload queue's processing poll) for the project open
  // and the folder shown, read like the browser's own lists: a listed video whose processing state (its
  // status) changed takes its fresh record in its place, and so does one held back for the next page.
  // The list keeps its pages, its order and its other records; a video it does not list is not added. An
  // answer for a place no longer shown is dropped.
  replaceListedVideos(projectId: string, folderId: string | null, videos: readonly unknown[]): void {
    if (String(this.state.openProject?.id) !== projectId || this.state.currentFolderId !== folderId) return;
    const decoded = decodeVideos(videos);
    if (decoded.dropped > 0) this.warn(droppedRecordsText(decoded.dropped, 'video list'));
    const fresh = new Map(decoded.records.map((video) => [String(video.id), video]));
    const renewed = (list: Video[]): Video[] | null => {
      let changed = false;
      const next = list.map((video) => {
        const record = fresh.get(String(video.id));
        if (record === undefined || record.status === video.status) return video;
        changed = true;
        return record;
      });
      return changed ? next : null;
    };
    this.heldVideos = renewed(this.heldVideos) ?? this.heldVideos;
    const listed = renewed(this.state.videos);
    if (listed) this.set({ videos: listed });
  }

  // The next page: first what the last answer held back past its page, then the service's next page.
  async loadMoreVideos(): Promise<void> {
    const { openProject, currentFolderId, videoCursor, loadingMoreVideos, videosLoading } = this.state;
    if (!openProject || currentFolderId !== null || loadingMoreVideos || videosLoading) return;
    if (this.heldVideos.length > 0) {
      const before = this.state.videos.length;
      const { videos, held } = takePage(this.state.videos, this.heldVideos, VIDEO_PAGE_LIMIT);
      this.heldVideos = held;
      this.set({ videos, hasMoreVideos: held.length > 0 || this.serviceHasMore });
      // Only when all that was held back was listed already does this ask the service at once.
      if (videos.length > before || held.length > 0) return;
    }
    if (!videoCursor || !this.serviceHasMore) return;
    const projectId = String(openProject.id);
    const generation = this.projectGeneration;
    const videosSeq = this.videosSeq;
    const seq = ++this.moreSeq;
    const fresh = () => seq === this.moreSeq && videosSeq === this.videosSeq && this.isOpen(projectId, generation) && this.state.currentFolderId === null;
    this.set({ loadingMoreVideos: true });
    try {
      const page = await fetchVideoPage(this.routes(), projectId, this.warn, videoCursor);
      if (fresh() && page) {
        const { videos, held } = takePage(this.state.videos, page.videos, VIDEO_PAGE_LIMIT);
        this.holdVideos(held, page.hasMore);
        this.set({ videos, videoCursor: page.nextCursor, hasMoreVideos: held.length > 0 || page.hasMore });
      }
    } catch (error) {
      if (fresh()) this.deps.logger.error('Failed to load more videos', error);
    } finally {
      if (fresh()) this.set({ loadingMoreVideos: false });
    }
  }

  // ---- folders of the sidebar

  openFolder(folderId: string | null): Promise<void> {
    const project = this.state.openProject;
    this.set({ currentFolderId: folderId });
    this.videoSelection()?.clear();
    this.clearFolderSelection();
    return project ? this.loadVideos(String(project.id), folderId) : Promise.resolve();
  }

  toggleFolderExpanded(folderId: string): void {
    const expandedFolders = new Set(this.state.expandedFolders);
    if (!expandedFolders.delete(folderId)) expandedFolders.add(folderId);
    this.set({ expandedFolders });
  }

  private selectFolders(action: FolderSelectionAction): string | null {
    const before = this.state.folderSelection;
    const order = visibleFolderOrder(this.state.folderTree, this.state.expandedFolders);
    const { selection, open } = reduceFolderSelection(before, action, order);
    if (selection === before) return open;
    this.set({ folderSelection: selection });
    if (selection.selected !== before.selected) void this.refreshDownloadableCount();
    return open;
  }

  handleFolderClick(folderId: string, event: PointerModifiers = {}): Promise<void> {
    const open = this.selectFolders({ kind: 'click', folderId, shift: Boolean(event.shiftKey), toggle: Boolean(event.metaKey || event.ctrlKey) });
    const project = this.state.openProject;
    if (open === null) return Promise.resolve();
    this.set({ currentFolderId: open, expandedFolders: new Set([...this.state.expandedFolders, open]) });
    this.videoSelection()?.clear();
    return project ? this.loadVideos(String(project.id), open) : Promise.resolve();
  }

  startFolderDrag(folderId: string): void {
    this.selectFolders({ kind: 'drag-start', folderId });
  }

  extendFolderDrag(folderId: string): void {
    this.selectFolders({ kind: 'drag-enter', folderId });
  }

  endFolderDrag(): void {
    this.selectFolders({ kind: 'drag-end' });
  }

  clearFolderSelection = (): void => {
    this.selectFolders({ kind: 'clear' });
  };

  // A press in the main area beside the sidebar: the selection goes, the folder shown stays.
  pressMainArea(): void {
    if (this.state.folderSelection.selected.length > 0) this.clearFolderSelection();
  }

  // Recomputed whenever the selection, the open project, the session or the tree changes.
  async refreshDownloadableCount(): Promise<void> {
    const seq = ++this.countSeq;
    const { folderSelection, openProject, folderTree } = this.state;
    if (folderSelection.selected.length === 0 || !openProject || !this.deps.token()) {
      this.set({ downloadableCount: 0 });
      return;
    }
    let downloadableCount = 0;
    try {
      downloadableCount = await countDownloadable(this.routes(), folderTree, folderSelection.selected, this.warn);
    } catch (error) {
      if (seq === this.countSeq) this.deps.logger.error('Failed to calculate downloadable count', error);
    }
    if (seq === this.countSeq) this.set({ downloadableCount });
  }

  // ---- view options and dialogs

  changeViewOptions(change: Partial<ViewOptions>): void {
    this.set({ viewOptions: { ...this.state.viewOptions, ...change } });
  }

  changeDialogs(change: Partial<DialogState>): void {
    this.setDialogs(change);
  }

  openRenameProjectDialog(project: Project): void {
    this.setDialogs({ renameProjectTarget: project, renameProjectName: project.name ?? '' });
  }

  openRenameVideoDialog(video: Video): void {
    this.setDialogs({ renameVideoTarget: video, renameVideoName: videoDisplayName(video) });
  }

  closeDialog(kind: DialogKind): void {
    this.setDialogs(CLOSING[kind]);
  }

  // ---- edits

  private async refusal(response: Response, fallback: string): Promise<void> {
    const body = await readAnswerBody(response);
    const text = (typeof body.message === 'string' && body.message) || (typeof body.error === 'string' && body.error) || fallback;
    this.deps.showToast({ type: 'error', message: text });
  }

  private networkFailure(message: string): void {
    this.deps.showToast({ type: 'error', message });
  }

  async createProject(): Promise<void> {
    const { dialogs, workspaceId } = this.state;
    const name = dialogs.newProjectName.trim();
    if (!name || !workspaceId || dialogs.creatingProject) return;
    this.setDialogs({ creatingProject: true });
    try {
      const response = await this.send('POST', webServicePaths.projects(), { name, workspaceId });
      if (!response.ok) return await this.refusal(response, `Failed to create project (${response.status})`);
      this.setDialogs({ newProjectName: '', newProjectOpen: false });
      void this.loadProjects(workspaceId);
    } catch {
      this.networkFailure('Network error creating project');
    } finally {
      this.setDialogs({ creatingProject: false });
    }
  }

  async createFolder(): Promise<void> {
    const { dialogs, openProject, currentFolderId } = this.state;
    const name = dialogs.newFolderName.trim();
    if (!name || !openProject || dialogs.creatingFolder) return;
    this.setDialogs({ creatingFolder: true });
    try {
      const response = await this.send('POST', webServicePaths.projectFolders(openProject.id), { name, parentId: currentFolderId ?? null });
      if (!response.ok) return await this.refusal(response, `Failed to create folder (${response.status})`);
      this.setDialogs({ newFolderName: '', newFolderOpen: false });
      void this.loadFolders(String(openProject.id));
    } catch {
      this.networkFailure('Network error creating folder');
    } finally {
      this.setDialogs({ creatingFolder: false });
    }
  }

  async renameProject(): Promise<void> {
    const { renameProjectTarget: target, renameProjectName } = this.state.dialogs;
    const name = renameProjectName.trim();
    if (!target || !name) return;
    try {
      const response = await this.send('PATCH', webServicePaths.project(target.id), { name });
      if (!response.ok) return await this.refusal(response, `Failed to rename project (${response.status})`);
      void this.loadProjects(String(target.workspaceId ?? this.state.workspaceId));
      const open = this.state.openProject;
      if (open && String(open.id) === String(target.id)) this.set({ openProject: { ...open, name } });
      this.setDialogs({ renameProjectTarget: null, renameProjectName: '' });
    } catch {
      this.networkFailure('Network error renaming project');
    }
  }

  async deleteProject(): Promise<void> {
    const target = this.state.dialogs.deleteProjectTarget;
    if (!target) return;
    try {
      const response = await this.send('DELETE', webServicePaths.project(target.id));
      if (!response.ok) return await this.refusal(response, `Failed to delete project (${response.status})`);
      void this.loadProjects(String(target.workspaceId ?? this.state.workspaceId));
      if (String(this.state.openProject?.id) === String(target.id)) {
        this.closeProject();
        this.deps.onOpenProjectDeleted?.();
      }
      this.setDialogs({ deleteProjectTarget: null });
    } catch {
      this.networkFailure('Network error deleting project');
    }
  }

  private reloadShownVideos(): Promise<void> {
    const { openProject, currentFolderId } = this.state;
    return openProject ? this.loadVideos(String(openProject.id), currentFolderId) : Promise.resolve();
  }

  async renameVideo(): Promise<void> {
    const { renameVideoTarget: target, renameVideoName } = this.state.dialogs;
    const name = renameVideoName.trim();
    if (!target || !name || !this.state.openProject) return;
    try {
      const response = await this.send('PATCH', webServicePaths.video(target.id), { filename: name });
      if (!response.ok) return await this.refusal(response, `Failed to rename video (${response.status})`);
      void this.reloadShownVideos();
      this.setDialogs({ renameVideoTarget: null, renameVideoName: '' });
    } catch {
      this.networkFailure('Network error renaming video');
    }
  }

  async deleteVideo(): Promise<void> {
    const target = this.state.dialogs.deleteVideoTarget;
    if (!target || !this.state.openProject) return;
    try {
      const response = await this.send('DELETE', webServicePaths.video(target.id));
      if (!response.ok) return await this.refusal(response, `Failed to delete video (${response.status})`);
      void this.reloadShownVideos();
      this.setDialogs({ deleteVideoTarget: null });
    } catch {
      this.networkFailure('Network error deleting video');
    }
  }

  // The dialog asks about the videos selected now; those are the ones its confirmation deletes, even when
  // the selection grows meanwhile (a select-all answer coming in).
  requestDeleteSelectedVideos(): void {
    const ids = [...(this.videoSelection()?.selectedIds() ?? [])];
    if (ids.length === 0) return;
    this.videosToDelete = ids;
    this.setDialogs({ videosToDeleteCount: ids.length });
  }

  // One DELETE after another, for the videos the dialog named (without the dialog, those selected now). A
  // refused one is named in a toast once all were answered; one that cannot be sent stops the loop and
  // keeps the selection.
  async deleteSelectedVideos(): Promise<void> {
    const asked = this.state.dialogs.videosToDeleteCount !== null ? this.videosToDelete : null;
    this.videosToDelete = null;
    this.setDialogs({ videosToDeleteCount: null });
    const project = this.state.openProject;
    const selection = this.videoSelection();
    if (!project || !selection) return;
    const generation = this.projectGeneration;
    const names = new Map(this.state.videos.map((video) => [String(video.id), videoDisplayName(video)]));
    const refused: string[] = [];
    for (const id of asked ?? [...selection.selectedIds()]) {
      try {
        const response = await this.send('DELETE', webServicePaths.video(id));
        response.body?.cancel().catch(() => {});
        if (!response.ok) refused.push(names.get(String(id)) ?? String(id));
      } catch {
        this.networkFailure('Failed to delete some videos');
        return;
      }
    }
    if (generation === this.projectGeneration) {
      selection.clear();
      void this.reloadShownVideos();
    }
    if (refused.length > 0) this.deps.showToast({ type: 'error', message: `Failed to delete: ${refused.join(', ')}` });
  }

  requestDeleteSelectedFolders(): void {
    const folders = selectedFoldersInTree(this.state.folderTree, this.state.folderSelection.selected);
    if (this.state.folderSelection.selected.length > 0) this.setDialogs({ foldersToDelete: folders });
  }

  async deleteSelectedFolders(): Promise<void> {
    const project = this.state.openProject;
    const folders = this.state.dialogs.foldersToDelete ?? [];
    if (!project) return;
    const generation = this.projectGeneration;
    const failed: string[] = [];
    // Deleting a folder deletes its whole tree: a listed folder below another listed one goes with it
    // and is not asked for again (the service would refuse it as gone).
    for (const folder of topmostFolders(folders)) {
      try {
        const response = await this.send('DELETE', webServicePaths.folder(folder.id));
        response.body?.cancel().catch(() => {});
        if (!response.ok) failed.push(folder.name);
      } catch {
        failed.push(folder.name);
      }
    }
    this.setDialogs({ foldersToDelete: null });
    if (generation === this.projectGeneration) {
      this.clearFolderSelection();
      void this.loadFolders(String(project.id));
      void this.reloadShownVideos();
    }
    if (failed.length > 0) this.deps.showToast({ type: 'error', message: `Failed to delete: ${failed.join(', ')}` });
  }
}
