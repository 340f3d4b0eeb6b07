// The web service's records as the browser and the download flows read them, and the paths below a
// project that both derive from a video and the open project's folder tree.
export interface Project {
  id: string;
  name: string;
  workspaceId?: string;
  archived?: boolean;
  updatedAt?: string;
  photoUrl?: string | null;
  _count?: { videos?: number };
  [field: string]: unknown;
}

export interface Folder {
  id: string;
  name: string;
  children?: Folder[];
  videoCount?: number;
  totalSize?: number | string;
  [field: string]: unknown;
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
  size?: number | string;
  status?: string;
  folderId?: string | null;
  relativePath?: string;
  duration?: number;
  thumbnail?: string | null;
  thumbnailSprite?: string | null;
  thumbnailSpriteData?: ThumbnailSpriteData | null;
  commentCount?: number;
  currentVersion?: number;
  errorMessage?: string | null;
  updatedAt?: string;
  [field: string]: unknown;
}

export interface VideoStats {
  count: number;
  totalSize: number | string;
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
// Every list the browser shows is read through these before anything else sees it. A record that is not
// an object with a string or number id cannot be shown, selected or downloaded, so it is dropped (and
// counted, for one warning per answer); in a record that is kept, a field the views show as text becomes
// text, and one of the wrong kind is left out, which the views already read as missing. A record whose
// fields are all of their kind is kept as the very object the service sent.

export interface DecodedList<T> {
  records: T[];
  // Records left out, those nested in kept records included.
  dropped: number;
}

type Fields = Record<string, unknown>;
// How one field is read: its value as kept, or `LEFT_OUT` to remove the field.
type FieldRule = (value: unknown) => unknown;

const LEFT_OUT = Symbol('left out');

function isFields(value: unknown): value is Fields {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function hasUsableId(value: unknown): value is Fields & { id: string | number } {
  if (!isFields(value)) return false;
  const { id } = value;
  return typeof id === 'string' || (typeof id === 'number' && Number.isFinite(id));
}

// Shown as text: a number or a boolean becomes its text; anything else but a text is left out.
const text: FieldRule = (value) => {
  if (value === undefined || typeof value === 'string') return value;
  if (typeof value === 'number' || typeof value === 'boolean') return String(value);
  return LEFT_OUT;
};

// As `text`, for fields where null is the service's own "none" (a missing picture or error).
const textOrNull: FieldRule = (value) => {
  if (value === null) return null;
  const read = text(value);
  return read === LEFT_OUT ? null : read;
};

// Sizes, dates, durations and folder ids, which the views read as a number or a text themselves.
const numberOrText: FieldRule = (value) => (value === undefined || value === null || typeof value === 'string' || typeof value === 'number' ? value : LEFT_OUT);

// Counts the views add up and compare: a number, or the number a numeric text spells.
const count: FieldRule = (value) => {
  if (value === undefined || value === null) return value;
  if (typeof value === 'number') return Number.isFinite(value) ? value : LEFT_OUT;
  if (typeof value === 'string' && value.trim() !== '' && Number.isFinite(Number(value))) return Number(value);
  return LEFT_OUT;
};

const objectOrNull: FieldRule = (value) => (value === undefined || value === null || isFields(value) ? value : LEFT_OUT);

// The record itself when every field already reads as its rule says; else a copy with the fields
// changed or removed.
function withRules(record: Fields, rules: Readonly<Record<string, FieldRule>>): Fields {
  let copy: Fields | undefined;
  for (const [key, rule] of Object.entries(rules)) {
    if (!Object.prototype.hasOwnProperty.call(record, key)) continue;
    const value = rule(record[key]);
    if (value === record[key]) continue;
    copy ??= { ...record };
    if (value === LEFT_OUT) delete copy[key];
    else copy[key] = value;
  }
  return copy ?? record;
}

// Keeps the list itself when no record was dropped or changed.
function decodeEach<T>(list: readonly unknown[], decodeOne: (record: Fields & { id: string | number }) => { record: T; dropped: number }): DecodedList<T> {
  const records: T[] = [];
  let dropped = 0;
  let changed = false;
  for (const entry of list) {
    if (!hasUsableId(entry)) {
      dropped += 1;
      changed = true;
      continue;
    }
    const decoded = decodeOne(entry);
    dropped += decoded.dropped;
    if ((decoded.record as unknown) !== entry) changed = true;
    records.push(decoded.record);
  }
  return { records: changed ? records : (list as T[]), dropped };
}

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
  return decodeEach(list, (entry) => {
    const record = withRules(entry, PROJECT_RULES);
    const counts = record._count;
    if (!isFields(counts)) return { record: record as Project, dropped: 0 };
    const decodedCounts = withRules(counts, COUNT_OF_VIDEOS_RULES);
    return { record: (decodedCounts === counts ? record : { ...record, _count: decodedCounts }) as Project, dropped: 0 };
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
  return decodeEach(list, (entry) => {
    const record = withRules(entry, FOLDER_RULES);
    if (!Object.prototype.hasOwnProperty.call(record, 'children') || record.children === undefined) return { record: record as Folder, dropped: 0 };
    const children = Array.isArray(record.children) ? decodeFolders(record.children) : { records: [], dropped: 0 };
    const same = children.records === record.children;
    return { record: (same ? record : { ...record, children: children.records }) as Folder, dropped: children.dropped };
  });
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
  return decodeEach(list, (entry) => ({ record: withRules(entry, VIDEO_RULES) as Video, dropped: 0 }));
}

export interface WorkspaceRecord {
  id: string | number;
  name?: string;
  displayName?: string;
  [field: string]: unknown;
}

const WORKSPACE_RULES = { name: text, displayName: text };

export function decodeWorkspaces(list: readonly unknown[]): DecodedList<WorkspaceRecord> {
  return decodeEach(list, (entry) => ({ record: withRules(entry, WORKSPACE_RULES) as WorkspaceRecord, dropped: 0 }));
}

// Stats that are not a record with a count are no stats: the views then count the listed videos.
export function decodeVideoStats(value: unknown): VideoStats | undefined {
  if (!isFields(value)) return undefined;
  const decoded = withRules(value, { count, totalSize: numberOrText });
  return typeof decoded.count === 'number' ? (decoded as unknown as VideoStats) : undefined;
}

// The one warning line of an answer that held malformed records: their number, never their content.
export function droppedRecordsText(dropped: number, list: string): string {
  return `Dropped ${dropped} malformed ${dropped === 1 ? 'record' : 'records'} from the ${list}`;
}
