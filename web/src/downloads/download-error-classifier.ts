// Turns any failure of a download (a native command's error text, a web-service error, a message of our
// own) into a message and a class, by ordered case-insensitive substring tables. The download service
// decides between waiting, retrying, refreshing the link and giving up by the class alone.

import { isFetchFailureText } from '../lib/retry-policy';

export type DownloadErrorKind =
  'driveMissing' | 'sourceChanged' | 'spaceFull' | 'pathGone' | 'accessDenied' | 'urlExpired' | 'serverBusy' | 'ioTransient' | 'network' | 'terminal';

export interface DownloadErrorInfo {
  code: string;
  message: string;
  kind: DownloadErrorKind;
  retryable: boolean;
  refreshUrl: boolean;
}

export const DEFAULT_DOWNLOAD_ERROR = 'Download failed — will retry automatically';

// The service's own text for a finished file of the wrong size, and the engines' text for a body or a
// file of another size than the server announced. Both are recognised before the tables.
export const SIZE_MISMATCH_PREFIX = 'Downloaded file size mismatch:';
const ENGINE_SIZE_MISMATCH_PREFIX = 'File size mismatch:';

export const SIZE_MISMATCH_CODE = 'SIZE_MISMATCH';

export function sizeMismatchText(expected: number, got: number): string {
  return `${SIZE_MISMATCH_PREFIX} expected ${expected} bytes, got ${got} bytes`;
}

const PLACEHOLDER_TEXTS = new Set(['', 'undefined', 'null', '[object Object]']);

export function downloadErrorMessage(failure: unknown, fallback: string = DEFAULT_DOWNLOAD_ERROR): string {
  if (failure instanceof Error && failure.message !== '') return failure.message;
  if (typeof failure === 'string' && failure.trim() !== '') return failure;
  if (typeof failure === 'object' && failure !== null) {
    const message = (failure as { message?: unknown }).message;
    if (typeof message === 'string' && message.trim() !== '') return message;
  }
  const text = String(failure);
  return PLACEHOLDER_TEXTS.has(text) ? fallback : text;
}

const IO_WORDS = ['eio', 'input/output error', 'i/o error', 'stale file handle', 'estale', 'no such device', 'enodev'];

export function isIoError(failure: unknown): boolean {
  const lowered = downloadErrorMessage(failure, '').toLowerCase();
  return IO_WORDS.some((word) => lowered.includes(word));
}

// A status is a whole number: digits inside a longer number never count. Nor does a number that
// counts or places something in a native text (bytes, milliseconds, a chunk's index, an offset, a
// count received, one end of a range or of a fraction), whatever its digits.
const MEASURE_BEFORE = /(?:\d[-/]|\b(?:chunk|bytes?|got)\s+)$/i;
const MEASURE_AFTER = /^(?:[-/]\d|\s*(?:bytes?|chunks?|ms|milliseconds?|seconds?)\b)/i;

function statusPattern(codes: readonly string[], edge: string): RegExp {
  return new RegExp(`(?<!${edge})(?:${codes.join('|')})(?!${edge})`, 'g');
}

// The leftmost of the codes that stands in the text as a status.
function findStatus(text: string, pattern: RegExp): string | undefined {
  for (const match of text.matchAll(pattern)) {
    const before = text.slice(0, match.index);
    const after = text.slice(match.index + match[0].length);
    if (!MEASURE_BEFORE.test(before) && !MEASURE_AFTER.test(after)) return match[0];
  }
  return undefined;
}

// The code beside the message needs the number to stand as a word (no letter or underscore beside it either).
const HTTP_CODE_PATTERN = statusPattern(['400', '401', '403', '408', '409', '429', '500', '502', '503', '504'], '[A-Za-z0-9_]');

export function extractHttpCode(text: string): string | undefined {
  const code = findStatus(text, HTTP_CODE_PATTERN);
  return code === undefined ? undefined : `HTTP_${code}`;
}

const hasStatus = (codes: readonly string[]) => {
  const pattern = statusPattern(codes, '\\d');
  return (lowered: string) => findStatus(lowered, pattern) !== undefined;
};

interface Rule {
  matches: (lowered: string) => boolean;
  code: (message: string) => string;
  kind: DownloadErrorKind;
  retryable: boolean;
  refreshUrl: boolean;
}

const anyOf = (words: string[]) => (lowered: string) => words.some((word) => lowered.includes(word));
const both = (word: string, others: string[]) => (lowered: string) => lowered.includes(word) && anyOf(others)(lowered);
const either =
  (...tests: Array<(lowered: string) => boolean>) =>
  (lowered: string) =>
    tests.some((test) => test(lowered));
const fixed = (code: string) => () => code;

const httpCodeElse = (code: string) => (message: string) => extractHttpCode(message) ?? code;

// A body that ended before the length asked for is a dropped connection ("got 10 of 4096 bytes"); one
// longer than asked for is a server fault and is not retried as a drop.
const SHORT_READ_PATTERN = /short read: got (\d+) of (\d+) bytes/;
const isShortRead = (lowered: string) => {
  const match = SHORT_READ_PATTERN.exec(lowered);
  return match !== null && Number(match[1]) < Number(match[2]);
};

