// The catalogue and web service of the transfer model: one project with a small folder tree and videos of
// every size class, a second smaller one, their folder trees, video lists (whole projects in short pages),
// download links and manifests, deletes (recorded, not carried out), folder creation, and chunked-upload
// sessions whose finished uploads show up as videos that are processing until a step says; and the places
// on the disk. A step may hold the answers of video lists back and let them arrive later.

export const API_URL = 'https://api.test';
export const SESSION_TOKEN = 'model-token';
export const PROJECT = { id: 'p-1', name: 'Film' } as const;
export const ARCHIVE = { id: 'p-2', name: 'Archive' } as const;
export const PROJECTS = [PROJECT, ARCHIVE] as const;
/** Videos in one page of a whole project's list: fewer than the browser asks for, so a project spans pages. */
export const PAGE_VIDEOS = 4;
export const GiB = 1073741824;
const HOUR_MS = 3_600_000;

// Where downloads go (the drive may go away), and the local files to upload.
export const LOCAL_ROOT = '/Users/ada/Downloads';
export const DRIVE_ROOT = '/Volumes/Ext/Downloads';
export const UPLOAD_FOLDER = '/Users/ada/Movies/shoot';

export const UPLOAD_SOURCES: ReadonlyArray<[string, number]> = [
  [`${UPLOAD_FOLDER}/a.mov`, 12_000_000],
  [`${UPLOAD_FOLDER}/b.mov`, 25_000_000],
  [`${UPLOAD_FOLDER}/notes.txt`, 2_000],
  [`${UPLOAD_FOLDER}/sub/d.mov`, 8_000_000],
  ['/Users/ada/Movies/x.mov', 31_000_000],
  ['/Users/ada/Movies/empty.mov', 0],
];
export const UPLOAD_FILES = UPLOAD_SOURCES.map(([path]) => path);

export interface ModelVideo {
  id: string;
  filename: string;
  size: number;
  folderId: string | null;
  status: string;
  /** Raised whenever the object behind the video's link is replaced. */
  version: number;
  uploaded?: boolean;
}

export interface ModelFolder {
  id: string;
  name: string;
  children: ModelFolder[];
}

export const FOLDERS: readonly ModelFolder[] = [
  { id: 'f-day1', name: 'Day 1', children: [{ id: 'f-cam', name: 'Cam A', children: [] }] },
  { id: 'f-day2', name: 'Day 2', children: [] },
];

export const ARCHIVE_FOLDERS: readonly ModelFolder[] = [{ id: 'f-reels', name: 'Reels', children: [{ id: 'f-selects', name: 'Selects', children: [] }] }];

export function foldersOf(projectId: string): readonly ModelFolder[] {
  return projectId === ARCHIVE.id ? ARCHIVE_FOLDERS : projectId === PROJECT.id ? FOLDERS : [];
}

const video = (id: string, filename: string, size: number, folderId: string | null, status = 'ready'): ModelVideo => ({
  id,
  filename,
  size,
  folderId,
  status,
  version: 1,
});

// Small files, one that takes the parallel engine, two that must run alone, one still processing, and two
// with the same name in one folder.
export function catalogVideos(): ModelVideo[] {
  return [
    video('v01', 'opening.mov', 3_000_000, null),
    video('v02', 'b-roll.mov', 5_000_000, 'f-day1'),
    video('v03', 'take1.mov', 8_000_000, 'f-cam'),
    video('v04', 'take2.mov', 2_000_000, 'f-cam'),
    video('v05', 'wide.mov', 12 * GiB, 'f-day2'),
    video('v06', 'sound.wav', 4_000_000, 'f-day2'),
    video('v07', 'master.mov', 1.5 * GiB, null),
    video('v08', 'render.mov', 6_000_000, 'f-day1', 'processing'),
    video('v09', 'clip.mov', 7_000_000, 'f-day2'),
    video('v10', 'b-roll.mov', 5_500_000, 'f-day1'),
    video('v11', 'aerial.mov', 11 * GiB, 'f-cam'),
  ];
}

