import { describe, expect, it } from 'vitest';
import type { Folder, Project, Video } from './browsing-records';
import {
  INITIAL_VIEW_OPTIONS,
  rootItemCount,
  selectedFoldersInTree,
  selectionFileCount,
  selectionSize,
  shownFolderSize,
  topmostFolders,
  visibleProjects,
  visibleVideos,
  type ViewOptions,
} from './visible-lists';

const PROJECTS: Project[] = [
  { id: '1', name: 'beta', updatedAt: '2024-02-01T00:00:00Z' },
  { id: '2', name: 'Alpha', updatedAt: '2024-03-01T00:00:00Z', archived: true },
  { id: '3', name: 'gamma' },
];

const VIDEOS: Video[] = [
  { id: 'v1', filename: 'b.mp4', status: 'READY' },
  { id: 'v2', name: 'a.mov', status: 'TRANSCODING' },
  { id: 'v3', filename: 'c.mp4', status: 'Ready' },
  { id: 'v4', status: 'processing' },
];

const ids = (list: Array<{ id: string }>) => list.map((item) => item.id);
const options = (change: Partial<ViewOptions>) => ({ ...INITIAL_VIEW_OPTIONS, ...change });

describe('visibleProjects', () => {
  it.each<[Partial<ViewOptions>, string[]]>([
    [{}, ['2', '1', '3']],
    [{ sort: 'oldest' }, ['3', '1', '2']],
    [{ sort: 'name' }, ['2', '1', '3']],
    [{ projectFilter: 'active' }, ['1', '3']],
    [{ projectFilter: 'archived' }, ['2']],
    [{ projectSearch: 'MM' }, ['3']],
  ])('%j → %j', (change, expected) => {
    expect(ids(visibleProjects(PROJECTS, options(change)))).toEqual(expected);
  });
});

describe('visibleVideos', () => {
  it.each<[Partial<ViewOptions>, string[]]>([
    [{}, ['v1', 'v2', 'v3', 'v4']],
    [{ sort: 'oldest' }, ['v4', 'v3', 'v2', 'v1']],
    [{ sort: 'name' }, ['v4', 'v2', 'v1', 'v3']],
    [{ videoStatusFilter: 'ready' }, ['v1']],
    [{ videoStatusFilter: 'processing' }, ['v2', 'v4']],
    [{ videoSearch: '.MP4' }, ['v1', 'v3']],
  ])('%j → %j', (change, expected) => {
    expect(ids(visibleVideos(VIDEOS, options(change)))).toEqual(expected);
  });

  it('leaves the loaded list as it was', () => {
    visibleVideos(VIDEOS, options({ sort: 'oldest' }));
    expect(ids(VIDEOS)).toEqual(['v1', 'v2', 'v3', 'v4']);
  });
});

describe('counts and sums', () => {
  const tree: Folder[] = [{ id: 'a', name: 'A', videoCount: 2, totalSize: '100', children: [{ id: 'b', name: 'B', videoCount: 3, totalSize: 50 }] }];

  it.each<[string | null, { count: number; totalSize: number } | null, number, number]>([
    [null, { count: 250, totalSize: 1 }, 100, 250],
    [null, null, 100, 100],
    ['a', { count: 250, totalSize: 1 }, 7, 7],
  ])('rootItemCount(%j, %j, %d) = %d', (folder, stats, visible, expected) => {
    expect(rootItemCount(folder, stats, visible)).toBe(expected);
  });

  it('counts the files below the selection and sums only its own sizes', () => {
    expect([selectionFileCount(tree, ['a']), selectionSize(tree, ['a'])]).toEqual([5, 100]);
    expect([selectionFileCount(tree, ['b', 'gone']), selectionSize(tree, ['b'])]).toEqual([3, 50]);
    expect(shownFolderSize('a', [{ id: '1', size: '10' }, { id: '2', size: 5 }, { id: '3' }])).toBe(15);
    expect(shownFolderSize(null, [{ id: '1', size: 10 }])).toBe(0);
  });
});

describe('a folder selected with folders below it', () => {
  // A (1) holds B (2), which holds C (4); D (8) lies beside A.
  const c: Folder = { id: 'c', name: 'C', videoCount: 4, totalSize: 40 };
  const b: Folder = { id: 'b', name: 'B', videoCount: 2, totalSize: 60, children: [c] };
  const a: Folder = { id: 'a', name: 'A', videoCount: 1, totalSize: 70, children: [b] };
  const d: Folder = { id: 'd', name: 'D', videoCount: 8, totalSize: 8 };
  const tree = [a, d];

  it.each<[string[], string[], number, number]>([
    [['a', 'b'], ['a'], 7, 70],
    [['b', 'a'], ['a'], 7, 70],
    [['c', 'a', 'd', 'b'], ['a', 'd'], 15, 78],
    [['b', 'c'], ['b'], 6, 60],
    [['c', 'd', 'c'], ['c', 'd'], 12, 48],
    [['gone', 'b'], ['b'], 6, 60],
  ])('selected %j: acts on %j, %d files, %d bytes', (selected, acted, files, bytes) => {
    expect(selectedFoldersInTree(tree, selected).map((folder) => folder.id)).toEqual(acted);
    expect([selectionFileCount(tree, selected), selectionSize(tree, selected)]).toEqual([files, bytes]);
  });

  it('keeps of a list of folders those below no other in it, in its order', () => {
    expect(topmostFolders([c, b, d, a, b]).map((folder) => folder.id)).toEqual(['d', 'a']);
    expect(topmostFolders([c, d]).map((folder) => folder.id)).toEqual(['c', 'd']);
  });
});
