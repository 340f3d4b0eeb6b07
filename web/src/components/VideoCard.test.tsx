// @vitest-environment jsdom
// The video card's states and rules: the scrub frame from the sprite sheet, the badge and info texts, the
// menu by server state, and a failing download reaching the user.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Video } from '../browsing/browsing-records';
import type { DownloadVideoState } from '../downloads/download-scheduler';
import { subscribeToasts, type Toast } from '../services/toast-store';
import { VideoCard } from './VideoCard';

afterEach(cleanup);

const video = (extra: Partial<Video> = {}): Video => ({ id: 'v1', filename: 'Opening shot.mov', status: 'ready', duration: 60, ...extra });

// jsdom loads no pictures: the sheet "loads" as soon as its address is set.
class InstantImage {
  onload: (() => void) | null = null;
  onerror: (() => void) | null = null;
  set src(_value: string) {
    queueMicrotask(() => this.onload?.());
  }
}

beforeEach(() => {
  vi.stubGlobal('Image', InstantImage);
  return () => vi.unstubAllGlobals();
});

async function hoverPreview(x: number) {
  const preview = screen.getByTestId('video-preview');
  preview.getBoundingClientRect = () => ({ left: 0, top: 0, width: 320, height: 180, right: 320, bottom: 180, x: 0, y: 0, toJSON() {} });
  await act(async () => {
    fireEvent.mouseEnter(preview);
    await Promise.resolve();
  });
  fireEvent.mouseMove(preview, { clientX: x, clientY: 90 });
}

const sprite = { thumbnailSprite: 'https://cdn.test/sheet "1".jpg', thumbnailSpriteData: { spriteCount: 30, intervalSeconds: 0, gridColumns: 0 } };

describe('VideoCard scrub preview', () => {
  it('draws the frame under the pointer from the sheet through a quoted url, with the defaults for a broken grid', async () => {
    render(<VideoCard video={video({ ...sprite, thumbnail: 'https://cdn.test/t.jpg' })} onDownload={() => {}} />);
    await hoverPreview(160);
    const frame = screen.getByTestId('scrub-frame');
    expect(frame.style.backgroundImage).toBe('url("https://cdn.test/sheet \\"1\\".jpg")');
    // Frame 15 of a 10-column sheet: row 1, column 5, 320 × 180 each.
    expect(frame.style.backgroundPosition).toBe('-1600px -180px');
    expect(frame.style.backgroundSize).toBe('3200px 540px');
    expect(screen.getByTestId('scrub-line').style.left).toBe('50%');
    expect(screen.getByRole('presentation', { hidden: true }).className).toContain('invisible');
  });

  it('shows no frame and no line on a processing video, but its spinner overlay', async () => {
    render(<VideoCard video={video({ ...sprite, status: 'PROCESSING' })} onDownload={() => {}} />);
    await hoverPreview(100);
    expect(screen.queryByTestId('scrub-frame')).toBeNull();
    expect(screen.queryByTestId('scrub-line')).toBeNull();
    expect(within(screen.getByTestId('video-preview')).getByText('Processing')).toBeTruthy();
  });

  it('shows the file-kind icon on the gradient when thumbnails are off', () => {
    render(<VideoCard video={video({ thumbnail: 'https://cdn.test/t.jpg' })} showThumbnails={false} onDownload={() => {}} />);
    expect(screen.queryByRole('presentation')).toBeNull();
    expect(screen.getByTestId('video-preview').querySelector('[data-kind="video"]')).not.toBeNull();
  });
});

const download = (status: DownloadVideoState['status'], progress: number, extra: Partial<DownloadVideoState> = {}) => ({
  status,
  progress,
  ...extra,
});

describe('VideoCard texts', () => {
  it.each([
    ['queued at 0 %', download('pending', 0), 'Queued', 'Queued'],
    ['paused at 42.6 %', download('paused', 42.6), ' Paused 43%', 'Paused'],
    ['failed with ENOSPC', download('failed', 10, { errorCode: 'ENOSPC', error: 'No space' }), ' Failed · ENOSPC', 'Download failed (ENOSPC)'],
    ['completed', download('completed', 100), ' Saved', 'Downloaded'],
  ])('%s', (_, state, badge, note) => {
    render(<VideoCard video={video({ size: 2048, updatedAt: new Date().toISOString() })} downloadState={state} onDownload={() => {}} />);
    expect(screen.getByTestId('download-badge').textContent).toBe(badge);
    expect(screen.getByTestId('video-details').textContent).toBe(`2 KB·just now·Ready·${note}`);
  });

  it('moves the version pill below a badge, and leaves out a missing size', () => {
    render(
      <VideoCard video={video({ currentVersion: 3, updatedAt: new Date().toISOString() })} downloadState={download('completed', 100)} onDownload={() => {}} />,
    );
    const pill = screen.getByTestId('version-pill');
    expect(pill.textContent).toBe('v3');
    expect(pill.previousElementSibling).toBe(screen.getByTestId('download-badge'));
    expect(screen.getByTestId('video-details').textContent).toBe('just now·Ready·Downloaded');
  });
});

