import { describe, expect, it } from 'vitest';
import {
  createdFolderIdOf,
  decodeFolders,
  decodeProjects,
  decodeVideoStats,
  decodeVideos,
  findFolderById,
  folderPathOf,
  videoRelativePath,
  type Folder,
  type Video,
  type VideoStats,
} from './browsing-records';
import { droppedRecordsText, type DecodedList } from '../lib/record-fields';
import { decodeWorkspaces } from '../services/account-records';

const TREE: Folder[] = [
  {
    id: 'a',
    name: 'A',
    children: [
      { id: 'b', name: 'B', children: [{ id: 'c', name: 'C' }] },
      { id: 'd', name: 'D' },
    ],
  },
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

describe('decoders of the lists', () => {
  it('keep a list of good records as the very list and objects the service sent', () => {
    const projects = [
      { id: 'p-1', name: 'Launch Film', archived: false, _count: { videos: 2 }, photoUrl: null },
      { id: 7, name: 'Seven' },
    ];
    const folders = [{ id: 'f-a', name: 'A', videoCount: 1, totalSize: '100', children: [{ id: 'f-b', name: 'B', children: [] }] }];
    const videos = [{ id: 'v-1', filename: 'a.mp4', size: '12', status: 'READY', thumbnail: null, duration: 3, thumbnailSpriteData: null }];
    const cases: Array<[(list: unknown[]) => DecodedList<unknown>, unknown[]]> = [
      [decodeProjects, projects],
      [decodeFolders, folders],
      [decodeVideos, videos],
      [decodeWorkspaces, [{ id: 'ws-1', displayName: 'Studio' }]],
    ];
    for (const [decode, list] of cases) {
      const decoded = decode(list);
      expect(decoded).toEqual({ records: list, dropped: 0 });
      expect(decoded.records).toBe(list);
    }
  });

  it.each<[string, unknown]>([
    ['null', null],
    ['a text', 'p-1'],
    ['a number', 12],
    ['a list', [{ id: 'p-1' }]],
    ['a record without id', { name: 'nameless' }],
    ['a record with a null id', { id: null, name: 'x' }],
    ['a record with an object id', { id: { value: 1 }, name: 'x' }],
    ['a record with a boolean id', { id: true, name: 'x' }],
  ])('drop %s', (_, bad) => {
    for (const decode of [decodeProjects, decodeFolders, decodeVideos, decodeWorkspaces]) {
      expect(decode([bad, { id: 'kept' }])).toEqual({ records: [{ id: 'kept' }], dropped: 1 });
    }
  });

  it.each<[string, (list: unknown[]) => DecodedList<unknown>, Record<string, unknown>, Record<string, unknown>]>([
    [
      'a project',
      decodeProjects,
      { id: 'p', name: 42, status: 3, workspaceId: 9, updatedAt: {}, photoUrl: 5, _count: 'x' },
      { id: 'p', name: '42', status: '3', workspaceId: '9', photoUrl: '5' },
    ],
    ['a project count', decodeProjects, { id: 'p', name: null, _count: { videos: '3' } }, { id: 'p', _count: { videos: 3 } }],
    ['a project count of nothing', decodeProjects, { id: 'p', photoUrl: {}, _count: { videos: 'many' } }, { id: 'p', photoUrl: null, _count: {} }],
    [
      'a folder',
      decodeFolders,
      { id: 'f', name: true, videoCount: '2', totalSize: [1], children: 'none' },
      { id: 'f', name: 'true', videoCount: 2, children: [] },
    ],
    ['a folder with null children', decodeFolders, { id: 'f', name: 'F', children: null, videoCount: {} }, { id: 'f', name: 'F', children: [] }],
    [
      'a video',
      decodeVideos,
      {
        id: 1,
        filename: 5,
        name: null,
        status: 5,
        relativePath: 12,
        size: {},
        folderId: {},
        duration: true,
        thumbnail: 3,
        thumbnailSprite: {},
        errorMessage: false,
        thumbnailSpriteData: 'x',
        commentCount: '4',
        currentVersion: Infinity,
        updatedAt: [],
      },
      { id: 1, filename: '5', status: '5', relativePath: '12', thumbnail: '3', thumbnailSprite: null, errorMessage: 'false', commentCount: 4 },
    ],
    ['a workspace', decodeWorkspaces, { id: 3, name: 7, displayName: { text: 'x' } }, { id: 3, name: '7' }],
  ])('read the shown fields of %s as text and leave out those of the wrong kind', (_, decode, record, expected) => {
    expect(decode([record])).toEqual({ records: [expected], dropped: 0 });
    expect(record).not.toEqual(expected);
  });

  it('drop nested children that are malformed and count them with the answer', () => {
    const tree = [
      null,
      { id: 'a', name: 'A', children: [null, { name: 'no id' }, { id: 'b', name: 'B', children: [{ id: 'c', name: 'C', children: [7] }] }] },
      { id: 'e', name: 'E' },
    ];
    const decoded = decodeFolders(tree);
    expect(decoded.dropped).toBe(4);
    expect(decoded.records).toEqual([
      { id: 'a', name: 'A', children: [{ id: 'b', name: 'B', children: [{ id: 'c', name: 'C', children: [] }] }] },
      { id: 'e', name: 'E' },
    ]);
    // The untouched sibling is the service's own record.
    expect(decoded.records[1]).toBe(tree[2]);
    expect(folderPathOf(decoded.records, 'c')).toBe('A/B/C');
  });

  it.each<[string, unknown, VideoStats | undefined]>([
    ['stats', { count: 250, totalSize: '1000' }, { count: 250, totalSize: '1000' }],
    ['a count as text', { count: '12', totalSize: 5 }, { count: 12, totalSize: 5 }],
    ['no count', { totalSize: 5 }, undefined],
    ['a text', 'oops', undefined],
    ['null', null, undefined],
    ['a list', [{ count: 1 }], undefined],
  ])('read %s as the project stats', (_, value, expected) => {
    expect(decodeVideoStats(value)).toEqual(expected);
  });

  it('word the warning with the number of records only', () => {
    expect(droppedRecordsText(1, 'folder tree')).toBe('Dropped 1 malformed record from the folder tree');
    expect(droppedRecordsText(3, 'project list')).toBe('Dropped 3 malformed records from the project list');
  });
});

describe('createdFolderIdOf', () => {
  it.each<[string, unknown, string | undefined]>([
    ['an id inside data', { data: { id: 'f-1' }, id: 'f-top' }, 'f-1'],
    ['an id at the top', { id: 'f-2' }, 'f-2'],
    ['a numeric id, as text', { data: { id: 42 } }, '42'],
    ['a null id inside data, the top one', { data: { id: null }, id: 'f-3' }, 'f-3'],
    ['an empty id inside data, which hides the top one', { data: { id: '' }, id: 'f-4' }, undefined],
    ['data that is a list, the top one', { data: [{ id: 'x' }], id: 'f-5' }, 'f-5'],
    ['an id of another kind', { data: { id: { nested: 1 } } }, undefined],
    ['no id', { data: {} }, undefined],
    ['a body that is not an object', 'f-6', undefined],
    ['null', null, undefined],
  ])('reads %s', (_, answer, id) => {
    expect(createdFolderIdOf(answer)).toBe(id);
  });
});
