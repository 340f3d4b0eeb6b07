// @vitest-environment jsdom
// The update views over one table of statuses: the dialog's title and buttons, the Updates tab's panel and
// buttons, the header button and the footer's dot and click; then the dialog's download and ready details.
import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { UpdateState, UpdateStatus } from '../updates/update-service';
import { UPDATE_INFO, updateStateWith } from '../../tests/support/update-state';
import { FooterVersionButton } from './FooterVersionButton';
import { UpdateButtons } from './UpdateButtons';
import { UpdateModal } from './UpdateModal';
import { UpdatesSettingsTab } from './UpdatesSettingsTab';

afterEach(cleanup);

const PROGRESS = { progress: 45.4, downloadedBytes: 11_350_000, totalBytes: 25_000_000, speed: 1_536, eta: 9 };

function stateFor(status: UpdateStatus, change: Partial<UpdateState> = {}): UpdateState {
  return updateStateWith({
    status,
    updateInfo: status === 'idle' || status === 'checking' ? null : UPDATE_INFO,
    progress: status === 'downloading' ? PROGRESS : null,
    installerPath: status === 'ready' ? '/cache/Zamrel-2.1.0.dmg' : null,
    error: status === 'error' ? 'Download failed with HTTP status: 404 Not Found' : null,
    ...change,
  });
}

function dialog(updateState: UpdateState, activeTransferCount?: number) {
  const handlers = { onClose: vi.fn(), onDownload: vi.fn(), onInstallAndRestart: vi.fn(), onCancelDownload: vi.fn() };
  render(<UpdateModal isOpen updateState={updateState} activeTransferCount={activeTransferCount} {...handlers} />);
  return handlers;
}

const buttonNames = (root: HTMLElement) =>
  within(root)
    .queryAllByRole('button')
    .map((b) => b.textContent?.trim() || b.getAttribute('aria-label'));

// [status, dialog title, dialog buttons, tab panel, tab buttons, header button, footer dot, footer opens the dialog]
const STATUSES: Array<[UpdateStatus, string, string[], string | null, string[], string | null, string | null, boolean]> = [
  ['idle', 'New Version Available', ['Close', 'Remind Me Later', 'Update Now'], null, ['Check for Updates'], null, null, false],
  ['checking', 'New Version Available', ['Close', 'Remind Me Later', 'Update Now'], null, ['Checking...'], null, null, false],
  [
    'available',
    'New Version Available',
    ['Close', 'Remind Me Later', 'Update Now'],
    'available',
    ['Check for Updates', 'Update to v2.1.0', 'View Details'],
    'Update to v2.1.0',
    'bg-brand',
    true,
  ],
  ['up-to-date', 'New Version Available', ['Close', 'Remind Me Later', 'Update Now'], 'up-to-date', ['Check for Updates'], null, null, false],
  ['downloading', 'Downloading Update...', ['Cancel Download'], 'downloading', ['Check for Updates'], 'Updating 45%', null, true],
  [
    'ready',
    'Update Ready to Install',
    ['Close', 'Restart Later', 'Restart to Update'],
    'ready',
    ['Check for Updates', 'Restart to Apply', 'Restart Now'],
    'Restart to Update',
    'bg-green-500',
    true,
  ],
  ['error', 'New Version Available', ['Close', 'Remind Me Later', 'Update Now'], null, ['Check for Updates'], null, null, false],
];

