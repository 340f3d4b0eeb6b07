// @vitest-environment jsdom
// The transfers panel over real queue stores, schedulers and actions (the schedulers held still without a
// session token): the empty panel, the toolbar's buttons for a selection or none, the select-all box, the
// confirmation before a clear stops unfinished transfers, and the row of a file under check; and the row's
// percent, rate and failure texts.
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DownloadItem } from '../downloads/download-item';
import type { TransferList } from '../transfers/transfer-list';
import type { TransferState } from '../transfers/transfer-state';
import type { UploadItem } from '../uploads/upload-item';
import { flushFrameNotices } from '../lib/frame-batch';
import { makeWorld, queued, settle } from '../../tests/support/download-scheduler-world';
import { installFakeBridge, type FakeBridge } from '../../tests/support/fake-bridge.js';
import { makeUploadWorld, queuedUpload } from '../../tests/support/upload-queue-world';
import { useTransferList } from '../app/use-transfer-list';
import { TransferRow, type TransferRowProps } from './TransferRow';
import { TransfersPanel } from './TransfersPanel';

type DownloadWorld = ReturnType<typeof makeWorld>;
type UploadWorld = ReturnType<typeof makeUploadWorld>;

const SAVED = { version: 1, downloads: [], uploads: [] } as unknown as TransferState;

interface PanelHostProps {
  dw: DownloadWorld;
  uw: UploadWorld;
  transferStateOf: () => TransferState | null;
  /** The panel is shown; the list lives on in the host while it is not, as in the app. */
  open?: boolean;
  lists?: TransferList[];
}

function Panel({ dw, uw, transferStateOf, open = true, lists }: PanelHostProps) {
  const a = uw.actions;
  const uploads = {
    store: uw.store,
    actions: a,
    addUploadFiles: async () => {},
    addUploadFolder: async () => {},
    pauseUpload: (id: string) => a.pauseUpload(id),
    resumeUpload: (item: UploadItem) => a.resumeUpload(item),
    retryUpload: (item: UploadItem) => a.retryUpload(item),
    removeUpload: (id: string) => a.removeUpload(id),
    clearAllUploads: () => a.clearAllUploads(),
    toggleUploadSelection: (id: string) => a.toggleUploadSelection(id),
    pauseSelectedUploads: () => a.pauseSelectedUploads(),
    resumeSelectedUploads: () => a.resumeSelectedUploads(),
    clearSelectedUploads: () => a.clearSelectedUploads(),
    pauseAllUploads: () => a.pauseAllUploads(),
    resumeAllUploads: () => a.resumeAllUploads(),
  };
  const downloads = { actions: dw.actions, scheduler: dw.scheduler };
  const list = useTransferList(uploads, downloads);
  lists?.push(list);
  if (!open) return null;
  return <TransfersPanel list={list} uploads={uploads} downloads={downloads} transferStateOf={transferStateOf} native onClose={() => {}} />;
}

let worlds: { dw: DownloadWorld; uw: UploadWorld; shell: FakeBridge } | null = null;

function mount(content: { uploads?: UploadItem[]; downloads?: DownloadItem[]; selectUploads?: string[]; selectDownloads?: string[] } = {}) {
  const shell = installFakeBridge(window, { responses: { save_download_state: null, open_path: null } });
  const dw = makeWorld({ sessionToken: '' });
  const uw = makeUploadWorld();
  uw.scheduler.setContext({ apiUrl: 'https://api.test', sessionToken: '', projectId: 'p-1', folderId: null });
  uw.store.setQueue(content.uploads ?? []);
  dw.store.setQueue(content.downloads ?? []);
  for (const id of content.selectUploads ?? []) uw.actions.toggleUploadSelection(id);
  for (const id of content.selectDownloads ?? []) dw.actions.toggleDownloadSelection(id);
  worlds = { dw, uw, shell };
  const transferStateOf = vi.fn(() => SAVED);
  // Every list the host's draws were handed.
  const lists: TransferList[] = [];
  const view = render(<Panel dw={dw} uw={uw} transferStateOf={transferStateOf} lists={lists} />);
  const showPanel = (open: boolean) => view.rerender(<Panel dw={dw} uw={uw} transferStateOf={transferStateOf} lists={lists} open={open} />);
  return { dw, uw, shell, transferStateOf, lists, showPanel };
}

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  cleanup();
  worlds?.dw.detach();
  worlds?.uw.detach();
  worlds = null;
  delete (window as { __ZAMREL__?: unknown }).__ZAMREL__;
  vi.useRealTimers();
});

