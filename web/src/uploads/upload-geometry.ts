// What the upload side shares and keeps no state about: how a file is cut into chunks and how many travel
// at once, the content type a file is sent with, how an upload failure is sorted (session gone, source
// missing, URL expired, transient, fatal), the bytes a set of finished chunks stands for, and progress.
import { isNetworkError } from '../lib/retry-policy';

export { uploadLogger } from '../lib/logger';

export const MIN_CHUNK_SIZE = 5242880;
export const MAX_CHUNK_SIZE = 524288000;
export const MAX_CHUNK_COUNT = 10000;
export const CHUNK_URL_BATCH_SIZE = 25;

const MIB = 1048576;
const LARGE_FILE_BYTES = 2147483648;
const MEDIUM_FILE_BYTES = 104857600;

export function chooseChunkSize(fileSize: number): number {
  const floor = Math.ceil(fileSize / MAX_CHUNK_COUNT);
  let size = fileSize > LARGE_FILE_BYTES ? 26214400 : fileSize > MEDIUM_FILE_BYTES ? 15728640 : 10485760;
  if (size < floor) size = Math.ceil(floor / MIB) * MIB;
  return Math.min(MAX_CHUNK_SIZE, Math.max(MIN_CHUNK_SIZE, size));
}

export function chooseUploadConcurrency(chunkSize: number, isB2: boolean): number {
  if (isB2) return 4;
  if (chunkSize > 209715200) return 3;
  if (chunkSize > 104857600) return 4;
  return 5;
}

export const DEFAULT_CONTENT_TYPE = 'application/octet-stream';

const CONTENT_TYPES: ReadonlyArray<readonly [string, readonly string[]]> = [
  ['image/jpeg', ['jpg', 'jpeg']],
  ['image/png', ['png']],
  ['image/gif', ['gif']],
  ['image/webp', ['webp']],
  ['image/bmp', ['bmp']],
  ['image/svg+xml', ['svg']],
  ['image/x-icon', ['ico']],
  ['image/tiff', ['tiff', 'tif']],
  ['image/vnd.adobe.photoshop', ['psd']],
  ['image/raw', ['raw']],
  ['image/x-canon-cr2', ['cr2']],
  ['image/x-nikon-nef', ['nef']],
  ['image/x-sony-arw', ['arw']],
  ['image/x-adobe-dng', ['dng']],
  ['video/mp4', ['mp4', 'm4v']],
  ['video/quicktime', ['mov']],
  ['video/x-msvideo', ['avi']],
  ['video/x-matroska', ['mkv']],
  ['video/webm', ['webm']],
  ['video/x-ms-wmv', ['wmv']],
  ['video/x-flv', ['flv']],
  ['video/mpeg', ['mpeg']],
  ['application/mxf', ['mxf']],
  ['application/octet-stream', ['r3d', 'braw']],
  ['audio/mpeg', ['mp3']],
  ['audio/wav', ['wav']],
  ['audio/aac', ['aac']],
  ['audio/flac', ['flac']],
  ['audio/ogg', ['ogg']],
  ['audio/mp4', ['m4a']],
  ['audio/x-ms-wma', ['wma']],
  ['audio/aiff', ['aiff']],
  ['audio/opus', ['opus']],
  ['application/pdf', ['pdf']],
  ['application/msword', ['doc']],
  ['application/vnd.openxmlformats-officedocument.wordprocessingml.document', ['docx']],
  ['application/vnd.ms-excel', ['xls']],
  ['application/vnd.openxmlformats-officedocument.spreadsheetml.sheet', ['xlsx']],
  ['application/vnd.ms-powerpoint', ['ppt']],
  ['application/vnd.openxmlformats-officedocument.presentationml.presentation', ['pptx']],
  ['text/plain', ['txt']],
  ['application/rtf', ['rtf']],
  ['text/csv', ['csv']],
  ['application/vnd.oasis.opendocument.text', ['odt']],
  ['application/vnd.oasis.opendocument.spreadsheet', ['ods']],
  ['application/vnd.oasis.opendocument.presentation', ['odp']],
  ['application/zip', ['zip']],
  ['application/vnd.rar', ['rar']],
  ['application/x-7z-compressed', ['7z']],
  ['application/x-tar', ['tar']],
  ['application/gzip', ['gz']],
  ['application/x-bzip2', ['bz2']],
  ['application/x-iso9660-image', ['iso']],
  ['application/x-apple-diskimage', ['dmg']],
  ['text/javascript', ['js']],
  ['text/typescript', ['ts']],
  ['text/html', ['html', 'htm']],
  ['text/css', ['css']],
  ['application/json', ['json']],
  ['application/xml', ['xml']],
  ['text/yaml', ['yaml', 'yml']],
  ['text/x-python', ['py']],
  ['text/x-java-source', ['java']],
  ['text/x-c++src', ['cpp']],
  ['text/x-csrc', ['c']],
  ['text/x-c++hdr', ['h']],
  ['application/x-httpd-php', ['php']],
  ['text/x-ruby', ['rb']],
  ['text/x-go', ['go']],
  ['text/x-rust', ['rs']],
  ['text/x-swift', ['swift']],
  ['text/x-kotlin', ['kt']],
  ['application/sql', ['sql']],
  ['text/markdown', ['md', 'markdown']],
];

// A Map, so that names such as "constructor" or "__proto__" are no more than unknown extensions.
export const MIME_TYPES: ReadonlyMap<string, string> = new Map(
  CONTENT_TYPES.flatMap(([type, extensions]) => extensions.map((extension) => [extension, type] as const)),
);

