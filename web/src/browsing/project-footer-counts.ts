// What the status footer says about the open project: the folder selection, else the video selection,
// else the folder shown, else the whole project; a label and the matching size.
import { formatBytes } from '../lib/format';
import type { Folder, Video, VideoStats } from './browsing-records';
import { bytesOf, selectionFileCount, selectionSize, shownFolderSize } from './visible-lists';

export interface FooterCountsInput {
  folderTree: readonly Folder[];
  selectedFolders: readonly string[];
  downloadableCount: number;
  selectedVideos: ReadonlySet<string>;
  // The size of the whole video selection, selected videos beyond the listed ones too; without it the
  // listed selected videos are summed.
  selectedVideosBytes?: number;
  // Filtered and sorted as the view shows them, and all loaded for the folder shown.
  visibleVideos: readonly Video[];
  loadedVideos: readonly Video[];
  currentFolderId: string | null;
  videoStats: VideoStats | null;
}

export interface FooterCounts {
  label: string;
  size: string;
}

function counted(count: number, singular: string, plural: string): string {
  return `${count} ${count === 1 ? singular : plural}`;
}

function sizeOf(videos: readonly Video[]): number {
  return videos.reduce((sum, video) => sum + bytesOf(video.size), 0);
}

export function projectFooterCounts(input: FooterCountsInput): FooterCounts {
  const { folderTree, selectedFolders, downloadableCount, selectedVideos, visibleVideos, currentFolderId } = input;
  if (selectedFolders.length > 0) {
    const label =
      downloadableCount > 0
        ? `${downloadableCount} downloadable ${downloadableCount === 1 ? 'file' : 'files'}`
        : counted(selectionFileCount(folderTree, selectedFolders), 'file', 'files');
    return { label, size: formatBytes(selectionSize(folderTree, selectedFolders)) };
  }
  if (selectedVideos.size > 0) {
    const bytes = input.selectedVideosBytes ?? sizeOf(visibleVideos.filter((video) => selectedVideos.has(String(video.id))));
    return { label: `${selectedVideos.size} selected`, size: formatBytes(bytes) };
  }
  if (currentFolderId !== null) {
    return { label: counted(visibleVideos.length, 'item', 'items'), size: formatBytes(shownFolderSize(currentFolderId, input.loadedVideos)) };
  }
  const stats = input.videoStats;
  const count = stats ? Number(stats.count) : visibleVideos.length;
  const size = stats ? bytesOf(stats.totalSize) : sizeOf(visibleVideos);
  return { label: counted(count, 'item', 'items'), size: formatBytes(size) };
}
