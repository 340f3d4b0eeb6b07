// @vitest-environment jsdom
// The project view over the browser hook and the fake web service on loopback: the empty state of an
// empty folder, of an empty project, and the unfinished upload shown in its place; a press in the main
// area clearing the folder selection while the folder stays shown; and long lists drawn a window at a
// time (jsdom lays nothing out, so the sizes a browser would measure are given to it).
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { useEffect } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { useBrowsing, type Browsing } from '../app/use-browsing';
import type { DownloadQueue } from '../app/use-download-queue';
import type { Uploads } from '../app/use-uploads';
import type { Project } from '../browsing/browsing-records';
import { DEFAULT_VIEW_SETTINGS } from '../services/settings';
import type { UploadItem } from '../uploads/upload-item';
import { serveFakeServicePerFile, type Service } from '../../tests/support/fake-service-per-file';
import { ProjectView } from './ProjectView';

let service: Service;
serveFakeServicePerFile((started) => (service = started));

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

const token = 'test-token';

async function call(path: string, body?: unknown): Promise<Record<string, any>> {
  const answer = await fetch(service.urls[0] + path, {
    method: body === undefined ? 'GET' : 'POST',
    headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return answer.json();
}

async function projectNamed(name: string): Promise<Project> {
  const { data } = await call('/api/projects?workspaceId=ws-1');
  const list: Project[] = Array.isArray(data) ? data : data.projects;
  return list.find((project) => project.name === name)!;
}

const downloadQueue = {
  selectedVideos: new Set<string>(),
  projectDownloadBusy: false,
  downloadActivityMessage: null,
  enqueueVideoDownload: vi.fn(),
  bulkDownloadSelected: vi.fn(),
  toggleVideoSelection: vi.fn(),
  selectAllVideos: vi.fn(),
  clearVideoSelection: vi.fn(),
  downloadProject: vi.fn(),
  downloadFolder: vi.fn(),
  downloadSelectedFolders: vi.fn(),
} as unknown as DownloadQueue;

function uploadsWith(projectUploads: UploadItem[]): Uploads {
  const act = () => Promise.resolve();
  return {
    projectUploads,
    addUploadFiles: act,
    addUploadFolder: act,
    pauseUpload: vi.fn(),
    resumeUpload: vi.fn(),
    retryUpload: vi.fn(),
    removeUpload: act,
  } as unknown as Uploads;
}

let browsing: Browsing;

function View({ project, uploads }: { project: Project; uploads: Uploads }) {
  browsing = useBrowsing({
    apiUrl: service.urls[0],
    sessionToken: token,
    workspaceId: 'ws-1',
    failoverFetch: (path, init) => fetch(service.urls[0] + path, init),
    projectViewOpen: true,
    onOpenProject: () => {},
    onOpenProjectDeleted: () => {},
  });
  const { openProject } = browsing;
  useEffect(() => openProject(project), [openProject, project]);
  return (
    <ProjectView
      browsing={browsing}
      downloadQueue={downloadQueue}
      downloads={{ downloadStateByVideo: new Map(), downloadCounts: { active: 0 } as never }}
      uploads={uploads}
      viewSettings={DEFAULT_VIEW_SETTINGS}
      onChangeViewSettings={() => {}}
    />
  );
}

async function show(project: Project, uploads: UploadItem[] = []) {
  render(<View project={project} uploads={uploadsWith(uploads)} />);
  await waitFor(() => expect(browsing.state.videosLoading || browsing.state.foldersLoading).toBe(false));
  await waitFor(() => expect(screen.queryByTestId('video-grid-skeleton')).toBeNull());
}

const row = (name: string) => screen.getAllByTestId('folder-row').find((element) => element.title === name)!;
const emptyTexts = () => screen.queryByTestId('empty-state')?.textContent ?? null;

describe('ProjectView', () => {
  it('an empty folder reads "This folder is empty"', async () => {
    await call('/api/projects/p-1/folders', { name: 'Empty', parentId: null });
    await show(await projectNamed('Launch Film'));
    await waitFor(() => expect(row('Empty')).toBeTruthy());
    fireEvent.click(row('Empty'));
    await waitFor(() => expect(emptyTexts()).toBe('No videos hereThis folder is empty'));
    expect(screen.queryByTestId('selection-header')).toBeNull();
  });

  it.each([
    ['without uploads shows the empty state', [], 'No videos hereUpload videos to this project', 0],
    ['with an unfinished upload shows its card instead', ['uploading'], null, 1],
  ])('the top level of an empty project %s', async (_, statuses, texts, cards) => {
    await call('/api/projects', { name: 'Blank', workspaceId: 'ws-1' });
    const project = await projectNamed('Blank');
    const uploads = statuses.map(
      (status, index) =>
        ({
          id: `u-${index}`,
          fileName: 'late.mov',
          filePath: '/tmp/late.mov',
          fileSize: 10,
          projectId: String(project.id),
          folderId: null,
          status,
        }) as UploadItem,
    );
    await show(project, uploads);
    expect(emptyTexts()).toBe(texts);
    expect(screen.queryAllByTestId('upload-card')).toHaveLength(cards);
  });

  it('a press in the main area clears the folder selection but keeps the folder shown', async () => {
    await show(await projectNamed('Launch Film'));
    await waitFor(() => expect(row('Rough Cuts')).toBeTruthy());
    fireEvent.click(row('A'));
    fireEvent.click(row('Rough Cuts'), { ctrlKey: true });
    expect(screen.getByTestId('sidebar-title').textContent).toBe('2 Folders');
    await waitFor(() => expect(screen.queryAllByTestId('video-card').length).toBeGreaterThan(0));
    act(() => {
      fireEvent.pointerDown(screen.getByTestId('project-content'));
    });
    expect(screen.getByTestId('sidebar-title').textContent).toBe('Folders');
    expect(browsing.state.currentFolderId).toBe('f-a');
    expect(row('A').getAttribute('aria-current')).toBe('true');
  });
});

// The sizes a browser would lay out: the scrolling area 800 × 600 px, with its content moving up as it
// scrolls; every drawn row of a windowed list 200 px high.
function layOut() {
  const scrolled = new WeakMap<Element, number>();
  const area = (element: Element) => element.closest('[data-testid="project-content"]');
  vi.spyOn(Element.prototype, 'scrollTop', 'get').mockImplementation(function (this: Element) {
    return scrolled.get(this) ?? 0;
  });
  vi.spyOn(Element.prototype, 'scrollTop', 'set').mockImplementation(function (this: Element, value: number) {
    scrolled.set(this, value);
  });
  vi.spyOn(Element.prototype, 'clientHeight', 'get').mockImplementation(function (this: Element) {
    return this.matches('[data-testid="project-content"]') ? 600 : 0;
  });
  vi.spyOn(Element.prototype, 'clientWidth', 'get').mockImplementation(function (this: Element) {
    return area(this) ? 800 : 0;
  });
  vi.spyOn(HTMLElement.prototype, 'offsetHeight', 'get').mockImplementation(function (this: HTMLElement) {
    return this.dataset.windowRow !== undefined ? 200 : 0;
  });
  vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function (this: Element) {
    const holder = area(this);
    const top = !holder || holder === this ? 0 : -(scrolled.get(holder) ?? 0);
    return { top, bottom: top, left: 0, right: 0, width: 0, height: 0, x: 0, y: top, toJSON: () => ({}) } as DOMRect;
  });
  return (top: number) =>
    act(() => {
      const content = screen.getByTestId('project-content');
      content.scrollTop = top;
      fireEvent.scroll(content);
    });
}

const bigFolder = (count: number) =>
  Array.from({ length: count }, (_, i) => ({ id: `v-big-${i}`, filename: `big-${String(i).padStart(5, '0')}.mp4`, status: 'READY', size: 1000 + i }));
const shownNames = (testId: string) => screen.queryAllByTestId(testId).map((element) => element.querySelector('[title^="big-"]')?.getAttribute('title'));

describe('ProjectView over long lists', () => {
  it.each([
    ['grid', 'video-card', 4],
    ['list', 'video-row', 1],
  ] as const)('of 10,000 videos in the %s draws only the rows on screen, and scrolling brings the others', async (layout, testId, columns) => {
    const scrollTo = layOut();
    service.route('GET /api/folders/f-e/videos', ({ json }: { json: (status: number, body: unknown) => void }) => json(200, { data: bigFolder(10_000) }));
    await show(await projectNamed('Launch Film'));
    act(() => browsing.store.changeViewOptions({ layout }));
    await waitFor(() => expect(row('Rough Cuts')).toBeTruthy());
    fireEvent.click(row('Rough Cuts'));
    await waitFor(() => expect(browsing.state.videos).toHaveLength(10_000));

    // 600 px on screen and as much above and below: the first 6 rows of 200 px.
    await waitFor(() => expect(screen.queryAllByTestId(testId)).toHaveLength(6 * columns));
    expect(shownNames(testId)[0]).toBe('big-00000.mp4');
    // The block is as tall as all the rows, so the scroll bar and the sentinel see the whole list.
    expect(
      screen.getByTestId(layout === 'grid' ? 'video-grid' : 'video-list').querySelector<HTMLElement>('[data-window-row]')!.parentElement!.style.height,
    ).toBe(`${(10_000 / columns) * 200}px`);

    // Row 1000 at the top: rows 997 to 1005 are drawn, the first ones no longer.
    scrollTo(1000 * 200);
    const names = shownNames(testId);
    expect(names).toHaveLength(9 * columns);
    expect(names[0]).toBe(`big-${String(997 * columns).padStart(5, '0')}.mp4`);
    expect(names).not.toContain('big-00000.mp4');
  });

  it('keeps the focused card drawn while it is scrolled away, so the keyboard focus stays', async () => {
    const scrollTo = layOut();
    service.route('GET /api/folders/f-e/videos', ({ json }: { json: (status: number, body: unknown) => void }) => json(200, { data: bigFolder(10_000) }));
    await show(await projectNamed('Launch Film'));
    await waitFor(() => expect(row('Rough Cuts')).toBeTruthy());
    fireEvent.click(row('Rough Cuts'));
    await waitFor(() => expect(screen.queryAllByTestId('video-card').length).toBeGreaterThan(0));
    const box = within(screen.getAllByTestId('video-card')[1]).getByRole('checkbox');
    act(() => box.focus());
    scrollTo(500 * 200);
    expect(document.activeElement).toBe(box);
    expect(shownNames('video-card')).toContain('big-00001.mp4');
    act(() => box.blur());
    expect(shownNames('video-card')).not.toContain('big-00001.mp4');
  });

  it('takes one answer of 100,000 videos a page at a time, in a bounded document', async () => {
    layOut();
    const watched: Element[] = [];
    vi.stubGlobal(
      'IntersectionObserver',
      class {
        observe(element: Element) {
          watched.push(element);
        }
        disconnect() {}
      },
    );
    const answer = { data: bigFolder(100_000), nextCursor: null, hasMore: false };
    service.route('GET /api/videos/infinite', ({ json }: { json: (status: number, body: unknown) => void }) => json(200, answer));
    render(<View project={await projectNamed('Launch Film')} uploads={uploadsWith([])} />);
    await waitFor(() => expect(screen.queryAllByTestId('video-card').length).toBeGreaterThan(0), { timeout: 15_000 });
    expect(browsing.state.videos).toHaveLength(100);
    expect(browsing.state.hasMoreVideos).toBe(true);
    expect(screen.getAllByTestId('video-card')).toHaveLength(24);
    expect(document.querySelectorAll('*').length).toBeLessThan(2_000);
    // The sentinel after the list asks for more: the next hundred come from the same answer.
    expect(watched).toContain(screen.getByTestId('scroll-sentinel'));
    await act(() => browsing.store.loadMoreVideos());
    expect(browsing.state.videos).toHaveLength(200);
    expect(screen.getAllByTestId('video-card')).toHaveLength(24);
  });
});