const toolbarNames = () =>
  screen
    .getAllByRole('button')
    .map((button) => button.getAttribute('aria-label') ?? '')
    .filter((name) => / transfers$/.test(name));

const footer = () => screen.getByTestId('transfers-summary').textContent;

// The panel draws what changed with the next frame; here it comes without moving the clock.
const nextFrame = () => act(() => flushFrameNotices());

describe('TransfersPanel', () => {
  it('shows the placeholder, 0 transfers, no toolbar button and an empty summary with nothing queued', () => {
    mount();
    expect(screen.getByText('No transfers')).toBeTruthy();
    expect(screen.getByText('Upload or download files from a project')).toBeTruthy();
    expect(screen.getByRole('heading', { name: '0 transfers' })).toBeTruthy();
    expect(screen.getByText('0 uploads · 0 downloads')).toBeTruthy();
    expect(toolbarNames()).toEqual([]);
    expect(footer()).toBe('0 total0 completed');
  });

  it.each([
    [
      'nothing selected, something running and something waiting',
      { uploads: [queuedUpload('u1', { status: 'uploading' })], downloads: [queued('d1', { status: 'paused' })] },
      ['Pause all transfers', 'Resume all transfers', 'Clear all transfers'],
    ],
    ['nothing selected, all completed', { downloads: [queued('d1', { status: 'completed' })] }, ['Clear all transfers']],
    [
      'a running upload selected',
      { uploads: [queuedUpload('u1', { status: 'uploading' })], downloads: [queued('d1', { status: 'paused' })], selectUploads: ['u1'] },
      ['Pause selected transfers', 'Clear selected transfers'],
    ],
    [
      'a paused download selected',
      { uploads: [queuedUpload('u1', { status: 'uploading' })], downloads: [queued('d1', { status: 'paused' })], selectDownloads: ['d1'] },
      ['Resume selected transfers', 'Clear selected transfers'],
    ],
  ])('toolbar with %s', (_name, content, names) => {
    mount(content);
    expect(toolbarNames()).toEqual(names);
    for (const name of names) expect(screen.getByRole('button', { name }).getAttribute('title')).toBe(name);
  });

  it('counts one upload and one download selected out of three as partly checked, and selects all or none', () => {
    mount({
      uploads: [queuedUpload('u1', { status: 'paused', queuedAt: 1 })],
      downloads: [queued('d1', { status: 'paused', queuedAt: 2 }), queued('d2', { status: 'failed', queuedAt: 3 })],
      selectUploads: ['u1'],
      selectDownloads: ['d2'],
    });
    const all = screen.getByRole('checkbox', { name: 'Select all transfers' }) as HTMLInputElement;
    expect([all.checked, all.indeterminate]).toEqual([false, true]);
    expect(screen.getByRole('heading', { name: '2 selected' })).toBeTruthy();
    fireEvent.click(all);
    nextFrame();
    expect([all.checked, all.indeterminate]).toEqual([true, false]);
    expect(screen.getByRole('heading', { name: '3 selected' })).toBeTruthy();
    fireEvent.click(all);
    nextFrame();
    expect(screen.getByRole('heading', { name: '3 transfers' })).toBeTruthy();
    expect(footer()).toBe('3 total2 paused · 1 failed');
  });

  it('selects all in one change of each selection, and none again in one more', () => {
    const uploads = Array.from({ length: 40 }, (_, i) => queuedUpload(`u${i}`, { status: 'paused', queuedAt: i }));
    const downloads = Array.from({ length: 40 }, (_, i) => queued(`d${i}`, { status: 'paused', queuedAt: 100 + i }));
    const { uw, dw } = mount({ uploads, downloads, selectUploads: ['u3'], selectDownloads: ['d5'] });
    const changes = { uploads: 0, downloads: 0 };
    uw.actions.subscribeSelection(() => (changes.uploads += 1));
    dw.actions.subscribeSelection(() => (changes.downloads += 1));
    const all = screen.getByRole('checkbox', { name: 'Select all transfers' }) as HTMLInputElement;
    fireEvent.click(all);
    nextFrame();
    expect(changes).toEqual({ uploads: 1, downloads: 1 });
    expect([uw.actions.selectedUploads.size, dw.actions.selectedDownloads.size]).toEqual([40, 40]);
    expect(screen.getByRole('heading', { name: '80 selected' })).toBeTruthy();
    expect(all.checked).toBe(true);
    fireEvent.click(all);
    nextFrame();
    expect(changes).toEqual({ uploads: 2, downloads: 2 });
    expect([uw.actions.selectedUploads.size, dw.actions.selectedDownloads.size]).toEqual([0, 0]);
  });

  it.each([
    [
      'paused and completed',
      [queued('d1', { status: 'paused' }), queued('d2', { status: 'paused' }), queued('d3', { status: 'completed' })],
      '3 total2 paused',
    ],
    [
      'one of each unfinished kind',
      [
        queued('d1', { status: 'downloading' }),
        queued('d2', { status: 'pending' }),
        queued('d3', { status: 'paused' }),
        queued('d4', { status: 'failed' }),
        queued('d5', { status: 'completed' }),
      ],
      '5 total1 active · 1 queued · 1 paused · 1 failed',
    ],
    ['all completed', [queued('d1', { status: 'completed' }), queued('d2', { status: 'completed' })], '2 total2 completed'],
  ])('counts in its footer: %s', (_name, downloads, text) => {
    mount({ downloads });
    expect(footer()).toBe(text);
  });

  it('counts the paused in its footer after pause all', async () => {
    const { dw } = mount({ downloads: [queued('d1', { status: 'pending' }), queued('d2', { status: 'failed' }), queued('d3', { status: 'completed' })] });
    await act(() => dw.actions.pauseAllDownloads());
    nextFrame();
    expect(footer()).toBe('3 total2 paused');
  });

  it.each([
    ['all', 'Clear all transfers', {}],
    ['selected', 'Clear selected transfers', { selectUploads: ['u1'], selectDownloads: ['d1', 'd2'] }],
  ])('asks before clearing %s when unfinished transfers would be stopped', async (scope, button, selection) => {
    const { dw, uw, shell } = mount({
      uploads: [queuedUpload('u1', { status: 'paused' })],
      downloads: [queued('d1', { status: 'paused' }), queued('d2', { status: 'completed' })],
      ...selection,
    });
    fireEvent.click(screen.getByRole('button', { name: button }));
    const dialog = screen.getByRole('dialog');
    expect(within(dialog).getByText('Stop 2 unfinished transfers and delete their partial data?')).toBeTruthy();
    fireEvent.click(within(dialog).getByRole('button', { name: 'Cancel' }));
    await act(settle);
    expect([uw.store.getQueue().length, dw.store.getQueue().length]).toEqual([1, 2]);

    fireEvent.click(screen.getByRole('button', { name: button }));
    fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Clear' }));
    await act(settle);
    expect([uw.store.getQueue().length, dw.store.getQueue().length]).toEqual([0, 0]);
    const saved = shell.calls.filter((call) => call.cmd === 'save_download_state');
    expect(saved).toEqual(scope === 'all' ? [{ cmd: 'save_download_state', args: { state: SAVED } }] : []);
  });

  it.each([
    ['all', 'Clear all transfers', {}],
    ['selected', 'Clear selected transfers', { selectDownloads: ['d2'] }],
  ])('clears %s at once when only completed transfers go', async (_scope, button, selection) => {
    const { dw } = mount({ downloads: [queued('d2', { status: 'completed' })], ...selection });
    fireEvent.click(screen.getByRole('button', { name: button }));
    expect(screen.queryByRole('dialog')).toBeNull();
    await act(settle);
    expect(dw.store.getQueue()).toEqual([]);
  });

  it('offers neither pause nor remove on a download whose file is being checked', () => {
    mount({
      downloads: [
        queued('check', { status: 'downloading', error: 'Verifying...', relativePath: 'Film/check.mov', progress: 100, downloadedBytes: 1000 }),
        queued('run', { status: 'downloading', relativePath: 'Film/run.mov' }),
      ],
    });
    expect(screen.queryByRole('button', { name: 'Pause check.mov' })).toBeNull();
    expect(screen.queryByRole('button', { name: 'Cancel or remove check.mov' })).toBeNull();
    expect(screen.getByRole('button', { name: 'Pause run.mov' })).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Cancel or remove run.mov' }).getAttribute('title')).toBe('Cancel transfer');
    expect(screen.getByRole('checkbox', { name: 'Select download check.mov' })).toBeTruthy();
    // The row says what happens, not that a download is starting.
    const row = screen.getByRole('checkbox', { name: 'Select download check.mov' }).closest('[data-testid="transfer-row"]')!;
    expect(row.textContent).toContain('Verifying...');
    expect(row.textContent).not.toContain('Starting');
  });

  it('draws only the rows on screen; scrolling brings the others, and a focused row stays', () => {
    const downloads = Array.from({ length: 200 }, (_, i) => queued(`d${i}`, { status: 'paused', queuedAt: i }));
    mount({ downloads });
    const list = screen.getByRole('list', { name: 'Transfer queue' });
    const shown = () => within(list).getAllByRole('listitem');
    const names = () => shown().map((row) => within(row).getByRole('checkbox').getAttribute('aria-label'));
    expect(shown().length).toBeLessThan(30);
    expect(names()[0]).toBe('Select download d0.mov');
    expect(names()).not.toContain('Select download d199.mov');
    expect(shown().map((row) => [row.getAttribute('aria-posinset'), row.getAttribute('aria-setsize')])[1]).toEqual(['2', '200']);

    const resume = screen.getByRole('button', { name: 'Resume d0.mov' });
    act(() => resume.focus());
    list.scrollTop = 200 * 74;
    fireEvent.scroll(list);
    expect(names()).toContain('Select download d199.mov');
    expect(names()).not.toContain('Select download d100.mov');
    // The row with the focus is still there, and so is the focus.
    expect(names()).toContain('Select download d0.mov');
    expect(document.activeElement).toBe(resume);
    act(() => resume.blur());
    fireEvent.scroll(list);
    expect(names()).not.toContain('Select download d0.mov');
    expect(shown().length).toBeLessThan(30);
  });

  it('draws from one list over closes and opens, which follows the queues while the panel is closed', () => {
    const downloads = Array.from({ length: 200 }, (_, i) => queued(`d${i}`, { status: 'paused', queuedAt: i }));
    const { dw, lists, showPanel } = mount({ downloads });
    const list = lists[0];
    expect(screen.getByRole('heading', { name: '200 transfers' })).toBeTruthy();
    showPanel(false);
    expect(screen.queryByTestId('transfers-panel')).toBeNull();
    act(() => {
      dw.store.append([queued('d200', { status: 'paused', queuedAt: 500 })]);
    });
    const layout = list.layoutVersion;
    showPanel(true);
    // Opened again, the panel shows the list as it followed the queues: nothing was merged or sorted anew.
    expect(screen.getByRole('heading', { name: '201 transfers' })).toBeTruthy();
    expect(list.layoutVersion).toBe(layout);
    expect(list.rows.length).toBe(201);
    expect(new Set(lists)).toEqual(new Set([list]));
    const shown = within(screen.getByRole('list', { name: 'Transfer queue' })).getAllByRole('listitem');
    expect(shown.length).toBeGreaterThan(0);
    expect(shown[0].getAttribute('aria-setsize')).toBe('201');
  });

  it('opens the folder of a completed download through the shell', () => {
    const { shell } = mount({ downloads: [queued('d1', { status: 'completed', progress: 100 })] });
    const open = screen.getByRole('button', { name: 'Open folder for d1.mov' });
    expect(open.getAttribute('title')).toBe('Open folder in Finder');
    fireEvent.click(open);
    expect(shell.calls.filter((call) => call.cmd === 'open_path')).toEqual([{ cmd: 'open_path', args: { path: '/Users/ada/Downloads/Film/d1.mov' } }]);
  });
});

