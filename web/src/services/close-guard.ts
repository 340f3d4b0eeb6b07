// Every close request of the window passes through here and ends in exit_app: straight away when nothing is
// transferring, after a confirmation and a quiesce (pause everything, save the state) when something is.
// Every wait on the way is bounded, and a close request that arrives while one is being handled is ignored.
import { appLogger, type Logger } from '../lib/logger';

export const CLOSE_REQUESTED_EVENT = 'close-requested';
export const CLOSE_QUIESCE_TIMEOUT_MS = 10_000;

export const CLOSE_DIALOG = {
  title: 'Close Zamrel?',
  message: 'Uploads and downloads are still active. Closing will pause network work and they will continue automatically the next time you open Zamrel.',
  kind: 'warning',
  okLabel: 'Close and resume later',
  cancelLabel: 'Keep running',
} as const;

interface StatusItem {
  status: string;
}

export interface CloseGuardDeps {
  /** The newest download and upload lists (read through references, so a guard installed once stays current). */
  getDownloads: () => readonly StatusItem[];
  getUploads: () => readonly StatusItem[];
  /** Shows the question; resolves true on consent; rejects when the dialog cannot be shown. */
  confirmClose: () => Promise<boolean>;
  /** Pauses every transfer and saves the transfer state. */
  quiesceTransfers: () => Promise<void>;
  /** Saves the newest transfer snapshot; used on the paths where no quiesce saved it. */
  saveTransferSnapshot: () => Promise<void>;
  exitApp: () => Promise<unknown>;
  destroyWindow: () => Promise<unknown>;
  quiesceTimeoutMs?: number;
  log?: Logger;
}

export interface CloseGuard {
  handleCloseRequest: () => Promise<void>;
  isClosing: () => boolean;
}

export function hasActiveTransfers(downloads: readonly StatusItem[], uploads: readonly StatusItem[]): boolean {
  return downloads.some((d) => d.status === 'downloading' || d.status === 'pending') || uploads.some((u) => u.status === 'uploading' || u.status === 'pending');
}

// Resolves true when the work settled within the limit, false when the limit came first; never rejects.
async function within(work: () => Promise<unknown>, limitMs: number): Promise<boolean> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<false>((resolve) => {
    timer = setTimeout(() => resolve(false), limitMs);
  });
  const done = Promise.resolve()
    .then(work)
    .then(
      () => true as const,
      () => true as const,
    );
  try {
    return await Promise.race([done, limit]);
  } finally {
    clearTimeout(timer);
  }
}

export function createCloseGuard(deps: CloseGuardDeps): CloseGuard {
  const log = deps.log ?? appLogger;
  const limitMs = deps.quiesceTimeoutMs ?? CLOSE_QUIESCE_TIMEOUT_MS;
  let closing = false;
  let handling = false;

  async function handleCloseRequest(): Promise<void> {
    if (closing || handling) return;
    handling = true;
    try {
      if (hasActiveTransfers(deps.getDownloads(), deps.getUploads())) {
        let consent: boolean;
        try {
          consent = await deps.confirmClose();
        } catch (error) {
          log.warn('Close confirm dialog error, proceeding to close', error);
          consent = true;
        }
        if (!consent) return;
        const quiesced = await within(deps.quiesceTransfers, limitMs);
        if (!quiesced) {
          log.warn('Pausing transfers took too long; saving their state and closing');
          await within(deps.saveTransferSnapshot, limitMs);
        }
      } else {
        // Even with nothing running, the newest state (paused, failed, completed items) must reach the disk.
        await within(deps.saveTransferSnapshot, limitMs);
      }
      closing = true;
      try {
        await deps.exitApp();
      } catch {
        try {
          await deps.destroyWindow();
        } catch {
          // The process is not ending after all: the next close request must be handled again, or
          // the window could never be closed.
          closing = false;
        }
      }
    } finally {
      handling = false;
    }
  }

  return { handleCloseRequest, isClosing: () => closing };
}
