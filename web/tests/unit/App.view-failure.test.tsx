// @vitest-environment jsdom
// The root component with a project card or a video card that fails while it draws: the main area shows
// the failure in place, the navigation rail keeps working beside it, and "Try again" asks the page's data
// again and shows it once the card draws again.
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import App from '../../src/App';
import { VIEW_FAILURE_TITLE } from '../../src/components/ViewErrorBoundary';
import { installFakeBridge } from '../support/fake-bridge.js';
import { serveFakeServicePerFile, type Service } from '../support/fake-service-per-file';

const card = vi.hoisted(() => ({ failing: false, videoFailing: false }));

vi.mock('../../src/components/ProjectCard', async (importOriginal) => {
  const real = await importOriginal<typeof import('../../src/components/ProjectCard')>();
  return {
    ...real,
    ProjectCard: (props: Parameters<typeof real.ProjectCard>[0]) => {
      if (card.failing) throw new TypeError("Cannot read properties of null (reading 'name')");
      return <real.ProjectCard {...props} />;
    },
  };
});

vi.mock('../../src/components/VideoCard', async (importOriginal) => {
  const real = await importOriginal<typeof import('../../src/components/VideoCard')>();
  return {
    ...real,
    VideoCard: (props: Parameters<typeof real.VideoCard>[0]) => {
      if (card.videoFailing) throw new TypeError('text.toUpperCase is not a function');
      return <real.VideoCard {...props} />;
    },
  };
});

let service: Service;
serveFakeServicePerFile((started) => (service = started));

const SLOW = { timeout: 10_000 };
const quiet = (event: ErrorEvent) => event.preventDefault();

beforeEach(() => {
  card.failing = false;
  card.videoFailing = false;
  localStorage.clear();
  localStorage.setItem('zamrel_api_url', service.urls[0]);
  document.documentElement.className = '';
  for (const level of ['debug', 'log', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {});
  // React in development mode also reports a caught render failure as an uncaught error of the page.
  window.addEventListener('error', quiet);
  installFakeBridge(window, { responses: { get_access_token: 'test-token', 'plugin:path|resolve_directory': '/home/ada/Downloads' } });
});

afterEach(() => {
  cleanup();
  window.removeEventListener('error', quiet);
  delete (window as { __ZAMREL__?: unknown }).__ZAMREL__;
  vi.restoreAllMocks();
});

const loadsOf = (path: string) =>
  service.requests.filter((request: { method: string; path: string }) => request.method === 'GET' && request.path === path).length;
const projectLoads = () => loadsOf('/api/projects');

describe('App with a page that fails to render', () => {
  it('keeps the failure in the main area, the rail usable, and "Try again" reloads the projects', async () => {
    card.failing = true;
    render(<App />);
    expect((await screen.findByTestId('view-failure-message', {}, SLOW)).textContent).toBe("Cannot read properties of null (reading 'name')");
    expect(screen.getByText(VIEW_FAILURE_TITLE)).toBeTruthy();
    const logged = vi.mocked(console.error).mock.calls.filter((args) => args.some((arg) => arg === 'A page failed to render'));
    expect(logged).toHaveLength(1);

    // The rail and the transfers panel work beside the failure.
    fireEvent.click(screen.getByTitle('Transfers'));
    expect(screen.getByTestId('transfers-panel')).toBeTruthy();
    fireEvent.click(screen.getByTitle('Transfers'));

    const loadsBefore = projectLoads();
    card.failing = false;
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    expect(await screen.findByText('Launch Film', {}, SLOW)).toBeTruthy();
    expect(screen.queryByTestId('view-failure')).toBeNull();
    await waitFor(() => expect(projectLoads()).toBe(loadsBefore + 1));

    // Another page after a failure starts clean too.
    card.failing = true;
    fireEvent.click(screen.getByTitle('Settings'));
    // The preferences come in their own chunk, loaded the first time they show.
    expect(await screen.findByTestId('settings-view', {}, SLOW)).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Zamrel home' }));
    expect(await screen.findByText(VIEW_FAILURE_TITLE, {}, SLOW)).toBeTruthy();
    fireEvent.click(screen.getByTitle('Settings'));
    expect(screen.getByTestId('settings-view')).toBeTruthy();
    expect(screen.queryByText(VIEW_FAILURE_TITLE)).toBeNull();
  });

  it('in the project view, "Try again" asks the folder tree and the videos again', async () => {
    render(<App />);
    fireEvent.click(await screen.findByText('Launch Film', {}, SLOW));
    card.videoFailing = true;
    // The first videos arrive after the view opened: the failure comes with them.
    expect((await screen.findByTestId('view-failure-message', {}, SLOW)).textContent).toBe('text.toUpperCase is not a function');
    expect(screen.getByTestId('main-layout').dataset.view).toBe('project-detail');
    const before = [loadsOf('/api/projects/p-1/folders'), loadsOf('/api/videos/infinite')];
    card.videoFailing = false;
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    expect(await screen.findByText('trailer.mp4', {}, SLOW)).toBeTruthy();
    await waitFor(() => expect([loadsOf('/api/projects/p-1/folders'), loadsOf('/api/videos/infinite')]).toEqual(before.map((n) => n + 1)));
  });
});
