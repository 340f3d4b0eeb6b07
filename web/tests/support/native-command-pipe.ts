// The real native commands for tests that run in Node: spawns the command pipe (the native dispatcher
// behind one JSON line per request, answer and event) and offers the bridge's invoke and listen over it.
// A failed command rejects with its bare error text, as the real bridge does.
import { spawn } from 'node:child_process';
import { resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import type { NativeEvent, UnlistenFn } from '../../src/native/bridge';

const here = fileURLToPath(new URL('.', import.meta.url));

// Built with the native tests (tests/shell); ZAMREL_COMMAND_PIPE names another build.
export function commandPipePath(): string {
  return process.env.ZAMREL_COMMAND_PIPE || resolve(here, '../../../build-asan/tests/shell/zamrel-command-pipe');
}

export interface NativeCommandPipe {
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  listen<T = unknown>(event: string, handler: (e: NativeEvent<T>) => void): Promise<UnlistenFn>;
  /** The names of the dispatcher's table; nothing runs. */
  commandNames(): Promise<string[]>;
  /** Resolves when the dispatcher would run `name`, else rejects with its "not found" text; nothing runs. */
  lookUp(name: string): Promise<void>;
  /** Ends the pipe's input; resolves when every pending answer is in and the process has ended. */
  close(): Promise<void>;
}

interface AnswerLine {
  id?: number;
  ok?: boolean;
  value?: unknown;
  error?: string;
  event?: string;
  payload?: unknown;
}

export function startNativeCommandPipe(path: string = commandPipePath()): NativeCommandPipe {
  const child = spawn(path, [], {
    stdio: ['pipe', 'pipe', 'inherit'],
    env: { ...process.env, ASAN_OPTIONS: 'detect_leaks=0' },
  });
  const pending = new Map<number, { resolve: (value: unknown) => void; reject: (error: string) => void }>();
  const handlers = new Map<string, Set<(e: NativeEvent) => void>>();
  let nextId = 1;
  let nextEvent = 1;
  let ended: string | null = null;

  const exited = new Promise<void>((done) => {
    const fail = (why: string) => {
      ended = why;
      for (const call of pending.values()) call.reject(why);
      pending.clear();
      done();
    };
    child.on('error', (error) => fail(`command pipe ${path} failed: ${error.message}`));
    // After its output is read to the end, so that no answer written before the end is lost.
    child.on('close', (code, signal) => fail(`command pipe ended (${signal ?? code})`));
  });
  // A write after the process has ended fails the call through `ended`, not as an unhandled error.
  child.stdin.on('error', () => {});

  createInterface({ input: child.stdout }).on('line', (text) => {
    const line = JSON.parse(text) as AnswerLine;
    if (line.event !== undefined) {
      const event: NativeEvent = { event: line.event, payload: line.payload, id: nextEvent++ };
      for (const handler of handlers.get(line.event) ?? []) handler(event);
      return;
    }
    const call = pending.get(line.id ?? -1);
    if (!call) return;
    pending.delete(line.id ?? -1);
    if (line.ok) call.resolve(line.value);
    else call.reject(line.error ?? '');
  });

  const request = <T>(fields: Record<string, unknown>): Promise<T> => {
    if (ended !== null) return Promise.reject(ended);
    const id = nextId++;
    return new Promise<T>((resolveCall, rejectCall) => {
      pending.set(id, { resolve: (value) => resolveCall(value as T), reject: rejectCall });
      child.stdin.write(`${JSON.stringify({ id, ...fields })}\n`);
    });
  };

  return {
    invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
      return request<T>({ cmd, args });
    },
    commandNames: () => request<string[]>({ commands: true }),
    lookUp: (name) => request<void>({ known: name }),
    async listen<T>(event: string, handler: (e: NativeEvent<T>) => void): Promise<UnlistenFn> {
      const own = handler as (e: NativeEvent) => void;
      const set = handlers.get(event) ?? new Set();
      set.add(own);
      handlers.set(event, set);
      return () => set.delete(own);
    },
    async close(): Promise<void> {
      child.stdin.end();
      await exited;
    },
  };
}
