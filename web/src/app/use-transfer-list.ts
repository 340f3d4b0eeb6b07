// The transfers panel's view of both queues, built once for the window's life and following every change
// from then on, so that opening the panel draws what is there instead of merging and sorting the queues
// (and placing every row) again.
import { useEffect, useState } from 'react';
import type { DownloadSchedulerBinding } from './use-download-scheduler';
import type { Uploads } from './use-uploads';
import { TransferList } from '../transfers/transfer-list';

export function useTransferList(uploads: Pick<Uploads, 'store' | 'actions'>, downloads: Pick<DownloadSchedulerBinding, 'actions' | 'scheduler'>): TransferList {
  // The stores and the selection holders are each one object for the window's life.
  const [list] = useState(
    () =>
      new TransferList({
        uploads: uploads.store,
        downloads: downloads.scheduler.store,
        uploadSelection: uploads.actions,
        downloadSelection: downloads.actions,
      }),
  );
  useEffect(() => list.start(), [list]);
  return list;
}
