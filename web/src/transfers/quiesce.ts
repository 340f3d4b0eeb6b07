// Bringing every transfer to rest before the process ends (window close, update install): hold both
// schedulers, stop the engines, tell the native side to stop its requests, then save the newest transfer
// state, in which every transfer that was running or waiting comes back by itself at the next start.
import type { QuiesceGate } from '../lib/quiesce-gate';
import type { TransferState } from './transfer-state';
import { appLogger, type Logger } from '../lib/logger';
import { nativeCommands, type Invoke } from '../native/commands';

export interface QuiesceDeps {
  /** Raised first: from then on nothing starts, and a run that ends paused is kept pending to resume. */
  gate: QuiesceGate;
  downloadServices: () => Iterable<{ cancel: () => unknown }>;
  uploadServices: () => Iterable<{ pause: () => unknown }>;
  uploads: () => readonly { id: string; status: string }[];
  /** The snapshot to save, built from the newest lists; null while it must not be saved (restore not done). */
  transferState: () => TransferState | null;
  invoke: Invoke;
  log?: Logger;
}

// Never fails to its caller and sets no time limit of its own; callers bound it.
export async function quiesceTransfers(deps: QuiesceDeps): Promise<void> {
  const log = deps.log ?? appLogger;
  const native = nativeCommands(deps.invoke);
  try {
    // Taken before anything stops: a run that is stopped may already have left "uploading".
    const uploading = deps.uploads().filter((upload) => upload.status === 'uploading');
    deps.gate.begin();
    // One engine that fails to stop must not keep the others running or the state unsaved.
    const stop = (work: () => unknown) => {
      try {
        work();
      } catch (error) {
        log.error('Failed to quiesce transfers before restart', error);
      }
    };
    for (const service of deps.uploadServices()) stop(() => service.pause());
    for (const service of deps.downloadServices()) stop(() => service.cancel());
    const pauses: Promise<unknown>[] = [native.pause_all_uploads(), native.pause_all_downloads()];
    for (const upload of uploading) pauses.push(native.pause_upload({ transferId: upload.id }));
    await Promise.allSettled(pauses);
    const state = deps.transferState();
    if (state !== null) {
      try {
        await native.save_download_state({ state });
      } catch {
        // The previous file stays; there is nothing better to do while closing.
      }
    }
  } catch (error) {
    log.error('Failed to quiesce transfers before restart', error);
  }
}
