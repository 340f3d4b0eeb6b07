import { describe, expect, it } from 'vitest';
import type { DownloadVideoState } from '../downloads/download-scheduler';
import {
  cssUrl,
  downloadBadgeOf,
  downloadBarOf,
  downloadNoteOf,
  isSpriteUsable,
  scrubFrameLayout,
  serverStateOf,
  sizeBytesOf,
  spriteFrameAt,
  spriteGridOf,
  startVideoDownload,
  videoRowPillOf,
} from './video-card-display';
import { markShown } from '../services/toast-store';

const grid30 = spriteGridOf({ spriteCount: 30 });

describe('spriteFrameAt', () => {
  it.each([
    ['the start', 0, { index: 0, row: 0, column: 0 }],
    ['the middle', 0.5, { index: 15, row: 1, column: 5 }],
    ['the end', 1, { index: 29, row: 2, column: 9 }],
    ['past the end', 1.7, { index: 29, row: 2, column: 9 }],
    ['before the start', -0.3, { index: 0, row: 0, column: 0 }],
    ['not a number', Number.NaN, { index: 0, row: 0, column: 0 }],
  ])('picks the frame at %s of a 60 s video with 30 frames at 2 s', (_, p, frame) => {
    expect(spriteFrameAt(p, 60, grid30)).toEqual(frame);
  });

  it.each([
    ['0', { intervalSeconds: 0, gridColumns: 0 }],
    ['negative', { intervalSeconds: -4, gridColumns: -3 }],
    ['not finite', { intervalSeconds: Number.POSITIVE_INFINITY, gridColumns: Number.NaN }],
  ])('falls back to a 2 s interval and 10 columns for %s values', (_, data) => {
    const grid = spriteGridOf({ spriteCount: 30, ...data });
    expect(grid).toMatchObject({ intervalSeconds: 2, gridColumns: 10 });
    const layout = scrubFrameLayout(0.5, 60, grid, { width: 320, height: 180 }, 'fill');
    expect(layout).toMatchObject({ index: 15, row: 1, column: 5 });
    for (const value of Object.values(layout)) expect(Number.isFinite(value)).toBe(true);
  });
});

describe('scrubFrameLayout', () => {
  it.each([
    // 160 × 90 frames in a 320 × 240 preview: fill scales by 240/90, fit by 320/160.
    ['fill', 320, 240, { width: 426.667, height: 240, left: -53.333, top: 0, sheetWidth: 4266.667, sheetHeight: 720, offsetX: -2133.333, offsetY: -240 }],
    ['fit', 320, 240, { width: 320, height: 180, left: 0, top: 30, sheetWidth: 3200, sheetHeight: 540, offsetX: -1600, offsetY: -180 }],
    // An unmeasured preview counts as 320 × 180.
    ['fill', 0, 0, { width: 320, height: 180, left: 0, top: 0, sheetWidth: 3200, sheetHeight: 540, offsetX: -1600, offsetY: -180 }],
  ] as const)('draws frame 15 %s in a %i × %i preview', (scale, width, height, expected) => {
    const layout = scrubFrameLayout(0.5, 60, grid30, { width, height }, scale);
    for (const [key, value] of Object.entries(expected)) expect(layout[key as keyof typeof layout]).toBeCloseTo(value, 2);
  });
});

describe('isSpriteUsable and serverStateOf', () => {
  it.each([
    [{ thumbnailSprite: 's.jpg', thumbnailSpriteData: { spriteCount: 3 }, duration: 10 }, true],
    [{ thumbnailSprite: '', thumbnailSpriteData: { spriteCount: 3 }, duration: 10 }, false],
    [{ thumbnailSprite: 's.jpg', thumbnailSpriteData: { spriteCount: 0 }, duration: 10 }, false],
    [{ thumbnailSprite: 's.jpg', thumbnailSpriteData: { spriteCount: 3 } }, false],
    [{ thumbnailSprite: 's.jpg', thumbnailSpriteData: null, duration: 10 }, false],
  ])('sprite usable for %o: %s', (video, usable) => {
    expect(isSpriteUsable(video)).toBe(usable);
  });

  it.each([
    ['ready', 'ready'],
    ['READY', 'ready'],
    ['TRANSCODING', 'processing'],
    ['processing', 'processing'],
    ['FAILED', 'failed'],
    ['uploading', 'uploading'],
    ['Ready', 'other'],
    [undefined, 'other'],
    ['constructor', 'other'],
  ])('%s is %s', (status, state) => {
    expect(serverStateOf(status)).toBe(state);
  });
});

describe('cssUrl', () => {
  it.each([
    ['https://cdn.example/s.jpg', 'url("https://cdn.example/s.jpg")'],
    ['a"),url(evil', 'url("a\\"),url(evil")'],
    ['back\\slash', 'url("back\\\\slash")'],
    ['line\nbreak\r', 'url("linebreak")'],
  ])('quotes %j', (raw, css) => {
    expect(cssUrl(raw)).toBe(css);
  });
});

