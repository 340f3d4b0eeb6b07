// The item dialogs in a real browser against the fake web service: a project created, renamed and
// deleted from the projects view, a folder created from the upload menu and deleted from the sidebar, a
// video renamed from its card. Each edit is checked in the service's records, and a double click on a
// "Delete" sends one request.
import type { Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { startHarness, type Harness } from './harness';
import { innermost, listRowOf, openLaunchFilm, openSignedIn, sidebarOf } from './support/views';

let harness: Harness;
let page: Page;

interface Logged {
  method: string;
  path: string;
}

beforeAll(async () => {
  harness = await startHarness();
  page = await openSignedIn(harness);
  await page.getByText('Launch Film', { exact: true }).first().waitFor();
});

afterAll(async () => {
  await harness?.stop();
});

afterEach(() => {
  expect(harness.pageErrors.splice(0)).toEqual([]);
});

const data = () =>
  harness.service.data as {
    projects: Record<string, Array<{ id: string; name: string }>>;
    folders: Array<{ id: string; name: string; parentId: string | null; projectId: string }>;
    library: Array<{ id: string; filename: string }>;
  };
const requestsTo = (method: string, path: string) => (harness.service.requests as Logged[]).filter((r) => r.method === method && r.path === path);
const dialog = (title: string) => page.getByRole('dialog', { name: title });
const moreOptionsOf = (name: string) =>
  innermost(page, [name], page.getByRole('button', { name: 'More options' })).getByRole('button', { name: 'More options' });

describe('item dialogs', () => {
  it('creates, renames and deletes a project', async () => {
    await page.getByRole('button', { name: 'New Project' }).click();
    const create = dialog('New Project');
    await create.waitFor();
    const field = create.getByPlaceholder('e.g. My Awesome Video');
    await expect.poll(() => field.evaluate((el) => el === document.activeElement)).toBe(true);
    expect(await create.getByRole('button', { name: 'Create Project' }).isDisabled()).toBe(true);
    await field.fill('Festival Cut');
    await create.getByRole('button', { name: 'Create Project' }).click();
    await create.waitFor({ state: 'detached' });
    const created = data().projects['ws-1'].find((p) => p.name === 'Festival Cut');
    expect(created).toBeDefined();
    await page.getByText('Festival Cut', { exact: true }).waitFor();

    await moreOptionsOf('Festival Cut').hover();
    await moreOptionsOf('Festival Cut').click();
    await page.getByRole('menuitem', { name: 'Rename' }).click();
    const rename = dialog('Rename Project');
    await rename.waitFor();
    const renameField = rename.getByPlaceholder('e.g. My Awesome Video');
    expect(await renameField.inputValue()).toBe('Festival Cut');
    await renameField.fill('Festival Cut II');
    await renameField.press('Enter');
    await rename.waitFor({ state: 'detached' });
    expect(data().projects['ws-1'].find((p) => p.id === created!.id)?.name).toBe('Festival Cut II');
    await page.getByText('Festival Cut II', { exact: true }).waitFor();

    await moreOptionsOf('Festival Cut II').hover();
    await moreOptionsOf('Festival Cut II').click();
    await page.getByRole('menuitem', { name: 'Delete' }).click();
    const remove = dialog('Delete Project');
    await remove.waitFor();
    await remove.getByText('This action cannot be undone.', { exact: true }).waitFor();
    expect((await remove.textContent()) ?? '').toContain('Are you sure you want to delete Festival Cut II?');
    await remove.getByRole('button', { name: 'Delete', exact: true }).dblclick();
    await remove.waitFor({ state: 'detached' });
    await page.getByText('Festival Cut II', { exact: true }).waitFor({ state: 'detached' });
    expect(data().projects['ws-1'].some((p) => p.id === created!.id)).toBe(false);
    expect(requestsTo('DELETE', `/api/projects/${created!.id}`)).toHaveLength(1);
  });

  it('creates a folder from the upload menu and deletes it from the sidebar', async () => {
    await openLaunchFilm(page);
    await page.getByRole('button', { name: 'Upload', exact: true }).hover();
    await page.getByText('New Folder', { exact: true }).click();
    const create = dialog('New Folder');
    await create.waitFor();
    await create.getByPlaceholder('e.g. Rough Cuts').fill('Selects');
    await create.getByRole('button', { name: 'Create Folder' }).click();
    await create.waitFor({ state: 'detached' });
    const folder = data().folders.find((f) => f.name === 'Selects');
    expect(folder).toMatchObject({ projectId: 'p-1', parentId: null });

    const sidebar = sidebarOf(page);
    await sidebar.getByText('Selects', { exact: true }).click();
    await sidebar.getByText('1 Folders', { exact: true }).waitFor();
    await page.getByText('This folder is empty', { exact: true }).waitFor();
    await sidebar.getByRole('button', { name: 'Delete Selected Folders' }).click();
    const remove = dialog('Delete Folder');
    await remove.waitFor();
    expect((await remove.textContent()) ?? '').toContain('Are you sure you want to delete Selects?');
    await remove.getByText('This action cannot be undone. All videos inside will also be deleted.', { exact: true }).waitFor();
    await remove.getByRole('button', { name: 'Delete', exact: true }).dblclick();
    await remove.waitFor({ state: 'detached' });
    await sidebar.getByText('Selects', { exact: true }).waitFor({ state: 'detached' });
    expect(data().folders.some((f) => f.id === folder!.id)).toBe(false);
    expect(requestsTo('DELETE', `/api/folders/${folder!.id}`)).toHaveLength(1);
  });

  it('renames a video from its card; Escape closes the dialog without a request', async () => {
    await sidebarOf(page).getByText('All Files', { exact: true }).click();
    await moreOptionsOf('notes.pdf').hover();
    await moreOptionsOf('notes.pdf').click();
    await page.getByRole('menuitem', { name: 'Rename' }).click();
    const rename = dialog('Rename Video');
    const field = rename.getByPlaceholder('e.g. my-video.mp4');
    expect(await field.inputValue()).toBe('notes.pdf');
    await field.fill('scrap');
    await field.press('Escape');
    await rename.waitFor({ state: 'detached' });
    expect(requestsTo('PATCH', '/api/videos/v-d-notes')).toHaveLength(0);

    await moreOptionsOf('notes.pdf').hover();
    await moreOptionsOf('notes.pdf').click();
    await page.getByRole('menuitem', { name: 'Rename' }).click();
    expect(await field.inputValue()).toBe('notes.pdf');
    await field.fill('notes-final.pdf');
    await rename.getByRole('button', { name: 'Rename', exact: true }).click();
    await rename.waitFor({ state: 'detached' });
    expect(data().library.find((v) => v.id === 'v-d-notes')?.filename).toBe('notes-final.pdf');
    await page.getByText('notes-final.pdf', { exact: true }).first().waitFor();
  });

  it('offers a video menu by its state and closes it on a press elsewhere', async () => {
    await moreOptionsOf('grade.mxf').hover();
    await moreOptionsOf('grade.mxf').click();
    const menu = page.getByRole('menu');
    await menu.waitFor();
    // Not ready: nothing to download.
    expect((await menu.getByRole('menuitem').allInnerTexts()).map((t) => t.trim())).toEqual(['Rename', 'Delete']);
    await page.mouse.click(550, 25);
    await menu.waitFor({ state: 'detached' });

    await moreOptionsOf('trailer.mp4').hover();
    await moreOptionsOf('trailer.mp4').click();
    await menu.waitFor();
    expect((await menu.getByRole('menuitem').allInnerTexts()).map((t) => t.trim())).toEqual(['Download', 'Rename', 'Delete']);
    await page.mouse.click(550, 25);
    await menu.waitFor({ state: 'detached' });
  });

  it('deletes two selected videos through the bulk bar and its confirmation', async () => {
    await page.getByRole('button', { name: 'List View' }).click();
    for (const name of ['cut-1.mp4', 'trailer.mp4']) await listRowOf(page, name).getByRole('checkbox').check();
    await innermost(page, [], page.getByRole('button', { name: 'Clear selection' }), page.getByRole('button', { name: 'Delete', exact: true }))
      .getByRole('button', { name: 'Delete', exact: true })
      .click();
    const remove = dialog('Delete Videos');
    await remove.waitFor();
    expect((await remove.textContent()) ?? '').toContain('Are you sure you want to delete 2 videos?');
    await remove.getByRole('button', { name: 'Delete', exact: true }).click();
    await remove.waitFor({ state: 'detached' });
    await page.getByText('trailer.mp4', { exact: true }).waitFor({ state: 'detached' });
    await page.getByText('cut-1.mp4', { exact: true }).waitFor({ state: 'detached' });
    expect(data().library.filter((v) => ['v-trailer', 'v-e-cut1'].includes(v.id))).toEqual([]);
    expect(requestsTo('DELETE', '/api/videos/v-trailer')).toHaveLength(1);
    expect(requestsTo('DELETE', '/api/videos/v-e-cut1')).toHaveLength(1);
    await page.getByRole('button', { name: 'Grid View' }).click();
  });
});
