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
