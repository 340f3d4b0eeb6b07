// What a download does after a failed attempt — requeue for a later automatic restart, retry after a pause,
// refresh the link and retry, or give up — decided from the failure's class and the item's counters alone.
// No I/O here: the service asks the drive when `needsDriveAnswer` says so, then carries the step out.
import { isNetworkError } from '../lib/retry-policy';
import { classifyDownloadError, downloadErrorMessage, isIoError, SIZE_MISMATCH_CODE, stripUrls, type DownloadErrorInfo } from './download-error-classifier';
import type { DownloadItemPatch } from './download-service';
import { DOWNLOAD_TEXTS, MAX_DOWNLOAD_ATTEMPTS } from './download-texts';

// Link refreshes are tried on the first attempts only; later ones fetch a fresh link anyway (every third).
const LINK_REFRESH_ATTEMPTS = 3;
const LINK_REFRESH_PAUSE_MS = 1000;
// The last attempt has no next one to retry into: its failure is requeued or final.
const IMMEDIATE_RETRY_ATTEMPTS = MAX_DOWNLOAD_ATTEMPTS - 1;
const SOURCE_CHANGE_RESTARTS = 3;

// A failed attempt as the ladder reads it: its class, and the two text tests that can overrule the class.
export interface AttemptFailure {
  info: DownloadErrorInfo;
  // An I/O error may be a drive that went away: the drive is asked, and if it is there the disk is busy.
  ioError: boolean;
  network: boolean;
}

// Addresses are taken out before the text is used anywhere: it is logged, shown and saved.
export function readAttemptFailure(failure: unknown): AttemptFailure {
  const text = stripUrls(downloadErrorMessage(failure));
  // The shared network test judges error values only; a bare native text stays a text.
  const scrubbed = typeof failure === 'object' && failure !== null ? { message: text } : text;
  const info = classifyDownloadError(text);
  // The size-mismatch text holds byte counts, which the network test would read as statuses.
  const network = info.kind === 'network' || (info.code !== SIZE_MISMATCH_CODE && isNetworkError(scrubbed));
  return { info, ioError: isIoError(text), network };
}

interface AttemptCounters {
  fileName: string;
  attempt: number;
  // The item's automatic restarts so far (requeues that came back).
  autoRestartCount: number;
}

// A watchdog stall ends the attempt through a pause; the failure that pause causes says nothing.
export type FailedAttempt = AttemptCounters & ({ stalled: true } | { stalled: false; failure: AttemptFailure });

// What check_disk_space answered about the target's drive; undefined when the question itself failed.
export type DriveAnswer = { mountMissing?: unknown; mountPoint?: unknown } | null | undefined;

export interface LogLine {
  level: 'warn' | 'error';
  text: string;
}

// The steps are carried out in this order: drop the cached link, write the log lines, send the patch,
// then requeue (the patch gets retryAt, requeueDelay(delayFor) from now), fail (with a toast) or wait
// delayMs and go on with attempt `next`.
export type FailureStep =
  | { kind: 'requeue'; log: LogLine[]; patch: DownloadItemPatch; delayFor: number }
  | { kind: 'retry'; log: LogLine[]; patch: DownloadItemPatch; delayMs: number; next: number; dropLink: boolean }
  | { kind: 'fail'; log: LogLine[]; patch: DownloadItemPatch; toast: string };

const warn = (text: string): LogLine => ({ level: 'warn', text });
const error = (text: string): LogLine => ({ level: 'error', text });

// A text of the drive, or a missing path or an I/O error that a drive gone away would also cause.
export function needsDriveAnswer(failed: FailedAttempt): boolean {
  if (failed.stalled) return false;
  const { info, ioError } = failed.failure;
  return info.kind !== 'driveMissing' && (info.kind === 'pathGone' || ioError);
}

function mountLabel(mountPoint: unknown): string {
  return typeof mountPoint === 'string' && mountPoint !== '' ? mountPoint : 'external';
}

type Failure = Extract<FailedAttempt, { stalled: false }>;

// Back to the queue: the scheduler starts the item again later, spaced by its count of restarts.
function requeue(failed: Failure, log: LogLine, patch: DownloadItemPatch): FailureStep {
  const restart = failed.autoRestartCount + 1;
  return {
    kind: 'requeue',
    log: [log],
    patch: { speed: 0, eta: 0, retryCount: failed.attempt, autoRestartCount: restart, autoResume: true, ...patch },
    delayFor: restart,
  };
}

function retry(failed: Failure, log: LogLine, itemText: string, delayMs: number, dropLink: boolean): FailureStep {
  const next = failed.attempt + 1;
  return { kind: 'retry', log: [log], patch: { status: 'downloading', error: itemText, speed: 0, eta: 0, retryCount: next }, delayMs, next, dropLink };
}

