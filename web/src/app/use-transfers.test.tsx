// @vitest-environment jsdom
// The transfers hook over the fake bridge under fake timers: the saved state is read once (strict mode
// included) and merged with what was queued meanwhile, nothing is written before that read has answered,
// and the saver writes the newest queues after it.
import { act, cleanup, renderHook } from '@testing-library/react';
import { StrictMode } from 'react';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { installFakeBridge, type FakeBridge } from '../../tests/support/fake-bridge.js';
import { queued } from '../../tests/support/download-scheduler-world';
import { queuedUpload } from '../../tests/support/transfer-records';
import { DownloadQueueStore } from '../downloads/download-queue-store';
import { flushFrameNotices } from '../lib/frame-batch';
import { QuiesceGate } from '../lib/quiesce-gate';
import type { TransferState } from '../transfers/transfer-state';
import type { UploadItem } from '../uploads/upload-item';
import { UploadQueueStore } from '../uploads/upload-queue-store';
import { uploadCounters } from '../uploads/upload-scheduler';
import { uploadCountsOf, useTransfers } from './use-transfers';

const NOW = 1_700_000_000_000;

const upload: UploadItem = queuedUpload('u1', { chunkSize: 1000, queuedAt: NOW });

let fake: FakeBridge;
let answerRead: (state: unknown) => void;

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
  const read = new Promise((resolve) => (answerRead = resolve));
  fake = installFakeBridge(window, { responses: { get_download_state: () => read } });
  // The download folder the saved downloads were queued under.
  window.localStorage.setItem('zamrel_download_path', '/Users/ada/Downloads');
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
  delete (window as { __ZAMREL__?: unknown }).__ZAMREL__;
  window.localStorage.clear();
});

function renderTransfers() {
  const downloadQueue = new DownloadQueueStore();
  const uploadQueue = new UploadQueueStore();
  const gate = new QuiesceGate();
  const noServices = { services: () => [] };
  const hook = renderHook(() => useTransfers(downloadQueue, noServices, { uploadQueue, uploadServices: noServices, gate, native: true }), {
    wrapper: StrictMode,
  });
  return { ...hook, downloadQueue, uploadQueue, gate };
}

const saves = () => fake.calls.filter((call) => call.cmd === 'save_download_state').map((call) => call.args.state as TransferState);

it('reads the saved state once, writes nothing until it has answered, then saves the merged queues 3 s later', async () => {
  const { result, downloadQueue, uploadQueue } = renderTransfers();
  await act(() => vi.advanceTimersByTimeAsync(0));
  // queued by the user while the file is still being read
  act(() => {
    downloadQueue.append([queued('new')]);
    uploadQueue.append([upload]);
  });
  await act(() => vi.advanceTimersByTimeAsync(5000));
  await act(() => result.current.saveSnapshot());
  await act(() => result.current.quiesce());
  expect(result.current.transferStateOf([])).toBeNull();
  expect(saves()).toEqual([]);

  await act(async () => {
    answerRead({ version: 2, savedAt: NOW - 60_000, items: [queued('saved', { status: 'downloading' })], uploads: [] });
    await vi.advanceTimersByTimeAsync(0);
  });
  // The lists reach the render with the next frame (which comes here without moving the clock).
  act(() => flushFrameNotices());
  expect(fake.calls.filter((call) => call.cmd === 'get_download_state')).toHaveLength(1);
  expect(result.current.downloads.map((item) => [item.id, item.status])).toEqual([
    ['saved', 'pending'],
    ['new', 'pending'],
  ]);
  expect(result.current.uploads.map((item) => item.id)).toEqual(['u1']);
  expect([result.current.downloadCounters.total, result.current.uploadCounters.total]).toEqual([2, 1]);

  await act(() => vi.advanceTimersByTimeAsync(2999));
  expect(saves()).toEqual([]);
  await act(() => vi.advanceTimersByTimeAsync(1));
  expect(saves().map((state) => [state.items.map((item) => item.videoId), state.uploads.map((item) => item.id)])).toEqual([[['saved', 'new'], ['u1']]]);

  // what clear-all saves: no downloads, the newest uploads
  expect(result.current.transferStateOf([])?.uploads.map((item) => item.id)).toEqual(['u1']);
  act(() => result.current.clear());
  act(() => flushFrameNotices());
  expect([result.current.downloads, result.current.uploads]).toEqual([[], []]);
  await act(() => vi.advanceTimersByTimeAsync(3000));
  expect(saves().at(-1)).toMatchObject({ items: [], uploads: [] });
});

it('after a failed read the saver waits for a change, and a close then saves the newest state', async () => {
  fake.fail('get_download_state', 'Primary state invalid: x; backup invalid: y');
  vi.spyOn(console, 'error').mockImplementation(() => {});
  const { result, uploadQueue } = renderTransfers();
  await act(() => vi.advanceTimersByTimeAsync(10_000));
  await act(() => result.current.saveSnapshot());
  expect(saves()).toEqual([]);
  act(() => uploadQueue.append([upload]));
  await act(() => result.current.saveSnapshot());
  expect(saves().map((state) => state.uploads.map((item) => item.id))).toEqual([['u1']]);
  await act(() => vi.advanceTimersByTimeAsync(3000));
  expect(saves()).toHaveLength(2);
});

it("counts the uploads from the queue's counts by status as the upload counters do", () => {
  const statuses = ['pending', 'uploading', 'uploading', 'paused', 'failed', 'processing', 'completed', 'completed'] as const;
  const uploads = new UploadQueueStore();
  uploads.setQueue(statuses.map((status, n) => queuedUpload(`u${n}`, { status })));
  expect(uploadCountsOf(uploads)).toEqual(uploadCounters(uploads.getQueue()));
});

// What the frame keeps from one render to the next: every action stays one identity through renders and
// list changes, and the lists and counts are new objects only when their queue has changed.
it('keeps its actions through renders and changes, and renews only the lists and counts that changed', async () => {
  const { result, rerender, downloadQueue } = renderTransfers();
  await act(() => vi.advanceTimersByTimeAsync(0));
  const first = result.current;
  rerender();
  for (const [key, value] of Object.entries(first)) expect(result.current[key as keyof typeof first], key).toBe(value);

  act(() => downloadQueue.append([queued('new')]));
  act(() => flushFrameNotices());
  const changed = ['downloads', 'downloadCounters'];
  for (const [key, value] of Object.entries(first)) {
    if (changed.includes(key)) expect(result.current[key as keyof typeof first], key).not.toBe(value);
    else expect(result.current[key as keyof typeof first], key).toBe(value);
  }
  expect(result.current.getDownloads()).toEqual(result.current.downloads);
});
