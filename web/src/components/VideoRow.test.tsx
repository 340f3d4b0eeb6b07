// @vitest-environment jsdom
// The list row: "--" for a missing size, selection by id, the download button on every video.
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { VideoRow } from './VideoRow';

afterEach(cleanup);

describe('VideoRow', () => {
  it.each([
    ['a ready video with a size', { status: 'READY', size: 1536 }, '1.5 KB', 'READY'],
    ['a processing video without a size', { status: 'TRANSCODING' }, '--', 'TRANSCODING'],
  ])('shows %s', async (_, extra, size, pill) => {
    const onToggleSelect = vi.fn();
    const onDownload = vi.fn();
    const video = { id: 'v7', filename: 'Take 7.mov', ...extra };
    render(<VideoRow video={video} isSelected={false} onToggleSelect={onToggleSelect} onDownload={onDownload} />);
    expect(screen.getByText(size)).toBeTruthy();
    expect(screen.getByTestId('video-row-status').textContent).toBe(pill);
    fireEvent.click(screen.getByRole('checkbox'));
    expect(onToggleSelect).toHaveBeenCalledWith('v7');
    fireEvent.click(screen.getByRole('button', { name: 'Download' }));
    await waitFor(() => expect(onDownload).toHaveBeenCalledWith(video));
  });
});
