// The session answers' decoders against tables of the shapes the web service sends and the malformed
// ones it might: a record, or the failure text the upload run reports.
import { describe, expect, it } from 'vitest';
import { decodeChunkUrls, decodeCompletedChunks, decodeInitiatedUpload, decodeUploadStatus } from './upload-session-records';

const missingStatus = { ok: false, failure: 'Upload status response is missing status' };
const missingId = { ok: false, failure: 'No uploadId in initiate response' };
const missingUrls = { ok: false, failure: 'No urls array in batch-chunk-urls response' };

describe('decodeUploadStatus', () => {
  it.each<[string, unknown, unknown]>([
    [
      'inside data',
      { data: { status: 'uploading', fileSize: 20, chunkSize: 10, totalChunks: 2 } },
      { status: 'uploading', fileSize: 20, chunkSize: 10, totalChunks: 2 },
    ],
    ['at the top, sizes of the wrong kind left out', { status: 'completed', fileSize: '20', chunkSize: null }, { status: 'completed' }],
    ['data that is a list, read from the top', { data: [1], status: 'paused' }, { status: 'paused' }],
  ])('reads a status %s', (_, answer, record) => {
    expect(decodeUploadStatus(answer)).toEqual({ ok: true, record });
  });

  it.each<[string, unknown]>([
    ['no status', { data: { fileSize: 10 } }],
    ['an empty status', { data: { status: '' } }],
    ['a numeric status', { status: 3 }],
    ['a body that is not an object', 'uploading'],
    ['null', null],
  ])('refuses %s', (_, answer) => {
    expect(decodeUploadStatus(answer)).toEqual(missingStatus);
  });
});

describe('decodeInitiatedUpload', () => {
  it.each<[string, unknown, unknown]>([
    ['the id inside data', { data: { uploadId: 'u-1' }, uploadId: 'u-top' }, { ok: true, record: 'u-1' }],
    ['the id at the top', { uploadId: 'u-2' }, { ok: true, record: 'u-2' }],
    ['a null id inside data, the top one', { data: { uploadId: null }, uploadId: 'u-3' }, { ok: true, record: 'u-3' }],
    ['no id', { data: {} }, missingId],
    ['a numeric id', { data: { uploadId: 7 } }, missingId],
    ['an empty id inside data, which hides the top one', { data: { uploadId: '' }, uploadId: 'u-4' }, missingId],
  ])('reads %s', (_, answer, decoded) => {
    expect(decodeInitiatedUpload(answer)).toEqual(decoded);
  });
});

describe('decodeChunkUrls', () => {
  it('keeps the entries with an index and a URL, by the index as text', () => {
    const decoded = decodeChunkUrls({
      data: {
        urls: [
          { chunkIndex: 0, uploadUrl: 'https://s/0' },
          { chunkIndex: '1', uploadUrl: 'https://s/1' },
          { chunkIndex: 2, uploadUrl: '' },
          { chunkIndex: null, uploadUrl: 'https://s/x' },
          [3, 'https://s/3'],
          null,
        ],
      },
    });
    expect(decoded.ok && [...decoded.record]).toEqual([
      ['0', 'https://s/0'],
      ['1', 'https://s/1'],
    ]);
  });

  it.each<[string, unknown]>([
    ['no list', { data: { links: [] } }],
    ['a list that is not one', { urls: { 0: 'https://s/0' } }],
    ['an empty body', {}],
  ])('refuses %s', (_, answer) => {
    expect(decodeChunkUrls(answer)).toEqual(missingUrls);
  });
});

describe('decodeCompletedChunks', () => {
  it.each<[string, unknown, number[]]>([
    ['whole indexes, others left out', { data: { completedChunkIndexes: [0, 2, -1, 1.5, 'x', null] } }, [0, 2]],
    ['a list at the top', { completedChunkIndexes: [4] }, [4]],
    ['no list', { data: {} }, []],
    ['a body that is not an object', 12, []],
  ])('reads %s', (_, answer, indexes) => {
    expect(decodeCompletedChunks(answer)).toEqual(indexes);
  });
});