const state = (status: DownloadVideoState['status'], progress: number, extra: Partial<DownloadVideoState> = {}): DownloadVideoState => ({
  status,
  progress,
  ...extra,
});

describe('download badge, bar and note', () => {
  it.each([
    ['queued at 0 %', state('pending', 0), { text: 'Queued', tone: 'brand', title: 'pending' }, null, 'Queued'],
    ['queued at 12 %', state('pending', 12), { text: 'Queued 12%', tone: 'brand' }, { percent: 12, tone: 'brand' }, 'Queued'],
    ['paused at 42.6 %', state('paused', 42.6), { icon: 'pause', text: ' Paused 43%', tone: 'amber' }, { percent: 43, tone: 'amber' }, 'Paused'],
    ['downloading at 7.2 %', state('downloading', 7.2), { icon: 'download', text: ' 7%' }, { percent: 7, tone: 'brand' }, 'Downloading 7%'],
    ['downloading at NaN', state('downloading', Number.NaN), { text: ' 0%' }, null, 'Downloading 0%'],
    ['downloading past 100', state('downloading', 130), { text: ' 100%' }, { percent: 100, tone: 'brand' }, 'Downloading 100%'],
    [
      'failed with ENOSPC',
      state('failed', 30, { error: 'No space left on device', errorCode: 'ENOSPC' }),
      { icon: 'alert', text: ' Failed · ENOSPC', tone: 'red', title: 'No space left on device' },
      null,
      'Download failed (ENOSPC)',
    ],
    ['failed without a code', state('failed', 0), { text: ' Failed', title: 'failed' }, null, 'Download failed'],
    ['completed', state('completed', 100), { icon: 'check', text: ' Saved', tone: 'green', title: 'Downloaded to your download folder' }, null, 'Downloaded'],
  ])('%s', (_, download, badge, bar, note) => {
    expect(downloadBadgeOf(download)).toMatchObject(badge);
    expect(downloadBarOf(download)).toEqual(bar);
    expect(downloadNoteOf(download)?.text).toBe(note);
  });

  it('notes the error of a waiting download in amber, and titles a failure by its error', () => {
    expect(downloadNoteOf(state('pending', 0, { error: 'Waiting for network' }))).toEqual({
      text: 'Waiting for network',
      tone: 'amber',
      title: 'Waiting for network',
    });
    expect(downloadNoteOf(state('failed', 0))?.title).toBe('Download failed');
    expect(downloadNoteOf(state('completed', 100))?.title).toBe('Saved to your download folder');
    expect(downloadBadgeOf(undefined)).toBeNull();
    expect(downloadNoteOf(undefined)).toBeNull();
  });
});

describe('videoRowPillOf', () => {
  it.each([
    [undefined, 'READY', { text: 'READY', tone: 'green', title: 'READY' }],
    [undefined, 'TRANSCODING', { text: 'TRANSCODING', tone: 'blue', title: 'TRANSCODING' }],
    [state('completed', 100), 'ready', { text: 'Downloaded', tone: 'green', title: 'Downloaded' }],
    [state('downloading', 55.5), 'ready', { text: 'Downloading 56%', tone: 'brand', title: 'Downloading 56%' }],
    [state('paused', 20, { error: 'Paused by you' }), 'ready', { text: 'Paused', tone: 'amber', title: 'Paused by you' }],
    [state('failed', 0, { error: 'ENOSPC' }), 'ready', { text: 'Download failed', tone: 'red', title: 'ENOSPC' }],
    [state('pending', 0), 'ready', { text: 'Queued', tone: 'brand', title: 'Queued' }],
    [state('pending', 0, { error: 'Retrying soon' }), 'ready', { text: 'Retrying soon', tone: 'brand', title: 'Retrying soon' }],
  ])('%o on a %s video', (download, status, pill) => {
    expect(videoRowPillOf({ status }, download)).toEqual(pill);
  });
});

describe('sizeBytesOf', () => {
  it.each([
    [1024, 1024],
    ['2048', 2048],
    [undefined, null],
    ['', null],
    ['lots', null],
    [0, 0],
  ])('%j → %j', (size, bytes) => {
    expect(sizeBytesOf(size as number | string | undefined)).toBe(bytes);
  });
});

describe('startVideoDownload', () => {
  const video = { id: 'v1' };
  it.each([
    ['a rejected promise with a text', () => Promise.reject('Disk full'), ['Download failed: Disk full']],
    ['a rejected promise with an error', () => Promise.reject(new Error('No link')), ['Download failed: No link']],
    [
      'a throw',
      () => {
        throw {};
      },
      ['Download failed'],
    ],
    ['a success', () => Promise.resolve(), []],
    ['a failure whose text was shown already', () => Promise.reject(markShown(new Error('Video not found'))), []],
  ])('reports %s', async (_, onDownload, reports) => {
    const seen: string[] = [];
    await startVideoDownload(onDownload, video, (message) => seen.push(message));
    expect(seen).toEqual(reports);
  });
});
