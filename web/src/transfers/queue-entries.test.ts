// The merged queue's order, its counts, the percent clamp, and what the rows of each kind show and offer.
import { describe, expect, it } from 'vitest';
import type { DownloadItem } from '../downloads/download-item';
import type { UploadItem } from '../uploads/upload-item';
import { queuedUpload } from '../../tests/support/transfer-records';
import {
  clampPercent,
  downloadRowInputs,
  mergeTransferQueue,
  percentText,
  summarizeQueue,
  unfinishedCount,
  uploadRowInputs,
  type RowAction,
} from './queue-entries';

function download(videoId: string, extra: Partial<DownloadItem> = {}): DownloadItem {
  return {
    videoId,
    filename: `${videoId}.mov`,
    relativePath: `Film/${videoId}.mov`,
    sizeBytes: '1000000',
    downloadUrl: '',
    progress: 0,
    status: 'pending',
    rootName: 'Film',
    localPath: '',
    queuedAt: 0,
    ...extra,
  };
}

const keys = (uploads: UploadItem[], downloads: DownloadItem[]) => mergeTransferQueue(uploads, downloads).map((entry) => entry.key);
const sorted = (actions: ReadonlySet<RowAction>) => [...actions].sort();

describe('mergeTransferQueue', () => {
  it.each([
    ['earlier download first', [queuedUpload('u', { queuedAt: 5 })], [download('d', { queuedAt: 3 })], ['download:d', 'upload:u']],
    [
      'no queuing time first, in source order',
      [queuedUpload('u', { queuedAt: 5 }), queuedUpload('x', { queuedAt: Number.NaN })],
      [download('d', { queuedAt: 3 }), download('n', { queuedAt: -1 })],
      ['upload:x', 'download:n', 'download:d', 'upload:u'],
    ],
    ['same millisecond keeps uploads first', [queuedUpload('u', { queuedAt: 7 })], [download('d', { queuedAt: 7 })], ['upload:u', 'download:d']],
    ['empty', [], [], []],
  ])('%s', (_name, uploads, downloads, expected) => {
    expect(keys(uploads, downloads)).toEqual(expected);
  });
});

describe('summarizeQueue', () => {
  it('counts by status', () => {
    const entries = mergeTransferQueue(
      [
        queuedUpload('a', { status: 'uploading' }),
        queuedUpload('b', { status: 'processing' }),
        queuedUpload('c', { status: 'completed' }),
        queuedUpload('e', { status: 'pending' }),
      ],
      [
        download('d1', { status: 'downloading' }),
        download('d2', { status: 'paused' }),
        download('d3', { status: 'failed' }),
        download('d4', { status: 'completed' }),
      ],
    );
    expect(summarizeQueue(entries)).toEqual({ total: 8, active: 2, queued: 1, paused: 1, failed: 1, completed: 2, processing: 1 });
    expect(unfinishedCount(entries)).toBe(6);
  });
});

describe('clampPercent and percentText', () => {
  it.each([
    [Number.NaN, 0, '0'],
    [Number.POSITIVE_INFINITY, 0, '0'],
    [-5, 0, '0'],
    [0.4, 0.4, '0.4'],
    [37.6, 37.6, '38'],
    [140, 100, '100'],
  ])('%s → %s, "%s"', (value, clamped, text) => {
    expect(clampPercent(value)).toBe(clamped);
    expect(percentText(value)).toBe(text);
  });
});

describe('uploadRowInputs', () => {
  it('takes the time left from the native speed when the run has no speed of its own', () => {
    const row = uploadRowInputs(queuedUpload('u', { status: 'uploading', fileSize: 20_000_000, uploadedBytes: 10_000_000, nativeSpeed: 2_000_000 }));
    expect(row).toMatchObject({ speed: 2_000_000, eta: 5, sub: '9.5 MB / 19.1 MB', progress: 50 });
  });

  it('prefers the run’s own speed and time left', () => {
    const row = uploadRowInputs(queuedUpload('u', { status: 'uploading', fileSize: 20_000_000, speed: 1000, eta: 42, nativeSpeed: 2_000_000 }));
    expect(row).toMatchObject({ speed: 1000, eta: 42 });
  });

  it.each([
    ['uploading without bytes', { status: 'uploading' }, '0 / 1000 B', ['openFolder', 'pause', 'remove']],
    [
      'paused from finished chunks',
      { status: 'paused', fileSize: 30, chunkSize: 10, completedChunks: [0, 2] },
      '20 B / 30 B',
      ['openFolder', 'play', 'remove'],
    ],
    ['pending', { status: 'pending' }, '1000 B', ['openFolder', 'play', 'remove']],
    ['failed without a path', { status: 'failed', filePath: '' }, '1000 B', ['remove', 'retry']],
    ['processing', { status: 'processing' }, '1000 B', ['openFolder', 'remove']],
  ] as const)('%s', (_name, extra, sub, actions) => {
    const row = uploadRowInputs(queuedUpload('u', extra as Partial<UploadItem>));
    expect(row.label).toBe('u.mov');
    expect(row.sub).toBe(sub);
    expect(sorted(row.actions)).toEqual(actions);
  });
});

describe('downloadRowInputs', () => {
  it.each([
    ['nested path', { relativePath: 'Film/A/clip.mov' }, 'clip.mov', '976.6 KB'],
    ['trailing slash keeps the whole path', { relativePath: 'Film/' }, 'Film/', '976.6 KB'],
    ['received from the percent', { progress: 50, sizeBytes: '2000' }, 'd.mov', '1000 B / 2 KB'],
    ['received bytes as reported', { progress: 10, sizeBytes: '2000', downloadedBytes: 300 }, 'd.mov', '300 B / 2 KB'],
    ['completed shows the total', { progress: 100, status: 'completed', sizeBytes: '2000' }, 'd.mov', '2 KB'],
    ['unreadable size', { sizeBytes: 'n/a', progress: 20 }, 'd.mov', '0 B / 0 B'],
  ] as const)('%s', (_name, extra, label, sub) => {
    const row = downloadRowInputs(download('d', extra as Partial<DownloadItem>));
    expect([row.label, row.sub]).toEqual([label, sub]);
  });

  it.each([
    ['pending', { status: 'pending' }, ['play', 'remove']],
    ['downloading', { status: 'downloading' }, ['pause', 'remove']],
    ['verifying', { status: 'downloading', error: 'Verifying...' }, []],
    ['paused', { status: 'paused' }, ['play', 'remove']],
    ['failed', { status: 'failed' }, ['remove', 'retry']],
    ['completed on disk', { status: 'completed', localPath: '/Users/ada/Downloads/Film/d.mov' }, ['openFolder', 'remove', 'verify']],
  ] as const)('%s offers %j', (_name, extra, actions) => {
    expect(sorted(downloadRowInputs(download('d', extra as Partial<DownloadItem>)).actions)).toEqual(actions);
  });
});
