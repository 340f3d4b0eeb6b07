import { describe, expect, it } from 'vitest';
import { queuedUpload } from '../../tests/support/transfer-records';
import { UPLOAD_STATUS_LABELS, uploadCardCentre, uploadLabelTone, uploadRowPill, uploadShownBytes, uploadShownPercent } from './upload-display';
import type { UploadItem } from './upload-item';

const MIB = 1048576;
const item = (extra: Partial<UploadItem>) => queuedUpload('u1', extra);

describe('uploadShownPercent', () => {
  it.each([
    ['its progress', { progress: 37.5, chunksCompleted: 1, totalChunks: 4 }, 37.5],
    ['the chunk share without progress', { progress: 0, chunksCompleted: 1, totalChunks: 3 }, 33],
    ['the chunk share for a progress that is not a number', { progress: Number.NaN, chunksCompleted: 2, totalChunks: 4 }, 50],
    ['0 for an empty file without chunks', { progress: 0, fileSize: 0, chunksCompleted: 0, totalChunks: 0 }, 0],
  ])('is %s', (_, extra, percent) => {
    expect(uploadShownPercent(item(extra))).toBe(percent);
  });

  it('never shows "NaN%" for an empty file', () => {
    expect(uploadRowPill(item({ status: 'uploading', fileSize: 0, totalChunks: 0, chunksCompleted: 0 })).text).toBe('0%');
  });
});

describe('uploadShownBytes', () => {
  it.each([
    ['its uploaded bytes', { uploadedBytes: 1234, completedChunks: [0] }, 1234],
    ['its finished chunks', { fileSize: 25 * MIB, chunkSize: 10 * MIB, completedChunks: [0, 2] }, 15 * MIB],
    ['its finished chunks at the chosen size', { fileSize: 25 * MIB, chunkSize: 0, completedChunks: [1] }, 10 * MIB],
    ['nothing without chunks', { fileSize: 25 * MIB }, 0],
  ])('is %s', (_, extra, bytes) => {
    expect(uploadShownBytes(item(extra))).toBe(bytes);
  });
});

describe('status labels and tones', () => {
  it('labels every status', () => {
    expect(UPLOAD_STATUS_LABELS).toMatchObject({
      processing: 'Processing',
      paused: 'Paused',
      failed: 'Failed',
      pending: 'Queued',
      uploading: 'Uploading',
    });
    expect(['processing', 'failed', 'paused', 'uploading'].map((status) => uploadLabelTone(status as UploadItem['status']))).toEqual([
      'amber',
      'red',
      'muted',
      'muted',
    ]);
  });
});

describe('uploadCardCentre', () => {
  it.each([
    ['a failure with its error', { status: 'failed', error: 'File size changed' }, { icon: 'alert', text: 'File size changed' }],
    ['a failure without an error', { status: 'failed' }, { icon: 'alert', text: 'Error' }],
    ['processing', { status: 'processing' }, { icon: 'loader', text: 'Processing' }],
    ['a pause', { status: 'paused', chunksCompleted: 3, totalChunks: 8 }, { icon: 'pause', text: 'Paused (3/8)' }],
    ['a start without speed', { status: 'uploading', speed: 0, nativeSpeed: 0 }, { icon: 'none', text: 'Starting...' }],
    ['the native speed alone, no time left', { status: 'uploading', speed: 0, nativeSpeed: 1_250_000, eta: 40 }, { icon: 'none', text: '10.0 Mbps' }],
    [
      'the chunk speed first, with time left',
      { status: 'uploading', speed: 2_500_000, nativeSpeed: 1_250_000, eta: 75 },
      { icon: 'none', text: '20.0 Mbps', sub: '1m 15s left' },
    ],
    ['a speed without time left', { status: 'uploading', speed: 2_500_000, eta: 0 }, { icon: 'none', text: '20.0 Mbps' }],
    ['a waiting item, never its error', { status: 'pending', error: 'HTTP 503, retrying' }, { icon: 'none', text: 'Queued' }],
  ] as const)('shows %s', (_, extra, centre) => {
    expect(uploadCardCentre(item(extra as Partial<UploadItem>))).toEqual(centre);
  });
});

describe('uploadRowPill', () => {
  it.each([
    [
      { status: 'uploading', progress: 41.6 },
      { text: '42%', tone: 'blue' },
    ],
    [
      { status: 'paused', progress: 0, chunksCompleted: 1, totalChunks: 4 },
      { text: 'Paused 25%', tone: 'amber' },
    ],
    [{ status: 'processing' }, { text: 'Processing', tone: 'amber' }],
    [
      { status: 'failed', error: 'boom' },
      { text: 'Failed', tone: 'red' },
    ],
    [
      { status: 'pending', error: 'HTTP 503, retrying' },
      { text: 'Queued', tone: 'amber' },
    ],
  ] as const)('%o → %o', (extra, pill) => {
    expect(uploadRowPill(item(extra as Partial<UploadItem>))).toEqual(pill);
  });
});
