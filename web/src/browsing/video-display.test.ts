import { describe, expect, it } from 'vitest';
import { fileKindOf, formatDuration, isDownloadableStatus, videoStatusBadge } from './video-display';

describe('formatDuration', () => {
  it.each([
    [undefined, ''],
    [null, ''],
    [0, ''],
    [-5, ''],
    [59.9, '0:59'],
    [61, '1:01'],
    [3725, '62:05'],
  ])('%s → %j', (seconds, text) => {
    expect(formatDuration(seconds)).toBe(text);
  });
});

describe('fileKindOf', () => {
  it.each([
    ['clip.MP4', 'video'],
    ['still.tif', 'image'],
    ['voice.opus', 'audio'],
    ['brief.odp', 'document'],
    ['bundle.tar.gz', 'archive'],
    ['README.markdown', 'code'],
    ['notes', 'other'],
    ['mp3', 'audio'],
    ['trailing.', 'other'],
    ['', 'other'],
  ])('%s → %s', (name, kind) => {
    expect(fileKindOf(name)).toBe(kind);
  });
});

describe('videoStatusBadge', () => {
  it.each([
    ['Ready', { label: 'Ready', tone: 'green' }],
    ['transcoding', { label: 'Processing', tone: 'amber' }],
    ['UPLOADING', { label: 'Uploading', tone: 'blue' }],
    ['failed', { label: 'Failed', tone: 'red' }],
    ['QUEUED', { label: 'QUEUED', tone: 'muted' }],
    [undefined, { label: '', tone: 'muted' }],
  ])('%s', (status, badge) => {
    expect(videoStatusBadge(status)).toEqual(badge);
  });
});

describe('isDownloadableStatus', () => {
  it.each([
    ['READY', true],
    ['completed', true],
    ['Done', true],
    [undefined, true],
    ['archived', true],
    ['PROCESSING', false],
    ['transcoding', false],
    ['UPLOADING', false],
    ['pending', false],
  ])('%s → %s', (status, downloadable) => {
    expect(isDownloadableStatus(status)).toBe(downloadable);
  });

  it('counts 7 of ten videos where two are PROCESSING and one pending', () => {
    const statuses = ['READY', 'READY', 'PROCESSING', 'ready', 'pending', 'READY', 'PROCESSING', 'READY', 'done', 'READY'];
    expect(statuses.filter(isDownloadableStatus)).toHaveLength(7);
  });
});
