// A queued upload record as the enqueue flows make it, for tests that need items of the upload list.
import type { UploadItem } from '../../src/uploads/upload-item';

export function queuedUpload(id: string, extra: Partial<UploadItem> = {}): UploadItem {
  return {
    id,
    fileName: `${id}.mov`,
    filePath: `/Users/ada/Movies/${id}.mov`,
    fileSize: 1000,
    projectId: 'p-1',
    folderId: null,
    progress: 0,
    chunksCompleted: 0,
    totalChunks: 1,
    chunkSize: 10485760,
    status: 'pending',
    queuedAt: 0,
    ...extra,
  };
}
