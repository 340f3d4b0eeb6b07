// @vitest-environment jsdom
// The "Transfers & Storage" tab reached through the preferences screen: its texts, the folder field and
// Browse..., the ask-every-time box, and the three conflict strategies with the current one checked.
import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { ConflictStrategy } from '../services/settings';
import { SettingsView } from '../views/SettingsView';
import { updateStateWith } from '../../tests/support/update-state';

afterEach(cleanup);

function storageTab(props: { downloadPath?: string; askDownloadPath?: boolean; conflictStrategy?: ConflictStrategy } = {}) {
  const handlers = { onSelectDownloadPath: vi.fn(), onToggleAskDownloadPath: vi.fn(), onSelectConflictStrategy: vi.fn() };
  render(
    <SettingsView
      updateState={updateStateWith()}
      downloadPath={props.downloadPath ?? '/Volumes/Media/Zamrel'}
      askDownloadPath={props.askDownloadPath ?? true}
      conflictStrategy={props.conflictStrategy ?? 'resume'}
      {...handlers}
      theme="dark"
      onSelectTheme={() => {}}
      user={null}
      apiUrl="http://127.0.0.1:4010"
      onSignOut={() => {}}
      onOpenWeb={() => {}}
    />,
  );
  fireEvent.click(screen.getByRole('tab', { name: 'Transfers & Storage' }));
  return handlers;
}

describe('Transfers & Storage tab', () => {
  it('shows both cards with their texts and the download folder', () => {
    storageTab();
    for (const text of [
      'Download Destination',
      'Choose where downloaded project media and folders are saved on this device.',
      'Always ask for download location before starting a transfer',
      'File Conflict Strategy',
      'What should happen if a file with the same name already exists locally?',
      'Resume (Smart)',
      'Resumes partial downloads seamlessly',
      'Keep Both (Rename)',
      'Appends (1), (2) to filename',
      'Overwrite',
      'Replaces existing file cleanly',
    ]) {
      expect(screen.getByText(text)).toBeTruthy();
    }
    const field = screen.getByLabelText('Download folder') as HTMLInputElement;
    expect([field.value, field.readOnly]).toEqual(['/Volumes/Media/Zamrel', true]);
  });

  it('names the default folder when none is set, and Browse... runs the picker', () => {
    const { onSelectDownloadPath } = storageTab({ downloadPath: '' });
    expect((screen.getByLabelText('Download folder') as HTMLInputElement).value).toBe('Default user downloads folder');
    fireEvent.click(screen.getByRole('button', { name: 'Browse...' }));
    expect(onSelectDownloadPath).toHaveBeenCalledTimes(1);
  });

  it.each([true, false])('the ask box shows %s and hands on the other value', (ask) => {
    const { onToggleAskDownloadPath } = storageTab({ askDownloadPath: ask });
    const box = screen.getByRole('checkbox', { name: 'Always ask for download location before starting a transfer' }) as HTMLInputElement;
    expect(box.checked).toBe(ask);
    fireEvent.click(box);
    expect(onToggleAskDownloadPath).toHaveBeenCalledWith(!ask);
  });

  it.each<[ConflictStrategy, string]>([
    ['resume', 'Resume (Smart)'],
    ['rename', 'Keep Both (Rename)'],
    ['overwrite', 'Overwrite'],
  ])('with %s current, only its choice is checked; a click on another selects it', (strategy, title) => {
    const { onSelectConflictStrategy } = storageTab({ conflictStrategy: strategy });
    const choices = screen.getAllByRole('radio');
    expect(choices.map((choice) => choice.getAttribute('aria-checked'))).toEqual(['resume', 'rename', 'overwrite'].map((value) => String(value === strategy)));
    const current = screen.getByRole('radio', { name: new RegExp(title.replace(/[()]/g, '\\$&')) });
    expect(within(current).getByTestId('strategy-check')).toBeTruthy();
    expect(screen.getAllByTestId('strategy-check')).toHaveLength(1);
    const values: ConflictStrategy[] = ['resume', 'rename', 'overwrite'];
    const next = (values.indexOf(strategy) + 1) % values.length;
    fireEvent.click(choices[next]);
    expect(onSelectConflictStrategy.mock.calls).toEqual([[values[next]]]);
  });
});
