// @vitest-environment jsdom
// The upload hook bound into React: the native progress events reach the scheduler, the window's "online"
// event makes waiting uploads due at once, the shared wake-up timer hears of each change of the list,
// and the derived lists follow the open project.
import { act, cleanup, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, expect, it } from 'vitest';
import { installFakeBridge, type FakeBridge } from '../../tests/support/fake-bridge.js';
import { HeldRun, queuedUpload } from '../../tests/support/upload-queue-world';
import { useUploads, type UploadsOptions } from './use-uploads';

let fake: FakeBridge;

beforeEach(() => {
  fake = installFakeBridge(window);
});

afterEach(() => {
  cleanup();
  delete (window as { __ZAMREL__?: unknown }).__ZAMREL__;
});

it('binds the scheduler to the native events, the network and the shared wake-up timer', async () => {
  const runs: HeldRun[] = [];
  let wakeups = 0;
  const options: UploadsOptions = {
    native: true,
    apiUrl: 'https://api.test',
    sessionToken: 'token',
    openProjectId: 'p-1',
    currentFolderId: null,
    failoverFetch: async () => new Response('{}'),
    browsing: { loadFolders: () => {}, loadVideos: () => {}, replaceListedVideos: () => {} },
    tickSource: { onTick: () => () => {}, bumpTick: () => {}, refreshWakeup: () => void (wakeups += 1) },
    openTransfersPanel: () => {},
    createService: (_apiUrl, _token, onUpdate) => {
      const run = new HeldRun(onUpdate);
      runs.push(run);
      return run;
    },
  };
  const { result } = renderHook(() => useUploads(options));
  await act(async () => {});
  expect(fake.listening('upload-progress')).toBe(true);
  const before = wakeups;

  act(() => {
    result.current.store.append([
      queuedUpload('u'),
      queuedUpload('later', { retryAt: Date.now() + 60_000, autoResume: true, error: 'Upload failed. Retrying automatically…' }),
      queuedUpload('elsewhere', { projectId: 'p-2', status: 'paused' }),
    ]);
  });
  expect(wakeups).toBeGreaterThan(before);
  expect(result.current.uploadQueue.map((item) => item.status)).toEqual(['uploading', 'pending', 'paused']);
  expect(result.current.projectUploads.map((item) => item.id)).toEqual(['u', 'later']);
  expect(result.current.uploadCounters).toEqual({ active: 1, completed: 0, total: 3 });

  act(() => fake.emit('upload-progress', { transferId: 'u', streamedBytes: 1024 }));
  expect(runs[0].progressReports).toBe(1);

  act(() => void window.dispatchEvent(new Event('online')));
  expect(result.current.store.find('later')).toMatchObject({ status: 'uploading', error: 'Connection restored — resuming…' });

  act(() => result.current.toggleUploadSelection('elsewhere'));
  expect(result.current.selectedUploads).toMatchObject({ anyUploading: false, anyResumable: true });
});
