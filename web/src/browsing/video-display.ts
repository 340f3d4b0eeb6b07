// How a video of the web service is shown and judged: its status badge, the kind of file its name
// names, its duration text, and whether its status lets it be downloaded.

export type BadgeTone = 'blue' | 'amber' | 'green' | 'red' | 'muted';

export interface StatusBadge {
  label: string;
  tone: BadgeTone;
}

export const VIDEO_STATUS_BADGES: Readonly<Record<string, StatusBadge>> = {
  UPLOADING: { label: 'Uploading', tone: 'blue' },
  PROCESSING: { label: 'Processing', tone: 'amber' },
  TRANSCODING: { label: 'Processing', tone: 'amber' },
  READY: { label: 'Ready', tone: 'green' },
  FAILED: { label: 'Failed', tone: 'red' },
};

// Looked up upper-cased; a status of its own shows as itself, muted.
export function videoStatusBadge(status: string | null | undefined): StatusBadge {
  const text = status ?? '';
  return VIDEO_STATUS_BADGES[text.toUpperCase()] ?? { label: text, tone: 'muted' };
}

export type FileKind = 'image' | 'video' | 'audio' | 'document' | 'archive' | 'code' | 'other';

const EXTENSIONS: ReadonlyArray<[FileKind, string]> = [
  ['image', 'jpg jpeg png gif webp svg bmp ico tiff tif psd raw cr2 nef arw dng'],
  ['video', 'mp4 mov avi mkv webm wmv flv m4v mxf r3d braw mpeg'],
  ['audio', 'mp3 wav aac flac ogg m4a wma aiff opus'],
  ['document', 'pdf doc docx xls xlsx ppt pptx txt rtf csv odt ods odp'],
  ['archive', 'zip rar 7z tar gz bz2 iso dmg'],
  ['code', 'js ts html htm css json xml yaml yml py java cpp c h php rb go rs swift kt sql md markdown'],
];

const KIND_BY_EXTENSION: ReadonlyMap<string, FileKind> = new Map(
  EXTENSIONS.flatMap(([kind, list]) => list.split(' ').map((extension) => [extension, kind] as [string, FileKind])),
);

// By the text after the last "." (a name without one is taken whole), lower-cased.
export function fileKindOf(fileName: string | null | undefined): FileKind {
  const name = fileName ?? '';
  const extension = name.slice(name.lastIndexOf('.') + 1).toLowerCase();
  return KIND_BY_EXTENSION.get(extension) ?? 'other';
}

// Whole minutes (never wrapped into hours) and two-digit seconds; empty for none or not above 0.
export function formatDuration(seconds: number | null | undefined): string {
  if (seconds === null || seconds === undefined || !(seconds > 0)) return '';
  const whole = Math.floor(seconds);
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
}

// Ready, completed or done; or any status that is not pending and names no processing, transcoding or
// upload step (an absent status counts as empty, hence downloadable).
export function isDownloadableStatus(status: string | null | undefined): boolean {
  const text = (status ?? '').toLowerCase();
  if (text === 'ready' || text === 'completed' || text === 'done') return true;
  return text !== 'pending' && !['process', 'transcod', 'upload'].some((step) => text.includes(step));
}
