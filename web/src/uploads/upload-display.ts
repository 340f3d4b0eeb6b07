// What an upload card and an upload row show, as plain rules: the shown percentage and bytes, the status
// label, the centre of the card's preview and the row's pill.
import { formatEta, formatSpeed } from '../lib/format';
import { chooseChunkSize, confirmedUploadBytes } from './upload-geometry';
import type { UploadItem, UploadStatus } from './upload-item';

export type UploadTone = 'red' | 'amber' | 'blue' | 'muted';

// The item's progress, else the share of finished chunks; 0 for an item without chunks (an empty file).
export function uploadShownPercent(item: Pick<UploadItem, 'progress' | 'chunksCompleted' | 'totalChunks'>): number {
  if (typeof item.progress === 'number' && Number.isFinite(item.progress) && item.progress !== 0) return item.progress;
  if (!(item.totalChunks > 0)) return 0;
  const share = Math.round((item.chunksCompleted / item.totalChunks) * 100);
  return Number.isFinite(share) ? share : 0;
}

export function uploadShownBytes(item: Pick<UploadItem, 'uploadedBytes' | 'completedChunks' | 'chunkSize' | 'fileSize'>): number {
  if (typeof item.uploadedBytes === 'number') return item.uploadedBytes;
  const chunkSize = item.chunkSize > 0 ? item.chunkSize : chooseChunkSize(item.fileSize);
  return confirmedUploadBytes(item.completedChunks ?? [], chunkSize, item.fileSize);
}

export const UPLOAD_STATUS_LABELS: Readonly<Record<UploadStatus, string>> = {
  processing: 'Processing',
  paused: 'Paused',
  failed: 'Failed',
  pending: 'Queued',
  uploading: 'Uploading',
  completed: 'Completed',
};

export function uploadStatusLabel(status: UploadStatus): string {
  return UPLOAD_STATUS_LABELS[status] ?? status;
}

export function uploadLabelTone(status: UploadStatus): UploadTone {
  if (status === 'processing') return 'amber';
  if (status === 'failed') return 'red';
  return 'muted';
}

export type CardCentreIcon = 'alert' | 'loader' | 'pause' | 'none';

export interface CardCentre {
  icon: CardCentreIcon;
  text: string;
  sub?: string;
}

export function uploadCardCentre(item: UploadItem): CardCentre | null {
  switch (item.status) {
    case 'failed':
      return { icon: 'alert', text: item.error || 'Error' };
    case 'processing':
      return { icon: 'loader', text: 'Processing' };
    case 'paused':
      return { icon: 'pause', text: `Paused (${item.chunksCompleted}/${item.totalChunks})` };
    case 'uploading': {
      const speed = (item.speed ?? 0) > 0 ? (item.speed as number) : (item.nativeSpeed ?? 0) > 0 ? (item.nativeSpeed as number) : 0;
      if (speed === 0) return { icon: 'none', text: 'Starting...' };
      const left = (item.eta ?? 0) > 0 && (item.speed ?? 0) > 0 ? `${formatEta(item.eta)} left` : undefined;
      return { icon: 'none', text: formatSpeed(speed), sub: left };
    }
    case 'pending':
      return { icon: 'none', text: 'Queued' };
    default:
      return null;
  }
}

// The card's and the row's bar, while the upload is under way or paused.
export function uploadBarTone(status: UploadStatus): 'amber' | 'blue' | null {
  if (status === 'paused') return 'amber';
  if (status === 'uploading') return 'blue';
  return null;
}

export interface UploadPill {
  text: string;
  tone: UploadTone;
}

export function uploadRowPill(item: UploadItem): UploadPill {
  const percent = Math.round(uploadShownPercent(item));
  switch (item.status) {
    case 'uploading':
      return { text: `${percent}%`, tone: 'blue' };
    case 'paused':
      return { text: `Paused ${percent}%`, tone: 'amber' };
    case 'processing':
      return { text: 'Processing', tone: 'amber' };
    case 'failed':
      return { text: 'Failed', tone: 'red' };
    default:
      return { text: 'Queued', tone: 'amber' };
  }
}
