// The download failure classes: the listed examples, the texts the native download commands produce
// (dropped connections among them), and the size-mismatch texts of the service and the engines, whose
// byte counts, offsets and ranges must not read as HTTP statuses.
import { describe, expect, it } from 'vitest';
import {
  classifyDownloadError,
  DEFAULT_DOWNLOAD_ERROR,
  downloadErrorMessage,
  extractHttpCode,
  isIoError,
  sizeMismatchText,
  stripUrls,
} from './download-error-classifier';

const edrive =
  "Drive '/Volumes/Backup' isn't connected (EDRIVE: target volume is not mounted). Plug the drive back in and the download will resume automatically.";
const io = (context: string, description: string, code: string, kind: string) => `${context}: ${description} (${code}: ${kind})`;

describe('classifyDownloadError', () => {
  it.each([
    // examples of the classes
    ['HTTP 403 Forbidden', 'HTTP_403', 'urlExpired', true],
    ['Server said 503 Service Unavailable', 'HTTP_503', 'serverBusy', false],
    ['Access Denied', 'URL_EXPIRED', 'urlExpired', true],
    ['access is denied', 'EACCES', 'accessDenied', false],
    ['request timeout', 'NETWORK', 'network', false],
    ['RequestTimeout', 'URL_EXPIRED', 'urlExpired', true],
    // a status is a whole number: a byte count that holds 500 is not one, the word moderate holds "rate"
    ['wrote 1500000 bytes', 'UNKNOWN', 'terminal', false],
    ['moderate load', 'SERVER_BUSY', 'serverBusy', false],
    ['The object was not found in S3', 'SOURCE_GONE', 'terminal', false],
    ['Not Found', 'UNKNOWN', 'terminal', false],
    ["Drive Backup isn't connected", 'EDRIVE', 'driveMissing', false],
    ['The drive was unplugged', 'ENOENT', 'pathGone', false],
    ['The drive was disconnected', 'ENOENT', 'pathGone', false],
    ['Could not find the drive', 'ENOENT', 'pathGone', false],
    ['NoSuchKey', 'SOURCE_GONE', 'terminal', false],
    ['Too Many Requests', 'SERVER_BUSY', 'serverBusy', false],
    ['status 429', 'HTTP_429', 'serverBusy', false],
    ['HTTP 401 then 503', 'HTTP_401', 'urlExpired', true],
    ['SignatureDoesNotMatch', 'URL_EXPIRED', 'urlExpired', true],
    ['Disk full', 'ENOSPC', 'spaceFull', false],
    ['file is locked', 'IO_TRANSIENT', 'ioTransient', false],
    ['fetch failed', 'NETWORK', 'network', false],
    // native texts
    [edrive, 'EDRIVE', 'driveMissing', false],
    [
      'SOURCE_CHANGED: server reports 10 bytes but the partial file holds 20 bytes (object replaced?) — partial discarded, restart the download',
      'SOURCE_CHANGED',
      'sourceChanged',
      false,
    ],
    [
      'SOURCE_CHANGED: existing file holds 500 bytes but server reports 403 bytes — partial discarded, restart the download',
      'SOURCE_CHANGED',
      'sourceChanged',
      false,
    ],
    [
      'SOURCE_CHANGED: server reports 10 bytes but previous runs saw 20 bytes — partial discarded, restart the download',
      'SOURCE_CHANGED',
      'sourceChanged',
      false,
    ],
    [io('Failed to write download chunk', 'No space left on device (os error 28)', 'ENOSPC', 'no storage space'), 'ENOSPC', 'spaceFull', false],
    [io('Failed to open partial download', 'No such file or directory (os error 2)', 'ENOENT', 'entity not found'), 'ENOENT', 'pathGone', false],
    [io('Failed to create download directory', 'Permission denied (os error 13)', 'EACCES', 'permission denied'), 'EACCES', 'accessDenied', false],
    [
      io('Failed to open partial download', 'Read-only file system (os error 30)', 'EROFS', 'read-only filesystem or storage medium'),
      'EROFS',
      'accessDenied',
      false,
    ],
    [io('Failed to sync file', 'Device or resource busy (os error 16)', 'EBUSY', 'resource busy'), 'IO_TRANSIENT', 'ioTransient', false],
    [io('Failed to write download chunk', 'Interrupted system call (os error 4)', 'EINTR', 'operation interrupted'), 'IO_TRANSIENT', 'ioTransient', false],
    [io('Failed to flush download', 'Connection timed out (os error 110)', 'EIO', 'timed out'), 'NETWORK', 'network', false],
    [io('Failed to write download chunk', 'Input/output error (os error 5)', 'EIO', 'uncategorized error'), 'UNKNOWN', 'terminal', false],
    [io('Failed to write download chunk', 'failed to write whole buffer', 'EIO', 'write zero'), 'UNKNOWN', 'terminal', false],
    ['Failed to finalize download: No such file or directory (os error 2)', 'ENOENT', 'pathGone', false],
    ['Failed to prepare existing partial download: Permission denied (os error 13)', 'EACCES', 'accessDenied', false],
    ['Failed to create download directory: Read-only file system (os error 30)', 'EROFS', 'accessDenied', false],
    ['the share is mounted readonly', 'EACCES', 'accessDenied', false],
    ['Server returned 403 Forbidden', 'HTTP_403', 'urlExpired', true],
    ['Server returned 404 Not Found', 'UNKNOWN', 'terminal', false],
    ['Server returned 503 Service Unavailable', 'HTTP_503', 'serverBusy', false],
    ['Server returned 206 without a valid Content-Range', 'UNKNOWN', 'terminal', false],
    ['Server returned the wrong resume range: expected byte 100, got 0', 'UNKNOWN', 'terminal', false],
    ['File size mismatch: expected 100 bytes, got 10 bytes', 'SIZE_MISMATCH', 'terminal', false],
    ['File size mismatch: expected 1500000 bytes, got 1403000 bytes', 'SIZE_MISMATCH', 'terminal', false],
    ['Downloaded file is empty', 'UNKNOWN', 'terminal', false],
    ['File does not exist for resume', 'SOURCE_GONE', 'terminal', false],
    ['Existing file is empty', 'UNKNOWN', 'terminal', false],
    ['Server rejected resume without reporting the expected file size', 'UNKNOWN', 'terminal', false],
    ['chunk 3 failed: chunk 100663296-134217727 returned 503 Service Unavailable', 'HTTP_503', 'serverBusy', false],
    // a body that ended before its length is a dropped connection; one longer than asked is not
    ['chunk 0 failed: chunk 0-33554431 short read: got 10 of 33554432 bytes', 'NETWORK', 'network', false],
    ['chunk 0 failed: chunk 0-33554431 short read: got 33554433 of 33554432 bytes', 'UNKNOWN', 'terminal', false],
    ['Parallel download incomplete: 3/4 chunks durable — will resume automatically', 'UNKNOWN', 'terminal', false],
    ['Failed to connect to 127.0.0.1 port 9 after 0 ms: Connection refused', 'NETWORK', 'network', false],
    ['Timeout was reached', 'NETWORK', 'network', false],
    ['download task failed', 'UNKNOWN', 'terminal', false],
    // dropped connections, whose byte counts, offsets, indices and ranges hold status digits
    ['connection error: transfer closed with 250000 bytes remaining to read', 'NETWORK', 'network', false],
    ['connection error: transfer closed with 1403000 bytes remaining to read', 'NETWORK', 'network', false],
    ['connection error: transfer closed with 52401000 bytes remaining to read', 'NETWORK', 'network', false],
    ['connection error: transfer closed with 1500000 bytes remaining to read', 'NETWORK', 'network', false],
    ['connection error: transfer closed with 403 bytes remaining to read', 'NETWORK', 'network', false],
    ['chunk 12 failed: chunk 401604608-435159039 short read: got 1500000 of 33554432 bytes', 'NETWORK', 'network', false],
    ['chunk 12 failed: chunk 401604608-435159039 short read: got 403 of 33554432 bytes', 'NETWORK', 'network', false],
    ['chunk 401 failed: connection error: transfer closed with 52401000 bytes remaining to read', 'NETWORK', 'network', false],
    ['chunk 3 failed: connection error: Failure when receiving data from the peer', 'NETWORK', 'network', false],
    // measures that are no drop stay unknown rather than reading as a status
    ['Server returned the wrong resume range: expected byte 403, got 500', 'UNKNOWN', 'terminal', false],
    ['Parallel download incomplete: 401/503 chunks durable — will resume automatically', 'UNKNOWN', 'terminal', false],
    ['chunk 12 failed: chunk 401604608-435159039 returned the wrong range: bytes 0-33554431/5034000000', 'UNKNOWN', 'terminal', false],
    // real statuses beside byte counts and ranges still count
    ['chunk 0-99 returned 503 Service Unavailable', 'HTTP_503', 'serverBusy', false],
    ['chunk 12 failed: chunk 401604608-435159039 returned 403 Forbidden', 'HTTP_403', 'urlExpired', true],
    ['chunk 12 failed: chunk 1500000-1503999 returned 429 Too Many Requests', 'HTTP_429', 'serverBusy', false],
    ['HTTP 429', 'HTTP_429', 'serverBusy', false],
    ['Failed to get download URL (401)', 'HTTP_401', 'urlExpired', true],
    // the service's own size check, whose numbers hold 429 and 500
    [sizeMismatchText(1500000, 1429), 'SIZE_MISMATCH', 'terminal', false],
    [sizeMismatchText(503, 504), 'SIZE_MISMATCH', 'terminal', false],
  ])('%s → %s / %s', (text, code, kind, refreshUrl) => {
    const info = classifyDownloadError(text);
    expect(info).toMatchObject({ code, kind, refreshUrl, message: text });
    expect(info.retryable).toBe(!['pathGone', 'accessDenied', 'terminal'].includes(kind));
    expect(classifyDownloadError(new Error(text))).toEqual(info);
  });

  // A fetch that got no answer, in each browser's words, as the error value fetch rejects with.
  it.each([
    ['Load failed', 'network'],
    ['Failed to fetch', 'network'],
    ['NetworkError when attempting to fetch resource.', 'network'],
    ['Could not connect to the server.', 'network'],
    ['fetch failed', 'network'],
    [DEFAULT_DOWNLOAD_ERROR, 'terminal'],
    ['Download failed: Not Found', 'terminal'],
    ['Upload failed', 'terminal'],
  ])('a fetch rejecting with %j is %s', (text, kind) => {
    const info = classifyDownloadError(new TypeError(text));
    expect(info).toMatchObject({ kind, code: kind === 'network' ? 'NETWORK' : 'UNKNOWN', message: text, refreshUrl: false });
    expect(info.retryable).toBe(kind === 'network');
    expect(classifyDownloadError(text)).toEqual(info);
  });

  it.each([[undefined], [''], [{}], [null]])('gives the default message and UNKNOWN for %j', (failure) => {
    expect(classifyDownloadError(failure)).toEqual({
      code: 'UNKNOWN',
      message: DEFAULT_DOWNLOAD_ERROR,
      kind: 'terminal',
      retryable: false,
      refreshUrl: false,
    });
  });
});

