// Every close request of the window goes through the close guard (services/close-guard.ts). The guard is
// installed once for the page and reads the newest lists and callbacks through references.
import { useCallback, useEffect, useRef } from 'react';
import { useLatest } from './use-latest';
import { appLogger } from '../lib/logger';
import { listen } from '../native/bridge';
import { CLOSE_REQUESTED_EVENT, createCloseGuard, type CloseGuardDeps } from '../services/close-guard';
import { confirmCloseDialog, destroyWindow, exitApp } from '../services/shell-facilities';

export interface CloseGuardSource {
  getDownloads: CloseGuardDeps['getDownloads'];
  getUploads: CloseGuardDeps['getUploads'];
  quiesceTransfers: () => Promise<void>;
  saveTransferSnapshot: () => Promise<void>;
}

// Returns whether the page has started to exit.
export function useCloseGuard(native: boolean, source: CloseGuardSource): () => boolean {
  const latest = useLatest(source);
  const closing = useRef(false);

  useEffect(() => {
    if (!native) return;
    const guard = createCloseGuard({
      getDownloads: () => latest.current.getDownloads(),
      getUploads: () => latest.current.getUploads(),
      confirmClose: confirmCloseDialog,
      quiesceTransfers: () => latest.current.quiesceTransfers(),
      saveTransferSnapshot: () => latest.current.saveTransferSnapshot(),
      exitApp: async () => {
        closing.current = true;
        await exitApp();
      },
      destroyWindow,
    });
    let unlisten: (() => void) | null = null;
    let live = true;
    listen(CLOSE_REQUESTED_EVENT, () => void guard.handleCloseRequest())
      .then((stop) => {
        if (live) unlisten = stop;
        else stop();
      })
      .catch((error) => appLogger.warn('Could not watch close requests', error));
    return () => {
      live = false;
      unlisten?.();
    };
  }, [native, latest]);

  return useCallback(() => closing.current, []);
}
