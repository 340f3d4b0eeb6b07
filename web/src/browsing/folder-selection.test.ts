import { describe, expect, it } from 'vitest';
import type { Folder } from './browsing-records';
import { EMPTY_FOLDER_SELECTION, reduceFolderSelection, visibleFolderOrder, type FolderSelection, type FolderSelectionAction } from './folder-selection';

// A (B (C), D), E, F
const TREE: Folder[] = [
  {
    id: 'a',
    name: 'A',
    children: [
      { id: 'b', name: 'B', children: [{ id: 'c', name: 'C' }] },
      { id: 'd', name: 'D' },
    ],
  },
  { id: 'e', name: 'E' },
  { id: 'f', name: 'F' },
];

const click = (folderId: string, mods: { shift?: boolean; toggle?: boolean } = {}): FolderSelectionAction => ({
  kind: 'click',
  folderId,
  shift: Boolean(mods.shift),
  toggle: Boolean(mods.toggle),
});

// Runs the actions with the tree expanded as given; answers the selection and the folders opened.
function run(actions: FolderSelectionAction[], expanded: string[] = []) {
  const order = visibleFolderOrder(TREE, new Set(expanded));
  let selection: FolderSelection = EMPTY_FOLDER_SELECTION;
  const opened: string[] = [];
  for (const action of actions) {
    const step = reduceFolderSelection(selection, action, order);
    selection = step.selection;
    if (step.open) opened.push(step.open);
  }
  return { selected: selection.selected, anchor: selection.anchor, opened };
}

describe('visibleFolderOrder', () => {
  it.each([
    [[], ['a', 'e', 'f']],
    [['a'], ['a', 'b', 'd', 'e', 'f']],
    [
      ['a', 'b'],
      ['a', 'b', 'c', 'd', 'e', 'f'],
    ],
    [['b'], ['a', 'e', 'f']],
  ])('expanded %j → %j', (expanded, order) => {
    expect(visibleFolderOrder(TREE, new Set(expanded))).toEqual(order);
  });
});

describe('reduceFolderSelection', () => {
  it.each<[string, FolderSelectionAction[], string[], { selected: string[]; anchor: string | null; opened: string[] }]>([
    ['a plain click selects, anchors and opens', [click('e')], [], { selected: ['e'], anchor: 'e', opened: ['e'] }],
    ['Command-click adds without opening', [click('a'), click('f', { toggle: true })], [], { selected: ['a', 'f'], anchor: 'a', opened: ['a'] }],
    [
      'Command-click again removes',
      [click('a'), click('f', { toggle: true }), click('a', { toggle: true })],
      [],
      { selected: ['f'], anchor: 'a', opened: ['a'] },
    ],
    [
      'Shift selects the visible range, the anchor stays',
      [click('f'), click('b', { shift: true })],
      ['a'],
      { selected: ['b', 'd', 'e', 'f'], anchor: 'f', opened: ['f'] },
    ],
    ['Shift without an anchor is a plain click', [click('d', { shift: true })], ['a'], { selected: ['d'], anchor: 'd', opened: ['d'] }],
    // The anchor C sits inside B, which is collapsed: nothing new is selected.
    [
      'Shift with the anchor in a collapsed parent changes nothing',
      [click('c'), click('e', { shift: true })],
      ['a'],
      { selected: ['c'], anchor: 'c', opened: ['c'] },
    ],
    ['clear empties the selection and the anchor', [click('a'), { kind: 'clear' }], [], { selected: [], anchor: null, opened: ['a'] }],
    [
      'a drag from the third to the first selects the first three, and the release click is ignored',
      [{ kind: 'drag-start', folderId: 'c' }, { kind: 'drag-enter', folderId: 'b' }, { kind: 'drag-enter', folderId: 'a' }, { kind: 'drag-end' }, click('a')],
      ['a', 'b'],
      { selected: ['a', 'b', 'c'], anchor: null, opened: [] },
    ],
    [
      'after the ignored release click the next click counts',
      [
        { kind: 'drag-start', folderId: 'e' },
        { kind: 'drag-enter', folderId: 'f' },
        { kind: 'drag-end' },
        click('f'),
        { kind: 'drag-start', folderId: 'a' },
        { kind: 'drag-end' },
        click('a'),
      ],
      [],
      { selected: ['a'], anchor: 'a', opened: ['a'] },
    ],
    [
      'a press and release on one row is a plain click',
      [{ kind: 'drag-start', folderId: 'e' }, { kind: 'drag-enter', folderId: 'e' }, { kind: 'drag-end' }, click('e')],
      [],
      { selected: ['e'], anchor: 'e', opened: ['e'] },
    ],
    ['entering a row without a drag does nothing', [{ kind: 'drag-enter', folderId: 'f' }], [], { selected: [], anchor: null, opened: [] }],
  ])('%s', (_, actions, expanded, outcome) => {
    expect(run(actions, expanded)).toEqual(outcome);
  });

  it('selects the range once the collapsed parent is expanded', () => {
    const collapsed = visibleFolderOrder(TREE, new Set(['a']));
    const expanded = visibleFolderOrder(TREE, new Set(['a', 'b']));
    const anchored = reduceFolderSelection(EMPTY_FOLDER_SELECTION, click('c'), expanded).selection;
    expect(reduceFolderSelection(anchored, click('e', { shift: true }), collapsed).selection.selected).toEqual(['c']);
    expect(reduceFolderSelection(anchored, click('e', { shift: true }), expanded).selection.selected).toEqual(['c', 'd', 'e']);
  });
});
