// Local target paths of downloads. Every name that comes from the web service (project, manifest root,
// folder, file, a video's own relative path) is cleaned segment by segment before it becomes part of a path,
// so that no answer of the service can place a file outside the download folder.
import { folderNamesOf, videoDisplayName, type Folder, type Video } from '../browsing/browsing-records';
import { trimTrailingSeparators } from '../services/settings';

export const TARGET_OUTSIDE_FOLDER = 'Refusing a download target outside the download folder';

/** The longest file or folder name, in UTF-8 bytes, that the usual file systems take. */
export const NAME_LIMIT_BYTES = 255;
// An extension longer than this is not kept whole when a name is shortened.
const KEPT_EXTENSION_BYTES = 32;

const utf8 = new TextEncoder();

// Its UTF-8 bytes, counted without encoding it (a batch forms thousands of targets): one byte below
// U+0080, two below U+0800, four for a surrogate pair, three for any other unit (a lone surrogate is
// written as U+FFFD).
function byteLength(text: string): number {
  let bytes = text.length;
  for (let i = 0; i < text.length; i += 1) {
    const unit = text.charCodeAt(i);
    if (unit < 0x80) continue;
    if (unit < 0x800) bytes += 1;
    else if (unit >= 0xd800 && unit <= 0xdbff && (text.charCodeAt(i + 1) & 0xfc00) === 0xdc00) {
      bytes += 2;
      i += 1;
    } else bytes += 2;
  }
  return bytes;
}

// The longest head of `text` (whole code points) that fits in `bytes`.
function headWithin(text: string, bytes: number): string {
  let used = 0;
  let head = '';
  for (const point of text) {
    used += byteLength(point);
    if (used > bytes) break;
    head += point;
  }
  return head;
}

// FNV-1a over the UTF-8 bytes, as eight hex digits: tells apart long names that share their head.
function nameDigest(text: string): string {
  let hash = 0x811c9dc5;
  for (const byte of utf8.encode(text)) hash = Math.imul(hash ^ byte, 0x01000193) >>> 0;
  return hash.toString(16).padStart(8, '0');
}

// A name over the limit keeps its head, a digest of the whole name (so two long names that differ only
// near their end stay two names) and its extension.
function shortenedName(name: string): string {
  if (byteLength(name) <= NAME_LIMIT_BYTES) return name;
  const dot = name.lastIndexOf('.');
  const ext = dot > 0 && byteLength(name.slice(dot)) <= KEPT_EXTENSION_BYTES ? name.slice(dot) : '';
  const tail = `~${nameDigest(name)}${ext}`;
  return headWithin(ext === '' ? name : name.slice(0, dot), NAME_LIMIT_BYTES - byteLength(tail)) + tail;
}

// Separators, NUL, every other control character and the invisible format characters (bidirectional
// overrides such as U+202E, which make "gpj.exe" read as "exe.jpg", zero-width marks) go; what is left of
// "", "." or ".." becomes "_"; a name longer than the file systems take is shortened. The same rule
// serves the start step when it builds a target from an item's stored names, and it changes nothing in a
// name it already cleaned.
export function cleanPathSegment(segment: string): string {
  const cleaned = String(segment).replace(/[\p{Cc}\p{Cf}/\\]/gu, '');
  return cleaned === '' || cleaned === '.' || cleaned === '..' ? '_' : shortenedName(cleaned);
}

// A "/"-separated relative path from the web service, as names: empty segments (a leading or doubled "/")
// are dropped, and a path of nothing at all is one "_".
export function splitRelativePath(path: string): string[] {
  const segments = String(path)
    .split('/')
    .filter((segment) => segment !== '');
  return segments.length === 0 ? ['_'] : segments;
}

export function cleanRelativePath(path: string): string[] {
  return splitRelativePath(path).map(cleanPathSegment);
}

function isCleanSegment(segment: string): boolean {
  return segment !== '' && segment !== '.' && segment !== '..' && !/[\p{Cc}\p{Cf}/\\]/u.test(segment) && byteLength(segment) <= NAME_LIMIT_BYTES;
}

// "{destination}/{segments…}", checked to lie below the destination. Only clean segments are accepted, so
// the check fails only when a caller skipped the cleaner.
export function joinUnderDestination(destination: string, segments: readonly string[]): string {
  const base = trimTrailingSeparators(destination);
  if (segments.length === 0 || !segments.every(isCleanSegment)) throw new Error(TARGET_OUTSIDE_FOLDER);
  const target = `${base}/${segments.join('/')}`;
  if (!target.startsWith(`${base}/`) || target.length <= base.length + 1) throw new Error(TARGET_OUTSIDE_FOLDER);
  return target;
}

export interface DownloadTarget {
  /** Cleaned folder below the destination that holds the project's files. */
  rootName: string;
  /** Cleaned path below `rootName`, "/"-separated, ending in `filename`. */
  relativePath: string;
  filename: string;
  localPath: string;
}

// The target of one video: destination, root (project name or manifest root) and the names below the root
// (folders from the top down, then the file), each cleaned on its own so that a "/" inside a name never
// makes a folder.
export function downloadTarget(destination: string, root: string, names: readonly string[]): DownloadTarget {
  const rootName = cleanPathSegment(root);
  const segments = names.map(cleanPathSegment);
  return {
    rootName,
    relativePath: segments.join('/'),
    filename: segments[segments.length - 1] ?? '',
    localPath: joinUnderDestination(destination, [rootName, ...segments]),
  };
}

// The same target with another file name in the same folder.
export function withFileName(destination: string, target: DownloadTarget, filename: string): DownloadTarget {
  const segments = target.relativePath.split('/');
  segments[segments.length - 1] = filename;
  return downloadTarget(destination, target.rootName, segments);
}

// The names below the project of a video in the one-video flow: the same choice as videoRelativePath (its
// own relative path when that holds a folder, else its folder's path and its name, else its relative path
// or its name), with the relative path split on "/" and every folder and file name kept whole.
export function videoPathNames(video: Video, tree: readonly Folder[]): string[] {
  const name = videoDisplayName(video);
  const own = video.relativePath;
  if (own && own.includes('/') && own !== name) return splitRelativePath(own);
  const folders = folderNamesOf(tree, video.folderId);
  if (folders.length > 0) return [...folders, name];
  return [own || name];
}

// The names below the project of a video in a batch flow: its folder's names, then the file name.
export function folderPathNames(tree: readonly Folder[], folderId: string | null | undefined, filename: string): string[] {
  return [...folderNamesOf(tree, folderId), filename];
}

// Split at the last "."; a name without one has no extension.
export function splitFileName(filename: string): { base: string; ext: string | null } {
  const dot = filename.lastIndexOf('.');
  return dot < 0 ? { base: filename, ext: null } : { base: filename.slice(0, dot), ext: filename.slice(dot + 1) };
}

// "{base} ({n}).{ext}", or "{base} ({n})" without an extension.
export function renamedFileName(filename: string, n: number): string {
  const { base, ext } = splitFileName(filename);
  return ext === null ? `${base} (${n})` : `${base} (${n}).${ext}`;
}

// Targets compare without case: the Mac's usual file systems do, and two names that differ only in case
// would otherwise end up in one file.
export function targetKey(path: string): string {
  return path.normalize('NFC').toLowerCase();
}
