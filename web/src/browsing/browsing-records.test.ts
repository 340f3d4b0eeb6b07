import { describe, expect, it } from 'vitest';
import { findFolderById, folderPathOf, videoRelativePath, type Folder, type Video } from './browsing-records';

const TREE: Folder[] = [
  { id: 'a', name: 'A', children: [{ id: 'b', name: 'B', children: [{ id: 'c', name: 'C' }] }, { id: 'd', name: 'D' }] },
  { id: 'e', name: 'Rough Cuts' },
];

describe('findFolderById', () => {
  it.each<[string | null, string | undefined]>([
    ['a', 'A'],
    ['c', 'C'],
    ['d', 'D'],
    ['e', 'Rough Cuts'],
    ['nope', undefined],
    [null, undefined],
  ])('%s → %j', (id, name) => {
    expect(findFolderById(TREE, id)?.name).toBe(name);
  });

  it('matches an id the service sent as a number', () => {
    expect(findFolderById([{ id: 7 as unknown as string, name: 'Seven' }], '7')?.name).toBe('Seven');
  });
});

describe('folderPathOf', () => {
  it.each([
    ['a', 'A'],
    ['b', 'A/B'],
    ['c', 'A/B/C'],
    ['d', 'A/D'],
    ['e', 'Rough Cuts'],
    ['nope', ''],
    [null, ''],
  ])('%s → %j', (id, path) => {
    expect(folderPathOf(TREE, id)).toBe(path);
  });
});

describe('videoRelativePath', () => {
  it.each<[string, Partial<Video>, string]>([
    ['its own path with a folder, even when its folder lies elsewhere', { filename: 'b.mp4', relativePath: 'a/b.mp4', folderId: 'e' }, 'a/b.mp4'],
    ['the folder path and the name', { filename: 'take.mp4', folderId: 'b' }, 'A/B/take.mp4'],
    ['a flat relative path loses to the folder', { filename: 'take.mp4', relativePath: 'other.mp4', folderId: 'c' }, 'A/B/C/take.mp4'],
    ['a relative path equal to the name', { filename: 'x/y.mp4', relativePath: 'x/y.mp4', folderId: 'b' }, 'A/B/x/y.mp4'],
    ['an unknown folder: the relative path', { filename: 'n.mp4', relativePath: 'flat.mp4', folderId: 'gone' }, 'flat.mp4'],
    ['no folder and no path: the name', { name: 'named.mov' }, 'named.mov'],
    ['nothing but an id', {}, 'v-9'],
  ])('%s', (_, fields, path) => {
    expect(videoRelativePath({ id: 'v-9', ...fields }, TREE)).toBe(path);
  });
});
