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

// What the frame keeps from one render to the next: the actions, the attempt and the setter stay one
// identity through a restore, a sign-in and renders of their own.
it('keeps the identities of its actions and of the browser sign-in across renders and a sign-in', async () => {
  invoke = vi.fn(async () => null);
  const { result, rerender } = renderSession();
  const first = result.current;
  await act(async () => {});
  rerender();
  await act(async () => {
    result.current.acceptToken('zmr_token');
  });
  expect(result.current.sessionToken).toBe('zmr_token');
  for (const key of ['acceptToken', 'signOut', 'selectWorkspace', 'deviceSignIn'] as const) expect(result.current[key], key).toBe(first[key]);
});

function deferred() {
  let resolve: () => void = () => {};
  const promise = new Promise<void>((done) => (resolve = done));
  return { promise, resolve };
}

// Sign-out from the user and from a 401 on the workspace list: each waits for the transfers to rest
// before anything of the session is cleared, runs once however often it is asked, and then clears it all.
it.each([
  { name: 'the user', answer401: false },
  { name: 'a 401 on the workspace list', answer401: true },
])('sign-out by $name pauses the transfers first, runs once, then clears the session', async ({ answer401 }) => {
  const steps: string[] = [];
  const paused = deferred();
  invoke = vi.fn(async (cmd: string) => {
    steps.push(cmd);
    return cmd === 'get_access_token' ? 'zmr_stored' : null;
  });
  if (answer401) {
    window.fetch = vi.fn(async (url: RequestInfo | URL) =>
      String(url).endsWith('/api/workspaces') ? new Response('{}', { status: 401 }) : answer({ data: { id: 'u1', name: 'Ada' } }),
    ) as typeof window.fetch;
  }
  window.localStorage.setItem('zamrel_workspace_id', 'w1');
  const pauseTransfers = vi.fn(() => {
    steps.push('pause');
    return paused.promise;
  });
  const onSignedOut = vi.fn(() => steps.push('signed out'));
  const { result } = renderHook(() =>
    useSession({ stored: { ...DEFAULT_SETTINGS, apiUrl: 'https://api.example.test' }, native: true, pauseTransfers, onSignedOut }),
  );
  await act(async () => {});
  expect(result.current.sessionToken).toBe('zmr_stored');

  // the 401 has started a sign-out by itself; a user's second one while it runs does nothing
  expect(pauseTransfers).toHaveBeenCalledTimes(answer401 ? 1 : 0);
  let signedOut: Promise<void> = Promise.resolve();
  await act(async () => {
    if (!answer401) signedOut = result.current.signOut();
    void result.current.signOut();
  });
  expect(pauseTransfers).toHaveBeenCalledTimes(1);
  expect([result.current.sessionToken, steps.includes('delete_access_token')]).toEqual(['zmr_stored', false]);

  await act(async () => {
    paused.resolve();
    await signedOut;
  });
  expect(steps.slice(steps.indexOf('pause'))).toEqual(['pause', 'delete_access_token', 'signed out']);
  expect(result.current).toMatchObject({ sessionToken: '', user: null, workspaces: [], selectedWorkspaceId: '' });
  expect(window.localStorage.getItem('zamrel_workspace_id')).toBeNull();
  window.localStorage.clear();
});
