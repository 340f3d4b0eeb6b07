// The session with the web service in React: the token restored at start or accepted at sign-in (typed,
// or through the browser), the user's profile and workspaces, the chosen workspace kept for the next
// start, and sign-out. What is checked and how answers are read lives in services/session.ts and
// services/device-sign-in.ts; this hook holds the state and runs them at the right moments.
import { useEffect, useRef, useState } from 'react';
import { useEvent, useLatest } from './use-latest';
import { appLogger } from '../lib/logger';
import type { UserProfile, Workspace } from '../services/account-records';
import { browserFetch } from '../services/browser-fetch';
import { DeviceSignIn, INITIAL_DEVICE_SIGN_IN, type DeviceSignInState } from '../services/device-sign-in';
import { chooseWorkspace, loadUserProfile, loadWorkspaces, restoreSession, signInNotRemembered } from '../services/session';
import { SETTINGS_KEYS, writeSetting, type Settings } from '../services/settings';
import { deleteStoredToken, openWithSystem, readStoredToken, storeAccessToken } from '../services/shell-facilities';
import { ERROR_TOAST_MS, showToast } from '../services/toast-store';

export interface SessionDeps {
  stored: Settings;
  native: boolean;
  /** Brings every running transfer to rest; sign-out waits for it before it clears anything. */
  pauseTransfers: () => Promise<void>;
  /** Clears what the session held outside this hook; runs in the same update as the session's own clear. */
  onSignedOut: () => void;
}

export interface Session {
  apiUrl: string;
  sessionToken: string;
  /** False until the credential store has answered at start. */
  sessionRestored: boolean;
  user: UserProfile | null;
  workspaces: Workspace[];
  selectedWorkspaceId: string;
  deviceState: DeviceSignInState;
  deviceSignIn: DeviceSignIn;
  acceptToken: (token: string) => void;
  selectWorkspace: (id: string) => void;
  signOut: () => Promise<void>;
}

function rememberedWorkspace(): string | null {
  try {
    return window.localStorage.getItem(SETTINGS_KEYS.workspaceId);
  } catch {
    return null;
  }
}

// Stops the answers of a request still under way from reaching their handler: they belong to a session
// or a page that has gone since.
type Cancel = () => void;

// The token from the credential store (or from where an earlier version kept it), handed to `restored`
// unless cancelled first.
function restoreToken(restored: (token: string) => void): Cancel {
  let live = true;
  void restoreSession({ readToken: readStoredToken, storeToken: storeAccessToken, storage: window.localStorage }).then((token) => {
    if (live) restored(token);
  });
  return () => {
    live = false;
  };
}

interface AccountAnswers {
  profile: (profile: UserProfile) => void;
  workspaces: (workspaces: Workspace[]) => void;
  unauthorized: () => void;
}

// The profile and the workspace list, asked for side by side; each answer reaches `on` unless cancelled first.
function loadAccount(apiUrl: string, sessionToken: string, on: AccountAnswers): Cancel {
  let live = true;
  void loadUserProfile(apiUrl, sessionToken, browserFetch).then((profile) => {
    if (live) on.profile(profile);
  });
  void loadWorkspaces(apiUrl, sessionToken, browserFetch).then((answer) => {
    if (!live) return;
    if (answer.kind === 'unauthorized') on.unauthorized();
    else if (answer.kind === 'list') on.workspaces(answer.workspaces);
  });
  return () => {
    live = false;
  };
}

// What of the session is kept for the next start: the token in the credential store, where an earlier
// version kept it, and the remembered workspace.
function forgetStoredSession(): void {
  deleteStoredToken().catch((error) => appLogger.warn('Could not remove the stored session', error));
  try {
    window.localStorage.removeItem(SETTINGS_KEYS.sessionToken);
    window.localStorage.removeItem(SETTINGS_KEYS.workspaceId);
  } catch {
    // storage refused: nothing of the session is read from these keys while signed out
  }
}

