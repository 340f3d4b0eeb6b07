// @vitest-environment jsdom
// The sidebar's resize from its right edge: the width follows the pointer within 160–600 px, the page
// shows the column cursor only while the button is held, and a release anywhere ends it; the header's
// title, selection buttons and download button follow the selection.
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { FolderSidebar, type FolderSidebarProps } from './FolderSidebar';

afterEach(cleanup);

const noop = () => {};

function Sidebar() {
  const [width, setWidth] = useState(240);
  return (
    <FolderSidebar
      width={width}
      onResize={setWidth}
      folderTree={[{ id: 'f-a', name: 'A', videoCount: 1, children: [] }]}
      foldersLoading={false}
      currentFolderId={null}
      expandedIds={new Set()}
      selectedIds={new Set()}
      isDragging={false}
      projectDownloadBusy={false}
      onOpenFolder={noop}
      onToggleExpand={noop}
      onFolderClick={noop}
      onDragStart={noop}
      onDragEnter={noop}
      onDragEnd={noop}
      onDeleteSelected={noop}
      onClearSelection={noop}
      onDownloadFolder={noop}
      onDownloadSelected={noop}
      onDownloadProject={noop}
    />
  );
}

const widthOf = () => screen.getByTestId('folder-sidebar').style.width;

describe('FolderSidebar resize', () => {
  it('follows the pointer within 160 and 600 px and restores the cursor on release', () => {
    render(<Sidebar />);
    expect(widthOf()).toBe('240px');
    fireEvent.pointerDown(screen.getByTestId('sidebar-resize-handle'), { button: 0, clientX: 240 });
    expect(document.body.style.cursor).toBe('col-resize');
    const widths = [320, 900, 40, 160, 600].map((clientX) => {
      fireEvent.pointerMove(window, { clientX });
      return widthOf();
    });
    expect(widths).toEqual(['320px', '600px', '160px', '160px', '600px']);
    fireEvent.pointerUp(document.body, { clientX: 600 });
    expect(document.body.style.cursor).toBe('');
    fireEvent.pointerMove(window, { clientX: 300 });
    expect(widthOf()).toBe('600px');
  });

  // The sidebar comes after the 56 px rail, and after the transfers panel as well while that is open: the
  // edge stays under the pointer wherever the sidebar starts, and never jumps at the press.
  it.each([56, 396])('keeps its edge under the pointer when it starts %i px from the window edge', (left) => {
    render(<Sidebar />);
    const grabbedAt = left + 240 - 2;
    fireEvent.pointerDown(screen.getByTestId('sidebar-resize-handle'), { button: 0, clientX: grabbedAt });
    const widths = [0, 80, -300, 500, -40].map((moved) => {
      fireEvent.pointerMove(window, { clientX: grabbedAt + moved });
      return widthOf();
    });
    expect(widths).toEqual(['240px', '320px', '160px', '600px', '200px']);
    fireEvent.pointerUp(document.body);
    // A second drag starts from the width the first one left.
    fireEvent.pointerDown(screen.getByTestId('sidebar-resize-handle'), { button: 0, clientX: left + 200 });
    fireEvent.pointerMove(window, { clientX: left + 250 });
    expect(widthOf()).toBe('250px');
    fireEvent.pointerUp(document.body);
  });

  it('puts the page cursor back when the sidebar goes away during a resize', () => {
    const { unmount } = render(<Sidebar />);
    fireEvent.pointerDown(screen.getByTestId('sidebar-resize-handle'), { button: 0, clientX: 240 });
    expect([document.body.style.cursor, document.body.style.userSelect]).toEqual(['col-resize', 'none']);
    unmount();
    expect([document.body.style.cursor, document.body.style.userSelect]).toEqual(['', '']);
  });
});

describe('FolderSidebar header', () => {
  function header(selectedIds: string[], projectDownloadBusy = false) {
    const actions = { onDeleteSelected: vi.fn(), onClearSelection: vi.fn(), onDownloadSelected: vi.fn(), onDownloadProject: vi.fn() };
    const props: FolderSidebarProps = {
      width: 240,
      onResize: noop,
      folderTree: [],
      foldersLoading: false,
      currentFolderId: null,
      expandedIds: new Set(),
      selectedIds: new Set(selectedIds),
      isDragging: false,
      projectDownloadBusy,
      onOpenFolder: noop,
      onToggleExpand: noop,
      onFolderClick: noop,
      onDragStart: noop,
      onDragEnter: noop,
      onDragEnd: noop,
      onDownloadFolder: noop,
      ...actions,
    };
    render(<FolderSidebar {...props} />);
    return actions;
  }

  it.each<[string[], string, string, string[]]>([
    [[], 'Folders', 'Download All Files', []],
    [['f-a', 'f-b'], '2 Folders', 'Download Selected Folders', ['Delete Selected Folders', 'Clear Selection']],
  ])('with %j selected says %j and offers %j', (selected, title, download, selectionButtons) => {
    const actions = header(selected);
    expect(screen.getByTestId('sidebar-title').textContent).toBe(title);
    for (const name of ['Delete Selected Folders', 'Clear Selection']) expect(screen.queryByTitle(name) !== null).toBe(selectionButtons.includes(name));
    fireEvent.click(screen.getByTitle(download));
    expect([actions.onDownloadSelected.mock.calls.length, actions.onDownloadProject.mock.calls.length]).toEqual(selected.length > 0 ? [1, 0] : [0, 1]);
  });

  it('hands the selection buttons to their actions and holds the download while one is prepared', () => {
    const actions = header(['f-a'], true);
    fireEvent.click(screen.getByTitle('Delete Selected Folders'));
    fireEvent.click(screen.getByTitle('Clear Selection'));
    expect([actions.onDeleteSelected.mock.calls.length, actions.onClearSelection.mock.calls.length]).toEqual([1, 1]);
    expect((screen.getByTitle('Download Selected Folders') as HTMLButtonElement).disabled).toBe(true);
  });
});
