// What the browser's views list and count, derived from the loaded records and the view options: the
// filtered and sorted projects and videos, the item count, and the sums the status footer shows.
import { numberOrNumericText } from '../lib/numbers';
import { videoDisplayName, type Folder, type Project, type Video, type VideoStats } from './browsing-records';

export type ProjectFilter = 'all' | 'active' | 'archived';
export type VideoStatusFilter = 'all' | 'ready' | 'processing';
export type BrowserSort = 'newest' | 'oldest' | 'name';

export interface ViewOptions {
  layout: 'grid' | 'list';
  projectFilter: ProjectFilter;
  videoStatusFilter: VideoStatusFilter;
  sort: BrowserSort;
  projectSearch: string;
  videoSearch: string;
}

export const INITIAL_VIEW_OPTIONS: ViewOptions = {
  layout: 'grid',
  projectFilter: 'all',
  videoStatusFilter: 'all',
  sort: 'newest',
  projectSearch: '',
  videoSearch: '',
};

function updatedAtOf(project: Project): number {
  const time = project.updatedAt ? Date.parse(project.updatedAt) : 0;
  return Number.isNaN(time) ? 0 : time;
}

// The user's locale order, as `localeCompare` gives it; one collator for every comparison is what keeps
// sorting tens of thousands of names quick.
let collator: Intl.Collator | undefined;
function localeOrder(a: string, b: string): number {
  collator ??= new Intl.Collator();
  return collator.compare(a, b);
}

// Sorts by a key read once per record, not once per comparison; equal keys keep their order.
function sortedBy<T, K>(list: T[], keyOf: (record: T) => K, compare: (a: K, b: K) => number): T[] {
  const keyed = list.map((record) => ({ record, key: keyOf(record) }));
  keyed.sort((a, b) => compare(a.key, b.key));
  return keyed.map(({ record }) => record);
}

export function visibleProjects(projects: readonly Project[], options: Pick<ViewOptions, 'projectSearch' | 'projectFilter' | 'sort'>): Project[] {
  const search = options.projectSearch.toLowerCase();
  const list = projects.filter((project) => {
    if (
      !String(project.name ?? '')
        .toLowerCase()
        .includes(search)
    )
      return false;
    if (options.projectFilter === 'active') return !project.archived;
    if (options.projectFilter === 'archived') return Boolean(project.archived);
    return true;
  });
  if (options.sort === 'name') return sortedBy(list, (project) => String(project.name ?? ''), localeOrder);
  if (options.sort === 'oldest') return sortedBy(list, updatedAtOf, (a, b) => a - b);
  return sortedBy(list, updatedAtOf, (a, b) => b - a);
}

const STATUSES_OF_FILTER: Record<Exclude<VideoStatusFilter, 'all'>, readonly string[]> = {
  ready: ['ready', 'READY'],
  processing: ['processing', 'PROCESSING', 'TRANSCODING'],
};

export function visibleVideos(videos: readonly Video[], options: Pick<ViewOptions, 'videoSearch' | 'videoStatusFilter' | 'sort'>): Video[] {
  let list = [...videos];
  if (options.videoSearch) {
    const search = options.videoSearch.toLowerCase();
    list = list.filter((video) => videoDisplayName(video).toLowerCase().includes(search));
  }
  if (options.videoStatusFilter !== 'all') {
    const statuses = STATUSES_OF_FILTER[options.videoStatusFilter];
    list = list.filter((video) => statuses.includes(video.status ?? ''));
  }
  if (options.sort === 'name') return sortedBy(list, (video) => video.filename || video.name || '', localeOrder);
  if (options.sort === 'oldest') return list.reverse();
  return list;
}

// The project's own count while "All Files" is shown and the stats are known, else what is listed.
export function rootItemCount(currentFolderId: string | null, stats: VideoStats | null, visibleCount: number): number {
  return currentFolderId === null && stats ? Number(stats.count) : visibleCount;
}

// The selected folders found in the tree, in selection order, without those that lie below another
// selected folder: a folder selected together with its parent (or any folder above it) is already part of
// that parent's tree, so it is counted, deleted and downloaded once, with the parent.
export function selectedFoldersInTree(tree: readonly Folder[], selected: readonly string[]): Folder[] {
  const wanted = new Set(selected.map(String));
  const topmost = new Map<string, Folder>();
  const seen = new Set<string>();
  const walk = (folders: readonly Folder[], covered: boolean) => {
    for (const folder of folders) {
      const id = String(folder.id);
      const chosen = wanted.has(id);
      // Only a folder's first place in the tree counts, as a lookup by id finds it.
      if (chosen && !seen.has(id)) {
        seen.add(id);
        if (!covered) topmost.set(id, folder);
      }
      walk(folder.children ?? [], covered || chosen);
    }
  };
  walk(tree, false);
  const listed = new Set<string>();
  return selected.flatMap((raw) => {
    const id = String(raw);
    const folder = topmost.get(id);
    if (folder === undefined || listed.has(id)) return [];
    listed.add(id);
    return [folder];
  });
}

// Of a list of folder records, those that lie below no other in the list, in the list's order (each once).
export function topmostFolders(folders: readonly Folder[]): Folder[] {
  const below = new Set<string>();
  const mark = (children: readonly Folder[] | undefined) => {
    for (const child of children ?? []) {
      const id = String(child.id);
      if (below.has(id)) continue;
      below.add(id);
      mark(child.children);
    }
  };
  for (const folder of folders) mark(folder.children);
  const kept = new Set<string>();
  return folders.filter((folder) => {
    const id = String(folder.id);
    if (below.has(id) || kept.has(id)) return false;
    kept.add(id);
    return true;
  });
}

function videosBelow(folder: Folder): number {
  return (folder.videoCount ?? 0) + (folder.children ?? []).reduce((sum, child) => sum + videosBelow(child), 0);
}

// A size the service sent as a number or a numeric text; 0 when absent or unreadable.
export function bytesOf(value: number | string | null | undefined): number {
  return numberOrNumericText(value) ?? 0;
}

// Each selected folder's videos with those of all its descendants; a selected folder below another
// selected one is counted with it, not again.
export function selectionFileCount(tree: readonly Folder[], selected: readonly string[]): number {
  return selectedFoldersInTree(tree, selected).reduce((sum, folder) => sum + videosBelow(folder), 0);
}

// The selected folders' own sizes, not their descendants' (nor those of selected folders below them).
export function selectionSize(tree: readonly Folder[], selected: readonly string[]): number {
  return selectedFoldersInTree(tree, selected).reduce((sum, folder) => sum + bytesOf(folder.totalSize), 0);
}

export function shownFolderSize(currentFolderId: string | null, videos: readonly Video[]): number {
  return currentFolderId === null ? 0 : videos.reduce((sum, video) => sum + bytesOf(video.size), 0);
}
