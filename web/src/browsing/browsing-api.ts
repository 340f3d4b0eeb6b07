// The browser's calls to the web service and how their answers are read: the project list, the folder
// tree, a folder's videos (with the project's list filtered by the folder as fallback), the pages of the
// whole project's list with its cursor, the stats, and the downloadable count of selected folders. Every
// list is read through its decoder here, so nothing past this point meets a malformed record.
import { droppedRecordsText, isFields, type DecodedList } from '../lib/record-fields';
import { WebServiceError } from '../services/control-plane-client';
import { answerError, readAnswerBody, readPayload, webServicePaths, type AnswerBody } from '../services/web-service-api';
import { decodeFolders, decodeProjects, decodeVideoStats, decodeVideos, type Folder, type Project, type Video, type VideoStats } from './browsing-records';
import { isDownloadableStatus } from './video-display';
import { selectedFoldersInTree } from './visible-lists';

// Each call carries the bearer header; `direct` goes to the API base URL, `failover` through the
// endpoint list.
export interface BrowsingRoutes {
  direct(path: string, init?: RequestInit): Promise<Response>;
  failover(path: string, init?: RequestInit): Promise<Response>;
}

export const VIDEO_PAGE_LIMIT = 100;

// A failed load as the lists show it: what failed, with the status of a refused answer.
export function loadFailureText(what: string, error: unknown): string {
  const status = error instanceof WebServiceError ? error.status : undefined;
  return status === undefined ? `${what} (network error)` : `${what} (HTTP ${status})`;
}

type Warn = (message: string, detail?: unknown) => void;

// The kept records of one answer, with one warning when it held malformed ones.
function keptRecords<T>(decoded: DecodedList<T>, list: string, warn: Warn): T[] {
  if (decoded.dropped > 0) warn(droppedRecordsText(decoded.dropped, list));
  return decoded.records;
}

export async function fetchProjectList(routes: BrowsingRoutes, workspaceId: string, warn: Warn): Promise<Project[]> {
  const response = await routes.direct(webServicePaths.projects(workspaceId));
  const body = await readAnswerBody(response);
  if (!response.ok) throw answerError(response, body, 'Failed to fetch projects');
  return keptRecords(decodeProjects(projectListOf(body)), 'project list', warn);
}

// The list is `data` itself, else `data.projects`, else `projects` beside `data`.
function projectListOf(body: AnswerBody): unknown[] {
  const { data } = body;
  if (Array.isArray(data)) return data;
  const inner = isFields(data) ? data.projects : undefined;
  if (Array.isArray(inner)) return inner;
  return Array.isArray(body.projects) ? body.projects : [];
}

export async function fetchFolderTree(routes: BrowsingRoutes, projectId: string, warn: Warn): Promise<Folder[]> {
  const tree = await readPayload<unknown>(await routes.direct(webServicePaths.projectFolders(projectId)), 'Failed to fetch folders');
  return Array.isArray(tree) ? keptRecords(decodeFolders(tree), 'folder tree', warn) : [];
}

export interface FolderVideosAnswer {
  // Absent when neither list gave `data`.
  videos?: Video[];
  // The last failure met on the way, for the list to show when nothing came.
  failure?: unknown;
}

// The folder's own list; a refused answer or one without `data` is asked again through the project's
// list filtered by the folder.
export async function fetchFolderVideos(routes: BrowsingRoutes, projectId: string, folderId: string, warn: Warn): Promise<FolderVideosAnswer> {
  let failure: unknown;
  const attempt = async (path: string, label: string): Promise<Video[] | undefined> => {
    try {
      const response = await routes.failover(path);
      const body = await readAnswerBody(response);
      if (!response.ok) {
        failure = answerError(response, body, 'Failed to fetch videos');
        return undefined;
      }
      if (body.data === undefined || body.data === null) return undefined;
      return Array.isArray(body.data) ? keptRecords(decodeVideos(body.data), 'video list', warn) : [];
    } catch (error) {
      warn(label, error);
      failure = error;
      return undefined;
    }
  };
  const own = await attempt(webServicePaths.folderVideos(folderId), 'Failed to fetch from /api/folders/:id/videos');
  if (own) return { videos: own };
  const filtered = await attempt(webServicePaths.videos({ projectId, folderId }), 'Failed to fetch from /api/videos?folderId=...');
  return filtered ? { videos: filtered } : { failure };
}

export interface VideoPage {
  videos: Video[];
  nextCursor: string | null;
  hasMore: boolean;
}

// `nextCursor` and `hasMore` beside `data`, else inside it (the list then under `videos` or `items`).
export function readVideoPage(body: AnswerBody, warn: Warn): VideoPage | undefined {
  const { data } = body;
  if (data === undefined || data === null) return undefined;
  const inner = isFields(data) ? data : {};
  const list = Array.isArray(data) ? data : Array.isArray(inner.videos) ? inner.videos : Array.isArray(inner.items) ? inner.items : [];
  const cursor = body.nextCursor !== undefined ? body.nextCursor : inner.nextCursor;
  const hasMore = body.hasMore !== undefined ? body.hasMore : inner.hasMore;
  return {
    videos: keptRecords(decodeVideos(list), 'video list', warn),
    nextCursor: cursor === undefined || cursor === null || cursor === '' ? null : String(cursor),
    hasMore: Boolean(hasMore),
  };
}

export async function fetchVideoPage(routes: BrowsingRoutes, projectId: string, warn: Warn, cursor?: string): Promise<VideoPage | undefined> {
  const response = await routes.direct(webServicePaths.videosInfinite({ projectId, limit: VIDEO_PAGE_LIMIT, cursor }));
  const body = await readAnswerBody(response);
  if (!response.ok) throw answerError(response, body, 'Failed to fetch videos');
  return readVideoPage(body, warn);
}

export async function fetchVideoStats(routes: BrowsingRoutes, projectId: string): Promise<VideoStats | undefined> {
  return decodeVideoStats(await readPayload<unknown>(await routes.direct(webServicePaths.videoStats(projectId)), 'Failed to fetch video stats'));
}

// Downloadable videos below the selected folders: one selected folder after another, and the children of
// one folder at the same time. Any failure rejects.
export async function countDownloadable(routes: BrowsingRoutes, tree: readonly Folder[], selected: readonly string[], warn: Warn): Promise<number> {
  const countBelow = async (folder: Folder): Promise<number> => {
    const listed = await readPayload<unknown>(await routes.failover(webServicePaths.folderVideos(folder.id)), 'Failed to fetch videos');
    const videos = Array.isArray(listed) ? keptRecords(decodeVideos(listed), 'video list', warn) : [];
    const own = videos.filter((video) => isDownloadableStatus(video.status)).length;
    const below = await Promise.all((folder.children ?? []).map(countBelow));
    return below.reduce((sum, n) => sum + n, own);
  };
  let total = 0;
  for (const folder of selectedFoldersInTree(tree, selected)) total += await countBelow(folder);
  return total;
}
