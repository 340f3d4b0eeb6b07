// @vitest-environment jsdom
// The session hook inside a scripted native shell: a token accepted at sign-in that the credential store
// refuses keeps the session signed in and posts a warning that the sign-in will not be remembered; one the
// store takes posts nothing.
import { act, cleanup, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { DEFAULT_SETTINGS } from '../services/settings';
import { dismissToast, subscribeToasts, type Toast } from '../services/toast-store';
import { useSession } from './use-session';

const STORE_REFUSAL = 'credential store unavailable: cannot store the item: no answer within 5 seconds';

let toasts: Toast[] = [];
let unsubscribe: () => void = () => {};
let invoke: ReturnType<typeof vi.fn<(cmd: string, args?: Record<string, unknown>) => Promise<unknown>>>;

function answer(body: unknown): Response {
  return new Response(JSON.stringify(body), { status: 200, headers: { 'Content-Type': 'application/json' } });
}

beforeEach(() => {
  unsubscribe = subscribeToasts((list) => {
    toasts = list;
  });
  window.fetch = vi.fn(async (url: RequestInfo | URL) =>
    String(url).endsWith('/api/workspaces') ? answer({ data: [] }) : answer({ data: { id: 'u1', name: 'Ada' } }),
  ) as typeof window.fetch;
  window.__ZAMREL__ = {
    invoke: (cmd, args) => invoke(cmd, args),
    listen: async () => () => {},
    __emit: () => {},
  };
});

afterEach(() => {
  cleanup();
  for (const toast of toasts) dismissToast(toast.id);
  unsubscribe();
  delete window.__ZAMREL__;
});

function renderSession() {
  return renderHook(() =>
    useSession({
      stored: { ...DEFAULT_SETTINGS, apiUrl: 'https://api.example.test' },
      native: true,
      pauseTransfers: async () => {},
      onSignedOut: () => {},
    }),
  );
}

const cases = [
  {
    name: 'a store that refuses',
    store: async () => Promise.reject(STORE_REFUSAL),
    notices: [`Signed in, but the sign-in will not be remembered: ${STORE_REFUSAL}`],
  },
  { name: 'a store that takes it', store: async () => null, notices: [] },
];

it.each(cases)('sign-in with $name keeps the session and warns only when the token is not kept', async ({ store, notices }) => {
  invoke = vi.fn(async (cmd: string) => {
    if (cmd === 'set_access_token') return store();
    return null;
  });
  const { result } = renderSession();
  await act(async () => {});
  expect(result.current.sessionRestored).toBe(true);

  await act(async () => {
    result.current.acceptToken('zmr_token');
  });

  expect(invoke).toHaveBeenCalledWith('set_access_token', { token: 'zmr_token' });
  expect(result.current.sessionToken).toBe('zmr_token');
  expect(result.current.user?.name).toBe('Ada');
  expect(toasts.map((toast) => toast.message)).toEqual(notices);
  expect(toasts.every((toast) => toast.type === 'warning')).toBe(true);
});