describe('downloadErrorMessage', () => {
  it.each([
    [new Error('boom'), 'boom'],
    ['plain text', 'plain text'],
    [{ message: 'from a record' }, 'from a record'],
    [{ message: '   ' }, DEFAULT_DOWNLOAD_ERROR],
    [new Error(''), 'Error'],
    [42, '42'],
    [null, DEFAULT_DOWNLOAD_ERROR],
    ['', DEFAULT_DOWNLOAD_ERROR],
  ])('%j → %j', (failure, message) => {
    expect(downloadErrorMessage(failure)).toBe(message);
  });

  it('uses the given fallback', () => {
    expect(downloadErrorMessage(undefined, 'other')).toBe('other');
  });
});

describe('extractHttpCode', () => {
  it.each([
    ['HTTP 403', 'HTTP_403'],
    ['(429)', 'HTTP_429'],
    ['a 500 then a 403', 'HTTP_500'],
    ['x1500000', undefined],
    ['transfer closed with 403 bytes remaining to read', undefined],
    ['chunk 401 failed: Forbidden', undefined],
    ['401/503 chunks', undefined],
    ['chunk 401604608-435159039 returned 403 Forbidden', 'HTTP_403'],
    ['_503', undefined],
    ['503a', undefined],
    ['404 Not Found', undefined],
    ['no digits', undefined],
  ])('%j → %j', (text, code) => {
    expect(extractHttpCode(text)).toBe(code);
  });
});

describe('isIoError', () => {
  it.each([
    [io('Failed to write download chunk', 'Input/output error (os error 5)', 'EIO', 'uncategorized error'), true],
    ['Stale file handle', true],
    ['No such device', true],
    [new Error('I/O error on read'), true],
    ['ENODEV', true],
    [io('Failed to sync file', 'Device or resource busy (os error 16)', 'EBUSY', 'resource busy'), false],
    [undefined, false],
  ])('%j → %s', (failure, expected) => {
    expect(isIoError(failure)).toBe(expected);
  });
});

describe('stripUrls', () => {
  it.each([
    ['GET https://storage.example/v/1.mov?X-Sig=abc failed', 'GET [link] failed'],
    ['two: http://a.example/x and HTTPS://b.example/?t=1', 'two: [link] and [link]'],
    ['no address here', 'no address here'],
  ])('%j → %j', (text, expected) => {
    expect(stripUrls(text)).toBe(expected);
  });
});
