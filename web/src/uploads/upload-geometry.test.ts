import { describe, expect, it } from 'vitest';
import {
  chooseChunkSize,
  chooseUploadConcurrency,
  computeUploadProgress,
  confirmedUploadBytes,
  errorMessageOf,
  isFatalUploadError,
  isFileChangedError,
  isSourceMissingError,
  isTransientApiError,
  isUploadRetryable,
  isUploadSessionGone,
  isUrlExpiredError,
  MIME_TYPES,
  mimeTypeFor,
} from './upload-geometry';

const MIB = 1048576;

describe('chunk geometry', () => {
  it.each([
    [0, 10485760],
    [104857600, 10485760],
    [104857601, 15728640],
    [2147483648, 15728640],
    [2147483649, 26214400],
    [262144000000, 26214400],
    [262144000001, 27262976],
    [300000000000, 30408704],
    [5242880000001, 524288000],
  ])('a file of %d bytes gets chunks of %d', (size, chunk) => {
    expect(chooseChunkSize(size)).toBe(chunk);
  });

  it('keeps at most 10000 chunks up to the largest chunk size', () => {
    expect(Math.ceil(300000000000 / chooseChunkSize(300000000000))).toBe(9866);
    expect(Math.ceil(5242880000001 / chooseChunkSize(5242880000001))).toBe(10001);
  });

  it.each([
    [26214400, true, 4],
    [524288000, true, 4],
    [26214400, false, 5],
    [104857600, false, 5],
    [104857601, false, 4],
    [209715200, false, 4],
    [209715201, false, 3],
  ])('chunks of %d bytes (B2 %s) travel %d at once', (chunk, b2, concurrency) => {
    expect(chooseUploadConcurrency(chunk, b2)).toBe(concurrency);
  });
});

describe('content types', () => {
  it('has 81 extensions', () => {
    expect(MIME_TYPES.size).toBe(81);
  });

  it.each([
    ['Interview.MOV', 'video/quicktime'],
    ['backup.tar.gz', 'application/gzip'],
    ['pdf', 'application/pdf'],
    ['README', 'application/octet-stream'],
    ['clip.', 'application/octet-stream'],
    ['clip.r3d', 'application/octet-stream'],
    ['notes.constructor', 'application/octet-stream'],
    ['__proto__', 'application/octet-stream'],
    ['toString', 'application/octet-stream'],
    ['x.hasOwnProperty', 'application/octet-stream'],
  ])('%s is sent as %s', (name, type) => {
    expect(mimeTypeFor(name)).toBe(type);
  });
});

