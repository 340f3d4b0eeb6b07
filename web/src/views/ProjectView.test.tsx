// @vitest-environment jsdom
// The project view over the browser hook and the fake web service on loopback: the empty state of an
// empty folder, of an empty project, and the unfinished upload shown in its place; a press in the main
// area clearing the folder selection while the folder stays shown.
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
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
        ({ id: `u-${index}`, fileName: 'late.mov', filePath: '/tmp/late.mov', fileSize: 10, projectId: String(project.id), folderId: null, status }) as UploadItem,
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
