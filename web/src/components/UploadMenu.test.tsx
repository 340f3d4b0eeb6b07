// @vitest-environment jsdom
// The upload menu opens under the pointer or keyboard focus, never by a click, and each entry closes it.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { UploadMenu } from './UploadMenu';

afterEach(cleanup);

function renderMenu() {
  const calls = { onNewFolder: vi.fn(), onUploadFiles: vi.fn(), onUploadFolder: vi.fn() };
  render(<UploadMenu {...calls} />);
  return calls;
}

describe('UploadMenu', () => {
  it('opens while the pointer rests on it and lists its entries', () => {
    renderMenu();
    const button = screen.getByRole('button', { name: 'Upload' });
    fireEvent.click(button);
    expect(screen.queryByRole('menu')).toBeNull();
    fireEvent.mouseEnter(screen.getByTestId('upload-menu'));
    expect(screen.getAllByRole('menuitem').map((item) => item.textContent)).toEqual(['New Folder', 'Upload Files', 'Upload Folder']);
    expect(screen.getByRole('separator')).toBeTruthy();
    fireEvent.mouseLeave(screen.getByTestId('upload-menu'));
    expect(screen.queryByRole('menu')).toBeNull();
  });

  it('stays closed after a mouse press focused the button', () => {
    renderMenu();
    const button = screen.getByRole('button', { name: 'Upload' });
    fireEvent.mouseDown(button);
    act(() => button.focus());
    fireEvent.mouseUp(button);
    expect(screen.queryByRole('menu')).toBeNull();
  });

  it.each([
    ['New Folder', 'onNewFolder'],
    ['Upload Files', 'onUploadFiles'],
    ['Upload Folder', 'onUploadFolder'],
  ] as const)('reaches "%s" by keyboard and closes after it', (entry, callback) => {
    const calls = renderMenu();
    act(() => screen.getByRole('button', { name: 'Upload' }).focus());
    const item = screen.getByRole('menuitem', { name: entry });
    act(() => item.focus());
    fireEvent.click(item);
    expect(calls[callback]).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('menu')).toBeNull();
  });

  it('closes on Escape', () => {
    renderMenu();
    act(() => screen.getByRole('button', { name: 'Upload' }).focus());
    expect(screen.getByRole('menu')).toBeTruthy();
    fireEvent.keyDown(screen.getByRole('button', { name: 'Upload' }), { key: 'Escape' });
    expect(screen.queryByRole('menu')).toBeNull();
  });
});
