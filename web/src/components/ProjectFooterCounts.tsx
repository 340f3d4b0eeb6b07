// The open project's counts in the status footer: a label and a size, from the selection or what is shown.
import { useMemo } from 'react';
import type { BrowserState } from '../browsing/browser-store';
import type { Video } from '../browsing/browsing-records';
import { projectFooterCounts } from '../browsing/project-footer-counts';

export interface ProjectFooterCountsProps {
  state: Pick<BrowserState, 'folderTree' | 'folderSelection' | 'downloadableCount' | 'videos' | 'currentFolderId' | 'videoStats'>;
  visibleVideos: readonly Video[];
  selectedVideos: ReadonlySet<string>;
  /** The size of the whole video selection. */
  selectedVideosBytes?: number;
}

export function ProjectFooterCounts({ state, visibleVideos, selectedVideos, selectedVideosBytes }: ProjectFooterCountsProps) {
  const { folderTree, folderSelection, downloadableCount, videos, currentFolderId, videoStats } = state;
  const counts = useMemo(
    () =>
      projectFooterCounts({
        folderTree,
        selectedFolders: folderSelection.selected,
        downloadableCount,
        selectedVideos,
        selectedVideosBytes,
        visibleVideos,
        loadedVideos: videos,
        currentFolderId,
        videoStats,
      }),
    [folderTree, folderSelection.selected, downloadableCount, selectedVideos, selectedVideosBytes, visibleVideos, videos, currentFolderId, videoStats],
  );
  return (
    <span className="flex min-w-0 items-center gap-2 whitespace-nowrap text-2xs text-muted-foreground" data-testid="project-counts">
      <span className="truncate">{counts.label}</span>
      <span className="text-muted-foreground/40">·</span>
      <span className="font-mono">{counts.size}</span>
    </span>
  );
}
