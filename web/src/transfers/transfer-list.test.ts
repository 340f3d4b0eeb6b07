// The panel's list kept change by change (a table of changes of both queues and both selections): after
// each, the merged entries, the summary and the selection counts are what working them out from the whole
// queues gives; a progress change replaces one entry and moves nothing. The rows' tops it keeps, after
// rows were measured and the queues changed, are those summed from the first row for the entries as they
// are then.
import { describe, expect, it } from 'vitest';
import { queued } from '../../tests/support/download-scheduler-world';
import { queuedUpload } from '../../tests/support/transfer-records';
import { DownloadQueueStore } from '../downloads/download-queue-store';
import { SelectionHolder } from '../lib/selection';
import { UploadQueueStore } from '../uploads/upload-queue-store';
import { isResumableUpload } from '../uploads/upload-item';
import { mergeTransferQueue, summarizeQueue } from './queue-entries';
import { TRANSFER_ROW_METRICS, TransferList } from './transfer-list';

class Selection extends SelectionHolder {
  set(ids: string[]): void {
    this.setSelection(new Set(ids));
  }
}

function world() {
  const uploads = new UploadQueueStore();
  const downloads = new DownloadQueueStore();
  uploads.setQueue([queuedUpload('u1', { queuedAt: 20, status: 'uploading' }), queuedUpload('u2', { queuedAt: 40, status: 'paused' })]);
  downloads.setQueue([queued('d1', { queuedAt: 10, status: 'downloading' }), queued('d2', { queuedAt: 20 }), queued('d3', { queuedAt: 30, status: 'failed' })]);
  const uploadSelection = new Selection();
  const downloadSelection = new Selection();
  const list = new TransferList({ uploads, downloads, uploadSelection, downloadSelection });
  const stop = list.start();
  return { uploads, downloads, uploadSelection, downloadSelection, list, stop };
}

type World = ReturnType<typeof world>;

// The panel's figures worked out the long way.
function expected({ uploads, downloads, uploadSelection, downloadSelection }: World) {
  const chosenUploads = uploads.getQueue().filter((item) => uploadSelection.getSelection().has(item.id));
  const chosenDownloads = downloads.getQueue().filter((item) => downloadSelection.getSelection().has(item.videoId));
  const entries = mergeTransferQueue(uploads.getQueue(), downloads.getQueue());
  return {
    keys: entries.map((entry) => entry.key),
    items: entries.map((entry) => entry.item),
    summary: summarizeQueue(entries),
    selection: {
      count: chosenUploads.length + chosenDownloads.length,
      anyActive: chosenUploads.some((item) => item.status === 'uploading') || chosenDownloads.some((item) => item.status === 'downloading'),
      anyResumable: chosenUploads.some(isResumableUpload) || chosenDownloads.some((item) => ['paused', 'failed', 'pending'].includes(item.status)),
    },
    anyResumable: entries.some((entry) => ['paused', 'failed', 'pending'].includes(entry.item.status)),
  };
}

function kept({ list }: World) {
  return {
    keys: list.entries().map((entry) => entry.key),
    items: list.entries().map((entry) => entry.item),
    summary: list.summary(),
    selection: list.selection(),
    anyResumable: list.anyResumable(),
  };
}

