// @vitest-environment jsdom
// The item dialogs over a real browser store whose web service is a small fake: the keyboard rules of
// the name fields, the typed names kept or renewed on reopening, a refused deletion, the folder
// confirmation's texts, and one request for a double Enter or a double click.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { useSyncExternalStore } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { BrowserStore } from '../browsing/browser-store';
import type { Folder, Project, Video } from '../browsing/browsing-records';
import type { ToastInput } from '../services/toast-store';
import { ItemDialogs } from './ItemDialogs';

afterEach(cleanup);

const BASE = 'http://service.test';
const PROJECT: Project = { id: 'p-1', name: 'Launch Film', workspaceId: 'ws-1' };
const VIDEO: Video = { id: 'v-1', filename: 'clip.mp4' };
const FOLDERS: Folder[] = [
  { id: 'f-a', name: 'Rough Cuts' },
  { id: 'f-b', name: 'Selects' },
];

const json = (status: number, body: unknown) => new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });

// Answers every read with an empty list; records every edit and answers it with `answer`, after `held`
// is let go when the test holds it.
function fakeService(answer: () => Response = () => json(200, {})) {
  const sent: string[] = [];
  let held: Promise<void> | null = null;
  let release = () => {};
  const fetch = async (url: string, init: RequestInit = {}) => {
    const method = init.method ?? 'GET';
    if (method === 'GET') return json(200, { data: [] });
    sent.push(`${method} ${new URL(url).pathname}`);
    if (held) await held;
    return answer();
  };
  return {
    sent,
    fetch,
    hold() {
      held = new Promise((resolve) => (release = resolve));
    },
    release: () => release(),
  };
}

async function dialogsOver(service: ReturnType<typeof fakeService>) {
  const toasts: ToastInput[] = [];
  const selection = { ids: [] as string[], selectedIds: () => selection.ids, clear: () => (selection.ids = []) };
  const store = new BrowserStore({
    apiUrl: () => BASE,
    token: () => 'test-token',
    fetch: service.fetch,
    failoverFetch: (path, init) => service.fetch(BASE + path, init),
    showToast: (toast) => void toasts.push(toast),
    logger: { warn() {}, error() {} },
    videoSelection: () => selection,
  });
  await store.chooseWorkspace('ws-1');
  await store.openProject(PROJECT);
  function Shown() {
    const state = useSyncExternalStore(store.subscribe, store.getState);
    return <ItemDialogs browsing={{ store, state }} />;
  }
  render(<Shown />);
  return { store, toasts, selection };
}

const dialog = () => screen.getByRole('dialog');
const field = () => within(dialog()).getByRole('textbox');
const button = (name: string) => within(dialog()).getByRole('button', { name });
const gone = () => waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());

describe('name dialogs', () => {
  it('ignores Enter in an empty New Project field and keeps its button disabled until a name is typed', async () => {
    const service = fakeService();
    const { store } = await dialogsOver(service);
    act(() => store.changeDialogs({ newProjectOpen: true }));
    expect(document.activeElement).toBe(field());
    fireEvent.keyDown(field(), { key: 'Enter' });
    fireEvent.change(field(), { target: { value: '   ' } });
    fireEvent.keyDown(field(), { key: 'Enter' });
    expect(service.sent).toEqual([]);
    expect(button('Create Project')).toHaveProperty('disabled', true);
    fireEvent.change(field(), { target: { value: 'Trailer' } });
    expect(button('Create Project')).toHaveProperty('disabled', false);
  });

  it("closes Rename Video on Escape without a request and shows the video's name again when reopened", async () => {
    const service = fakeService();
    const { store } = await dialogsOver(service);
    act(() => store.openRenameVideoDialog(VIDEO));
    expect(document.activeElement).toBe(field());
    fireEvent.change(field(), { target: { value: 'other.mp4' } });
    fireEvent.keyDown(field(), { key: 'Escape' });
    await gone();
    expect(service.sent).toEqual([]);
    act(() => store.openRenameVideoDialog(VIDEO));
    expect(field()).toHaveProperty('value', 'clip.mp4');
  });

  it('keeps the name typed into New Folder across Cancel', async () => {
    const { store } = await dialogsOver(fakeService());
    act(() => store.changeDialogs({ newFolderOpen: true }));
    fireEvent.change(field(), { target: { value: 'Selects' } });
    fireEvent.click(button('Cancel'));
    await gone();
    act(() => store.changeDialogs({ newFolderOpen: true }));
    expect(field()).toHaveProperty('value', 'Selects');
  });
});

