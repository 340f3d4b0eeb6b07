// The project view's video selection where it reaches past the listed page: which list a select-all was
// made for, how many videos it found there, and the number the selection bars count the selection against.
// Select-all selects what the list shows, so the ids it fetches beyond the page are narrowed by the same
// search and status filter as the list.
import type { Project } from '../browsing/browsing-records';
import type { ViewOptions } from '../browsing/visible-lists';

export type VideoListOptions = Pick<ViewOptions, 'videoSearch' | 'videoStatusFilter' | 'sort'>;

// A list shown as the service gives it: no search text, no status filter.
export const UNNARROWED_LIST: VideoListOptions = { videoSearch: '', videoStatusFilter: 'all', sort: 'newest' };

// Which videos a list holds: the project, the folder shown (none: the whole project) and what narrows it.
// The sort only orders the list, so it is not part of it.
export interface VideoListScope {
  projectId: string | null;
  folderId: string | null;
  search: string;
  statusFilter: string;
}

// How many videos a select-all found for a list: those listed and those fetched beyond the page.
export interface SelectAllReach {
  scope: VideoListScope;
  count: number;
}

export function videoListScope(project: Project | null, folderId: string | null, options: VideoListOptions): VideoListScope {
  return {
    projectId: project ? String(project.id) : null,
    folderId,
    search: options.videoSearch,
    statusFilter: options.videoStatusFilter,
  };
}

export function sameListScope(a: VideoListScope, b: VideoListScope): boolean {
  return a.projectId === b.projectId && a.folderId === b.folderId && a.search === b.search && a.statusFilter === b.statusFilter;
}

// Whether the list shows only some of the videos it was given.
export function isNarrowed(options: VideoListOptions): boolean {
  return options.videoSearch !== '' || options.videoStatusFilter !== 'all';
}

export interface SelectionTotalInput {
  /** The project's own count while the whole project is shown (its stats), else the listed count. */
  rootItemCount: number;
  listedCount: number;
  options: VideoListOptions;
  scope: VideoListScope;
  reach: SelectAllReach | null | undefined;
}

// What "{n} selected of {total}" counts against: the project's count while the list shows all of it,
// the listed videos while a search or filter narrows it (the project's count would say that select-all
// reaches videos it does not), and never fewer than a select-all of this very list found.
export function selectionTotal({ rootItemCount, listedCount, options, scope, reach }: SelectionTotalInput): number {
  const shown = isNarrowed(options) ? listedCount : rootItemCount;
  const found = reach && sameListScope(reach.scope, scope) ? reach.count : 0;
  return Math.max(shown, found);
}

// A new search text or status filter for the videos, with the video selection narrowed to what the list
// then shows, as one step of the user's.
export function changeVideoListOptions(
  store: { changeViewOptions(change: Partial<ViewOptions>): void; getState(): { viewOptions: ViewOptions } },
  selection: { narrowVideoSelection(options: VideoListOptions): void },
  change: Partial<Pick<ViewOptions, 'videoSearch' | 'videoStatusFilter'>>,
): void {
  store.changeViewOptions(change);
  selection.narrowVideoSelection(store.getState().viewOptions);
}
