// The one download queue of the window: an ordered list of items, at most one per video id. Flows,
// the scheduler and the actions read it through `getQueue()` at the moment they act, never through a list
// captured earlier, and change it only through this store, which tells its subscribers after each change.
import { QueueStore, type QueueStoreListener } from '../lib/queue-store';
import type { DownloadItem } from './download-item';

export type QueueListener = QueueStoreListener<DownloadItem>;

export class DownloadQueueStore extends QueueStore<DownloadItem> {
  constructor() {
    super((item) => item.videoId);
  }
}
