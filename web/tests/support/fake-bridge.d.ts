// Types of the fake native bridge used by the tests.
export interface FakeBridge {
  calls: Array<{ cmd: string; args: Record<string, unknown> }>;
  commands(): string[];
  respond(cmd: string, value: unknown): void;
  fail(cmd: string, text: string): void;
  listening(event: string): boolean;
  emit(event: string, payload?: unknown): void;
  finishUpdateDownload(path: string): void;
  failUpdateDownload(text: string): void;
  openUpdateDownloads(): number;
  /** With engines: the fake file system, path → size in bytes. */
  files(): Record<string, number>;
  /** With engines: what save_download_state got last (null before). */
  savedState(): unknown;
  /** With engines: downloads started from now on stay open at half their bytes (or no longer, with false). */
  holdDownloads(on?: boolean): void;
  /** With engines: the videoIds of the downloads held open. */
  heldDownloads(): string[];
  /** With engines: finishes every held download. */
  releaseDownloads(): void;
}

export interface FakeEngines {
  /** Local files the file queries, the upload commands and the picker know: path → size in bytes. */
  files?: Record<string, number>;
  /** The answer of the file picker for files ("plugin:dialog|open" without `directory`). */
  pickFiles?: string[] | null;
  /** The answer of the file picker for a folder. */
  pickFolder?: string | null;
  /** Downloads stay open at half their bytes until paused or released (see FakeBridge.holdDownloads). */
  holdDownloads?: boolean;
}

export interface FakeRelease {
  latestVersion?: string;
  notes?: string;
  pubDate?: string;
  mandatory?: boolean;
  downloadUrl?: string;
  sha256?: string;
}

export interface FakeBridgeOptions {
  responses?: Record<string, unknown>;
  failures?: Record<string, string>;
  /** The release check_for_update offers; without it the running version is the latest. */
  update?: FakeRelease;
  /** Transfer commands that complete: the download and upload engines, the file queries, the disk check,
   * the saved transfer state and the file picker over a small fake file system. */
  engines?: true | FakeEngines;
  /** Commands passed to the page's `__nativeInvoke` (the real dispatcher behind a command pipe). */
  native?: string[];
}

export function installFakeBridge(target: object, options?: FakeBridgeOptions): FakeBridge;