function fail(failed: Failure, ...log: LogLine[]): FailureStep {
  const { info } = failed.failure;
  return {
    kind: 'fail',
    log: [...log, error(`Download FAILED: ${info.message}`)],
    patch: { status: 'failed', error: info.message, errorCode: info.code, speed: 0, eta: 0, retryCount: failed.attempt, autoResume: false, retryAt: undefined },
    toast: DOWNLOAD_TEXTS.failedToast(info.message),
  };
}

function driveWait(failed: Failure, label: string): FailureStep {
  const log = warn(`Drive missing for ${failed.fileName} — waiting for reconnect`);
  return requeue(failed, log, { status: 'pending', error: DOWNLOAD_TEXTS.driveWait(label), errorCode: failed.failure.info.code });
}

// The rungs of the target's drive, its folder and the partial file, which come before any retry.
function localStep(failed: Failure, drive: DriveAnswer): FailureStep | undefined {
  const { info } = failed.failure;
  const { fileName } = failed;
  if (info.kind === 'driveMissing') return driveWait(failed, 'target');
  if (needsDriveAnswer(failed) && drive?.mountMissing === true) return driveWait(failed, `'${mountLabel(drive.mountPoint)}'`);
  if (info.kind === 'sourceChanged') {
    if (failed.autoRestartCount >= SOURCE_CHANGE_RESTARTS) return fail(failed, error(`Source keeps changing for ${fileName} — failing`));
    return requeue(failed, warn(`Source changed for ${fileName} — restarting from zero`), {
      status: 'pending',
      error: DOWNLOAD_TEXTS.sourceChanged,
      errorCode: 'SOURCE_CHANGED',
      overwrite: true,
      observedTotalBytes: undefined,
    });
  }
  if (info.kind === 'spaceFull') {
    return requeue(failed, warn(`Disk full for ${fileName} — waiting for space`), { status: 'pending', error: DOWNLOAD_TEXTS.diskFull, errorCode: info.code });
  }
  if (info.kind === 'accessDenied' || info.kind === 'pathGone') return fail(failed, error(`Download FAILED (fatal fs): ${info.message}`));
  return undefined;
}

// The rungs of the link and the connection: a fresh link, a back-off within the run, a requeue, the end.
function transferStep(failed: Failure, backoffDelay: (attempt: number) => number): FailureStep {
  const { info, ioError, network } = failed.failure;
  const { attempt, fileName } = failed;
  if ((info.kind === 'urlExpired' || info.kind === 'terminal') && attempt < LINK_REFRESH_ATTEMPTS) {
    const log = warn(`URL/auth error on attempt ${attempt + 1}, invalidating cache and re-fetching URL...`);
    return retry(failed, log, DOWNLOAD_TEXTS.refreshing(attempt + 2), LINK_REFRESH_PAUSE_MS, true);
  }
  // The drive was there (or could not be asked): an I/O error is a busy disk.
  const diskBusy = info.kind === 'ioTransient' || ioError;
  const serverBusy = info.kind === 'serverBusy';
  const backoffs: Array<[boolean, string, (seconds: number, attempt: number) => string]> = [
    [diskBusy, 'Transient I/O', DOWNLOAD_TEXTS.diskBusy],
    [serverBusy, 'Server error', DOWNLOAD_TEXTS.serverBusy],
    [network, 'Network error', DOWNLOAD_TEXTS.networkError],
  ];
  const backoff = backoffs.find(([applies]) => applies);
  if (backoff && attempt < IMMEDIATE_RETRY_ATTEMPTS) {
    const [, label, itemText] = backoff;
    const delayMs = backoffDelay(attempt);
    const next = attempt + 1;
    const seconds = Math.round(delayMs / 1000);
    const log = warn(`${label} on attempt ${next}/${MAX_DOWNLOAD_ATTEMPTS} for ${fileName}, retrying in ${seconds}s...`);
    return retry(failed, log, itemText(seconds, next), delayMs, false);
  }
  if (network || serverBusy) {
    return requeue(failed, warn(`Network error exhausted immediate retries for ${fileName}`), { status: 'pending', error: DOWNLOAD_TEXTS.connectionIssue });
  }
  return fail(failed);
}

// `backoffDelay` is called only for a back-off retry, so its jitter is drawn exactly when one happens.
export function decideAfterFailure(failed: FailedAttempt, drive: DriveAnswer, backoffDelay: (attempt: number) => number): FailureStep {
  if (failed.stalled) {
    const restart = failed.autoRestartCount + 1;
    const patch: DownloadItemPatch = { status: 'pending', error: DOWNLOAD_TEXTS.stalled, speed: 0, eta: 0, autoRestartCount: restart, autoResume: true };
    return { kind: 'requeue', log: [], patch, delayFor: restart };
  }
  return localStep(failed, drive) ?? transferStep(failed, backoffDelay);
}
