// The native core's application commands, one typed entry each: the arguments a command reads and the
// answer it gives. Services call them through `nativeCommands(invoke)`, so a renamed command or a
// changed argument is a type error here rather than a failed journey, and their fakes stay plain invokes.
import { bridgeTails, invoke as bridgeInvoke, invokeWithArgsText, invokeWithTail } from './bridge';

/** A command call by name: the bridge's invoke, or a fake of it. Rejects with the native error text. */
export type Invoke = (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;

// ---- records ------------------------------------------------------------------------------------

// What get_file_info answers of a file, or of the partial download beside it when only that exists.
export interface FileInfo {
  name: string;
  /** The answer describes the partial download beside the path, not a file at it. */
  partial: boolean;
  /** Of a partial parallel download: its durable bytes, as its manifest records them. */
  size: number;
  /** "{device}:{inode}" of the file looked at; absent from an older native core. */
  fileId?: string;
  isFile?: boolean;
}

// One regular file of a read_dir_recursive listing; a file picked on its own has empty folder fields.
export interface DirFileEntry {
  path: string;
  name: string;
  relativePath: string;
  parentPath: string;
  size: number;
  /** "{device}:{inode}" of the file; absent from an older native core. */
  fileId?: string;
}

export interface DiskSpaceInfo {
  /** -1 when the free space could not be measured in time. */
  availableBytes: number;
  /** The nearest existing folder of the path, which was measured. */
  checkedPath: string;
  mountPoint: string | null;
  /** That volume is not mounted: the path's drive is gone. */
  mountMissing: boolean;
  mountedOn: string | null;
}

// How a download engine call ended: the whole file is in place, or the call was paused.
export interface DownloadResult {
  status: 'completed' | 'paused';
  finalSize?: number;
  expectedSize?: number;
  /** A finished file at the target was confirmed as the version the server serves now, at its size;
   * nothing was fetched. */
  confirmed?: boolean;
}

export type VerifyStatus = 'missing' | 'empty' | 'unverifiable' | 'incomplete' | 'complete' | 'oversized';

export interface VerifyResult {
  status: VerifyStatus;
  actualSize: number;
  expectedSize: number;
  message: string;
}

// The transfer state file's content as it was saved (an empty object when none is saved yet).
export interface StoredTransferState {
  items?: unknown;
  uploads?: unknown;
}

export interface OpenedUploadFile {
  handleId: string;
  fileSize: number;
  fileId: string;
  mtimeMs: number | null;
}

// validate_file_for_upload's verdict; a file that cannot be uploaded says why in `reason`.
export interface UploadFileCheck {
  valid: boolean;
  currentSize: number;
  currentMtime: number | null;
  fileId: string | null;
  reason?: string;
}

export interface ChunkUploaded {
  etag: string;
}

export interface UpdateInfo {
  updateAvailable: boolean;
  currentVersion: string;
  latestVersion: string;
  notes: string;
  pubDate: string;
  mandatory: boolean;
  downloadUrl: string;
  sha256: string;
}

// What the native download established about the installer it stored; only a verified one installs.
export type InstallerVerdict = 'verified' | 'no-sha256';

// The answer of `download_update`.
export interface DownloadedInstaller {
  installerPath: string;
  verdict: InstallerVerdict;
}

// ---- arguments ----------------------------------------------------------------------------------

export interface DownloadArgs {
  url: string;
  localPath: string;
  videoId: string;
  overwrite?: boolean;
  /** A size the item has seen before; null when none. */
  expectedSize?: number | null;
}

interface ChunkArgs {
  offset: number;
  length: number;
  uploadUrl: string;
  contentType?: string;
  transferId?: string;
}

// ---- the table ----------------------------------------------------------------------------------

interface Command<Args, Result> {
  args: Args;
  result: Result;
}

// A command that reads no arguments is called with none.
type NoArgs = undefined;

export interface CommandShapes {
  exit_app: Command<NoArgs, null>;
  open_path: Command<{ path: string }, null>;
  get_app_data_dir: Command<NoArgs, string>;
  download_file_parallel: Command<DownloadArgs & { numWorkers?: number }, DownloadResult>;
  download_file_resumable: Command<DownloadArgs, DownloadResult>;
  /** Whether a running download of the video was told to stop. */
  pause_download: Command<{ videoId: string }, boolean>;
  /** How many running downloads were told to stop. */
  pause_all_downloads: Command<NoArgs, number>;
  start_download_transfer: Command<{ videoId: string }, boolean>;
  /** Whether anything was deleted; `keepTarget` leaves the file at the path and takes only the partial data. */
  delete_download_file: Command<{ path: string; videoId?: string; keepTarget?: boolean }, boolean>;
  verify_download_file: Command<{ localPath: string; streamUrl?: string | null; expectedSize?: number | null }, VerifyResult>;
  check_disk_space: Command<{ path: string }, DiskSpaceInfo>;
  get_file_info: Command<{ path: string; videoId?: string }, FileInfo>;
  /** One answer per file, in their order; null where that file's query failed. */
  get_files_info: Command<{ files: Array<{ path: string; videoId?: string }> }, Array<FileInfo | null>>;
  read_dir_recursive: Command<{ path: string }, DirFileEntry[]>;
  get_download_state: Command<NoArgs, StoredTransferState>;
  save_download_state: Command<{ state: unknown }, null>;
  open_upload_file: Command<{ filePath: string }, OpenedUploadFile>;
  /** Whether the handle was open. */
  close_upload_file: Command<{ handleId: string }, boolean>;
  upload_chunk_from_handle: Command<ChunkArgs & { handleId: string }, ChunkUploaded>;
  /** `fileId`: the file the run opened, so a file put in its place is refused. */
  upload_chunk_to_url: Command<ChunkArgs & { filePath: string; fileId?: string }, ChunkUploaded>;
  /** Whether a running chunk of the transfer was stopped. */
  pause_upload: Command<{ transferId: string }, boolean>;
  /** How many running chunks were stopped. */
  pause_all_uploads: Command<NoArgs, number>;
  start_upload_transfer: Command<{ transferId: string }, boolean>;
  abort_upload: Command<{ uploadId: string; apiUrl: string; apiUrls?: string[]; sessionToken: string }, boolean>;
  validate_file_for_upload: Command<{ filePath: string; expectedSize?: number }, UploadFileCheck>;
  check_for_update: Command<{ apiUrl: string; currentVersion: string }, UpdateInfo>;
  download_update: Command<{ downloadUrl: string; expectedSha256?: string | null }, DownloadedInstaller>;
  install_update_and_restart: Command<{ installerPath: string }, null>;
  restart_app: Command<NoArgs, null>;
  /** The stored token, or null when none is stored. */
  get_access_token: Command<NoArgs, string | null>;
  set_access_token: Command<{ token: string }, null>;
  /** Whether a token was stored. */
  delete_access_token: Command<NoArgs, boolean>;
}

export type CommandName = keyof CommandShapes;

export type NativeCommands = {
  [N in CommandName]: CommandShapes[N]['args'] extends NoArgs
    ? () => Promise<CommandShapes[N]['result']>
    : (args: CommandShapes[N]['args']) => Promise<CommandShapes[N]['result']>;
};

// Written out as an object so that the compiler holds it to exactly the names of the table above.
const NAMES: { [N in CommandName]: true } = {
  exit_app: true,
  open_path: true,
  get_app_data_dir: true,
  download_file_parallel: true,
  download_file_resumable: true,
  pause_download: true,
  pause_all_downloads: true,
  start_download_transfer: true,
  delete_download_file: true,
  verify_download_file: true,
  check_disk_space: true,
  get_file_info: true,
  get_files_info: true,
  read_dir_recursive: true,
  get_download_state: true,
  save_download_state: true,
  open_upload_file: true,
  close_upload_file: true,
  upload_chunk_from_handle: true,
  upload_chunk_to_url: true,
  pause_upload: true,
  pause_all_uploads: true,
  start_upload_transfer: true,
  abort_upload: true,
  validate_file_for_upload: true,
  check_for_update: true,
  download_update: true,
  install_update_and_restart: true,
  restart_app: true,
  get_access_token: true,
  set_access_token: true,
  delete_access_token: true,
};

/** Every command of the table, for checking it against the native dispatcher. */
export const COMMAND_NAMES: readonly CommandName[] = Object.keys(NAMES) as CommandName[];

// The typed commands over `invoke`. A command without arguments reaches `invoke` with its name alone and
// one with arguments with the very object it was given, so a fake sees each call as it was written; the
// answer is not checked, and a failure is passed on as `invoke` gave it. The table holds nothing but its
// `invoke`, so one is made per `invoke` and kept while it lives: callers that ask per chunk or per
// restored item get it back instead of a new one.
const tables = new WeakMap<Invoke, NativeCommands>();

export function nativeCommands(invoke: Invoke): NativeCommands {
  const kept = tables.get(invoke);
  if (kept) return kept;
  const table: Record<string, (args?: Record<string, unknown>) => Promise<unknown>> = {};
  for (const name of COMMAND_NAMES) table[name] = (args) => (args === undefined ? invoke(name) : invoke(name, args));
  const commands = table as unknown as NativeCommands;
  tables.set(invoke, commands);
  return commands;
}

/** The commands over the window's bridge. */
export const bridgeCommands: NativeCommands = nativeCommands((cmd, args) => (args === undefined ? bridgeInvoke(cmd) : bridgeInvoke(cmd, args)));

/** The longest piece of a state's text sent in one message, in UTF-16 units: at most 192 KiB of UTF-8,
 * a message that the window takes in well within a frame. */
export const STATE_PIECE_UNITS = 64 * 1024;
/** The longest piece posted as one body: half a MiB of plain text, which the window takes in within a
 * few milliseconds (a body of 10 MiB held it up for 70 ms). */
export const STATE_BODY_PIECE_UNITS = 512 * 1024;

let savesSent = 0;

// The runs of `text` of at most `units` UTF-16 units each, never parting a surrogate pair.
export function textPieces(text: string, units: number): string[] {
  const pieces: string[] = [];
  for (let start = 0; start < text.length;) {
    let end = Math.min(text.length, start + units);
    const last = text.charCodeAt(end - 1);
    if (end < text.length && end - start > 1 && last >= 0xd800 && last <= 0xdbff) end -= 1;
    pieces.push(text.slice(start, end));
    start = end;
  }
  return pieces;
}

// save_download_state with the state already written as JSON text: a long queue's text is kept between
// saves rather than written again for each one. A long text goes in pieces, each sent once the one
// before is answered, so that the window never stops for long: posted to the shell's call address, which
// the window takes in without turning it into a string of its own, or where it posts nothing, as
// messages. A page that is going away (`leaving`), whose requests may be dropped and which may not live
// to see an answer, sends its pieces as messages, all at once.
export async function saveDownloadStateText(stateText: string, leaving = false): Promise<null> {
  const tails = bridgeTails();
  if (stateText.length <= STATE_PIECE_UNITS || !tails.messages) {
    return invokeWithArgsText<null>('save_download_state', `{"state":${stateText}}`);
  }
  const asBody = tails.body && !leaving;
  const pieces = textPieces(stateText, asBody ? STATE_BODY_PIECE_UNITS : STATE_PIECE_UNITS);
  const save = `${Date.now().toString(36)}-${(savesSent += 1)}-${Math.random().toString(36).slice(2)}`;
  const send = (index: number) => invokeWithTail<null>('save_download_state', { piece: { save, index, count: pieces.length } }, pieces[index], asBody);
  if (leaving) {
    await Promise.all(pieces.map((_, index) => send(index)));
    return null;
  }
  for (let index = 0; index < pieces.length; index++) await send(index);
  return null;
}