describe('VideoCard menu and actions', () => {
  const open = () => fireEvent.click(screen.getByRole('button', { name: 'More options' }));

  it.each([
    ['ready', [' Download', ' Rename', ' Delete']],
    ['PROCESSING', [' Rename', ' Delete']],
    ['FAILED', [' Rename', ' Delete']],
  ])('lists the entries of a %s video', (status, entries) => {
    render(<VideoCard video={video({ status })} onDownload={() => {}} />);
    open();
    expect(screen.getAllByRole('menuitem').map((item) => item.textContent)).toEqual(entries);
  });

  it('closes the menu before renaming, and selects through the box without reaching the card', async () => {
    const onRename = vi.fn();
    const onSelect = vi.fn();
    const onCard = vi.fn();
    render(
      <div onClick={onCard}>
        <VideoCard video={video()} onDownload={() => {}} onRename={onRename} onSelect={onSelect} />
      </div>,
    );
    open();
    fireEvent.click(screen.getByRole('menuitem', { name: 'Rename' }));
    expect(onRename).toHaveBeenCalledWith(expect.objectContaining({ id: 'v1' }));
    await waitFor(() => expect(screen.queryByRole('menu')).toBeNull());
    fireEvent.click(screen.getByRole('checkbox', { name: 'Select' }));
    expect(onSelect).toHaveBeenCalledWith('v1');
    expect(onCard).not.toHaveBeenCalled();
  });

  it('shows a failing download as an error toast', async () => {
    const seen: Toast[][] = [];
    const off = subscribeToasts((list) => seen.push(list));
    render(<VideoCard video={video()} onDownload={() => Promise.reject('No download link')} />);
    open();
    await act(async () => {
      fireEvent.click(screen.getByRole('menuitem', { name: 'Download' }));
      await new Promise((done) => setTimeout(done, 0));
    });
    off();
    expect(seen.at(-1)?.map((toast) => [toast.type, toast.message])).toContainEqual(['error', 'Download failed: No download link']);
  });
});

// The sheet is fetched on a hover, not with the card; each fetch here ends only when the test says so.
class ScriptedImage {
  static made: ScriptedImage[] = [];
  onload: (() => void) | null = null;
  onerror: (() => void) | null = null;
  src = '';
  constructor() {
    ScriptedImage.made.push(this);
  }
}

async function settle(image: ScriptedImage, outcome: 'load' | 'error') {
  await act(async () => (outcome === 'load' ? image.onload?.() : image.onerror?.()));
}

function leavePreview() {
  fireEvent.mouseLeave(screen.getByTestId('video-preview'));
}

describe('VideoCard sprite sheet', () => {
  beforeEach(() => {
    ScriptedImage.made = [];
    vi.stubGlobal('Image', ScriptedImage);
  });

  it('fetches the sheet once on the first hover and keeps it for the next', async () => {
    render(<VideoCard video={video(sprite)} onDownload={() => {}} />);
    expect(ScriptedImage.made).toHaveLength(0);
    await hoverPreview(100);
    expect(ScriptedImage.made.map((image) => image.src)).toEqual([sprite.thumbnailSprite]);
    expect(screen.queryByTestId('scrub-frame')).toBeNull();
    await settle(ScriptedImage.made[0], 'load');
    expect(screen.getByTestId('scrub-frame')).toBeTruthy();
    leavePreview();
    await hoverPreview(200);
    expect(ScriptedImage.made).toHaveLength(1);
    expect(screen.getByTestId('scrub-frame')).toBeTruthy();
  });

  it('tries a failed sheet again on the next hover', async () => {
    render(<VideoCard video={video(sprite)} onDownload={() => {}} />);
    await hoverPreview(100);
    await settle(ScriptedImage.made[0], 'error');
    expect(screen.queryByTestId('scrub-frame')).toBeNull();
    expect(screen.getByTestId('scrub-line')).toBeTruthy();
    leavePreview();
    await hoverPreview(100);
    expect(ScriptedImage.made).toHaveLength(2);
    await settle(ScriptedImage.made[1], 'load');
    expect(screen.getByTestId('scrub-frame')).toBeTruthy();
  });

  const second = { ...sprite, thumbnailSprite: 'https://cdn.test/sheet-2.jpg' };

  it('starts over with a new sheet address', async () => {
    const view = render(<VideoCard video={video(sprite)} onDownload={() => {}} />);
    await hoverPreview(100);
    await settle(ScriptedImage.made[0], 'load');
    view.rerender(<VideoCard video={video(second)} onDownload={() => {}} />);
    expect(screen.queryByTestId('scrub-frame')).toBeNull();
    leavePreview();
    await hoverPreview(100);
    expect(ScriptedImage.made.map((image) => image.src)).toEqual([sprite.thumbnailSprite, second.thumbnailSprite]);
    await settle(ScriptedImage.made[1], 'load');
    expect(screen.getByTestId('scrub-frame').style.backgroundImage).toBe('url("https://cdn.test/sheet-2.jpg")');
  });

  it('ignores a fetch of the old address still under way', async () => {
    const view = render(<VideoCard video={video(sprite)} onDownload={() => {}} />);
    await hoverPreview(100);
    view.rerender(<VideoCard video={video(second)} onDownload={() => {}} />);
    await settle(ScriptedImage.made[0], 'load');
    expect(screen.queryByTestId('scrub-frame')).toBeNull();
    leavePreview();
    await hoverPreview(100);
    expect(ScriptedImage.made.map((image) => image.src)).toEqual([sprite.thumbnailSprite, second.thumbnailSprite]);
  });

  it('fetches nothing for a sheet without frames', async () => {
    render(<VideoCard video={video({ ...sprite, thumbnailSpriteData: { spriteCount: 0 } })} onDownload={() => {}} />);
    await hoverPreview(100);
    expect(ScriptedImage.made).toHaveLength(0);
    expect(screen.getByTestId('scrub-line')).toBeTruthy();
  });
});
