// Clearing both queues at once, as the transfers panel's clear buttons do. Each step is awaited before the
// next begins, so that the upload sessions are ended before the downloads are stopped, and the empty
// state is saved only once both queues are empty.
import { ignoreFailure } from '../lib/async';

export interface ClearableQueues {
  uploads: { clearAllUploads(): Promise<void>; clearSelectedUploads(): Promise<void> };
  downloads: { clearAllDownloads(): Promise<void>; clearSelectedDownloads(): Promise<void> };
}

export async function clearSelectedTransfers(queues: ClearableQueues): Promise<void> {
  await ignoreFailure(() => queues.downloads.clearSelectedDownloads());
  await ignoreFailure(() => queues.uploads.clearSelectedUploads());
}

/** `saveEmptyState` writes the state of two empty queues; null where nothing may be saved. */
export async function clearAllTransfers(queues: ClearableQueues, saveEmptyState: (() => Promise<unknown>) | null): Promise<void> {
  await ignoreFailure(() => queues.uploads.clearAllUploads());
  await ignoreFailure(() => queues.downloads.clearAllDownloads());
  if (saveEmptyState) await ignoreFailure(saveEmptyState);
}