const RULES: Rule[] = [
  {
    matches: anyOf([
      'edrive',
      "isn't connected",
      'not mounted',
      'volume is not mounted',
      'drive not connected',
      'drive is not connected',
      'target volume is not mounted',
    ]),
    code: fixed('EDRIVE'),
    kind: 'driveMissing',
    retryable: true,
    refreshUrl: false,
  },
  {
    matches: anyOf(['source_changed', 'source file changed', 'object replaced', 'partial discarded', 'existing file holds']),
    code: fixed('SOURCE_CHANGED'),
    kind: 'sourceChanged',
    retryable: true,
    refreshUrl: false,
  },
  {
    matches: anyOf(['enospc', 'edquot', 'no space left', 'disk full', 'not enough disk space', 'insufficient disk', 'no space on device']),
    code: fixed('ENOSPC'),
    kind: 'spaceFull',
    retryable: true,
    refreshUrl: false,
  },
  {
    matches: either(
      anyOf(['enoent', 'no such file', 'parent directory does not exist', 'path does not exist']),
      both('drive', ['unplugged', 'disconnected', 'not find']),
    ),
    code: fixed('ENOENT'),
    kind: 'pathGone',
    retryable: false,
    refreshUrl: false,
  },
  {
    matches: anyOf(['eacces', 'eperm', 'permission denied', 'access is denied', 'read-only', 'readonly', 'operation not permitted']),
    // A read-only medium keeps its own tag, so the code beside the message says what the message says.
    code: (message) => (/erofs|read-only file ?system/i.test(message) ? 'EROFS' : 'EACCES'),
    kind: 'accessDenied',
    retryable: false,
    refreshUrl: false,
  },
  {
    matches: either(
      hasStatus(['403', '401']),
      anyOf([
        'forbidden',
        'expired',
        'request has expired',
        'access denied',
        'signature',
        'token expired',
        'requesttimeout',
        'url expired',
        'signaturedoesnotmatch',
        'expiredtoken',
      ]),
    ),
    code: httpCodeElse('URL_EXPIRED'),
    kind: 'urlExpired',
    retryable: true,
    refreshUrl: true,
  },
  {
    matches: either(
      hasStatus(['500', '502', '503', '504', '429']),
      anyOf(['rate', 'throttl', 'slow down', 'too many requests', 'service unavailable', 'temporarily unavailable']),
    ),
    code: httpCodeElse('SERVER_BUSY'),
    kind: 'serverBusy',
    retryable: true,
    refreshUrl: false,
  },
  {
    matches: anyOf(['ebusy', 'eintr', 'device or resource busy', 'device busy', 'file is locked', 'being used by another', 'interrupted system call']),
    code: fixed('IO_TRANSIENT'),
    kind: 'ioTransient',
    retryable: true,
    refreshUrl: false,
  },
  // A fetch that got no answer is a network failure, whichever browser words it.
  { matches: either(isFetchFailureText, isShortRead), code: fixed('NETWORK'), kind: 'network', retryable: true, refreshUrl: false },
  {
    matches: anyOf([
      'connection',
      'timed out',
      'timeout',
      'reset',
      'broken pipe',
      'eof',
      'unexpected eof',
      'interrupted',
      'refused',
      'dns',
      'network',
      'aborted',
      'fetch failed',
      'econnrefused',
      'econnreset',
      'tls',
      'socket',
      'upload request failed',
    ]),
    code: fixed('NETWORK'),
    kind: 'network',
    retryable: true,
    refreshUrl: false,
  },
  {
    matches: either(anyOf(['nosuchkey', 'no_such_key', 'does not exist']), both('not found', ['s3', 'key', 'object'])),
    code: fixed('SOURCE_GONE'),
    kind: 'terminal',
    retryable: false,
    refreshUrl: false,
  },
];

export function classifyDownloadError(failure: unknown): DownloadErrorInfo {
  const message = downloadErrorMessage(failure);
  if (message.startsWith(SIZE_MISMATCH_PREFIX) || message.startsWith(ENGINE_SIZE_MISMATCH_PREFIX)) {
    return { code: SIZE_MISMATCH_CODE, message, kind: 'terminal', retryable: false, refreshUrl: false };
  }
  const lowered = message.toLowerCase();
  for (const rule of RULES) {
    if (rule.matches(lowered)) {
      return { code: rule.code(message), message, kind: rule.kind, retryable: rule.retryable, refreshUrl: rule.refreshUrl };
    }
  }
  return { code: 'UNKNOWN', message, kind: 'terminal', retryable: false, refreshUrl: false };
}

// Native failure texts can quote the address that failed (an HTTP client's own description, a
// web-service answer); signed links must never reach the log, a toast or the saved queue.
const URL_PATTERN = /https?:\/\/[^\s"'<>`]*/gi;

export const URL_PLACEHOLDER = '[link]';

export function stripUrls(text: string): string {
  return text.replace(URL_PATTERN, URL_PLACEHOLDER);
}