export function mimeTypeFor(fileName: string): string {
  const dot = fileName.lastIndexOf('.');
  const extension = (dot >= 0 ? fileName.slice(dot + 1) : fileName).toLowerCase();
  return (extension !== '' && MIME_TYPES.get(extension)) || DEFAULT_CONTENT_TYPE;
}

// Native commands fail with bare texts, the web-service calls with error objects.
export function errorMessageOf(failure: unknown): string {
  if (typeof failure === 'string') return failure;
  if (typeof failure === 'object' && failure !== null) {
    const message = (failure as { message?: unknown }).message;
    if (typeof message === 'string') return message;
  }
  return '';
}

function loweredMessage(failure: unknown): string {
  return errorMessageOf(failure).toLowerCase();
}

function containsAny(text: string, words: readonly string[]): boolean {
  return words.some((word) => text.includes(word));
}

const SESSION_GONE_WORDS = [
  'nosuchupload',
  'no_such_upload',
  'specified upload does not exist',
  'upload id may be invalid',
  'already aborted',
  'upload has been aborted',
  'upload not found',
  'session has expired',
  '(410)',
];
const SOURCE_MISSING_WORDS = ['nosuchkey', 'not found', 'no_such_key', 'does not exist'];
const URL_EXPIRED_WORDS = [
  'requesttimeout',
  'request has expired',
  'url expired',
  'token expired',
  'signaturedoesnotmatch',
  'expiredtoken',
  'http 401',
  'http 403',
];
// The start of every native text for a file that changed while it was read, and of the run's own
// failure once it has started again too often: sending the same chunk again cannot help.
export const FILE_CHANGED_TEXT = 'File changed during upload';
const FILE_CHANGED_WORD = FILE_CHANGED_TEXT.toLowerCase();
const FATAL_WORDS = ['file validation failed', 'file size changed', FILE_CHANGED_WORD, 'storage limit', 'permission denied', 'unauthorized', 'invalid input'];
const TRANSIENT_WORDS = ['temporarily unavailable', 'connection', 'network', 'timeout'];

// A 404 of its own, not digits inside a number nor a value after "=" (a chunk's "offset=404" in the
// native text must not turn a passing failure into a fatal one).
const STATUS_404 = /(?<![\w=])404(?!\w)/;
const TRANSIENT_STATUS = /\b(?:408|429|500|502|503|504)\b/;

export function isUploadSessionGone(failure: unknown): boolean {
  return containsAny(loweredMessage(failure), SESSION_GONE_WORDS);
}

export function isSourceMissingError(failure: unknown): boolean {
  const message = loweredMessage(failure);
  return containsAny(message, SOURCE_MISSING_WORDS) || STATUS_404.test(message);
}

export function isUrlExpiredError(failure: unknown): boolean {
  return containsAny(loweredMessage(failure), URL_EXPIRED_WORDS);
}

export function isFileChangedError(failure: unknown): boolean {
  return loweredMessage(failure).includes(FILE_CHANGED_WORD);
}

// Asked after the session-gone test: a vanished multipart session also "does not exist", yet is never fatal.
export function isFatalUploadError(failure: unknown): boolean {
  if (isUploadSessionGone(failure)) return false;
  return isSourceMissingError(failure) || containsAny(loweredMessage(failure), FATAL_WORDS);
}

export function isTransientApiError(failure: unknown): boolean {
  if (isUrlExpiredError(failure) || isFatalUploadError(failure)) return false;
  if (isNetworkError(failure)) return true;
  const message = loweredMessage(failure);
  return TRANSIENT_STATUS.test(message) || containsAny(message, TRANSIENT_WORDS);
}

export function isUploadRetryable(cancelled: boolean, fatal: boolean): boolean {
  return !cancelled && !fatal;
}

// Each integer, non-negative index counts once; one past the end of the file counts nothing.
export function confirmedUploadBytes(chunkIndexes: Iterable<number>, chunkSize: number, fileSize: number): number {
  const seen = new Set<number>();
  let total = 0;
  for (const index of chunkIndexes) {
    if (!Number.isInteger(index) || index < 0 || seen.has(index)) continue;
    seen.add(index);
    const start = index * chunkSize;
    if (start >= fileSize) continue;
    total += Math.min(chunkSize, fileSize - start);
  }
  return Math.min(total, fileSize);
}

export interface UploadProgressInput {
  confirmedBytes: number;
  sessionBytes: number;
  fileSize: number;
  sessionStartedAt: number;
  now?: number;
  previousSpeed?: number;
}

export interface UploadProgress {
  uploadedBytes: number;
  progress: number;
  speed: number;
  eta: number;
}

// The speed is the present run's average rate, blended with the previous speed when there is one.
export function computeUploadProgress(input: UploadProgressInput): UploadProgress {
  const { confirmedBytes, sessionBytes, fileSize, sessionStartedAt, previousSpeed } = input;
  const now = input.now ?? Date.now();
  const uploadedBytes = Math.min(fileSize, Math.max(0, confirmedBytes));
  const elapsed = Math.max(0.001, (now - sessionStartedAt) / 1000);
  const sessionRate = Math.max(0, sessionBytes) / elapsed;
  const speed = previousSpeed !== undefined && previousSpeed > 0 ? 0.65 * previousSpeed + 0.35 * sessionRate : sessionRate;
  const progress = fileSize > 0 ? Math.min(100, (uploadedBytes / fileSize) * 100) : 0;
  const eta = speed > 0 ? (fileSize - uploadedBytes) / speed : 0;
  return { uploadedBytes, progress, speed, eta };
}
