// @vitest-environment jsdom
// The chrome and sign-in pieces on their own: the verification view, the workspace menu's fallbacks,
// the rail's busy transfers and update dot, and the preferences screen's tabs and badge.
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { UpdateStatus, UserProfile } from '../../src/app/types';
import { NavRail } from '../../src/components/NavRail';
import { WorkspaceMenu } from '../../src/components/WorkspaceMenu';
import type { SignInStatus } from '../../src/services/device-sign-in';
import { PLACEHOLDER_USER } from '../../src/services/session';
import { LoginScreen } from '../../src/views/LoginScreen';
import { updateStateWith } from '../support/update-state';
import { SettingsView } from '../../src/views/SettingsView';

afterEach(cleanup);

function login(signInStatus: SignInStatus, deviceUserCode = '', deviceCountdown = 0) {
  return render(
    <LoginScreen
      onLogin={() => {}}
      signInStatus={signInStatus}
      deviceUserCode={deviceUserCode}
      deviceCountdown={deviceCountdown}
      onStartDeviceSignIn={() => {}}
      onOpenBrowser={() => {}}
      onCancelDeviceSignIn={() => {}}
    />,
  );
}

describe('LoginScreen', () => {
  it.each<[SignInStatus, string | null]>([
    ['idle', null],
    ['expired', 'Code expired — please try again.'],
    ['error', 'Browser login unavailable. Use a token instead.'],
  ])('shows the form for %s with its note', (status, note) => {
    login(status);
    expect(screen.getByTestId('sign-in-form')).toBeTruthy();
    for (const text of ['Code expired — please try again.', 'Browser login unavailable. Use a token instead.']) {
      expect(screen.queryByText(text) !== null).toBe(text === note);
    }
  });

  it('shows one box per character of the code, the hyphen included, and the time left', () => {
    login('waiting', 'ABCD-EFGH', 125);
    expect(screen.getByTestId('user-code').children).toHaveLength(9);
    expect(screen.getByText('2:05 remaining')).toBeTruthy();
    expect(screen.getByText('Waiting for browser approval')).toBeTruthy();
  });
});

describe('WorkspaceMenu', () => {
  const base = { open: true, onToggle: () => {}, onClose: vi.fn(), onChooseWorkspace: vi.fn(), onSignOut: () => {} };

  it.each<[string, UserProfile | null, string[]]>([
    ['the placeholder user', PLACEHOLDER_USER, ['User', 'No email associated']],
    ['a user with only an e-mail address', { id: 'u', name: '', email: 'eve@x.test' }, ['Zamrel User', 'eve@x.test', 'E']],
  ])('shows %s', (_, user, texts) => {
    render(<WorkspaceMenu {...base} user={user} workspaces={[]} selectedWorkspaceId="" />);
    for (const text of texts) expect(screen.getByText(text)).toBeTruthy();
    expect(screen.getByText('No workspaces found')).toBeTruthy();
  });

  it('shows a pulsing placeholder before the profile has arrived', () => {
    render(<WorkspaceMenu {...base} user={null} workspaces={[]} selectedWorkspaceId="" />);
    expect(screen.getByTestId('user-card-placeholder')).toBeTruthy();
  });

  it('marks the chosen workspace, chooses another, and closes from the layer only', () => {
    const onChooseWorkspace = vi.fn();
    const onClose = vi.fn();
    render(
      <WorkspaceMenu
        {...base}
        onChooseWorkspace={onChooseWorkspace}
        onClose={onClose}
        user={PLACEHOLDER_USER}
        workspaces={[
          { id: 'a', displayName: 'Alpha', name: 'alpha' },
          { id: 'b', name: 'beta' },
        ]}
        selectedWorkspaceId="a"
      />,
    );
    expect(screen.getByTitle('Alpha')).toBeTruthy();
    const rows = screen.getAllByTestId('workspace-row');
    expect(rows.map((row) => row.dataset.selected)).toEqual(['true', 'false']);
    fireEvent.click(screen.getByTestId('workspace-menu'));
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(rows[1]);
    expect(onChooseWorkspace).toHaveBeenCalledWith('b');
    fireEvent.click(screen.getByTestId('workspace-menu-layer'));
    expect(onClose).toHaveBeenCalled();
  });

  it('shows "W" for a chosen workspace that is not listed, and the building icon with none', () => {
    const { rerender } = render(<WorkspaceMenu {...base} open={false} user={null} workspaces={[]} selectedWorkspaceId="gone" />);
    expect(screen.getByTitle('Workspace').textContent).toContain('W');
    rerender(<WorkspaceMenu {...base} open={false} user={null} workspaces={[]} selectedWorkspaceId="" />);
    expect(screen.getByTitle('Workspace').querySelector('svg')).toBeTruthy();
  });
});

