// @vitest-environment jsdom
// The two bars above the videos: the asset count of the header, the counts and the tri-state box of the
// bulk bar, and which of their controls call what.
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { BulkActionBar } from './BulkActionBar';
import { SelectionHeader } from './SelectionHeader';

afterEach(cleanup);

describe('SelectionHeader', () => {
  it.each([
    [0, '0 Assets'],
    [1, '1 Asset'],
    [250, '250 Assets'],
  ])('reads %i as "%s" and selects all from its box', (videoCount, text) => {
    const onSelectAll = vi.fn();
    render(<SelectionHeader videoCount={videoCount} allSelected={false} someSelected={false} onSelectAll={onSelectAll} />);
    expect(screen.getByTestId('selection-header').textContent).toBe(text);
    fireEvent.click(screen.getByRole('checkbox', { name: 'Select all' }));
    expect(onSelectAll).toHaveBeenCalledTimes(1);
  });
});

describe('BulkActionBar', () => {
  // The project view's rule: all when at least the project's count is selected, some when fewer.
  it.each<[number, number, 'true' | 'false' | 'mixed', string]>([
    [3, 250, 'mixed', '3 selected of 250'],
    [250, 250, 'true', '250 selected of 250'],
    [1, 1, 'true', '1 selected of 1'],
  ])('with %i of %i the box reads %s', (selectedCount, totalCount, checked, text) => {
    const handlers = { onSelectAll: vi.fn(), onClearSelection: vi.fn(), onBulkDownload: vi.fn(), onBulkDelete: vi.fn() };
    render(
      <BulkActionBar
        selectedCount={selectedCount}
        totalCount={totalCount}
        allSelected={selectedCount > 0 && selectedCount >= totalCount}
        someSelected={selectedCount > 0 && selectedCount < totalCount}
        {...handlers}
      />,
    );
    expect(screen.getByText(/selected/).textContent).toBe(text);
    const box = screen.getByRole('checkbox', { name: 'Select all' });
    expect(box.getAttribute('aria-checked')).toBe(checked);
    fireEvent.click(box);
    fireEvent.click(screen.getByRole('button', { name: 'Download' }));
    fireEvent.click(screen.getByRole('button', { name: 'Delete' }));
    fireEvent.click(screen.getByTitle('Clear selection'));
    expect(Object.values(handlers).map((handler) => handler.mock.calls.length)).toEqual([1, 1, 1, 1]);
  });
});
