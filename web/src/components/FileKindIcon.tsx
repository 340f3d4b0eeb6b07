// The icon of a file's kind, drawn on tiles and cards that have no picture.
import { File, FileArchive, FileCode, FileImage, FileMusic, FileText, Film, type LucideIcon } from 'lucide-react';
import type { FileKind } from '../browsing/video-display';

const ICONS: Readonly<Record<FileKind, LucideIcon>> = {
  image: FileImage,
  video: Film,
  audio: FileMusic,
  document: FileText,
  archive: FileArchive,
  code: FileCode,
  other: File,
};

export interface FileKindIconProps {
  kind: FileKind;
  size: number;
  className?: string;
}

export function FileKindIcon({ kind, size, className }: FileKindIconProps) {
  const Icon = ICONS[kind] ?? File;
  return <Icon size={size} className={className} aria-hidden="true" data-kind={kind} />;
}
