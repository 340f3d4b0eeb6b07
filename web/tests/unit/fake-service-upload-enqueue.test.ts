// @vitest-environment node
// The upload enqueue flows against the fake web service over real HTTP on loopback (through the endpoint
// failover) and real files: picked files become pending items with their chunk geometry, and a picked
// folder tree has its subfolders created once each, parents first, below the folder shown, with a failed
// folder's files falling back to the folder shown and its subfolders created one level higher.
import { mkdirSync, mkdtempSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, relative } from 'node:path';
import type { ServerResponse } from 'node:http';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { serveFakeServicePerFile, type Service } from '../support/fake-service-per-file';
import { Logger } from '../../src/lib/logger';
import { ControlPlaneClient } from '../../src/services/control-plane-client';
import { UploadEnqueue, type DirFileEntry } from '../../src/uploads/upload-enqueue';
import { UploadQueueStore } from '../../src/uploads/upload-queue-store';

interface FolderNode {
  id: string;
  name: string;
  children: FolderNode[];
}

type RouteContext = {
  json: (status: number, body: unknown) => void;
  body: { name?: string; parentId?: string | null } | null;
  res: ServerResponse;
  data: { folders: unknown[] };
};

let service: Service;
let root: string;

serveFakeServicePerFile((started) => (service = started), [0, 0]);

beforeEach(() => {
  root = mkdtempSync(join(tmpdir(), 'zamrel-upload-'));
});

afterEach(() => {
  rmSync(root, { recursive: true, force: true });
});

function writeFiles(sizes: Record<string, number>): void {
  for (const [path, size] of Object.entries(sizes)) {
    mkdirSync(dirname(join(root, path)), { recursive: true });
    writeFileSync(join(root, path), Buffer.alloc(size));
  }
}

// The native file queries over the real folder: a file answers its size and identity, a missing one
// fails; the recursive listing walks depth first in name order.
function identityOf(path: string): string {
  const { dev, ino } = statSync(path, { bigint: true });
  return `${dev}:${ino}`;
}

function walk(dir: string, base: string): DirFileEntry[] {
  return readdirSync(dir, { withFileTypes: true })
    .sort((a, b) => a.name.localeCompare(b.name))
    .flatMap((entry) => {
      const path = join(dir, entry.name);
      if (entry.isDirectory()) return walk(path, base);
      const relativePath = relative(base, path);
      const parent = dirname(relativePath);
      return [{ path, name: entry.name, relativePath, parentPath: parent === '.' ? '' : parent, size: statSync(path).size, fileId: identityOf(path) }];
    });
}

async function invoke(cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
  const path = String(args.path);
  if (cmd === 'read_dir_recursive') return walk(path, path);
  if (cmd !== 'get_file_info') throw `unexpected command ${cmd}`;
  try {
    return { fileId: identityOf(path), isFile: true, name: path.split('/').pop(), partial: false, size: statSync(path).size };
  } catch {
    throw `Cannot read file: ${path}`;
  }
}

function flowsFor(picked: { files?: string[]; folder?: string }, shown: string | null = 'f-e') {
  const store = new UploadQueueStore();
  const client = new ControlPlaneClient(service.urls);
  const errors: unknown[][] = [];
  const debug: string[] = [];
  const log = new Logger('[test]');
  log.error = (...args: unknown[]) => void errors.push(args);
  log.debug = (message: unknown) => void debug.push(String(message));
  log.warn = log.info = () => {};
  const reloaded: string[] = [];
  let panelOpened = 0;
  const flows = new UploadEnqueue({
    store,
    browsing: {
      getOpenProjectId: () => 'p-1',
      getCurrentFolderId: () => shown,
      loadFolders: (projectId) => void reloaded.push(projectId),
      openTransfersPanel: () => void (panelOpened += 1),
    },
    shell: { isNative: () => true, pickFiles: async () => picked.files ?? null, pickFolder: async () => picked.folder ?? null, invoke },
    webService: { getSessionToken: () => 'test-token', fetch: (path, init) => client.fetch(path, init ?? {}, (url, o) => fetch(url, o)) },
    log,
  });
  return { store, flows, errors, debug, reloaded, panelOpened: () => panelOpened };
}

async function treeBelow(folderId: string): Promise<unknown> {
  const answer = await fetch(`${service.urls[0]}/api/projects/p-1/folders`, { headers: { Authorization: 'Bearer test-token' } });
  const find = (nodes: FolderNode[]): FolderNode | undefined => nodes.map((node) => (node.id === folderId ? node : find(node.children))).find(Boolean);
  const names = (node: FolderNode): unknown => Object.fromEntries(node.children.map((child) => [child.name, names(child)]));
  return names(find(((await answer.json()) as { data: FolderNode[] }).data)!);
}