// The second project: small files, two with one name in one folder, one still processing.
export function archiveVideos(): ModelVideo[] {
  return [
    video('a01', 'cam-intro.mov', 2_500_000, null),
    video('a02', 'reel-1.mov', 3_000_000, 'f-reels'),
    video('a03', 'reel-2.mov', 3_200_000, 'f-reels'),
    video('a04', 'take.mov', 1_800_000, 'f-selects'),
    video('a05', 'take.mov', 1_900_000, 'f-selects'),
    video('a06', 'cam-wide.mov', 2_200_000, 'f-selects'),
    video('a07', 'notes-cam.wav', 900_000, null),
    video('a08', 'proxy.mov', 1_000_000, 'f-reels', 'processing'),
    video('a09', 'cam-close.mov', 2_700_000, 'f-reels'),
  ];
}

export function allFolders(tree: readonly ModelFolder[] = FOLDERS): ModelFolder[] {
  return tree.flatMap((folder) => [folder, ...allFolders(folder.children)]);
}

export function reachable(path: string, driveMounted: boolean): boolean {
  return driveMounted || !path.startsWith('/Volumes/Ext/');
}

export type ManifestMode = 'links' | 'plain' | 'discover' | 'fail';

interface ModelSession {
  id: string;
  folderId: string | null;
  filename: string;
  fileSize: number;
  chunkSize: number;
  totalChunks: number;
  status: 'ACTIVE' | 'COMPLETED' | 'ABORTED';
  // Acknowledgements received, by chunk index, and the requests to complete the session.
  acks: Map<number, number>;
  completions: number;
}

type Body = Record<string, unknown>;

function json(status: number, body: unknown): Response {
  return new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });
}

/** A DELETE the web service was sent. */
export interface ModelDelete {
  kind: 'video' | 'folder';
  id: string;
}

export class ModelWebService {
  manifestMode: ManifestMode = 'links';
  readonly sessions = new Map<string, ModelSession>();
  readonly requests: string[] = [];
  /** The second project's videos; `videos` are the first project's. */
  readonly archive: ModelVideo[] = archiveVideos();
  readonly deletes: ModelDelete[] = [];
  /** While set, answers of video lists wait in `held` until released. */
  holdListings = false;
  private held: Array<() => void> = [];
  private nextId = 1;

  constructor(
    readonly videos: ModelVideo[],
    private readonly offline: () => boolean,
  ) {}

  video(id: string): ModelVideo | undefined {
    return this.videos.find((video) => video.id === id) ?? this.archive.find((video) => video.id === id);
  }

  videosOf(projectId: string): ModelVideo[] {
    return projectId === ARCHIVE.id ? this.archive : projectId === PROJECT.id ? this.videos : [];
  }

  /** The project a video belongs to. */
  projectOf(videoId: string): string | undefined {
    return PROJECTS.find((project) => this.videosOf(project.id).some((video) => video.id === videoId))?.id;
  }

  get heldAnswers(): number {
    return this.held.length;
  }

  /** The held answers arrive, in the order they were asked for. */
  releaseHeld(): void {
    const held = this.held;
    this.held = [];
    for (const release of held) release();
  }

  /** The object behind a video's link is replaced by another of a slightly different size. */
  replaceObject(id: string): ModelVideo | undefined {
    const video = this.video(id);
    if (video) {
      video.version += 1;
      video.size += 4096;
    }
    return video;
  }

  sessionOpen(uploadId: string): boolean {
    return this.sessions.get(uploadId)?.status === 'ACTIVE';
  }

  abortSession(uploadId: string): void {
    const session = this.sessions.get(uploadId);
    if (session && session.status === 'ACTIVE') session.status = 'ABORTED';
  }

  /** Uploads that finished on the web service are ready now. */
  finishProcessing(): number {
    const processing = this.videos.filter((video) => video.uploaded && video.status === 'processing');
    for (const video of processing) video.status = 'ready';
    return processing.length;
  }

  readonly fetch = async (url: string, init: RequestInit = {}): Promise<Response> => {
    if (init.signal?.aborted) throw new DOMException('The operation was aborted.', 'AbortError');
    if (this.offline()) throw new TypeError('fetch failed');
    const { pathname, searchParams } = new URL(url);
    const method = (init.method ?? 'GET').toUpperCase();
    const body = (typeof init.body === 'string' ? JSON.parse(init.body) : {}) as Body;
    this.requests.push(`${method} ${pathname}`);
    const listing = this.listingRoute(method, pathname, searchParams);
    if (listing) return this.holdListings ? new Promise((resolve) => this.held.push(() => resolve(listing))) : listing;
    return (
      this.downloadRoute(method, pathname) ??
      this.deleteRoute(method, pathname) ??
      this.uploadRoute(method, pathname, body) ??
      json(404, { error: 'Not found' })
    );
  };

