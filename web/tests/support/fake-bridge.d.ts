// Types of the fake native bridge used by the tests.
export interface FakeBridge {
  calls: Array<{ cmd: string; args: Record<string, unknown> }>;
  commands(): string[];
  respond(cmd: string, value: unknown): void;
  fail(cmd: string, text: string): void;
  listening(event: string): boolean;
  emit(event: string, payload?: unknown): void;
}

export interface FakeBridgeOptions {
  responses?: Record<string, unknown>;
  failures?: Record<string, string>;
}

export function installFakeBridge(target: object, options?: FakeBridgeOptions): FakeBridge;
