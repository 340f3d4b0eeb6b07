// The two ways uploads enter the queue: picked files, and a picked folder whose subfolders are first
// created on the web service (parents before children) so that every file lands in its own folder.
// Each file becomes a "pending" item of the open project with the chunk geometry its size gives.
// Plain TypeScript: the browsing state, the pickers, the bridge and the web service come in as functions.
import { createdFolderIdOf } from '../browsing/browsing-records';
import { appLogger, type Logger } from '../lib/logger';
import { nativeCommands, type DirFileEntry, type FileInfo, type Invoke } from '../native/commands';
import { byteCount } from '../lib/numbers';
import type { FailoverFetch } from '../services/browser-fetch';
import { bearerHeaders, webServicePaths } from '../services/web-service-api';
import { chooseChunkSize } from './upload-geometry';
import { newUploadId, type UploadItem } from './upload-item';
import type { UploadQueueStore } from './upload-queue-store';

const FOLDER_UPLOAD = '[FolderUpload]';

export interface UploadEnqueueBrowsing {
  getOpenProjectId(): string | null;
  /** The folder shown in the project view; null for the whole project. */
  getCurrentFolderId(): string | null;
  loadFolders(projectId: string): unknown;
  openTransfersPanel(): void;
}

export interface UploadEnqueueShell {
  isNative(): boolean;
  /** Answers the chosen paths (one path or a list), or nothing when cancelled. */
  pickFiles(): Promise<string[] | string | null | undefined>;
  pickFolder(): Promise<string[] | string | null | undefined>;
  invoke: Invoke;
}

export interface UploadEnqueueDeps {
  store: UploadQueueStore;
  browsing: UploadEnqueueBrowsing;
  shell: UploadEnqueueShell;
  webService: { fetch: FailoverFetch; getSessionToken(): string };
  log?: Logger;
  now?: () => number;
}

export type { DirFileEntry };

interface FileFields {
  fileName: string;
  filePath: string;
  fileSize: number;
  folderId: string | null;
  relativePath?: string;
  fileId?: unknown;
}

function pathList(choice: string[] | string | null | undefined): string[] {
  if (typeof choice === 'string') return choice === '' ? [] : [choice];
  return Array.isArray(choice) ? choice.filter((path): path is string => typeof path === 'string' && path !== '') : [];
}

// The native core answers sizes as whole numbers; a fraction is never a file's size.
function wholeByteCount(value: unknown): number {
  return Math.floor(byteCount(value));
}

function normalizedParent(entry: DirFileEntry): string {
  return String(entry.parentPath ?? '').replace(/\\/g, '/');
}

// The distinct non-empty folder paths of the files, in the order of first appearance.
export function subfolderPaths(files: readonly DirFileEntry[]): string[] {
  const seen = new Set<string>();
  for (const file of files) {
    const parent = normalizedParent(file);
    if (parent !== '') seen.add(parent);
  }
  return [...seen];
}

export class UploadEnqueue {
  private readonly deps: UploadEnqueueDeps;
  private readonly log: Logger;
  private readonly now: () => number;

  constructor(deps: UploadEnqueueDeps) {
    this.deps = deps;
    this.log = deps.log ?? appLogger;
    this.now = deps.now ?? Date.now;
  }

  // The file's identity is kept as the native core gave it, so that a run can tell the picked file from
  // one put in its place later, even with the same size and modification time.
  private newItem(projectId: string, { fileId, ...fields }: FileFields): UploadItem {
    const chunkSize = chooseChunkSize(fields.fileSize);
    const now = this.now();
    return {
      id: newUploadId(now),
      ...fields,
      ...(typeof fileId === 'string' && fileId !== '' ? { fileId } : {}),
      projectId,
      progress: 0,
      chunksCompleted: 0,
      totalChunks: Math.ceil(fields.fileSize / chunkSize),
      chunkSize,
      status: 'pending',
      queuedAt: now,
    };
  }

  private queue(items: UploadItem[]): void {
    if (items.length === 0) return;
    this.deps.store.append(items);
    this.deps.browsing.openTransfersPanel();
  }

