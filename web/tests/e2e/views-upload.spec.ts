// Two files uploaded from the project view's "Upload" menu in a real browser: the file picker answers
// two real files, and the upload commands are the real native ones over the command pipe, so the chunks
// go into s3rver behind the fake service's presigned URLs. The cards in the grid, the rows of the list
// and of the transfers panel show them, and the stored objects are the files.
import { createHash, randomBytes } from 'node:crypto';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { commandPipePath, startNativeCommandPipe, type NativeCommandPipe } from '../support/native-command-pipe';
import { startHarness, type Harness } from './harness';
import { innermost, listRowOf, openLaunchFilm, openSignedIn, sidebarOf, transfersPanelOf } from './support/views';

const MIB = 1024 * 1024;
// One chunk each (the smallest chunk is 10 MiB): the first is more than a MiB so it reports progress.
const FILES = [
  { name: 'harbour-drone.mp4', bytes: 3 * MIB + 12_345 },
  { name: 'voice-over.wav', bytes: 700_000 },
];
const UPLOAD_COMMANDS = [
  'get_file_info',
  'validate_file_for_upload',
  'open_upload_file',
  'close_upload_file',
  'upload_chunk_from_handle',
  'upload_chunk_to_url',
  'pause_upload',
  'pause_all_uploads',
];

let harness: Harness;
let pipe: NativeCommandPipe;
let dir: string;
let page: Page | undefined;
const paths: string[] = [];
const digests = new Map<string, string>();

beforeAll(async () => {
  const binary = commandPipePath();
  if (!existsSync(binary)) throw new Error(`no command pipe at ${binary}: build the native tests (build-asan) or set ZAMREL_COMMAND_PIPE`);
  pipe = startNativeCommandPipe(binary);
  dir = mkdtempSync(join(tmpdir(), 'zamrel-view-uploads-'));
  for (const { name, bytes } of FILES) {
    const data = randomBytes(bytes);
    const path = join(dir, name);
    writeFileSync(path, data);
    paths.push(path);
    digests.set(name, createHash('sha256').update(data).digest('hex'));
  }
  harness = await startHarness();
  // The page's bridge hands the upload commands to the pipe, and the pipe's progress events come back.
  await harness.context.exposeFunction('__nativeInvoke', (cmd: string, args: Record<string, unknown>) => pipe.invoke(cmd, args));
  await pipe.listen('upload-progress', (event) => {
    void page
      ?.evaluate(
        (payload) => (window as unknown as { __fakeBridge: { emit(e: string, p: unknown): void } }).__fakeBridge.emit('upload-progress', payload),
        event.payload,
      )
      .catch(() => {});
  });
});

afterAll(async () => {
  await harness?.stop();
  await pipe?.close();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

afterEach(() => {
  expect(harness.pageErrors.splice(0)).toEqual([]);
});

describe('uploading from the project view', () => {
  it('uploads two picked files into the folder shown; their cards and panel rows show them', async () => {
    page = await openSignedIn(harness, { engines: { pickFiles: paths }, native: UPLOAD_COMMANDS });
    await openLaunchFilm(page);
    await sidebarOf(page).getByText('A', { exact: true }).click();
    await page.getByText('intro.mov', { exact: true }).waitFor();

    // The menu opens while the pointer rests on the button.
    await page.getByRole('button', { name: 'Upload', exact: true }).hover();
    await page.getByText('New Folder', { exact: true }).waitFor();
    await page.getByText('Upload Folder', { exact: true }).waitFor();
    await page.getByText('Upload Files', { exact: true }).click();

    const panel = transfersPanelOf(page);
    await panel.waitFor();
    await panel.getByText('2 uploads · 0 downloads', { exact: true }).waitFor();
    const list = page.getByLabel('Transfer queue', { exact: true });
    for (const { name } of FILES) await innermost(list, [name, 'Processing...']).waitFor({ timeout: 20_000 });
    await panel.getByText('2 processing', { exact: true }).waitFor();

    // The service holds both files, whole, in the folder that was shown.
    const sessions = harness.service.uploadSessions() as Array<{ uploadId: string; filename: string; folderId: string; status: string }>;
    expect(sessions.map((s) => [s.filename, s.folderId, s.status]).sort()).toEqual(FILES.map((f) => [f.name, 'f-a', 'COMPLETED']).sort());
    for (const session of sessions) {
      const stored = await harness.service.storedUpload(session.uploadId);
      expect(createHash('sha256').update(stored).digest('hex')).toBe(digests.get(session.filename));
    }

    // The grid leads with one card per unfinished upload of the project, before the videos.
    await panel.getByRole('button', { name: 'Close transfer queue' }).click();
    for (const { name } of FILES) await innermost(page, [name, 'Processing']).waitFor();
    const order = await page.evaluate(
      (names) => names.map((name) => [...document.querySelectorAll('*')].findIndex((el) => el.textContent === name)),
      [...FILES.map((f) => f.name), 'intro.mov'],
    );
    expect(order[0]).toBeLessThan(order[2]);
    expect(order[1]).toBeLessThan(order[2]);

    // The list mode shows them as rows with a "Processing" pill and a remove button.
    await page.getByRole('button', { name: 'List View' }).click();
    for (const { name } of FILES) {
      const row = innermost(page, [name, 'Processing'], page.getByTitle('Remove'));
      await row.waitFor();
    }
    expect(await listRowOf(page, 'intro.mov').count()).toBe(1);
    await page.getByRole('button', { name: 'Grid View' }).click();
  });
});