describe('confirmations', () => {
  it('stays open when the service refuses a project deletion', async () => {
    const service = fakeService(() => json(403, { message: 'Not allowed' }));
    const { store, toasts } = await dialogsOver(service);
    act(() => store.changeDialogs({ deleteProjectTarget: PROJECT }));
    expect(dialog().textContent).toContain('Are you sure you want to delete Launch Film?');
    fireEvent.click(button('Delete'));
    await waitFor(() => expect(toasts).toEqual([{ type: 'error', message: 'Not allowed' }]));
    expect(screen.getByRole('dialog')).toBeTruthy();
    expect(store.getState().dialogs.deleteProjectTarget).toBe(PROJECT);
  });

  it.each<[string, Folder[], string, string, string[] | null]>([
    ['two folders', FOLDERS, 'Delete Folders', 'Are you sure you want to delete 2 folders?', ['• Rough Cuts', '• Selects']],
    ['one folder', FOLDERS.slice(0, 1), 'Delete Folder', 'Are you sure you want to delete Rough Cuts?', null],
  ])('names %s', async (_, foldersToDelete, title, question, lines) => {
    const { store } = await dialogsOver(fakeService());
    act(() => store.changeDialogs({ foldersToDelete }));
    expect(within(dialog()).getByRole('heading').textContent).toBe(title);
    expect(within(dialog()).getByText(/^Are you sure/).textContent).toBe(question);
    const list = within(dialog()).queryByTestId('delete-names');
    expect(list && Array.from(list.children, (line) => line.textContent)).toEqual(lines);
  });
});

describe('one request per dialog while it runs', () => {
  type Open = (store: BrowserStore) => void;
  it.each<[string, string, Open, string]>([
    ['New Project', 'Enter', (store) => store.changeDialogs({ newProjectOpen: true, newProjectName: 'Trailer' }), 'POST /api/projects'],
    ['New Folder', 'Enter', (store) => store.changeDialogs({ newFolderOpen: true, newFolderName: 'Selects' }), 'POST /api/projects/p-1/folders'],
    ['Rename Project', 'Enter', (store) => store.openRenameProjectDialog(PROJECT), 'PATCH /api/projects/p-1'],
    ['Rename Video', 'Enter', (store) => store.openRenameVideoDialog(VIDEO), 'PATCH /api/videos/v-1'],
    ['Rename Video', 'Rename', (store) => store.openRenameVideoDialog(VIDEO), 'PATCH /api/videos/v-1'],
    ['Delete Project', 'Delete', (store) => store.changeDialogs({ deleteProjectTarget: PROJECT }), 'DELETE /api/projects/p-1'],
    ['Delete Video', 'Delete', (store) => store.changeDialogs({ deleteVideoTarget: VIDEO }), 'DELETE /api/videos/v-1'],
    ['Delete Folders', 'Delete', (store) => store.changeDialogs({ foldersToDelete: FOLDERS }), 'DELETE /api/folders/f-a'],
    ['Delete Videos', 'Delete', (store) => store.requestDeleteSelectedVideos(), 'DELETE /api/videos/v-1'],
  ])('%s: a double %s sends one request', async (_, press, open, request) => {
    const service = fakeService();
    const { store, selection } = await dialogsOver(service);
    selection.ids = ['v-1', 'v-2'];
    act(() => open(store));
    service.hold();
    const target = press === 'Enter' ? field() : button(press);
    for (let time = 0; time < 2; time += 1) {
      if (press === 'Enter') fireEvent.keyDown(target, { key: 'Enter' });
      else fireEvent.click(target);
    }
    expect(service.sent).toEqual([request]);
    await act(async () => service.release());
  });
});