describe('NavRail', () => {
  function rail(activeTransferCount: number, updateStatus: UpdateStatus, activeNavItem: 'home' | 'transfers' = 'home') {
    const noop = () => {};
    return render(
      <NavRail
        activeNavItem={activeNavItem}
        transfersPanelOpen={false}
        activeTransferCount={activeTransferCount}
        updateStatus={updateStatus}
        user={null}
        onHome={noop}
        onNotifications={noop}
        onDemo={noop}
        onTransfers={noop}
        onSettings={noop}
        onAccount={noop}
      />,
    );
  }

  it.each<[number, UpdateStatus, string, boolean, boolean]>([
    [3, 'idle', 'Transfers ·\u00a03 active', true, false],
    [0, 'available', 'Transfers', false, true],
    [0, 'ready', 'Transfers', false, true],
    [0, 'downloading', 'Transfers', false, false],
  ])('with %i active and update %s', (count, status, tooltip, busy, dot) => {
    rail(count, status);
    expect(screen.getByTitle('Transfers').textContent).toBe(tooltip);
    expect(screen.queryByTestId('transfers-busy-dot') !== null).toBe(busy);
    expect(screen.queryByTestId('update-dot') !== null).toBe(dot);
  });

  it('shows "U" on the account button until the user is known', () => {
    rail(0, 'idle');
    expect(screen.getByTitle('Account').textContent).toBe('UAccount');
  });
});

describe('SettingsView', () => {
  function settings(status: UpdateStatus, user: UserProfile | null = null, onSelectTheme = vi.fn()) {
    return render(
      <SettingsView
        updateState={updateStateWith({ status })}
        downloadPath=""
        askDownloadPath
        onToggleAskDownloadPath={() => {}}
        conflictStrategy="resume"
        onSelectConflictStrategy={() => {}}
        theme="dark"
        onSelectTheme={onSelectTheme}
        user={user}
        apiUrl="http://127.0.0.1:4010"
        onSignOut={() => {}}
        onOpenWeb={() => {}}
      />,
    );
  }

  it('opens on the Updates tab each time it is created', () => {
    const first = settings('idle');
    fireEvent.click(screen.getByRole('tab', { name: 'Account' }));
    expect(screen.getByTestId('account-tab')).toBeTruthy();
    first.unmount();
    settings('idle');
    expect(screen.getByTestId('updates-tab')).toBeTruthy();
  });

  it.each<[UpdateStatus, string | null]>([
    ['available', 'bg-brand'],
    ['ready', 'bg-green-500'],
    ['idle', null],
  ])('gives "Updates" the badge for %s on every tab', (status, colour) => {
    settings(status);
    fireEvent.click(screen.getByRole('tab', { name: 'Appearance' }));
    const badge = screen.queryByTestId('updates-badge');
    expect(badge?.className.includes(colour ?? '') ?? null).toBe(colour === null ? null : true);
  });

  it('shows the fallbacks for a user with only an e-mail address, and selects a theme', () => {
    const onSelectTheme = vi.fn();
    settings('idle', { id: 'u', name: '', email: 'eve@x.test' }, onSelectTheme);
    fireEvent.click(screen.getByRole('tab', { name: 'Account' }));
    expect(screen.getByText('Zamrel User')).toBeTruthy();
    expect(screen.getByText('E')).toBeTruthy();
    fireEvent.click(screen.getByRole('tab', { name: 'Appearance' }));
    fireEvent.click(screen.getByRole('button', { name: 'System' }));
    expect(onSelectTheme).toHaveBeenCalledWith('system');
  });
});