describe('TransferList', () => {
  it.each<[string, (w: World) => void]>([
    ['a download appended (queued now)', (w) => w.downloads.append([queued('d4', { queuedAt: 50 })])],
    ['an upload appended at the time of the last download', (w) => w.uploads.append([queuedUpload('u3', { queuedAt: 30 })])],
    ['a download appended without a time', (w) => w.downloads.append([queued('d0', { queuedAt: undefined as unknown as number })])],
    ['progress of a download', (w) => w.downloads.patch('d1', { progress: 40, downloadedBytes: 400, speed: 5 })],
    ['a download that completes', (w) => w.downloads.patch('d1', { status: 'completed', progress: 100 })],
    ['a download queued again later', (w) => w.downloads.patch('d2', { queuedAt: 99 })],
    ['an upload removed', (w) => w.uploads.remove(['u1'])],
    ['a resume that moves a download first among the waiting', (w) => w.downloads.setQueue((queue) => [queue[0], queue[2], queue[1]])],
    ['a selection of both kinds', (w) => (w.uploadSelection.set(['u2', 'gone']), w.downloadSelection.set(['d1', 'd3']))],
    ['a selected download that pauses', (w) => (w.downloadSelection.set(['d1']), w.downloads.patch('d1', { status: 'paused' }))],
    ['a selected upload removed', (w) => (w.uploadSelection.set(['u1']), w.uploads.remove(['u1']))],
    ['a selected download appended', (w) => (w.downloadSelection.set(['d9']), w.downloads.append([queued('d9', { queuedAt: 60 })]))],
    ['both queues emptied', (w) => (w.downloadSelection.set(['d2']), w.uploads.setQueue([]), w.downloads.setQueue([]))],
  ])('after %s', (_name, change) => {
    const w = world();
    change(w);
    expect(kept(w)).toEqual(expected(w));
    w.stop();
  });

  it('replaces the one entry a progress change names and moves nothing', () => {
    const w = world();
    const before = [...w.list.entries()];
    const layout = w.list.layoutVersion;
    w.downloads.patch('d2', { progress: 12 });
    const after = w.list.entries();
    const changed = after.flatMap((entry, index) => (entry === before[index] ? [] : [entry.key]));
    expect(changed).toEqual(['download:d2']);
    expect(w.list.layoutVersion).toBe(layout);
    expect(w.list.entryAt(w.list.indexOf('download:d2'))?.item).toBe(w.downloads.find('d2'));
    w.stop();
  });

  it('catches up with what changed while it was not following', () => {
    const w = world();
    w.stop();
    w.downloads.append([queued('d4', { queuedAt: 5 })]);
    w.downloadSelection.set(['d4']);
    const stop = w.list.start();
    expect(kept(w)).toEqual(expected(w));
    stop();
  });

  // The heights measured so far, by entry key: every row once drawn keeps its height while it is listed.
  function measureAll(w: World, heights: Map<string, number>, heightOf: (index: number) => number): void {
    w.list.entries().forEach((entry, index) => {
      heights.set(entry.key, heightOf(index));
      w.list.measureRow(entry.key, heightOf(index));
    });
  }

  function topsFromScratch(w: World, heights: ReadonlyMap<string, number>): number[] {
    const entries = w.list.entries();
    const known = entries.map((entry) => heights.get(entry.key)).filter((height): height is number => height !== undefined);
    const estimate = known.length > 0 ? known.reduce((sum, height) => sum + height, 0) / known.length : TRANSFER_ROW_METRICS.estimatedHeight;
    const tops = [0];
    for (const entry of entries) tops.push(tops[tops.length - 1] + (heights.get(entry.key) ?? estimate) + TRANSFER_ROW_METRICS.gap);
    return tops;
  }

  it.each<[string, (w: World, heights: Map<string, number>) => void]>([
    ['a download appended (queued now)', (w) => w.downloads.append([queued('d4', { queuedAt: 50 })])],
    ['an upload appended before the last entry', (w) => w.uploads.append([queuedUpload('u3', { queuedAt: 15 })])],
    ['a row that grows (a wrapped message)', (w, heights) => (heights.set('upload:u2', 112), w.list.measureRow('upload:u2', 112))],
    ['progress of a download', (w) => w.downloads.patch('d1', { progress: 40, downloadedBytes: 400 })],
    ['an upload removed', (w) => w.uploads.remove(['u1'])],
    ['rows removed from both queues', (w) => (w.uploads.remove(['u2']), w.downloads.remove(['d1', 'd3']))],
    ['a resume that reorders the downloads', (w) => w.downloads.setQueue((queue) => [queue[2], queue[0], queue[1]])],
    ['a download queued again later', (w) => w.downloads.patch('d1', { queuedAt: 99 })],
    [
      'both queues replaced by others',
      (w) => (w.uploads.setQueue([queuedUpload('u9', { queuedAt: 1 })]), w.downloads.setQueue([queued('d9', { queuedAt: 2 })])),
    ],
  ])("keeps the rows' tops after %s", (_name, change) => {
    const w = world();
    const heights = new Map<string, number>();
    measureAll(w, heights, (index) => 60 + 10 * index);
    change(w, heights);
    const tops = topsFromScratch(w, heights);
    expect(w.list.rows.length).toBe(w.list.length);
    expect(Array.from({ length: w.list.length + 1 }, (_, row) => w.list.rows.top(row))).toEqual(tops.map((top) => expect.closeTo(top, 6)));
    // A new entry is measured once drawn, like the others.
    measureAll(w, heights, (index) => 50 + 7 * index);
    const measured = topsFromScratch(w, heights);
    expect(w.list.rows.top(w.list.length)).toBeCloseTo(measured[measured.length - 1], 6);
    w.stop();
  });

  it('takes no measure of an entry it does not list, or of no height', () => {
    const w = world();
    expect(w.list.measureRow('download:gone', 80)).toBe(false);
    expect(w.list.measureRow('download:d1', 0)).toBe(false);
    expect(w.list.measureRow('download:d1', 80)).toBe(true);
    expect(w.list.measureRow('download:d1', 80)).toBe(false);
    w.stop();
  });
});
