// @vitest-environment jsdom
// The folder tree as the sidebar draws it: which action each press on a row, its chevron and its download
// button reaches, the keys that open a folder, and the top rows skipping a redraw of the sidebar alone.
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Folder } from '../browsing/browsing-records';
import { FolderSidebar, type FolderSidebarProps } from './FolderSidebar';

afterEach(cleanup);

const TREE: Folder[] = [
  { id: 'f-a', name: 'A', videoCount: 2, children: [{ id: 'f-a1', name: 'A one', children: [] }] },
  { id: 'f-b', name: 'B', children: [] },
];

function sidebarProps(overrides: Partial<FolderSidebarProps> = {}): FolderSidebarProps {
  return {
    width: 240,
    onResize: vi.fn(),
    folderTree: TREE,
    foldersLoading: false,
    currentFolderId: null,
    expandedIds: new Set(['f-a']),
    selectedIds: new Set(),
    isDragging: false,
    projectDownloadBusy: false,
    onOpenFolder: vi.fn(),
    onToggleExpand: vi.fn(),
    onFolderClick: vi.fn(),
    onDragStart: vi.fn(),
    onDragEnter: vi.fn(),
    onDragEnd: vi.fn(),
    onDeleteSelected: vi.fn(),
    onClearSelection: vi.fn(),
    onDownloadFolder: vi.fn(),
    onDownloadSelected: vi.fn(),
    onDownloadProject: vi.fn(),
    ...overrides,
  };
}

const row = (id: string) => document.querySelector<HTMLElement>(`[data-folder-id="${id}"]`)!;
const inRow = (id: string, label: string) => row(id).querySelector<HTMLElement>(`[aria-label="${label}"]`)!;

type Handler = 'onDragStart' | 'onFolderClick' | 'onDragEnter' | 'onDragEnd' | 'onToggleExpand' | 'onDownloadFolder';

describe('FolderTreeItem presses', () => {
  // The expected calls of the one handler reached; every other handler stays uncalled.
  it.each<[string, boolean, () => void, Handler | null, unknown[][]]>([
    ['a primary press on the row starts a drag', false, () => fireEvent.pointerDown(row('f-a1'), { button: 0 }), 'onDragStart', [['f-a1']]],
    ['a secondary press on the row does nothing', false, () => fireEvent.pointerDown(row('f-a1'), { button: 2 }), null, []],
    ['entering a row while dragging extends the drag', true, () => fireEvent.pointerEnter(row('f-b')), 'onDragEnter', [['f-b']]],
    ['entering a row without a drag does nothing', false, () => fireEvent.pointerEnter(row('f-b')), null, []],
    // The row ends the drag, and the release goes on to the tree, which ends it too.
    ['a release on a row ends the drag', false, () => fireEvent.pointerUp(row('f-b')), 'onDragEnd', [[], [expect.objectContaining({ type: 'pointerup' })]]],
    ['a press on the chevron stays with it', false, () => fireEvent.pointerDown(inRow('f-a', 'Collapse'), { button: 0 }), null, []],
    ['a click on the chevron toggles the folder', false, () => fireEvent.click(inRow('f-a', 'Collapse')), 'onToggleExpand', [['f-a']]],
    ['a press on the download button stays with it', false, () => fireEvent.pointerDown(inRow('f-b', 'Download Folder'), { button: 0 }), null, []],
    [
      'a click on the download button downloads that folder',
      false,
      () => fireEvent.click(inRow('f-a1', 'Download Folder')),
      'onDownloadFolder',
      [[TREE[0].children![0]]],
    ],
  ])('%s', (_, isDragging, press, expected, calls) => {
    const props = sidebarProps({ isDragging });
    render(<FolderSidebar {...props} />);
    press();
    const handlers: Handler[] = ['onDragStart', 'onFolderClick', 'onDragEnter', 'onDragEnd', 'onToggleExpand', 'onDownloadFolder'];
    for (const name of handlers) expect(vi.mocked(props[name]).mock.calls as unknown[][]).toEqual(name === expected ? calls : []);
  });

  it('passes the click with its modifier keys to the selection', () => {
    const props = sidebarProps();
    render(<FolderSidebar {...props} />);
    fireEvent.click(row('f-b'), { shiftKey: true });
    expect(props.onFolderClick).toHaveBeenCalledTimes(1);
    const [id, event] = vi.mocked(props.onFolderClick).mock.calls[0];
    expect([id, event.shiftKey]).toEqual(['f-b', true]);
  });

  it.each([
    ['Enter', true],
    [' ', true],
    ['a', false],
    ['ArrowDown', false],
  ])('opens the folder on the key %j: %s', (key, opens) => {
    const props = sidebarProps();
    render(<FolderSidebar {...props} />);
    const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
    row('f-a1').dispatchEvent(event);
    expect(vi.mocked(props.onOpenFolder).mock.calls).toEqual(opens ? [['f-a1']] : []);
    expect(event.defaultPrevented).toBe(opens);
  });

  it('keeps Enter on the download button from opening the folder', () => {
    const props = sidebarProps();
    render(<FolderSidebar {...props} />);
    fireEvent.keyDown(inRow('f-b', 'Download Folder'), { key: 'Enter' });
    expect(props.onOpenFolder).not.toHaveBeenCalled();
  });
});

describe('FolderTreeItem redraws', () => {
  // Each drawing of a row reads its folder's name; counting the reads counts the drawings.
  function countedTree() {
    const reads = { count: 0 };
    const folder = (id: string, name: string, children: Folder[] = []): Folder => {
      const record = { id, children } as Folder;
      Object.defineProperty(record, 'name', { get: () => (reads.count++, name) });
      return record;
    };
    return { reads, tree: [folder('f-a', 'A', [folder('f-a1', 'A one')]), folder('f-b', 'B')] };
  }

  it('skips the rows when only the sidebar changes, and redraws them for a change they show', () => {
    const { reads, tree } = countedTree();
    const props = sidebarProps({ folderTree: tree });
    const { rerender } = render(<FolderSidebar {...props} />);
    const drawn = reads.count;
    expect(drawn).toBeGreaterThan(0);

    fireEvent.pointerDown(screen.getByTestId('sidebar-resize-handle'), { button: 0 });
    fireEvent.pointerUp(window);
    rerender(<FolderSidebar {...props} width={300} onDeleteSelected={vi.fn()} />);
    expect(reads.count).toBe(drawn);

    rerender(<FolderSidebar {...props} width={300} currentFolderId="f-b" />);
    expect(reads.count).toBe(2 * drawn);
    expect(row('f-b').getAttribute('aria-current')).toBe('true');
  });
});