describe.each(STATUSES)('status %s', (status, title, dialogButtons, panel, tabButtons, header, dot, opensDialog) => {
  it('the dialog', () => {
    dialog(stateFor(status));
    const modal = screen.getByRole('dialog');
    expect(within(modal).getByRole('heading', { level: 2 }).textContent).toBe(title);
    expect(buttonNames(modal)).toEqual(dialogButtons);
    expect(within(modal).queryByText('Update failed') !== null).toBe(status === 'error');
  });

  it('the Updates tab', () => {
    render(<UpdatesSettingsTab updateState={stateFor(status)} />);
    const tab = screen.getByTestId('updates-tab');
    expect(screen.queryByTestId('updates-panel')?.dataset.panel ?? null).toBe(panel);
    const firstCard = tab.querySelector('section') as HTMLElement;
    expect(buttonNames(firstCard)).toEqual(tabButtons);
    const check = within(firstCard).getAllByRole('button')[0] as HTMLButtonElement;
    expect(check.disabled).toBe(status === 'checking' || status === 'downloading');
    expect(within(tab).queryByText(/404 Not Found/)).toBeNull();
  });

  it('the header and the footer', () => {
    const onOpenUpdateModal = vi.fn();
    const onOpenPreferences = vi.fn();
    render(
      <>
        <UpdateButtons updateState={stateFor(status)} onOpenUpdateModal={onOpenUpdateModal} onInstallAndRestart={() => {}} />
        <FooterVersionButton updateState={stateFor(status)} onOpenUpdateModal={onOpenUpdateModal} onOpenPreferences={onOpenPreferences} />
      </>,
    );
    const footer = screen.getByTestId('footer-version');
    const buttons = screen.getAllByRole('button').filter((b) => b !== footer);
    expect(buttons.map((b) => b.textContent)).toEqual(header === null ? [] : [header]);
    expect(footer.textContent).toBe('Zamrel v2.0.8');
    expect(screen.queryByTestId('footer-version-dot')?.className.includes(dot ?? '') ?? null).toBe(dot === null ? null : true);
    fireEvent.click(footer);
    expect([onOpenUpdateModal.mock.calls.length, onOpenPreferences.mock.calls.length]).toEqual(opensDialog ? [1, 0] : [0, 1]);
  });
});

