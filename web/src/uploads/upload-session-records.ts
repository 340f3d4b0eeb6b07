// The web service's answers to the chunked-upload session calls, decoded once where they arrive: each
// decoder checks what the upload run relies on and gives a typed record, or the failure text the run
// has always reported for an answer without it.
import { finiteNumber } from '../lib/numbers';
import { isFields, type Fields } from '../lib/record-fields';

export interface UploadSessionStatus {
  status: string;
  fileSize?: number;
  chunkSize?: number;
  totalChunks?: number;
}

// Chunk index (as its decimal text) → presigned URL.
export type ChunkUrlMap = ReadonlyMap<string, string>;

export function chunkUrlFor(urls: ChunkUrlMap, index: number | string): string | undefined {
  return urls.get(String(index));
}

export type Decoded<T> = { ok: true; record: T } | { ok: false; failure: string };

// What a body that is not an object reads as: an answer with nothing in it.
function fieldsOf(answer: unknown): Fields {
  return isFields(answer) ? answer : {};
}

// The payload is the answer's `data` member when that is an object, else the whole body.
export function payloadOf(answer: unknown): Fields {
  const body = fieldsOf(answer);
  return isFields(body.data) ? body.data : body;
}

export function decodeUploadStatus(answer: unknown): Decoded<UploadSessionStatus> {
  const payload = payloadOf(answer);
  if (typeof payload.status !== 'string' || payload.status === '') return { ok: false, failure: 'Upload status response is missing status' };
  return {
    ok: true,
    record: {
      status: payload.status,
      fileSize: finiteNumber(payload.fileSize),
      chunkSize: finiteNumber(payload.chunkSize),
      totalChunks: finiteNumber(payload.totalChunks),
    },
  };
}

// The session's id from `data`, else from the top of the answer.
export function decodeInitiatedUpload(answer: unknown): Decoded<string> {
  const body = fieldsOf(answer);
  const uploadId = (isFields(body.data) ? body.data.uploadId : undefined) ?? body.uploadId;
  if (typeof uploadId !== 'string' || uploadId === '') return { ok: false, failure: 'No uploadId in initiate response' };
  return { ok: true, record: uploadId };
}

// Entries without a usable index or URL are left out; an answer without a list is refused.
export function decodeChunkUrls(answer: unknown): Decoded<ChunkUrlMap> {
  const { urls: listed } = payloadOf(answer);
  if (!Array.isArray(listed)) return { ok: false, failure: 'No urls array in batch-chunk-urls response' };
  const urls = new Map<string, string>();
  for (const entry of listed) {
    if (!isFields(entry)) continue;
    const { chunkIndex, uploadUrl } = entry;
    if ((typeof chunkIndex === 'number' || typeof chunkIndex === 'string') && typeof uploadUrl === 'string' && uploadUrl !== '') {
      urls.set(String(chunkIndex), uploadUrl);
    }
  }
  return { ok: true, record: urls };
}

// The indexes that are whole and not negative; an answer without a list holds none.
export function decodeCompletedChunks(answer: unknown): number[] {
  const listed = payloadOf(answer).completedChunkIndexes;
  return Array.isArray(listed) ? listed.filter((index): index is number => Number.isInteger(index) && index >= 0) : [];
}
