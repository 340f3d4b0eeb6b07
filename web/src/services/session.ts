// The session with the web service: checking a typed token, restoring the stored token at start, the
// signed-in user's profile and workspaces, and bringing transfers to rest before signing out.
// Plain TypeScript; the root component holds the state and applies what these functions return.
import { appLogger, type Logger } from '../lib/logger';
import { droppedRecordsText, isFields } from '../lib/record-fields';
import { nativeCommands, type Invoke } from '../native/commands';
import { decodeWorkspaces, userProfileFrom, type UserProfile, type Workspace } from './account-records';
import type { FetchFunction } from './control-plane-client';
import { DEFAULT_API_URL, SETTINGS_KEYS, type SettingsStorage } from './settings';
import { bearerHeaders } from './web-service-api';

export const PLACEHOLDER_USER: UserProfile = { id: 'session', name: 'User', email: '', photoUrl: null };

export const TOKEN_ERRORS = {
  empty: 'Enter a token',
  invalid: 'Invalid token — check and try again',
  unreachable: 'Cannot reach server — check API URL',
  server: (status: number) => `Server error (${status}) — try again`,
} as const;

// Shown when the credential store refuses the token at sign-in: the session goes on, but the next start
// will not find it.
export function signInNotRemembered(reason: string): string {
  return `Signed in, but the sign-in will not be remembered: ${reason}`;
}

function storedApiUrl(storage: SettingsStorage | null): string {
  try {
    return storage?.getItem(SETTINGS_KEYS.apiUrl) || DEFAULT_API_URL;
  } catch {
    return DEFAULT_API_URL;
  }
}

export type TokenCheck = { token: string } | { error: string };

// A typed token is accepted only once the profile endpoint takes it.
export async function checkToken(typed: string, fetchFn: FetchFunction, storage: SettingsStorage | null): Promise<TokenCheck> {
  const token = typed.trim();
  if (token === '') return { error: TOKEN_ERRORS.empty };
  let response: Response;
  try {
    response = await fetchFn(`${storedApiUrl(storage)}/api/user/profile`, { headers: bearerHeaders(token) });
  } catch {
    return { error: TOKEN_ERRORS.unreachable };
  }
  response.body?.cancel().catch(() => {});
  if (response.ok) return { token };
  if (response.status === 401) return { error: TOKEN_ERRORS.invalid };
  return { error: TOKEN_ERRORS.server(response.status) };
}

export function workspaceName(workspace: Workspace | undefined): string {
  if (!workspace) return '';
  return String(workspace.displayName || workspace.name || '');
}

// Always ends with a user: a refused or unreadable answer gives the placeholder and the session stays.
export async function loadUserProfile(apiUrl: string, token: string, fetchFn: FetchFunction, log: Logger = appLogger): Promise<UserProfile> {
  try {
    const response = await fetchFn(`${apiUrl}/api/user/profile`, { headers: bearerHeaders(token) });
    if (!response.ok) {
      log.warn('User profile fetch failed', { status: response.status });
      response.body?.cancel().catch(() => {});
      return PLACEHOLDER_USER;
    }
    return userProfileFrom(await response.json()) ?? PLACEHOLDER_USER;
  } catch (error) {
    log.error('Failed to fetch user', error);
    return PLACEHOLDER_USER;
  }
}

export type WorkspacesAnswer = { kind: 'unauthorized' } | { kind: 'list'; workspaces: Workspace[] } | { kind: 'unchanged' };

export async function loadWorkspaces(apiUrl: string, token: string, fetchFn: FetchFunction, log: Logger = appLogger): Promise<WorkspacesAnswer> {
  try {
    const response = await fetchFn(`${apiUrl}/api/workspaces`, { headers: bearerHeaders(token) });
    if (response.status === 401) {
      response.body?.cancel().catch(() => {});
      return { kind: 'unauthorized' };
    }
    const answer: unknown = await response.json();
    const listed = isFields(answer) ? answer.data : undefined;
    if (!Array.isArray(listed)) return { kind: 'unchanged' };
    const decoded = decodeWorkspaces(listed);
    if (decoded.dropped > 0) log.warn(droppedRecordsText(decoded.dropped, 'workspace list'));
    return { kind: 'list', workspaces: decoded.records };
  } catch (error) {
    log.error('Failed to fetch workspaces', error);
    return { kind: 'unchanged' };
  }
}

// The remembered workspace when it is listed, else the first one; an empty list keeps the current choice.
export function chooseWorkspace(workspaces: Workspace[], remembered: string | null, current: string): string {
  if (remembered !== null && workspaces.some((w) => w.id === remembered)) return remembered;
  return workspaces.length > 0 ? String(workspaces[0].id) : current;
}

export interface RestoreDeps {
  readToken: () => Promise<string>;
  storeToken: (token: string) => Promise<unknown>;
  storage: SettingsStorage | null;
  log?: Logger;
}

// The token from the credential store, else one an earlier version left in local storage. That one is
// moved into the store and removed from local storage only once the store has taken it, so a store
// that refuses never costs the user the session at the next start.
export async function restoreSession({ readToken, storeToken, storage, log = appLogger }: RestoreDeps): Promise<string> {
  try {
    const token = await readToken();
    if (token) return token;
  } catch (error) {
    log.warn('Could not read the stored session', error);
  }
  let legacy: string | null = null;
  try {
    legacy = storage?.getItem(SETTINGS_KEYS.sessionToken) ?? null;
  } catch {
    legacy = null;
  }
  if (!legacy) return '';
  try {
    await storeToken(legacy);
    storage?.removeItem(SETTINGS_KEYS.sessionToken);
  } catch (error) {
    log.warn('Could not move the stored session into the credential store', error);
  }
  return legacy;
}

export const SIGN_OUT_PAUSE_LIMIT_MS = 10_000;

export interface PauseDeps {
  downloadServices: () => Iterable<{ cancel: () => unknown }>;
  uploadServices: () => Iterable<{ pause: () => unknown }>;
  invoke: Invoke;
  limitMs?: number;
}

// Every running transfer is paused before the lists that hold them are cleared, so that signing out
// never leaves an engine running with no entry to show or resume it. Never fails; bounded in time.
export async function pauseAllTransfers({ downloadServices, uploadServices, invoke, limitMs = SIGN_OUT_PAUSE_LIMIT_MS }: PauseDeps): Promise<void> {
  const pauses: Promise<unknown>[] = [];
  const attempt = (work: () => unknown) => {
    try {
      pauses.push(Promise.resolve(work()));
    } catch {
      // one service failing to pause must not keep the others running
    }
  };
  for (const service of uploadServices()) attempt(() => service.pause());
  for (const service of downloadServices()) attempt(() => service.cancel());
  const native = nativeCommands(invoke);
  attempt(() => native.pause_all_downloads());
  attempt(() => native.pause_all_uploads());
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<void>((resolve) => {
    timer = setTimeout(resolve, limitMs);
  });
  await Promise.race([Promise.allSettled(pauses), limit]);
  clearTimeout(timer);
}
