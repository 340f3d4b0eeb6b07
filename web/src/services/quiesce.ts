// Bringing every transfer to rest before the process ends (window close, update install): pause the
// engines, tell the native side to stop its requests, then save the newest transfer state.
import type { invoke as bridgeInvoke } from '../native/bridge';
import { appLogger, type Logger } from '../lib/logger';

export interface QuiesceDeps {
  downloadServices: () => Iterable<{ cancel: () => unknown }>;
  uploadServices: () => Iterable<{ pause: () => unknown }>;
  uploads: () => readonly { id: string; status: string }[];
  /** The snapshot to save, built from the newest lists; null while it must not be saved (restore not done). */
  transferState: () => unknown | null;
  invoke: typeof bridgeInvoke;
  log?: Logger;
}

// Never fails to its caller and sets no time limit of its own; callers bound it.
export async function quiesceTransfers(deps: QuiesceDeps): Promise<void> {
  const log = deps.log ?? appLogger;
  try {
    for (const service of deps.uploadServices()) service.pause();
    for (const service of deps.downloadServices()) service.cancel();
    const pauses: Promise<unknown>[] = [deps.invoke('pause_all_uploads'), deps.invoke('pause_all_downloads')];
    for (const upload of deps.uploads()) {
      if (upload.status === 'uploading') pauses.push(deps.invoke('pause_upload', { transferId: upload.id }));
    }
    await Promise.allSettled(pauses);
    const state = deps.transferState();
    if (state !== null) {
      try {
        await deps.invoke('save_download_state', { state });
      } catch {
        // The previous file stays; there is nothing better to do while closing.
      }
    }
  } catch (error) {
    log.error('Failed to quiesce transfers before restart', error);
  }
}
