// @vitest-environment jsdom
// The root component in jsdom with the fake bridge and the fake web service on loopback: its three
// screens, the settings load at start, navigation that the rail drives, a close request ending in exit,
// token sign-in, the session restore, sign-out pausing transfers before it clears anything, and the
// header breadcrumb of an open folder.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import App from '../../src/App';
import { installFakeBridge, type FakeBridge, type FakeBridgeOptions } from '../support/fake-bridge.js';
// @ts-expect-error plain JavaScript module without types
import { startFakeService } from '../../../tests/service/server.mjs';

let service: Awaited<ReturnType<typeof startFakeService>>;

beforeAll(async () => {
  service = await startFakeService({ ports: [0] });
});

afterAll(async () => {
  await service.close();
});

const VIEW_KEYS = [
  'zamrel_theme',
  'zamrel_card_size',
  'zamrel_aspect_ratio',
  'zamrel_thumbnail_scale',
  'zamrel_show_card_info',
  'zamrel_show_thumbnails',
  'zamrel_show_status',
  'zamrel_show_scribing',
  'zamrel_show_sidebar',
];

function inShell(options: FakeBridgeOptions = {}): FakeBridge {
  return installFakeBridge(window, {
    ...options,
    responses: {
      get_access_token: 'test-token',
      'plugin:path|resolve_directory': '/home/ada/Downloads/',
      ...options.responses,
    },
  });
}

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem('zamrel_api_url', service.urls[0]);
  document.documentElement.className = '';
  service.reset();
  // Our own log lines are expected here (refused tokens, a 401); keep them out of the test output.
  for (const level of ['debug', 'log', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {});
});

afterEach(() => {
  cleanup();
  delete (window as { __ZAMREL__?: unknown }).__ZAMREL__;
  vi.restoreAllMocks();
});

describe('App outside the native shell', () => {
  it('shows only the notice, whatever local storage holds, and calls nothing native', () => {
    localStorage.setItem('zamrel_theme', 'light');
    localStorage.setItem('zamrel_session_token', 'old');
    render(<App />);
    expect(screen.getByText('Native Environment Required')).toBeTruthy();
    expect(screen.queryByTestId('main-layout')).toBeNull();
    expect(screen.queryByTestId('login-screen')).toBeNull();
  });
});

describe('App inside the native shell', () => {
  it('shows the sign-in screen when no token is stored', async () => {
    inShell({ responses: { get_access_token: null } });
    render(<App />);
    expect(await screen.findByTestId('login-screen')).toBeTruthy();
  });

  it('opens on the projects view with "home" highlighted once the session is restored', async () => {
    inShell();
    render(<App />);
    // The main layout comes in its own chunk; the first test to show it also waits for its compile.
    const layout = await screen.findByTestId('main-layout', {}, { timeout: 10_000 });
    expect(layout.dataset.view).toBe('projects');
    expect(layout.dataset.navItem).toBe('home');
    expect(screen.getByTestId('projects-view')).toBeTruthy();
  });

  it('stores the Downloads folder without its trailing separator and writes no view setting at start', async () => {
    const bridge = inShell();
    render(<App />);
    await screen.findByTestId('main-layout');
    await waitFor(() => expect(localStorage.getItem('zamrel_download_path')).toBe('/home/ada/Downloads'));
    expect(bridge.calls).toContainEqual({ cmd: 'plugin:path|resolve_directory', args: { directory: 'Download' } });
    for (const key of VIEW_KEYS) expect(localStorage.getItem(key)).toBeNull();
    expect(document.documentElement.classList.contains('dark')).toBe(true);
  });

  it('keeps stored view settings untouched and applies a stored light theme', async () => {
    inShell();
    localStorage.setItem('zamrel_theme', 'light');
    localStorage.setItem('zamrel_show_thumbnails', 'false');
    render(<App />);
    await screen.findByTestId('main-layout');
    expect(document.documentElement.classList.contains('dark')).toBe(false);
    expect(localStorage.getItem('zamrel_show_thumbnails')).toBe('false');
    expect(localStorage.getItem('zamrel_show_sidebar')).toBeNull();
  });

  it('"Notifications" highlights its item and posts a toast, keeping the view', async () => {
    inShell();
    render(<App />);
    const layout = await screen.findByTestId('main-layout');
    fireEvent.click(screen.getByTitle('Notifications'));
    expect(layout.dataset.navItem).toBe('notifications');
    expect(layout.dataset.view).toBe('projects');
    expect(await screen.findByText('Notifications coming soon')).toBeTruthy();
  });

  it('"Transfers" pressed twice opens and closes the panel; "Settings" shows the preferences', async () => {
    inShell();
    render(<App />);
    await screen.findByTestId('main-layout');
    fireEvent.click(screen.getByTitle('Transfers'));
    expect(screen.getByTestId('transfers-panel')).toBeTruthy();
    fireEvent.click(screen.getByTitle('Transfers'));
    expect(screen.queryByTestId('transfers-panel')).toBeNull();
    fireEvent.click(screen.getByTitle('Settings'));
    // The preferences come in their own chunk, loaded the first time they show.
    expect(await screen.findByTestId('settings-view', {}, { timeout: 10_000 })).toBeTruthy();
  });

  it.each([
    ['exit_app succeeds', {}, ['exit_app']],
    ['exit_app fails: the window is destroyed', { exit_app: 'exit failed' }, ['exit_app', 'plugin:window|destroy']],
  ])('a close request with nothing transferring ends in exit_app (%s)', async (_, failures, tail) => {
    const bridge = inShell({ failures });
    render(<App />);
    await screen.findByTestId('main-layout');
    await waitFor(() => expect(bridge.listening('close-requested')).toBe(true));
    await act(async () => {
      bridge.emit('close-requested');
    });
    await waitFor(() => expect(bridge.commands().slice(-tail.length)).toEqual(tail));
    expect(bridge.commands()).not.toContain('plugin:dialog|message');
    // the saved state was read at start, so the close writes the newest snapshot before it exits
    const commands = bridge.commands();
    expect(commands.indexOf('get_download_state')).toBeGreaterThanOrEqual(0);
    expect(commands.indexOf('save_download_state')).toBeGreaterThan(commands.indexOf('get_download_state'));
    expect(commands.indexOf('save_download_state')).toBeLessThan(commands.indexOf('exit_app'));
  });
});