  private listed(video: ModelVideo): Body {
    return { id: video.id, filename: video.filename, name: video.filename, size: video.size, status: video.status, folderId: video.folderId };
  }

  private link(video: ModelVideo): Body {
    const expiresAt = new Date(Date.now() + HOUR_MS).toISOString();
    return { downloadUrl: `https://storage.test/media/${video.id}/v${video.version}?X-Amz-Signature=sig`, downloadUrlExpiresAt: expiresAt };
  }

  // A search text the list may be asked for narrows it by name, as the view's own search does.
  private searched(videos: ModelVideo[], query: URLSearchParams): ModelVideo[] {
    const search = (query.get('search') ?? query.get('q') ?? '').toLowerCase();
    return search === '' ? videos : videos.filter((video) => video.filename.toLowerCase().includes(search));
  }

  // The folder tree, the stats and the lists of videos: a folder's, a project's (all at once, or in pages).
  private listingRoute(method: string, path: string, query: URLSearchParams): Response | undefined {
    if (method !== 'GET') return undefined;
    const inFolder = /^\/api\/folders\/([^/]+)\/videos$/.exec(path);
    if (inFolder) {
      const folderId = decodeURIComponent(inFolder[1]);
      const videos = [...this.videos, ...this.archive].filter((v) => v.folderId === folderId);
      return json(200, { success: true, data: videos.map((v) => this.listed(v)) });
    }
    const projectId = query.get('projectId') ?? '';
    if (path === '/api/videos') {
      const folderId = query.get('folderId');
      const limit = Number(query.get('limit') ?? Infinity);
      const videos = this.searched(this.videosOf(projectId), query).filter((video) => folderId === null || video.folderId === folderId);
      return json(200, { success: true, data: videos.slice(0, limit).map((video) => this.listed(video)) });
    }
    if (path === '/api/videos/infinite') {
      const from = Number(query.get('cursor') ?? 0) || 0;
      const videos = this.searched(this.videosOf(projectId), query);
      const page = videos.slice(from, from + Math.min(PAGE_VIDEOS, Number(query.get('limit') ?? PAGE_VIDEOS)));
      const next = from + page.length;
      const hasMore = next < videos.length;
      return json(200, { success: true, data: page.map((video) => this.listed(video)), nextCursor: hasMore ? String(next) : null, hasMore });
    }
    if (path === '/api/videos/stats') {
      const videos = this.videosOf(projectId);
      return json(200, { success: true, data: { count: videos.length, totalSize: videos.reduce((sum, video) => sum + video.size, 0) } });
    }
    const tree = /^\/api\/projects\/([^/]+)\/folders$/.exec(path);
    if (tree) return json(200, { success: true, data: this.treeOf(decodeURIComponent(tree[1])) });
    return undefined;
  }

  private treeOf(projectId: string): Body[] {
    const videos = this.videosOf(projectId);
    const node = (folder: ModelFolder): Body => {
      const own = videos.filter((video) => video.folderId === folder.id);
      return {
        id: folder.id,
        name: folder.name,
        videoCount: own.length,
        totalSize: own.reduce((sum, video) => sum + video.size, 0),
        children: folder.children.map(node),
      };
    };
    return foldersOf(projectId).map(node);
  }

  private downloadRoute(method: string, path: string): Response | undefined {
    if (method !== 'GET') return undefined;
    const options = /^\/api\/videos\/([^/]+)\/downloads$/.exec(path);
    if (options) {
      const video = this.video(decodeURIComponent(options[1]));
      if (!video) return json(404, { success: false, error: 'Video not found' });
      return json(200, { success: true, data: { downloads: [{ type: 'source', format: 'mov', sizeBytes: video.size, ...this.link(video) }] } });
    }
    const manifest = /^\/api\/projects\/([^/]+)\/download-manifest$/.exec(path);
    if (manifest) return this.manifest(decodeURIComponent(manifest[1]));
    return undefined;
  }

