// The web service's records as the browser and the download flows read them, and the paths below a
// project that both derive from a video and the open project's folder tree. The decoders at the end give
// these records. Ids, `folderId`, `duration` and `updatedAt` keep the number or text the service sent, and
// what reads them converts them itself; every other field is of its kind or absent.
import { count, decodeEach, isFields, numberOrText, objectOrNull, text, textOrNull, withRules, type DecodedList } from '../lib/record-fields';

export interface ProjectCounts {
  videos?: number | null;
}

export interface Project {
  id: string;
  name: string;
  status?: string;
  workspaceId?: string;
  archived?: boolean;
  updatedAt?: string;
  photoUrl?: string | null;
  _count?: ProjectCounts | null;
}

export interface Folder {
  id: string;
  name: string;
  status?: string;
  children?: Folder[];
  videoCount?: number | null;
  totalSize?: number | string | null;
}

export interface ThumbnailSpriteData {
  spriteCount?: number;
  intervalSeconds?: number;
  thumbnailWidth?: number;
  thumbnailHeight?: number;
  gridColumns?: number;
}

export interface Video {
  id: string;
  filename?: string;
  name?: string;
  size?: number | string | null;
  status?: string;
  folderId?: string | null;
  relativePath?: string;
  duration?: number;
  thumbnail?: string | null;
  thumbnailSprite?: string | null;
  // Only known to be an object: its fields are read one by one where the sprite is drawn.
  thumbnailSpriteData?: ThumbnailSpriteData | null;
  commentCount?: number | null;
  currentVersion?: number | null;
  errorMessage?: string | null;
  updatedAt?: string;
}

export interface VideoStats {
  count: number;
  totalSize?: number | string | null;
}

export function videoDisplayName(video: Pick<Video, 'id' | 'filename' | 'name'>): string {
  return video.filename || video.name || String(video.id);
}

// The folder record of `folderId` in the tree, found depth-first in list order; none when absent (a
// folder deleted or not loaded yet).
export function findFolderById(tree: readonly Folder[], folderId: string | null | undefined): Folder | undefined {
  if (folderId === null || folderId === undefined) return undefined;
  for (const folder of tree) {
    if (String(folder.id) === String(folderId)) return folder;
    const found = findFolderById(folder.children ?? [], folderId);
    if (found) return found;
  }
  return undefined;
}

// The folder names from the top-level folder down to `folderId`, found depth-first in list order; empty
// when the id is not in the tree. The download flows keep the names apart, to clean each on its own.
export function folderNamesOf(tree: readonly Folder[], folderId: string | null | undefined): string[] {
  if (folderId === null || folderId === undefined) return [];
  const walk = (folders: readonly Folder[], above: string[]): string[] | undefined => {
    for (const folder of folders) {
      const names = [...above, String(folder.name ?? '')];
      if (String(folder.id) === String(folderId)) return names;
      const found = walk(folder.children ?? [], names);
      if (found) return found;
    }
    return undefined;
  };
  return walk(tree, []) ?? [];
}

// Those names joined by "/"; empty when the id is not in the tree.
export function folderPathOf(tree: readonly Folder[], folderId: string | null | undefined): string {
  return folderNamesOf(tree, folderId).join('/');
}

// A video's path below its project: its own `relativePath` when that holds a folder, else its folder's
// path and its name, else its `relativePath` or its name.
export function videoRelativePath(video: Video, tree: readonly Folder[]): string {
  const name = videoDisplayName(video);
  const own = video.relativePath;
  if (own && own.includes('/') && own !== name) return own;
  const folderPath = folderPathOf(tree, video.folderId);
  if (folderPath !== '') return `${folderPath}/${name}`;
  return own || name;
}

// ---- reading the web service's lists
//
// Every list the browser shows is read through these before anything else sees it. A record without a
// usable id is dropped (and counted, for one warning per answer); in a record that is kept, a field the
// views show as text becomes text, and one of the wrong kind is left out, which the views already read as
// missing. A record whose fields are all of their kind is kept as the very object the service sent.

const PROJECT_RULES = {
  name: text,
  status: text,
  workspaceId: text,
  updatedAt: numberOrText,
  photoUrl: textOrNull,
  _count: objectOrNull,
};

const COUNT_OF_VIDEOS_RULES = { videos: count };

export function decodeProjects(list: readonly unknown[]): DecodedList<Project> {
  return decodeEach<Project>(list, (entry) => {
    const record = withRules<Project>(entry, PROJECT_RULES);
    const counts = record._count;
    if (!isFields(counts)) return { record, dropped: 0 };
    const decodedCounts = withRules<ProjectCounts>(counts, COUNT_OF_VIDEOS_RULES);
    return { record: decodedCounts === counts ? record : { ...record, _count: decodedCounts }, dropped: 0 };
  });
}

const FOLDER_RULES = {
  name: text,
  status: text,
  videoCount: count,
  totalSize: numberOrText,
};

// Nested children are read the same way; children that are not a list read as none.
export function decodeFolders(list: readonly unknown[]): DecodedList<Folder> {
  return decodeEach<Folder>(list, (entry) => {
    const record = withRules<Folder>(entry, FOLDER_RULES);
    if (!Object.prototype.hasOwnProperty.call(record, 'children') || record.children === undefined) return { record, dropped: 0 };
    const children: DecodedList<Folder> = Array.isArray(record.children) ? decodeFolders(record.children) : { records: [], dropped: 0 };
    const same = children.records === record.children;
    return { record: same ? record : { ...record, children: children.records }, dropped: children.dropped };
  });
}

// The id of a folder the service has just created, from `data`, else from the top of the answer, as
// text; none when neither holds a non-empty text or a number.
export function createdFolderIdOf(answer: unknown): string | undefined {
  const data = isFields(answer) ? answer.data : undefined;
  const id = (isFields(data) ? data.id : undefined) ?? (isFields(answer) ? answer.id : undefined);
  return (typeof id === 'string' && id !== '') || typeof id === 'number' ? String(id) : undefined;
}

const VIDEO_RULES = {
  filename: text,
  name: text,
  status: text,
  relativePath: text,
  size: numberOrText,
  folderId: numberOrText,
  duration: numberOrText,
  updatedAt: numberOrText,
  thumbnail: textOrNull,
  thumbnailSprite: textOrNull,
  errorMessage: textOrNull,
  thumbnailSpriteData: objectOrNull,
  commentCount: count,
  currentVersion: count,
};

export function decodeVideos(list: readonly unknown[]): DecodedList<Video> {
  return decodeEach<Video>(list, (entry) => ({ record: withRules<Video>(entry, VIDEO_RULES), dropped: 0 }));
}

// Stats that are not a record with a count are no stats: the views then count the listed videos.
export function decodeVideoStats(value: unknown): VideoStats | undefined {
  if (!isFields(value)) return undefined;
  const decoded = withRules<Partial<VideoStats>>(value, { count, totalSize: numberOrText });
  return hasCount(decoded) ? decoded : undefined;
}

function hasCount(stats: Partial<VideoStats>): stats is VideoStats {
  return typeof stats.count === 'number';
}
