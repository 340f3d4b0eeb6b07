// The one upload queue of the window: an ordered list of items keyed by id. The enqueue flows, the
// scheduler, the actions and the transfer snapshot read it through `getQueue()` at the moment they act and
// change it only through this store, which tells its subscribers after each change.
import { QueueStore, type QueueStoreListener } from '../lib/queue-store';
import type { UploadItem } from './upload-item';

export type UploadQueueListener = QueueStoreListener<UploadItem>;

export class UploadQueueStore extends QueueStore<UploadItem> {
  constructor() {
    super((item) => item.id);
  }
}
