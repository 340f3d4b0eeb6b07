// @vitest-environment jsdom
// The root component over a web service whose lists each hold malformed records beside good ones: a
// `null` workspace, project and video, a project with a numeric name and status, a video with a numeric
// status, a folder whose children hold `null`, a child without id and a child list that is not a list.
// The good records show, the bad ones are dropped with one warning per answer, and the window keeps its
// content throughout.
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from 'vitest';
import App from '../../src/App';
import { installFakeBridge } from '../support/fake-bridge.js';
import { serveFakeServicePerFile, type Service } from '../support/fake-service-per-file';

type RouteContext = { json: (status: number, body: unknown) => void; url: URL };
let service: Service;
serveFakeServicePerFile((started) => (service = started));

// Each step waits for the fake service on loopback, which a loaded machine answers slowly.
const SLOW = { timeout: 10_000 };

let warn: MockInstance;
let uncaught: unknown[];
const onUncaught = (event: ErrorEvent) => uncaught.push(event.error);

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem('zamrel_api_url', service.urls[0]);
  document.documentElement.className = '';
  for (const level of ['debug', 'log', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {});
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
  uncaught = [];
  window.addEventListener('error', onUncaught);
  installFakeBridge(window, { responses: { get_access_token: 'test-token', 'plugin:path|resolve_directory': '/home/ada/Downloads' } });
});

afterEach(() => {
  cleanup();
  window.removeEventListener('error', onUncaught);
  delete (window as { __ZAMREL__?: unknown }).__ZAMREL__;
  vi.restoreAllMocks();
});

function serveMalformedLists() {
  service.route('GET /api/workspaces', ({ json }: RouteContext) =>
    json(200, { data: [null, { name: 'no id' }, { id: 'ws-1', displayName: 'Studio North' }, { id: 'ws-2', name: 7 }] }),
  );
  service.route('GET /api/projects', ({ json }: RouteContext) =>
    json(200, {
      data: {
        projects: [
          null,
          { id: 'p-1', name: 'Launch Film', workspaceId: 'ws-1', updatedAt: '2024-03-01T19:00:00.000Z', _count: { videos: 2 } },
          { id: 'p-num', name: 42, status: 3, workspaceId: 'ws-1', updatedAt: '2024-03-01T12:00:00.000Z' },
          'not a project',
          { id: { nested: true }, name: 'object id' },
        ],
      },
    }),
  );
  service.route('GET /api/projects/p-1/folders', ({ json }: RouteContext) =>
    json(200, {
      data: [
        null,
        {
          id: 'f-a',
          name: 'A',
          videoCount: 1,
          children: [null, { name: 'child without id' }, { id: 'f-b', name: 'B', children: 'not a list' }],
        },
      ],
    }),
  );
  service.route('GET /api/videos/infinite', ({ json }: RouteContext) =>
    json(200, {
      data: [null, { id: 'v-ok', filename: 'trailer.mp4', status: 'READY', size: 48_000 }, { id: 'v-5', filename: 'five.mp4', status: 5 }, 12],
      nextCursor: null,
      hasMore: false,
    }),
  );
}

// The warning lines about dropped records, without their console styling.
const dropWarnings = () =>
  warn.mock.calls
    .map((args) => args.filter((arg) => typeof arg === 'string' && !arg.startsWith('color:') && !arg.startsWith('%c')).join(' '))
    .filter((line) => line.includes('malformed'));

describe('App with malformed records in the lists', () => {
  it('shows the good workspaces, projects, folders and videos, and drops the bad ones with one warning per list', async () => {
    serveMalformedLists();
    render(<App />);

    // Projects: the good one and the one with a numeric name, shown as its text.
    const grid = await screen.findByTestId('projects-view', {}, SLOW);
    await within(grid).findByText('Launch Film', {}, SLOW);
    expect(within(grid).getByText('42')).toBeTruthy();
    expect(screen.getAllByTestId('project-card')).toHaveLength(2);

    // Workspaces: the two with ids, the numeric name as text.
    fireEvent.click(screen.getByTestId('workspace-button'));
    const menu = screen.getByTestId('workspace-menu');
    expect(
      within(menu)
        .getAllByTestId('workspace-row')
        .map((row) => row.textContent),
    ).toEqual([expect.stringContaining('Studio North'), expect.stringContaining('7')]);
    fireEvent.click(screen.getByTestId('workspace-menu-layer'));

    // The project: its videos (the numeric status as its own badge text) and its folder tree.
    fireEvent.click(within(grid).getByText('Launch Film'));
    const content = await screen.findByTestId('project-content', {}, SLOW);
    await within(content).findByText('trailer.mp4', {}, SLOW);
    expect(screen.getAllByTestId('video-card').map((card) => card.dataset.videoId)).toEqual(['v-ok', 'v-5']);
    expect(within(screen.getAllByTestId('video-card')[1]).getByText('5')).toBeTruthy();
    await waitFor(() => expect(screen.getAllByTestId('folder-row').map((row) => row.title)).toEqual(['A']), SLOW);
    fireEvent.click(within(screen.getAllByTestId('folder-row')[0]).getByRole('button', { name: 'Expand' }));
    expect(screen.getAllByTestId('folder-row').map((row) => row.title)).toEqual(['A', 'B']);

    // The list mode shows the same records.
    fireEvent.click(screen.getByRole('button', { name: 'List View' }));
    expect(screen.getAllByTestId('video-row').map((row) => row.dataset.videoId)).toEqual(['v-ok', 'v-5']);
    expect(screen.getAllByTestId('video-row-status').map((pill) => pill.textContent)).toEqual(['READY', '5']);

    expect(screen.getByTestId('main-layout')).toBeTruthy();
    expect(screen.queryByTestId('view-failure')).toBeNull();
    expect(uncaught).toEqual([]);
    // One line per answer, with the count only.
    await waitFor(() => expect(dropWarnings()).toHaveLength(4));
    expect(dropWarnings()).toEqual(
      expect.arrayContaining([
        expect.stringMatching(/\b2 malformed .*workspace/),
        expect.stringMatching(/\b3 malformed .*project/),
        expect.stringMatching(/\b3 malformed .*folder/),
        expect.stringMatching(/\b2 malformed .*video/),
      ]),
    );
    for (const line of dropWarnings()) expect(line).not.toMatch(/child without id|not a project|object id|no id/);
  });
});