describe('error tests', () => {
  const nativeChunkText = (status: string, offset: number, body: string) =>
    `S3 upload returned HTTP ${status} for chunk (offset=${offset}, len=10485760): ${body}`;

  // [failure, session gone, source missing, URL expired, fatal, transient]
  it.each<[unknown, boolean, boolean, boolean, boolean, boolean]>([
    [nativeChunkText('404 Not Found', 0, '<Code>NoSuchUpload</Code>The specified upload does not exist'), true, true, false, false, false],
    [nativeChunkText('403 Forbidden', 0, '<Code>AccessDenied</Code>'), false, false, true, false, false],
    ['s3 upload returned HTTP 403 forbidden', false, false, true, false, false],
    [new Error('Failed to get upload status (503)'), false, false, false, false, true],
    [new Error('Service down (503)'), false, false, false, false, true],
    ['File validation failed: upload session expects 10 bytes, local file has 9 bytes', false, false, false, true, false],
    [nativeChunkText('404 Not Found', 0, '<Code>NoSuchKey</Code>'), false, true, false, true, false],
    [new Error('Failed to get completed chunks (404)'), false, true, false, true, false],
    [new Error('Upload not found (410)'), true, true, false, false, false],
    ['Upload request failed: connection reset', false, false, false, false, true],
    [new Error('fetch failed'), false, false, false, false, true],
    [new Error('Unauthorized'), false, false, false, true, false],
    ['File changed during upload: size was 100 bytes, now 120', false, false, false, true, false],
    [new Error('File changed during upload'), false, false, false, true, false],
    [{ code: 503 }, false, false, false, false, false],
    [503, false, false, false, false, false],
    [null, false, false, false, false, false],
  ])('%j', (failure, gone, missing, expired, fatal, transient) => {
    expect([
      isUploadSessionGone(failure),
      isSourceMissingError(failure),
      isUrlExpiredError(failure),
      isFatalUploadError(failure),
      isTransientApiError(failure),
    ]).toEqual([gone, missing, expired, fatal, transient]);
  });

  // Digits 404 inside a number or after "=" are no status: a 503 at such an offset stays passing.
  it.each([
    [nativeChunkText('503 Service Unavailable', 404, 'SlowDown'), false, true],
    [nativeChunkText('503 Service Unavailable', 4040 * MIB, 'SlowDown'), false, true],
    [new Error('Failed to complete chunk 404 (503)'), true, false],
    ['HTTP 404 Not Found', true, false],
  ])('%j: source missing %s, transient %s', (failure, missing, transient) => {
    expect(isSourceMissingError(failure)).toBe(missing);
    expect(isTransientApiError(failure)).toBe(transient);
  });

  it.each([
    ['File changed during upload: replaced on disk', true],
    [new Error('File changed during upload'), true],
    ['File size changed: was 100 bytes, now 120 bytes. File may have been modified while paused.', false],
    ['Read failed (offset=0, length=10): failed to fill whole buffer', false],
  ])('%j is a file that changed while it was read: %s', (failure, changed) => {
    expect(isFileChangedError(failure)).toBe(changed);
  });

  it('reads messages of error objects and bare texts only', () => {
    expect(errorMessageOf(new Error('boom'))).toBe('boom');
    expect(errorMessageOf('bare')).toBe('bare');
    expect(errorMessageOf({ message: 7 })).toBe('');
    expect(errorMessageOf(undefined)).toBe('');
  });

  it('retries only what is neither cancelled nor fatal', () => {
    expect([isUploadRetryable(false, false), isUploadRetryable(true, false), isUploadRetryable(false, true)]).toEqual([true, false, false]);
  });
});

describe('confirmed bytes and progress', () => {
  it.each([
    [[0, 0, -1, 1.5, 7], 10 * MIB],
    [[1], 5 * MIB],
    [[0, 1], 15 * MIB],
    [new Set([1, 0]), 15 * MIB],
    [[], 0],
  ])('chunks %j of a 15 MiB file in 10 MiB chunks are %d bytes', (indexes, bytes) => {
    expect(confirmedUploadBytes(indexes as Iterable<number>, 10 * MIB, 15 * MIB)).toBe(bytes);
  });

  it('takes the run rate unsmoothed without a previous speed, and blends it with one', () => {
    const base = { confirmedBytes: 50, sessionBytes: 100, fileSize: 200, sessionStartedAt: 0, now: 2000 };
    expect(computeUploadProgress(base)).toEqual({ uploadedBytes: 50, progress: 25, speed: 50, eta: 3 });
    expect(computeUploadProgress({ ...base, previousSpeed: 0 }).speed).toBe(50);
    expect(computeUploadProgress({ ...base, previousSpeed: 100 }).speed).toBeCloseTo(82.5);
  });

  it('bounds the bytes, gives an empty file no progress and no time left, and never divides by zero', () => {
    expect(computeUploadProgress({ confirmedBytes: 500, sessionBytes: 500, fileSize: 200, sessionStartedAt: 0, now: 1000 })).toMatchObject({
      uploadedBytes: 200,
      progress: 100,
      eta: 0,
    });
    expect(computeUploadProgress({ confirmedBytes: 0, sessionBytes: 10, fileSize: 0, sessionStartedAt: 0, now: 1000 })).toMatchObject({
      progress: 0,
      eta: 0,
    });
    const future = computeUploadProgress({ confirmedBytes: 0, sessionBytes: 1, fileSize: 10, sessionStartedAt: 5000, now: 1000 });
    expect(future.speed).toBe(1000);
  });
});
