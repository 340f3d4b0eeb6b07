// The one module that touches the native shell's bridge object (window.__ZAMREL__): named commands with
// JSON arguments, native events, and the test that tells whether the page runs inside the shell at all.
export interface NativeEvent<T = unknown> {
  event: string;
  payload: T;
  id: number;
}

export type UnlistenFn = () => void;

interface NativeBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  /** The same call with the arguments already written as JSON text; absent in older shells and fakes. */
  invokeText?(cmd: string, argsText: string): Promise<unknown>;
  /** The same call followed by text of its own, sent as it is; absent in older shells and fakes. */
  invokeWithTail?(cmd: string, args: Record<string, unknown>, tail: string): Promise<unknown>;
  /** The same, posted to the shell's call address rather than sent as a message; absent in older shells and fakes. */
  invokeWithBody?(cmd: string, args: Record<string, unknown>, tail: string): Promise<unknown>;
  listen(event: string, handler: (e: NativeEvent) => void): Promise<UnlistenFn>;
  __emit(event: string, payload: unknown): void;
}

declare global {
  interface Window {
    __ZAMREL__?: NativeBridge;
  }
}

export const NOT_NATIVE_ERROR = 'Not running inside the native shell';

// Read on every call rather than once at load: the page cannot gain or lose the bridge while it lives,
// but tests swap it in and out.
export function isNativeApp(): boolean {
  return typeof window !== 'undefined' && typeof window.__ZAMREL__ !== 'undefined';
}

// Callers match native failures by substring (error codes travel inside the text), so a rejection is
// always the plain error string, never an Error wrapper.
function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  if (error && typeof error === 'object' && 'message' in error) return String((error as { message: unknown }).message);
  return String(error);
}

export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const bridge = typeof window !== 'undefined' ? window.__ZAMREL__ : undefined;
  if (!bridge) throw NOT_NATIVE_ERROR;
  try {
    return (await bridge.invoke(cmd, args)) as T;
  } catch (error) {
    throw errorText(error);
  }
}

// A call whose arguments the caller has already written as the text of one JSON object (a large
// record whose text it keeps between calls). Where the bridge cannot take text, it is read back first.
export async function invokeWithArgsText<T = unknown>(cmd: string, argsText: string): Promise<T> {
  const bridge = typeof window !== 'undefined' ? window.__ZAMREL__ : undefined;
  if (!bridge) throw NOT_NATIVE_ERROR;
  try {
    if (typeof bridge.invokeText === 'function') return (await bridge.invokeText(cmd, argsText)) as T;
    return (await bridge.invoke(cmd, JSON.parse(argsText) as Record<string, unknown>)) as T;
  } catch (error) {
    throw errorText(error);
  }
}

/** How the bridge takes text after a call's arguments: as messages, or also as a posted body. */
export function bridgeTails(): { messages: boolean; body: boolean } {
  const bridge = typeof window !== 'undefined' ? window.__ZAMREL__ : undefined;
  return { messages: typeof bridge?.invokeWithTail === 'function', body: typeof bridge?.invokeWithBody === 'function' };
}

// A call followed by text of its own (a long record's text, or a piece of it), as a message or as a
// posted body; only where bridgeTails() says the bridge takes it so.
export async function invokeWithTail<T = unknown>(cmd: string, args: Record<string, unknown>, tail: string, asBody = false): Promise<T> {
  const bridge = typeof window !== 'undefined' ? window.__ZAMREL__ : undefined;
  if (!bridge) throw NOT_NATIVE_ERROR;
  try {
    const send = asBody ? bridge.invokeWithBody : bridge.invokeWithTail;
    if (typeof send !== 'function') throw 'The bridge takes no text after a call';
    return (await send.call(bridge, cmd, args, tail)) as T;
  } catch (error) {
    throw errorText(error);
  }
}

export async function listen<T = unknown>(event: string, handler: (e: NativeEvent<T>) => void): Promise<UnlistenFn> {
  const bridge = typeof window !== 'undefined' ? window.__ZAMREL__ : undefined;
  if (!bridge) throw NOT_NATIVE_ERROR;
  try {
    return await bridge.listen(event, handler as (e: NativeEvent) => void);
  } catch (error) {
    throw errorText(error);
  }
}
