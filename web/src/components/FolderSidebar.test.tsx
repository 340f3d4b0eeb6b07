// @vitest-environment jsdom
// The sidebar's resize from its right edge: the width follows the pointer within 160–600 px, the page
// shows the column cursor only while the button is held, and a release anywhere ends it.
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { FolderSidebar } from './FolderSidebar';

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
});
