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
}

export function installFakeBridge(target: object, options?: FakeBridgeOptions): FakeBridge;