describe('a release that cannot be installed', () => {
  const message = "v2.1.0 can't be installed: the release has no checksum for this system.";
  const notInstallable = () => stateFor('error', { error: message, notInstallable: true });

  it('the dialog says why and offers neither a retry nor a restart', () => {
    const { onClose } = dialog(notInstallable());
    const modal = screen.getByRole('dialog');
    expect(within(modal).getByRole('alert').textContent).toBe(`Update can't be installed${message}`);
    expect(buttonNames(modal)).toEqual(['Close', 'OK']);
    expect(within(modal).queryByText(/verified/)).toBeNull();
    fireEvent.click(within(modal).getByRole('button', { name: 'OK' }));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('the Updates tab says why', () => {
    render(<UpdatesSettingsTab updateState={notInstallable()} />);
    const panel = screen.getByTestId('updates-panel');
    expect(panel.dataset.panel).toBe('not-installable');
    expect(within(panel).getByText(message)).toBeTruthy();
    expect(buttonNames(screen.getByTestId('updates-tab').querySelector('section') as HTMLElement)).toEqual(['Check for Updates']);
  });
});

describe('UpdateModal', () => {
  it.each<[number, string | null]>([
    [0, null],
    [1, '1 transfer in progress — it will pause and resume automatically after the restart.'],
    [2, '2 transfers in progress — they will pause and resume automatically after the restart.'],
  ])('ready with %i active transfers', (count, line) => {
    dialog(stateFor('ready'), count);
    expect(screen.queryByTestId('update-transfers-line')?.textContent ?? null).toBe(line);
    expect(screen.getByText('The update has been downloaded and verified.')).toBeTruthy();
  });

  it.each<[number, boolean]>([
    [9, true],
    [0, false],
  ])('downloading with eta %i: sizes, percentage, speed and the time left only when above 0', (eta, shown) => {
    dialog(stateFor('downloading', { progress: { ...PROGRESS, eta } }));
    const box = screen.getByTestId('update-download-progress');
    expect(within(box).getByText('10.8 MB / 23.8 MB')).toBeTruthy();
    expect(within(box).getByText('45%')).toBeTruthy();
    expect(within(box).getByText('Speed: 1.5 KB/s')).toBeTruthy();
    expect(within(box).getByRole('progressbar').firstElementChild?.getAttribute('style')).toContain('width: 45.4%');
    expect(screen.queryByText('9s remaining') !== null).toBe(shown);
    expect(screen.queryByTestId('update-eta') !== null).toBe(shown);
  });

  it.each<[UpdateStatus, number]>([
    ['downloading', 0],
    ['available', 1],
    ['ready', 1],
  ])('a click on the backdrop while %s closes it %i times', (status, closes) => {
    const { onClose } = dialog(stateFor(status));
    fireEvent.click(screen.getByTestId('update-modal-backdrop'));
    expect(onClose).toHaveBeenCalledTimes(closes);
  });

  it('shows the notes of the target version, the Required badge, and nothing when closed', () => {
    dialog(stateFor('available', { updateInfo: { ...UPDATE_INFO, mandatory: true } }));
    expect(screen.getByText("What's New in v2.1.0")).toBeTruthy();
    // The line break of the notes is kept as it stands.
    expect(screen.getByText(UPDATE_INFO.notes, { normalizer: (text) => text }).className).toContain('whitespace-pre-line');
    expect(screen.getByText('Required')).toBeTruthy();
    expect(screen.getByTestId('update-versions').textContent).toBe('v2.0.8v2.1.0');
    cleanup();
    render(
      <UpdateModal
        isOpen={false}
        updateState={stateFor('available')}
        onClose={() => {}}
        onDownload={() => {}}
        onInstallAndRestart={() => {}}
        onCancelDownload={() => {}}
      />,
    );
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it.each<[string, UpdateStatus, keyof ReturnType<typeof dialog>]>([
    ['Update Now', 'available', 'onDownload'],
    ['Update Now', 'error', 'onDownload'],
    ['Remind Me Later', 'available', 'onClose'],
    ['Cancel Download', 'downloading', 'onCancelDownload'],
    ['Restart to Update', 'ready', 'onInstallAndRestart'],
    ['Restart Later', 'ready', 'onClose'],
  ])('"%s" while %s calls %s', (name, status, handler) => {
    const handlers = dialog(stateFor(status));
    fireEvent.click(screen.getByRole('button', { name }));
    expect(handlers[handler]).toHaveBeenCalledTimes(1);
  });
});

describe('UpdatesSettingsTab', () => {
  it('shows the version, the last check, the panel texts, and passes both preferences on', () => {
    const onToggleAutoUpdate = vi.fn();
    const onToggleSmartTiming = vi.fn();
    const onOpenUpdateModal = vi.fn();
    render(
      <UpdatesSettingsTab
        updateState={stateFor('available', { lastChecked: Date.now() - 90_000, autoUpdateEnabled: true, smartTimingEnabled: false })}
        onToggleAutoUpdate={onToggleAutoUpdate}
        onToggleSmartTiming={onToggleSmartTiming}
        onOpenUpdateModal={onOpenUpdateModal}
      />,
    );
    expect(screen.getByTestId('updates-version').textContent).toBe('v2.0.8');
    expect(screen.getByText('Last checked: 1 minutes ago')).toBeTruthy();
    expect(screen.getByText('Zamrel v2.1.0 is available')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'View Details' }));
    fireEvent.click(screen.getByRole('button', { name: 'Update to v2.1.0' }));
    expect(onOpenUpdateModal).toHaveBeenCalledTimes(2);
    const auto = screen.getByRole('checkbox', { name: /Automatic Updates/ }) as HTMLInputElement;
    const smart = screen.getByRole('checkbox', { name: /Smart Timing/ }) as HTMLInputElement;
    expect([auto.checked, smart.checked]).toEqual([true, false]);
    fireEvent.click(auto);
    fireEvent.click(smart);
    expect(onToggleAutoUpdate).toHaveBeenCalledWith(false);
    expect(onToggleSmartTiming).toHaveBeenCalledWith(true);
  });

  it('the header reads 0% before the first progress event', () => {
    render(<UpdateButtons updateState={stateFor('downloading', { progress: null })} onOpenUpdateModal={() => {}} onInstallAndRestart={() => {}} />);
    expect(screen.getByRole('button').textContent).toBe('Updating 0%');
    expect(screen.getByRole('button').getAttribute('title')).toBe('Downloading update...');
  });
});
