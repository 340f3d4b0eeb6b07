// The web service of the full-stack journeys: the fake service with its seeded workspace (token
// "test-token"), uploads into its S3 store, and folders of real files added per journey whose media
// nginx serves with ranges, as a storage host would.
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
// @ts-expect-error plain JavaScript module without types
import { startFakeService } from '../../../../tests/service/server.mjs';
// @ts-expect-error plain JavaScript module without types
import { startMediaServer } from '../../../../tests/service/nginx-media.mjs';
// @ts-expect-error plain JavaScript module without types
import { videoRecord } from '../../../../tests/service/sample-workspace.mjs';
import { sha256Of } from './real-app';

export type FakeService = Awaited<ReturnType<typeof startFakeService>>;

export interface MediaServer {
  url: string;
  accessLog: string;
  /** Body bytes nginx sent for requests whose path starts with `pathPrefix`. */
  bytesSent(pathPrefix: string): number;
  /** Every request nginx has logged so far (a request is logged when it ends). */
  requests(): MediaRequest[];
  stop(): Promise<void>;
}

export interface MediaRequest {
  method: string;
  path: string;
  status: number;
  bytes: number;
  /** The Range header, null when there was none. */
  range: string | null;
  startedMs: number;
  endedMs: number;
}

export interface JourneyFile {
  /** The video's name in the service (the file name the app downloads it as). */
  name: string;
  /** Bytes of the file, written pseudo-random into the media folder. */
  bytes: number;
}

export interface AddedVideo {
  id: string;
  name: string;
  file: string;
  bytes: number;
  sha256: string;
  /** The path nginx serves it at (for bytesSent). */
  mediaPath: string;
}

export interface JourneyService {
  service: FakeService;
  api: string;
  media: MediaServer;
  /** Folder of the generated media; on tmpfs when /dev/shm has room. */
  mediaDir: string;
  /** Adds a folder of new videos to a project of the seeded workspace ("p-1" is "Launch Film"). */
  addFolder(options: { projectId?: string; id: string; name: string; parentId?: string | null; files: JourneyFile[] }): Promise<AddedVideo[]>;
  stop(): Promise<void>;
}

// Pseudo-random bytes without a per-byte loop in JavaScript: openssl's stream cipher over zeros.
function writeRandomFile(file: string, bytes: number, seed: string): void {
  execFileSync('sh', ['-c', `head -c "$0" /dev/zero | openssl enc -aes-128-ctr -nosalt -pass "pass:$1" -pbkdf2 > "$2"`, String(bytes), seed, file]);
  if (statSync(file).size !== bytes) throw new Error(`could not write ${bytes} bytes to ${file}`);
}

function mediaRoot(): string {
  try {
    statSync('/dev/shm');
    return mkdtempSync('/dev/shm/zamrel-journey-media-');
  } catch {
    return mkdtempSync(join(tmpdir(), 'zamrel-journey-media-'));
  }
}

export interface JourneyServiceOptions {
  /** Paces nginx's connections for media paths under each prefix (a folder's media lie at /media/{folder id}/). */
  rateLimits?: Array<{ pathPrefix: string; bytesPerSecond: number }>;
}

export async function startJourneyService(options: JourneyServiceOptions = {}): Promise<JourneyService> {
  const service = await startFakeService({ ports: [0] });
  const mediaDir = mediaRoot();
  const workDir = mkdtempSync(join(tmpdir(), 'zamrel-journey-nginx-'));
  const media: MediaServer = await startMediaServer({ root: mediaDir, workDir, rateLimits: options.rateLimits ?? [] });
  let order = 5000;

  return {
    service,
    api: service.urls[0],
    media,
    mediaDir,
    async addFolder({ projectId = 'p-1', id, name, parentId = null, files }) {
      service.data.folders.push({ id, name, parentId, projectId, createdAt: new Date().toISOString() });
      const dir = join(mediaDir, id);
      mkdirSync(dir, { recursive: true });
      const added: AddedVideo[] = [];
      for (const [n, entry] of files.entries()) {
        const videoId = `${id}-v${n + 1}`;
        const file = join(dir, `${videoId}.bin`);
        writeRandomFile(file, entry.bytes, videoId);
        const mediaPath = `/media/${id}/${basename(file)}`;
        service.data.library.push(
          videoRecord({ id: videoId, filename: entry.name, folderId: id, status: 'READY', size: entry.bytes, duration: 60 }, projectId, (order += 1)),
        );
        service.addVideo({ id: videoId, file, options: [{ type: 'source', format: 'mov' }], linkBase: `${media.url}${mediaPath}` });
        added.push({ id: videoId, name: entry.name, file, bytes: entry.bytes, sha256: await sha256Of(file), mediaPath });
      }
      return added;
    },
    async stop() {
      await media.stop().catch(() => undefined);
      await service.close();
      rmSync(mediaDir, { recursive: true, force: true });
      rmSync(workDir, { recursive: true, force: true });
    },
  };
}