// A token accepted on the sign-in screen starts the session and is kept in the credential store. A store
// that refuses it (none running, a locked keyring) leaves the session as it is and says so.
function useAcceptToken(setSessionToken: (token: string) => void): (token: string) => void {
  return useEvent((token: string) => {
    setSessionToken(token);
    storeAccessToken(token).catch((error: unknown) => {
      appLogger.warn('Could not keep the session token', error);
      showToast({ type: 'warning', message: signInNotRemembered(String(error)), duration: ERROR_TOAST_MS });
    });
  });
}

// Browser sign-in: the attempt's timers live in the service; its state is mirrored here for rendering.
function useDeviceSignIn(latestApiUrl: { readonly current: string }, onToken: (token: string) => void) {
  const [deviceState, setDeviceState] = useState<DeviceSignInState>(INITIAL_DEVICE_SIGN_IN);
  const [deviceSignIn] = useState(
    () =>
      new DeviceSignIn({
        apiUrl: () => latestApiUrl.current,
        fetch: browserFetch,
        openUrl: openWithSystem,
        onToken,
        onChange: setDeviceState,
      }),
  );
  // A signed-out page leaves no timer of an attempt behind.
  useEffect(() => () => deviceSignIn.reset(), [deviceSignIn]);
  return { deviceState, deviceSignIn };
}

// Every running transfer is paused first, then `clearSession` clears the session and its lists at once.
// A second sign-out while one is under way does nothing.
function useSignOut(pauseTransfers: () => Promise<void>, clearSession: () => void): () => Promise<void> {
  const signingOut = useRef(false);
  return useEvent(async () => {
    if (signingOut.current) return;
    signingOut.current = true;
    try {
      await pauseTransfers();
      forgetStoredSession();
      clearSession();
    } finally {
      signingOut.current = false;
    }
  });
}

export function useSession({ stored, native, pauseTransfers, onSignedOut }: SessionDeps): Session {
  const [apiUrl] = useState(stored.apiUrl);
  const [sessionToken, setSessionToken] = useState('');
  const [sessionRestored, setSessionRestored] = useState(false);
  const [user, setUser] = useState<UserProfile | null>(null);
  const [workspaces, setWorkspaces] = useState<Workspace[]>([]);
  const [selectedWorkspaceId, setSelectedWorkspaceId] = useState(stored.selectedWorkspaceId);
  const latestApiUrl = useLatest(apiUrl);
  const acceptToken = useAcceptToken(setSessionToken);
  const { deviceState, deviceSignIn } = useDeviceSignIn(latestApiUrl, acceptToken);

  useEffect(() => {
    if (!native) return;
    return restoreToken((token) => {
      if (token) setSessionToken(token);
      setSessionRestored(true);
    });
  }, [native]);

  const signOut = useSignOut(pauseTransfers, () => {
    deviceSignIn.reset();
    setSessionToken('');
    setUser(null);
    setWorkspaces([]);
    setSelectedWorkspaceId('');
    onSignedOut();
  });

  // With a token: the profile and the workspace list. Answers for a session that has ended since are dropped.
  useEffect(() => {
    if (!sessionToken) return;
    return loadAccount(apiUrl, sessionToken, {
      profile: setUser,
      unauthorized: () => void signOut(),
      workspaces: (list) => {
        const remembered = rememberedWorkspace();
        setWorkspaces(list);
        setSelectedWorkspaceId((current) => chooseWorkspace(list, remembered, current));
      },
    });
  }, [sessionToken, apiUrl, signOut]);

  // The chosen workspace is remembered for the next start.
  useEffect(() => {
    if (selectedWorkspaceId && sessionToken) writeSetting(SETTINGS_KEYS.workspaceId, selectedWorkspaceId);
  }, [selectedWorkspaceId, sessionToken]);

  return {
    apiUrl,
    sessionToken,
    sessionRestored,
    user,
    workspaces,
    selectedWorkspaceId,
    deviceState,
    deviceSignIn,
    acceptToken,
    selectWorkspace: setSelectedWorkspaceId,
    signOut,
  };
}
