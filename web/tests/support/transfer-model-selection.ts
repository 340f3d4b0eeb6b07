// What the user of the transfer model saw of the video and folder selections, and what the bulk actions on
// them may act on: a selected video is one the view showed (its project, the folder shown, the search and
// the status filter of the moment), select-all picks only from what the view shows when it is pressed, a
// delete acts only on what the user saw selected when it was pressed and on each video once, and a folder
// selected together with a folder above it is deleted and counted with that one.
import type { BrowserState } from '../../src/browsing/browser-store';
import { selectionFileCount } from '../../src/browsing/visible-lists';
import { allFolders, foldersOf, type ModelFolder, type ModelNative, type ModelVideo } from './transfer-model-native';

export interface ViewShown {
  projectId: string | null;
  folderId: string | null;
  search: string;
  status: string;
}

export function viewOf(state: BrowserState): ViewShown {
  return {
    projectId: state.openProject ? String(state.openProject.id) : null,
    folderId: state.currentFolderId,
    search: state.viewOptions.videoSearch,
    status: state.viewOptions.videoStatusFilter,
  };
}

export function describeView(view: ViewShown): string {
  const place = `${view.projectId ?? 'no project'}${view.folderId ? `/${view.folderId}` : ''}`;
  return `${place}${view.search ? `, search "${view.search}"` : ''}${view.status !== 'all' ? `, only ${view.status}` : ''}`;
}

// The videos the view can show, on any of its pages: those of the project (directly in the folder shown)
// whose name holds the search and whose status passes the filter.
export function shownVideos(native: ModelNative, view: ViewShown): ModelVideo[] {
  if (view.projectId === null) return [];
  const search = view.search.toLowerCase();
  return native.web
    .videosOf(view.projectId)
    .filter(
      (video) =>
        (view.folderId === null || video.folderId === view.folderId) &&
        video.filename.toLowerCase().includes(search) &&
        (view.status === 'all' || video.status === view.status),
    );
}

function folderBelow(tree: readonly ModelFolder[], id: string): ModelFolder | undefined {
  return allFolders(tree).find((folder) => folder.id === id);
}

/** The ids of a folder and of every folder below it. */
export function folderAndBelow(tree: readonly ModelFolder[], id: string): string[] {
  const folder = folderBelow(tree, id);
  return folder ? allFolders([folder]).map((f) => f.id) : [];
}

// The selected folders that lie below no other selected one.
function topmostSelected(tree: readonly ModelFolder[], selected: readonly string[]): string[] {
  const covered = new Set(selected.flatMap((id) => folderAndBelow(tree, id).filter((below) => below !== id)));
  return [...new Set(selected)].filter((id) => folderBelow(tree, id) !== undefined && !covered.has(id));
}

export class SelectionWatch {
  private place = '';
  private seen = new Set<string>();
  private readonly deletableVideos = new Set<string>();
  private readonly deletableFolders = new Set<string>();
  private deletesRead = 0;

  // Select-all replaces the selection with what the view shows as it is pressed (its late answer included).
  pressSelectAll(native: ModelNative, view: ViewShown): void {
    this.place = `${view.projectId}/${view.folderId}`;
    this.seen = new Set(shownVideos(native, view).map((video) => video.id));
  }

  // A delete of the selected videos may act on those the user sees selected as it is pressed, once each.
  pressDeleteVideos(native: ModelNative, view: ViewShown, selection: Iterable<string>): void {
    const shown = new Set(shownVideos(native, view).map((video) => video.id));
    for (const id of selection) if (shown.has(id)) this.deletableVideos.add(id);
  }

  pressDeleteFolders(projectId: string | null, selected: readonly string[]): void {
    if (projectId === null) return;
    for (const id of topmostSelected(foldersOf(projectId), selected)) this.deletableFolders.add(id);
  }

  check(native: ModelNative, state: BrowserState, selection: ReadonlySet<string>): string[] {
    const view = viewOf(state);
    const found: string[] = [];
    const place = `${view.projectId}/${view.folderId}`;
    if (place !== this.place || selection.size === 0) {
      this.place = place;
      this.seen = new Set();
    }
    for (const video of shownVideos(native, view)) this.seen.add(video.id);
    for (const id of selection) if (!this.seen.has(id)) found.push(this.describeStray(native, view, id));
    found.push(...this.checkDeletes(native));
    found.push(...this.checkFolderCount(state));
    return found;
  }

  private describeStray(native: ModelNative, view: ViewShown, id: string): string {
    const project = native.web.projectOf(id);
    const video = native.web.video(id);
    if (project !== view.projectId) return `video ${id} of project ${project ?? 'none'} is selected while ${describeView(view)} is shown`;
    if (view.folderId !== null && video?.folderId !== view.folderId)
      return `video ${id} of folder ${video?.folderId ?? 'none'} is selected while ${describeView(view)} is shown`;
    return `video ${id} (${video?.filename}, ${video?.status}) is selected, but the view never showed it: ${describeView(view)}`;
  }

  private checkDeletes(native: ModelNative): string[] {
    const found: string[] = [];
    for (const sent of native.web.deletes.slice(this.deletesRead)) {
      const allowed = sent.kind === 'video' ? this.deletableVideos : this.deletableFolders;
      if (allowed.delete(sent.id)) continue;
      found.push(
        sent.kind === 'video'
          ? `a delete of the selected videos deleted ${sent.id}, which the user did not see selected when it was pressed (or deleted it twice)`
          : `a delete of the selected folders deleted ${sent.id}, which was not selected, lies below another selected folder, or was deleted twice`,
      );
    }
    this.deletesRead = native.web.deletes.length;
    return found;
  }

  // The bulk bar's file count of the selected folders counts each video below them once.
  private checkFolderCount(state: BrowserState): string[] {
    const selected = state.folderSelection.selected;
    if (selected.length === 0 || state.openProject === null || state.folderTree.length === 0) return [];
    const below = new Set(selected.flatMap((id) => folderAndBelow(foldersOf(String(state.openProject?.id)), id)));
    // The counts of the tree as the browser loaded it.
    const counts = new Map<string, number>();
    const walk = (folders: BrowserState['folderTree']) => {
      for (const folder of folders) {
        counts.set(String(folder.id), folder.videoCount ?? 0);
        walk(folder.children ?? []);
      }
    };
    walk(state.folderTree);
    const once = [...below].reduce((sum, id) => sum + (counts.get(id) ?? 0), 0);
    const shown = selectionFileCount(state.folderTree, selected);
    return shown === once ? [] : [`the selected folders ${selected.join(', ')} are counted as ${shown} files, but hold ${once}`];
  }
}