  async addUploadFiles(): Promise<void> {
    const projectId = this.deps.browsing.getOpenProjectId();
    if (!this.deps.shell.isNative() || projectId === null) return;
    const folderId = this.deps.browsing.getCurrentFolderId();
    const paths = pathList(await this.deps.shell.pickFiles());
    if (paths.length === 0) return;
    const items: UploadItem[] = [];
    for (const filePath of paths) {
      try {
        const info: Partial<FileInfo> | null = await nativeCommands(this.deps.shell.invoke).get_file_info({ path: filePath });
        items.push(
          this.newItem(projectId, { fileName: String(info?.name ?? ''), filePath, fileSize: wholeByteCount(info?.size), folderId, fileId: info?.fileId }),
        );
      } catch (error) {
        this.log.error('Could not read file info for upload', { filePath, error });
      }
    }
    this.queue(items);
  }

  async addUploadFolder(): Promise<void> {
    const projectId = this.deps.browsing.getOpenProjectId();
    if (!this.deps.shell.isNative() || projectId === null) return;
    const shown = this.deps.browsing.getCurrentFolderId();
    try {
      const picked = pathList(await this.deps.shell.pickFolder());
      if (picked.length !== 1) return;
      const answer = await nativeCommands(this.deps.shell.invoke).read_dir_recursive({ path: picked[0] });
      const files = Array.isArray(answer) ? answer : [];
      this.log.debug(`${FOLDER_UPLOAD} Scanned files`, { count: files.length });
      if (files.length === 0) return;
      const subfolders = subfolderPaths(files);
      this.log.debug(`${FOLDER_UPLOAD} Subfolder paths discovered`, { count: subfolders.length });
      const folderIds = new Map<string, string>();
      if (shown !== null) folderIds.set('', shown);
      for (const subfolder of subfolders) await this.createFolderPath(projectId, subfolder, shown, folderIds);
      this.log.debug(`${FOLDER_UPLOAD} Folder map built`, { count: folderIds.size });
      await this.deps.browsing.loadFolders(projectId);
      const items = files.map((file) =>
        this.newItem(projectId, {
          fileName: file.name,
          filePath: file.path,
          fileSize: wholeByteCount(file.size),
          relativePath: file.relativePath,
          folderId: folderIds.get(normalizedParent(file)) ?? shown ?? null,
          fileId: file.fileId,
        }),
      );
      this.log.debug(`${FOLDER_UPLOAD} Folder upload items queued`, { count: items.length });
      this.queue(items);
    } catch (error) {
      this.log.error('Failed to read directory for folder upload', error);
    }
  }

  // Walks the segments of one folder path, creating those not yet known under their parent. A segment
  // whose creation fails is left out: what lies below it is created one level higher.
  private async createFolderPath(projectId: string, subfolder: string, shown: string | null, folderIds: Map<string, string>): Promise<void> {
    let parentId: string | null = shown;
    let prefix = '';
    for (const segment of subfolder.split(/[/\\]/).filter(Boolean)) {
      prefix = prefix === '' ? segment : `${prefix}/${segment}`;
      const known = folderIds.get(prefix);
      if (known !== undefined) {
        parentId = known;
        continue;
      }
      this.log.debug(`${FOLDER_UPLOAD} Creating folder`, { name: segment });
      const created = await this.createFolder(projectId, segment, parentId);
      if (created === null) continue;
      this.log.debug(`${FOLDER_UPLOAD} Folder created`, { name: segment });
      folderIds.set(prefix, created);
      parentId = created;
    }
  }

  private async createFolder(projectId: string, name: string, parentId: string | null): Promise<string | null> {
    try {
      const response = await this.deps.webService.fetch(webServicePaths.projectFolders(projectId), {
        method: 'POST',
        headers: { ...bearerHeaders(this.deps.webService.getSessionToken()), 'Content-Type': 'application/json' },
        body: JSON.stringify({ name, parentId }),
      });
      if (!response.ok) {
        this.log.error('Folder creation failed', { status: response.status, response: await response.text().catch(() => '') });
        return null;
      }
      const body: unknown = await response.json();
      const id = createdFolderIdOf(body);
      if (id === undefined) {
        this.log.error('Folder creation returned no id', { name, response: body });
        return null;
      }
      return id;
    } catch (error) {
      this.log.error('Folder creation request failed', { name, error });
      return null;
    }
  }
}