describe('App breadcrumb', () => {
  // Each step waits for the fake service on loopback, which a loaded machine answers slowly.
  const SLOW = { timeout: 10_000 };

  it('names the open folder and leads back to the project root with the sidebar hidden', async () => {
    inShell();
    render(<App />);
    fireEvent.click(await screen.findByText('Launch Film', {}, SLOW));
    await screen.findByText('trailer.mp4', {}, SLOW);
    const breadcrumb = screen.getByTestId('breadcrumb');
    expect(breadcrumb.textContent).toBe('Projects/Launch Film');
    fireEvent.click(await screen.findByTitle('Rough Cuts', {}, SLOW));
    await screen.findByText('cut-1.mp4', {}, SLOW);
    expect(screen.queryByText('trailer.mp4')).toBeNull();
    expect(breadcrumb.textContent).toBe('Projects/Launch Film/Rough Cuts');
    fireEvent.click(screen.getByRole('button', { name: 'Toggle Sidebar' }));
    expect(screen.queryByTestId('folder-sidebar')).toBeNull();
    fireEvent.click(within(breadcrumb).getByRole('button', { name: 'Launch Film' }));
    expect(await screen.findByText('trailer.mp4', {}, SLOW)).toBeTruthy();
    expect(breadcrumb.textContent).toBe('Projects/Launch Film');
    expect(screen.getByTestId('main-layout').dataset.view).toBe('project-detail');
  });
});

