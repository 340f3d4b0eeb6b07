// The session pieces against a real loopback web service: the token check, the profile and workspace
// answers, the choice of workspace, the restore with the old local-storage key, and the pause before
// sign-out clears anything.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { Logger } from '../lib/logger';
// @ts-expect-error plain JavaScript module without types
import { startFakeService } from '../../../tests/service/server.mjs';
import { userProfileFrom } from './account-records';
import { checkToken, chooseWorkspace, loadUserProfile, loadWorkspaces, pauseAllTransfers, PLACEHOLDER_USER, restoreSession } from './session';

type Service = Awaited<ReturnType<typeof startFakeService>>;
let service: Service;
let api: string;
const realFetch = (url: string, init: RequestInit) => fetch(url, init);

function memoryStorage(initial: Record<string, string> = {}) {
  const data = new Map(Object.entries(initial));
  return {
    data,
    getItem: (k: string) => (data.has(k) ? data.get(k)! : null),
    setItem: (k: string, v: string) => void data.set(k, v),
    removeItem: (k: string) => void data.delete(k),
  };
}

function quietLogger() {
  const log = new Logger('[test]');
  for (const level of ['debug', 'info', 'warn', 'error'] as const) vi.spyOn(log, level).mockImplementation(() => {});
  return log;
}

beforeAll(async () => {
  service = await startFakeService({ ports: [0] });
  api = service.urls[0];
});

afterAll(async () => {
  await service.close();
});

beforeEach(() => {
  service.reset();
});

describe('checkToken', () => {
  it.each<[string, string, number | null, unknown]>([
    ['a valid token with blanks around it', '  test-token \n', null, { token: 'test-token' }],
    ['an unknown token', 'nope', null, { error: 'Invalid token — check and try again' }],
    ['only blanks', '   ', null, { error: 'Enter a token' }],
    ['a server failure', 'test-token', 502, { error: 'Server error (502) — try again' }],
  ])('%s', async (_, typed, status, result) => {
    if (status !== null) service.addFault({ route: 'GET /api/user/profile', status });
    const storage = memoryStorage({ zamrel_api_url: api });
    await expect(checkToken(typed, realFetch, storage)).resolves.toEqual(result);
  });

  it('sends the trimmed token to the stored API URL', async () => {
    await checkToken(' test-token ', realFetch, memoryStorage({ zamrel_api_url: api }));
    expect(service.requests).toEqual([expect.objectContaining({ method: 'GET', path: '/api/user/profile', authorized: true })]);
  });

  it('reports an address that does not answer', async () => {
    const closed = await startFakeService({ ports: [0] });
    const url = closed.urls[0];
    await closed.close();
    await expect(checkToken('test-token', realFetch, memoryStorage({ zamrel_api_url: url }))).resolves.toEqual({
      error: 'Cannot reach server — check API URL',
    });
  });

  it('sends nothing for an empty token', async () => {
    const fetchFn = vi.fn();
    await checkToken('', fetchFn, memoryStorage());
    expect(fetchFn).not.toHaveBeenCalled();
  });
});

describe('profile', () => {
  it.each<[string, unknown, unknown]>([
    [
      'data with displayName and avatar',
      { data: { id: 7, displayName: 'Ada', name: 'ada', email: 'a@x', avatar: 'p.png' } },
      { id: '7', name: 'Ada', email: 'a@x', photoUrl: 'p.png' },
    ],
    ['a bare record with name and image', { id: 'u', name: 'Grace', image: 'i.png' }, { id: 'u', name: 'Grace', email: '', photoUrl: 'i.png' }],
    ['no name, avatarUrl only', { data: { id: 'u', avatarUrl: 'a.png' } }, { id: 'u', name: 'User', email: '', photoUrl: 'a.png' }],
    ['no id', { data: { name: 'Nobody' } }, null],
    ['an empty id', { id: '' }, null],
    ['not a record', 'text', null],
  ])('%s', (_, answer, profile) => {
    expect(userProfileFrom(answer)).toEqual(profile);
  });

  it.each<[string, number | null, string, unknown]>([
    ['the signed-in user', null, 'test-token', { id: 'u-1', name: 'Ada Lovelace', email: 'ada@example.test', photoUrl: null }],
    ['a 401, which keeps the session', null, 'nope', PLACEHOLDER_USER],
    ['a server error', 500, 'test-token', PLACEHOLDER_USER],
  ])('loads %s', async (_, status, token, profile) => {
    if (status !== null) service.addFault({ route: 'GET /api/user/profile', status });
    await expect(loadUserProfile(api, token, realFetch, quietLogger())).resolves.toEqual(profile);
  });
});

