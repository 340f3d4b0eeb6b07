// @vitest-environment jsdom
// The queue hook bound to the download settings: Browse... opens on the download folder and stores the
// picked one, a flow started later reads the newest settings and the newest browsing state, and the
// queue (with the next frame) and selection reach the render.
import { act, cleanup, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, expect, it } from 'vitest';
import { installFakeBridge, type FakeBridge } from '../../tests/support/fake-bridge.js';
import type { Video } from '../browsing/browsing-records';
import { loadSettings, SETTINGS_KEYS } from '../services/settings';
import { useDownloadQueue } from './use-download-queue';
import { useDownloadSettings } from './use-download-settings';

let fake: FakeBridge;

beforeEach(() => {
  window.localStorage.clear();
  window.localStorage.setItem(SETTINGS_KEYS.downloadPath, '/Users/ada/Downloads');
  fake = installFakeBridge(window, { responses: { 'plugin:dialog|open': '/Volumes/Picked', get_file_info: () => Promise.reject('Cannot read file') } });
});

afterEach(() => {
  cleanup();
  delete (window as { __ZAMREL__?: unknown }).__ZAMREL__;
});

const options = () => new Response(JSON.stringify({ data: { downloads: [{ type: 'source', downloadUrl: 'https://storage.test/v?sig=1' }] } }), { status: 200 });

it('binds the flows to the newest settings and browsing state', async () => {
  const listed: Video[] = [{ id: 'v-1', filename: 'one.mp4', size: 1500, status: 'READY' }];
  const { result, rerender } = renderHook(
    ({ projectName }) => {
      const downloadSettings = useDownloadSettings(loadSettings(), true);
      const queue = useDownloadQueue({
        native: true,
        sessionToken: 'test-token',
        failoverFetch: async () => options(),
        downloadSettings,
        browsing: {
          getOpenProject: () => ({ id: 'p-1', name: projectName }),
          getFolderTree: () => [],
          getListedVideos: () => listed,
          getHasMoreVideos: () => false,
          getCurrentFolderId: () => null,
          getSelectedFolderIds: () => [],
          clearFolderSelection: () => {},
          openTransfersPanel: () => {},
        },
      });
      return { downloadSettings, queue };
    },
    { initialProps: { projectName: 'First' } },
  );
  const firstActions = result.current.queue.enqueueVideoDownload;

  await act(() => result.current.queue.chooseDownloadFolder());
  // The chooser opens on the folder downloads go to now.
  expect(fake.calls.find((call) => call.cmd === 'plugin:dialog|open')?.args).toEqual({
    options: { directory: true, multiple: false, defaultPath: '/Users/ada/Downloads' },
  });
  expect(result.current.downloadSettings.downloadPath).toBe('/Volumes/Picked');
  expect(window.localStorage.getItem(SETTINGS_KEYS.downloadPath)).toBe('/Volumes/Picked');

  act(() => result.current.downloadSettings.changeAskDownloadPath(false));
  rerender({ projectName: 'Renamed' });
  await act(() => firstActions(listed[0]));
  // The queue reaches the render with the next frame.
  await act(() => new Promise<void>((resolve) => requestAnimationFrame(() => resolve())));
  expect(result.current.queue.enqueueVideoDownload).toBe(firstActions);
  expect(result.current.queue.downloadQueue.map((item) => item.localPath)).toEqual(['/Volumes/Picked/Renamed/one.mp4']);
  expect(result.current.queue.store.getQueue()).toBe(result.current.queue.downloadQueue);

  act(() => result.current.queue.toggleVideoSelection('v-1'));
  expect([...result.current.queue.selectedVideos]).toEqual(['v-1']);
  expect([result.current.queue.selectedVideosBytes, result.current.queue.listedVideosBytes]).toEqual([1500, 1500]);
});
