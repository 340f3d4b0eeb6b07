// The footer's counts for the open project: the first rule that applies, singular and plural.
import { describe, expect, it } from 'vitest';
import type { Folder, Video } from './browsing-records';
import { projectFooterCounts, type FooterCountsInput } from './project-footer-counts';

const tree: Folder[] = [
  { id: 'a', name: 'A', videoCount: 1, totalSize: 1024, children: [{ id: 'b', name: 'B', videoCount: 2, totalSize: '2048', children: [] }] },
  { id: 'e', name: 'E', videoCount: 1, totalSize: 512, children: [] },
];
const videos: Video[] = [
  { id: 'v1', filename: 'one.mp4', size: 1024 },
  { id: 'v2', filename: 'two.mp4', size: '3072' },
  { id: 'v3', filename: 'three.mp4', size: 2048 },
];

function input(change: Partial<FooterCountsInput>): FooterCountsInput {
  return {
    folderTree: tree,
    selectedFolders: [],
    downloadableCount: 0,
    selectedVideos: new Set(),
    visibleVideos: videos,
    loadedVideos: videos,
    currentFolderId: null,
    videoStats: null,
    ...change,
  };
}

describe('projectFooterCounts', () => {
  it.each<[string, Partial<FooterCountsInput>, string, string]>([
    ['folders with downloadable files', { selectedFolders: ['a', 'e'], downloadableCount: 3 }, '3 downloadable files', '1.5 KB'],
    ['folders with one downloadable file', { selectedFolders: ['e'], downloadableCount: 1 }, '1 downloadable file', '512 B'],
    ['folders with none downloadable: the files below them', { selectedFolders: ['a'], downloadableCount: 0 }, '3 files', '1 KB'],
    ['one folder holding one file', { selectedFolders: ['e'] }, '1 file', '512 B'],
    ['folders before videos', { selectedFolders: ['b'], selectedVideos: new Set(['v1']) }, '2 files', '2 KB'],
    ['selected videos: the visible ones summed', { selectedVideos: new Set(['v1', 'v2', 'v-not-loaded']) }, '3 selected', '4 KB'],
    [
      'selected videos beyond the listed ones: the size of the whole selection',
      { selectedVideos: new Set(['v1', 'v2', 'v-not-loaded']), selectedVideosBytes: 5120 },
      '3 selected',
      '5 KB',
    ],
    ['a folder shown', { currentFolderId: 'b', visibleVideos: videos.slice(0, 1) }, '1 item', '6 KB'],
    ['a folder shown with several', { currentFolderId: 'b' }, '3 items', '6 KB'],
    ['the whole project with stats', { videoStats: { count: 250, totalSize: '1048576' } }, '250 items', '1 MB'],
    ['the whole project without stats', {}, '3 items', '6 KB'],
    ['an empty project', { visibleVideos: [], loadedVideos: [] }, '0 items', '0 B'],
  ])('%s', (_, change, label, size) => {
    expect(projectFooterCounts(input(change))).toEqual({ label, size });
  });
});