describe('workspaces', () => {
  it.each<[string, { status?: number; body?: unknown } | null, string, unknown]>([
    ['the list', null, 'test-token', { kind: 'list', workspaces: [expect.objectContaining({ id: 'ws-1' }), expect.objectContaining({ id: 'ws-2' })] }],
    ['a 401', null, 'nope', { kind: 'unauthorized' }],
    ['an answer without a data list', { status: 200, body: { items: [] } }, 'test-token', { kind: 'unchanged' }],
    ['an error page', { status: 502, body: 'x' }, 'test-token', { kind: 'unchanged' }],
  ])('answers %s', async (_, fault, token, answer) => {
    if (fault) service.addFault({ route: 'GET /api/workspaces', ...fault });
    await expect(loadWorkspaces(api, token, realFetch, quietLogger())).resolves.toEqual(answer);
  });

  const list = [{ id: 'a' }, { id: 'b' }];
  it.each<[string, Array<{ id: string }>, string | null, string, string]>([
    ['the remembered one when listed', list, 'b', '', 'b'],
    ['the first when the remembered one is gone', list, 'zz', 'zz', 'a'],
    ['the first when nothing is remembered', list, null, '', 'a'],
    ['the current one for an empty list', [], 'b', 'b', 'b'],
  ])('chooses %s', (_, workspaces, remembered, current, chosen) => {
    expect(chooseWorkspace(workspaces, remembered, current)).toBe(chosen);
  });
});

describe('restoreSession', () => {
  it.each<[string, { stored: string | null; readFails?: boolean; legacy?: string; storeFails?: boolean }, string, string | null, string[]]>([
    ['the stored token', { stored: 'tok', legacy: 'old' }, 'tok', 'old', []],
    ['nothing at all', { stored: null }, '', null, []],
    ['the old key, moved', { stored: null, legacy: 'old' }, 'old', null, ['old']],
    ['the old key kept when the store refuses', { stored: null, legacy: 'old', storeFails: true }, 'old', 'old', []],
    ['the old key when the store cannot be read', { stored: null, readFails: true, legacy: 'old' }, 'old', null, ['old']],
  ])('restores %s', async (_, setup, token, leftInStorage, stored) => {
    const storage = memoryStorage(setup.legacy ? { zamrel_session_token: setup.legacy } : {});
    const kept: string[] = [];
    const result = await restoreSession({
      readToken: async () => {
        if (setup.readFails) throw 'no keyring';
        return setup.stored ?? '';
      },
      storeToken: async (value) => {
        if (setup.storeFails) throw 'locked';
        kept.push(value);
      },
      storage,
      log: quietLogger(),
    });
    expect(result).toBe(token);
    expect(storage.data.get('zamrel_session_token') ?? null).toBe(leftInStorage);
    expect(kept).toEqual(stored);
  });
});

describe('pauseAllTransfers', () => {
  it('pauses services and native transfers, and finishes only once they have answered', async () => {
    const order: string[] = [];
    let answerDownloads = () => {};
    const invoke = vi.fn((cmd: string) => {
      order.push(cmd);
      if (cmd === 'pause_all_downloads') return new Promise<void>((resolve) => (answerDownloads = resolve));
      return Promise.resolve(null);
    });
    const done = pauseAllTransfers({
      downloadServices: () => [{ cancel: () => order.push('download service') }],
      uploadServices: () => [
        {
          pause: () => {
            throw new Error('gone');
          },
        },
        { pause: () => order.push('upload service') },
      ],
      invoke,
    }).then(() => order.push('done'));
    await Promise.resolve();
    expect(order).toEqual(['upload service', 'download service', 'pause_all_downloads', 'pause_all_uploads']);
    answerDownloads();
    await done;
    expect(order.at(-1)).toBe('done');
  });

  it('gives up waiting after its limit', async () => {
    vi.useFakeTimers();
    try {
      const done = vi.fn();
      void pauseAllTransfers({ downloadServices: () => [], uploadServices: () => [], invoke: () => new Promise(() => {}), limitMs: 50 }).then(done);
      await vi.advanceTimersByTimeAsync(49);
      expect(done).not.toHaveBeenCalled();
      await vi.advanceTimersByTimeAsync(1);
      expect(done).toHaveBeenCalled();
    } finally {
      vi.useRealTimers();
    }
  });
});