describe('App session', () => {
  async function signInWithToken(typed: string) {
    const input = await screen.findByPlaceholderText('Paste your API token here');
    fireEvent.change(input, { target: { value: typed } });
    fireEvent.keyDown(input, { key: 'Enter' });
  }

  it('accepts a valid token, trimmed, and keeps it in the credential store', async () => {
    const bridge = inShell({ responses: { get_access_token: null } });
    render(<App />);
    await signInWithToken('  test-token  ');
    await screen.findByTestId('main-layout');
    expect(bridge.calls).toContainEqual({ cmd: 'set_access_token', args: { token: 'test-token' } });
    expect(localStorage.getItem('zamrel_session_token')).toBeNull();
  });

  it.each([
    ['an unknown token', 'wrong', 'Invalid token — check and try again'],
    ['nothing but blanks', '   ', 'Enter a token'],
  ])('refuses %s and stays on the sign-in screen', async (_, typed, message) => {
    const bridge = inShell({ responses: { get_access_token: null } });
    render(<App />);
    await signInWithToken(typed);
    expect(await screen.findByText(message)).toBeTruthy();
    expect(screen.getByTestId('login-screen')).toBeTruthy();
    expect(bridge.commands()).not.toContain('set_access_token');
  });

  it.each([
    ['moves it into the credential store', {}, null],
    ['keeps it where it was when the store refuses', { set_access_token: 'keyring locked' }, 'test-token'],
  ])('signs in with a token under the old key and %s', async (_, failures, left) => {
    localStorage.setItem('zamrel_session_token', 'test-token');
    const bridge = inShell({ responses: { get_access_token: null }, failures });
    render(<App />);
    await screen.findByTestId('main-layout');
    expect(bridge.calls).toContainEqual({ cmd: 'set_access_token', args: { token: 'test-token' } });
    await waitFor(() => expect(localStorage.getItem('zamrel_session_token')).toBe(left));
  });

  it('loads the profile and the remembered workspace, and signs out pausing every transfer first', async () => {
    localStorage.setItem('zamrel_workspace_id', 'ws-2');
    const bridge = inShell();
    render(<App />);
    await screen.findByText('Old Reels');
    fireEvent.click(screen.getByTitle('Settings'));
    fireEvent.click(screen.getByRole('tab', { name: 'Account' }));
    expect(await screen.findByText('ada@example.test')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Sign Out' }));
    await screen.findByTestId('login-screen');
    const commands = bridge.commands();
    const deleted = commands.indexOf('delete_access_token');
    expect(deleted).toBeGreaterThan(commands.indexOf('pause_all_downloads'));
    expect(deleted).toBeGreaterThan(commands.indexOf('pause_all_uploads'));
    expect(commands.indexOf('pause_all_downloads')).toBeGreaterThanOrEqual(0);
    expect(localStorage.getItem('zamrel_workspace_id')).toBeNull();
    expect(localStorage.getItem('zamrel_api_url')).toBe(service.urls[0]);
    expect(screen.getByTestId('sign-in-form')).toBeTruthy();
  });

  it('choosing a workspace on the preferences screen shows its projects and keeps "settings" highlighted', async () => {
    inShell();
    render(<App />);
    await screen.findByText('Launch Film');
    fireEvent.click(screen.getByTitle('Settings'));
    fireEvent.click(await screen.findByTitle('Studio North'));
    fireEvent.click(await screen.findByText('Archive'));
    expect(await screen.findByText('Old Reels')).toBeTruthy();
    const layout = screen.getByTestId('main-layout');
    expect([layout.dataset.view, layout.dataset.navItem]).toEqual(['projects', 'settings']);
    expect(screen.queryByTestId('workspace-menu')).toBeNull();
    expect(localStorage.getItem('zamrel_workspace_id')).toBe('ws-2');
  });

  it("a failed project load after a workspace switch shows its status and none of the old workspace's projects", async () => {
    inShell();
    render(<App />);
    await screen.findByText('Launch Film');
    service.addFault({ route: 'GET /api/projects', status: 500 });
    fireEvent.click(screen.getByTitle('Settings'));
    fireEvent.click(await screen.findByTitle('Studio North'));
    fireEvent.click(await screen.findByText('Archive'));
    expect((await screen.findByTestId('projects-error')).textContent).toBe('Failed to fetch projects (HTTP 500)');
    expect(screen.queryByText('Launch Film')).toBeNull();
  });

  it('a theme chosen in the preferences shows in the header menu too and is stored', async () => {
    inShell();
    render(<App />);
    await screen.findByTestId('main-layout');
    fireEvent.click(screen.getByTitle('Settings'));
    fireEvent.click(screen.getByRole('tab', { name: 'Appearance' }));
    fireEvent.click(screen.getByRole('button', { name: 'Light' }));
    fireEvent.mouseEnter(screen.getByTestId('appearance-menu'));
    const entries = screen.getByTestId('appearance-menu').querySelectorAll('[data-selected="true"]');
    expect(Array.from(entries, (entry) => entry.textContent)).toEqual(['Light']);
    expect(localStorage.getItem('zamrel_theme')).toBe('light');
    expect(document.documentElement.classList.contains('dark')).toBe(false);
  });

  it('signs out when the workspace list answers 401', async () => {
    const bridge = inShell({ responses: { get_access_token: 'stale-token' } });
    render(<App />);
    await screen.findByTestId('login-screen');
    expect(bridge.commands()).toEqual(expect.arrayContaining(['pause_all_downloads', 'pause_all_uploads', 'delete_access_token']));
  });
});