function row(props: Partial<TransferRowProps>) {
  render(<TransferRow kind="download" label="clip.mov" sub="1 MB / 4 MB" progress={0} status="downloading" {...props} />);
}

describe('TransferRow', () => {
  it.each([
    ['active at 0.4 % without speed', { progress: 0.4 }, 'Starting... · 0.4%'],
    ['active at 0 % without speed', { progress: 0 }, 'Starting... · 0%'],
    ['active with a rate and time left', { progress: 12.3, speed: 1_250_000, eta: 90 }, '10.0 Mbps · 1m 30s left · 12%'],
    ['active with a rate and no time left', { progress: 50, speed: 1_250_000 }, '10.0 Mbps · -- left · 50%'],
    ['paused at 37.6 %', { status: 'paused', progress: 37.6 }, '38%'],
    ['paused at 0 %', { status: 'paused', progress: 0 }, '1 MB / 4 MB'],
    ['pending', { status: 'pending', progress: 20 }, '1 MB / 4 MB'],
  ] as const)('%s reads "%s" at the right', (_name, props, text) => {
    row(props);
    expect(screen.getByTitle(text).textContent).toBe(text);
  });

  it('shows a failure with its code, its message and a retry', () => {
    const onRetry = vi.fn();
    row({ status: 'failed', error: 'Disk full', errorCode: 'ENOSPC', onRetry });
    expect(screen.getByTitle('Error code: ENOSPC').textContent).toBe('ENOSPC');
    expect(screen.getByText('Disk full')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    fireEvent.click(screen.getByRole('button', { name: 'Retry clip.mov' }));
    expect(screen.getByRole('button', { name: 'Retry' }).getAttribute('title')).toBe('Retry this transfer');
    expect(onRetry).toHaveBeenCalledTimes(2);
  });

  it.each([
    ['pending with a notice', { status: 'pending', error: 'Drive is gone', errorCode: 'EDRIVE' }, 'Drive is gone'],
    ['pending', { status: 'pending' }, 'Queued'],
    ['paused', { status: 'paused' }, 'Paused'],
    ['processing', { status: 'processing' }, 'Processing...'],
    ['completed', { status: 'completed' }, 'Completed'],
    ['failed without a message', { status: 'failed' }, 'Failed'],
  ] as const)('%s reads "%s" at the left', (_name, props, text) => {
    row(props);
    expect(screen.getByText(text, { exact: false })).toBeTruthy();
  });

  // The window draws without the GPU, where a blurred shadow costs every redraw of the panel dearly.
  it.each([
    ['active', { progress: 40, speed: 1_250_000, eta: 9 }],
    ['pending', { status: 'pending' }],
    ['completed', { status: 'completed', progress: 100 }],
    ['failed', { status: 'failed', error: 'Disk full' }],
  ] as const)('draws no shadow under a row %s', (_name, props) => {
    row(props);
    const card = screen.getByTestId('transfer-row');
    const shadows = [card, ...card.querySelectorAll('*')]
      .map((element) => element.getAttribute('class') ?? '')
      .filter((classes) => /\bshadow-(?!none\b)/.test(classes));
    expect(shadows).toEqual([]);
  });
});