describe('picked files', () => {
  it('queues one pending item per readable file, in the picked order, into the folder shown', async () => {
    writeFiles({ 'a.mov': 10, 'b.mp4': 20_000_000, 'c.wav': 0, 'd.mov': 30, 'e.mov': 40 });
    const files = ['a.mov', 'b.mp4', 'gone.mov', 'c.wav', 'd.mov', 'e.mov'].map((name) => join(root, name));
    const { store, flows, errors, panelOpened } = flowsFor({ files });
    await flows.addUploadFiles();
    expect(store.getQueue().map((item) => [item.fileName, item.fileSize, item.totalChunks, item.chunkSize, item.folderId, item.status])).toEqual([
      ['a.mov', 10, 1, 10485760, 'f-e', 'pending'],
      ['b.mp4', 20_000_000, 2, 10485760, 'f-e', 'pending'],
      ['c.wav', 0, 0, 10485760, 'f-e', 'pending'],
      ['d.mov', 30, 1, 10485760, 'f-e', 'pending'],
      ['e.mov', 40, 1, 10485760, 'f-e', 'pending'],
    ]);
    const [first] = store.getQueue();
    expect(first).toMatchObject({ projectId: 'p-1', progress: 0, chunksCompleted: 0, filePath: join(root, 'a.mov') });
    // Each item records the identity of the file picked, for the run to tell it from a replacement.
    expect(store.getQueue().map((item) => item.fileId)).toEqual(['a.mov', 'b.mp4', 'c.wav', 'd.mov', 'e.mov'].map((name) => identityOf(join(root, name))));
    expect(first.id).toMatch(new RegExp(`^${first.queuedAt}-0\\.\\d+`));
    expect(errors).toEqual([
      ['Could not read file info for upload', { filePath: join(root, 'gone.mov'), error: `Cannot read file: ${join(root, 'gone.mov')}` }],
    ]);
    expect(panelOpened()).toBe(1);
  });

  it('a cancelled picker queues nothing and leaves the panel closed', async () => {
    const { store, flows, panelOpened } = flowsFor({});
    await flows.addUploadFiles();
    await flows.addUploadFolder();
    expect([store.getQueue().length, panelOpened()]).toEqual([0, 0]);
  });
});

describe('a picked folder', () => {
  const tree = { 'top.mov': 1, 'A/a1.mov': 2, 'A/a2.mov': 3, 'A/B/b.mov': 4, 'A/B/C/c1.mov': 5, 'A/B/C/c2.mov': 6 };

  it('creates A in the folder shown, B in A and C in B, each once; files directly inside go to the folder shown', async () => {
    writeFiles(tree);
    const { store, flows, debug, reloaded, panelOpened } = flowsFor({ folder: root });
    await flows.addUploadFolder();
    expect(await treeBelow('f-e')).toEqual({ A: { B: { C: {} } } });
    expect(service.requests.filter((r: { method: string; path: string }) => r.method === 'POST' && r.path === '/api/projects/p-1/folders')).toHaveLength(3);
    const byName = new Map(store.getQueue().map((item) => [item.fileName, item]));
    const folderOf = (name: string) => byName.get(name)!.folderId;
    expect(folderOf('top.mov')).toBe('f-e');
    expect(new Set([folderOf('a1.mov'), folderOf('a2.mov')]).size).toBe(1);
    expect(new Set(['f-e', folderOf('a1.mov'), folderOf('b.mov'), folderOf('c1.mov')]).size).toBe(4);
    expect(folderOf('c2.mov')).toBe(folderOf('c1.mov'));
    expect(byName.get('c1.mov')).toMatchObject({
      relativePath: 'A/B/C/c1.mov',
      fileSize: 5,
      filePath: join(root, 'A/B/C/c1.mov'),
      fileId: identityOf(join(root, 'A/B/C/c1.mov')),
    });
    expect(store.getQueue().every((item) => item.fileId === identityOf(item.filePath))).toBe(true);
    expect([reloaded, panelOpened()]).toEqual([['p-1'], 1]);
    expect(new Set(debug)).toEqual(
      new Set(
        ['Scanned files', 'Subfolder paths discovered', 'Creating folder', 'Folder created', 'Folder map built', 'Folder upload items queued'].map(
          (line) => `[FolderUpload] ${line}`,
        ),
      ),
    );
  });

  it.each<[string, (ctx: RouteContext) => void, string, Record<string, unknown>]>([
    ['refused', ({ json }) => json(500, { error: 'storage down' }), 'Folder creation failed', { status: 500, response: '{"error":"storage down"}' }],
    [
      'answered without an id',
      ({ json }) => json(201, { data: { name: 'B' } }),
      'Folder creation returned no id',
      { name: 'B', response: { data: { name: 'B' } } },
    ],
    ['answered with a body that is not JSON', ({ res }) => void res.writeHead(201).end('created'), 'Folder creation request failed', { name: 'B' }],
  ])('B %s: its files go to the folder shown and C is created in A', async (_, failB, logLine, logged) => {
    let created = 0;
    service.route('POST /api/projects/:id/folders', (ctx: RouteContext) => {
      if (ctx.body?.name === 'B') return failB(ctx);
      const folder = {
        id: `f-up-${++created}`,
        name: ctx.body!.name,
        parentId: ctx.body!.parentId ?? null,
        projectId: 'p-1',
        createdAt: new Date().toISOString(),
      };
      ctx.data.folders.push(folder);
      ctx.json(201, { data: { id: folder.id } });
    });
    writeFiles(tree);
    const { store, flows, errors } = flowsFor({ folder: root });
    await flows.addUploadFolder();
    expect(await treeBelow('f-e')).toEqual({ A: { C: {} } });
    const folderOf = (name: string) => store.getQueue().find((item) => item.fileName === name)!.folderId;
    expect([folderOf('top.mov'), folderOf('b.mov')]).toEqual(['f-e', 'f-e']);
    expect(folderOf('c1.mov')).not.toBe(folderOf('a1.mov'));
    expect(store.getQueue()).toHaveLength(6);
    expect(errors[0]).toEqual([logLine, expect.objectContaining(logged)]);
  });

  it('without a folder shown, the files directly inside go to the top level and A is created there', async () => {
    writeFiles({ 'top.mov': 1, 'A/a1.mov': 2 });
    const { store, flows } = flowsFor({ folder: root }, null);
    await flows.addUploadFolder();
    const folderOf = (name: string) => store.getQueue().find((item) => item.fileName === name)!.folderId;
    expect(folderOf('top.mov')).toBeNull();
    expect(folderOf('a1.mov')).toMatch(/^f-/);
  });
});
