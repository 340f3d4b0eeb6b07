// The download queue's record. Its key names are part of the saved transfer state, so they stay as they
// are; items queued from a project manifest also carry every other field of their manifest entry.
import { applyChange } from '../lib/record-change';
import { byteCount } from '../lib/numbers';

export type DownloadStatus = 'pending' | 'downloading' | 'paused' | 'failed' | 'completed';

export interface DownloadItem {
  videoId: string;
  filename: string;
  relativePath: string;
  /** Decimal text as the web service gave it; "0" when unknown. */
  sizeBytes: string;
  downloadUrl: string;
  downloadUrlExpiresAt?: string;
  url?: string;
  progress: number;
  downloadedBytes?: number;
  status: DownloadStatus;
  rootName: string;
  folderId?: string | null;
  localPath: string;
  /** The download folder the target was formed under, as the flow that queued the item was given it.
   * Saved with the item: on restore, only a target that re-forms under a folder chosen in this app may
   * start by itself. */
  downloadFolder?: string;
  overwrite?: boolean;
  queuedAt: number;
  expectedSizeBytes?: number;
  observedTotalBytes?: number;
  speed?: number;
  eta?: number;
  /** 0 means no speed sample yet. */
  lastUpdated?: number;
  error?: string;
  errorCode?: string;
  retryCount?: number;
  autoRestartCount?: number;
  retryAt?: number;
  autoResume?: boolean;
  canCancel?: boolean;
  /** Who made the partial file and manifest beside the target, once known (saved with the item, so it
   * holds across reloads and restarts): "engine", an engine run for this item, and removing the item
   * deletes them; "other", a partial that lay there before this item's first start, which stays. */
  partialOwner?: 'engine' | 'other';
  /** Queued for one video the user asked for: when the engine finds the file at the target to be the
   * version the web service serves now (nothing fetched), the user is told "File already complete".
   * Items of a batch go without it and simply show completed. */
  announceAlreadyComplete?: boolean;
  [manifestField: string]: unknown;
}

/** A change to one item; a key present with `undefined` removes the field. */
export type DownloadItemChange = Partial<DownloadItem>;

export const LARGE_DOWNLOAD_BYTES = 10737418240;

// The size the scheduler and the start step go by: the checked size, else the web service's, else 0.
export function downloadItemSize(item: Pick<DownloadItem, 'expectedSizeBytes' | 'sizeBytes'>): number {
  return byteCount(item.expectedSizeBytes) || Math.floor(byteCount(item.sizeBytes));
}

export function isLargeDownload(item: Pick<DownloadItem, 'expectedSizeBytes' | 'sizeBytes'>): boolean {
  return downloadItemSize(item) >= LARGE_DOWNLOAD_BYTES;
}

export function applyItemChange<T extends DownloadItem>(item: T, change: DownloadItemChange): T {
  return applyChange(item, change as Partial<T>);
}
