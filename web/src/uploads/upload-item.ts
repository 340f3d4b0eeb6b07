// The upload queue's record. Every field is part of the saved transfer state, so the key names stay as
// they are. Patches from a run, the scheduler and the actions are merged with `applyUploadChange`.
import { applyChange } from '../lib/record-change';

export type UploadStatus = 'pending' | 'uploading' | 'paused' | 'failed' | 'processing' | 'completed';

export interface PendingChunkAck {
  chunkIndex: number;
  etag: string;
}

export interface UploadItem {
  id: string;
  fileName: string;
  filePath: string;
  fileSize: number;
  projectId: string;
  folderId: string | null;
  relativePath?: string;
  progress: number;
  chunksCompleted: number;
  totalChunks: number;
  chunkSize: number;
  status: UploadStatus;
  queuedAt: number;
  uploadId?: string;
  completedChunks?: number[];
  pendingChunkAcks?: PendingChunkAck[];
  fileMtimeMs?: number;
  /** "{device}:{inode}" of the file when it was queued: the file the user picked. */
  fileId?: string;
  uploadedBytes?: number;
  speed?: number;
  eta?: number;
  canCancel?: boolean;
  autoResume?: boolean;
  retryAt?: number;
  retryCount?: number;
  error?: string;
  lastUpdated?: number;
  lastProgressAt?: number;
  nativeSpeed?: number;
}

/** A change to one item; a key present with `undefined` removes the field. */
export type UploadItemChange = Partial<UploadItem>;

// An item the resume and retry actions may send back to the queue.
export function isResumableUpload(item: Pick<UploadItem, 'status'>): boolean {
  return item.status === 'paused' || item.status === 'failed' || item.status === 'pending';
}

export function applyUploadChange(item: UploadItem, change: UploadItemChange): UploadItem {
  return applyChange(item, change);
}

// The epoch milliseconds of its queuing, "-", and a random fraction in decimal.
export function newUploadId(now: number = Date.now(), random: () => number = Math.random): string {
  return `${now}-${random()}`;
}