  // Recorded and answered; the videos and folders stay, so the transfers of the model are not cut short.
  private deleteRoute(method: string, path: string): Response | undefined {
    if (method !== 'DELETE') return undefined;
    const target = /^\/api\/(videos|folders)\/([^/]+)$/.exec(path);
    if (!target) return undefined;
    this.deletes.push({ kind: target[1] === 'videos' ? 'video' : 'folder', id: decodeURIComponent(target[2]) });
    return json(200, { success: true });
  }

  private manifest(projectId: string): Response {
    const project = PROJECTS.find((p) => p.id === projectId);
    if (!project) return json(404, { success: false, error: 'Project not found' });
    if (this.manifestMode === 'fail') return json(503, { success: false, error: 'Manifest unavailable' });
    if (this.manifestMode === 'discover') return json(200, { success: true, data: { rootName: project.name } });
    const items = this.videosOf(projectId)
      .filter((video) => video.status === 'ready')
      .map((video) => ({
        videoId: video.id,
        filename: video.filename,
        folderId: video.folderId,
        size: video.size,
        ...(this.manifestMode === 'links' ? this.link(video) : {}),
      }));
    return json(200, { success: true, data: { rootName: project.name, items } });
  }

  private uploadRoute(method: string, path: string, body: Body): Response | undefined {
    if (method === 'POST' && path === `/api/projects/${PROJECT.id}/folders`) return json(201, { success: true, data: { id: `f-new-${this.nextId++}` } });
    const step = /^\/api\/videos\/chunked-upload\/(?:([^/]+)\/)?([a-z-]+)$/.exec(path);
    if (!step) return undefined;
    const [, sessionId, name] = step;
    if (method === 'POST' && name === 'initiate') return this.initiate(body);
    const session = this.sessions.get(decodeURIComponent(sessionId ?? String(body.uploadId ?? '')));
    if (!session) return json(404, { success: false, error: 'Upload not found' });
    if (name === 'status')
      return json(200, {
        success: true,
        data: { status: session.status, fileSize: session.fileSize, chunkSize: session.chunkSize, totalChunks: session.totalChunks },
      });
    if (session.status === 'ABORTED') return json(name === 'completed-chunks' ? 404 : 410, { success: false, error: 'Upload has been aborted' });
    if (name === 'completed-chunks') return json(200, { success: true, data: { completedChunkIndexes: [...session.acks.keys()].sort((a, b) => a - b) } });
    if (name === 'batch-chunk-urls') {
      const indexes = Array.isArray(body.chunkIndexes) ? (body.chunkIndexes as number[]) : [];
      const urls = indexes.map((index) => ({ chunkIndex: index, uploadUrl: `https://storage.test/upload/${session.id}/${index}?X-Amz-Signature=sig` }));
      return json(200, { success: true, data: { urls } });
    }
    if (name === 'chunk-complete') {
      const index = Number(body.chunkIndex);
      session.acks.set(index, (session.acks.get(index) ?? 0) + 1);
      return json(200, { success: true });
    }
    if (name === 'complete') return this.complete(session);
    return undefined;
  }

  private initiate(body: Body): Response {
    const id = `up-${this.nextId++}`;
    this.sessions.set(id, {
      id,
      folderId: typeof body.folderId === 'string' ? body.folderId : null,
      filename: String(body.filename),
      fileSize: Number(body.fileSize),
      chunkSize: Number(body.chunkSize),
      totalChunks: Number(body.totalChunks),
      status: 'ACTIVE',
      acks: new Map(),
      completions: 0,
    });
    return json(200, { success: true, data: { uploadId: id } });
  }

  private complete(session: ModelSession): Response {
    session.completions += 1;
    if (session.status === 'COMPLETED') return json(200, { success: true });
    if (session.acks.size < session.totalChunks) return json(400, { success: false, error: 'Missing chunks' });
    session.status = 'COMPLETED';
    this.videos.push({
      id: `uv-${session.id}`,
      filename: session.filename,
      size: session.fileSize,
      folderId: session.folderId,
      status: 'processing',
      version: 1,
      uploaded: true,
    });
    return json(200, { success: true });
  }
}
