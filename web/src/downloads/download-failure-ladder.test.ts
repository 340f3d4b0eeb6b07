// The failure ladder as one table: a failure as the engine gave it, the attempt and the item's restarts, a
// stall, the drive's answer → whether the drive is asked and the whole step (patch, log lines, delays).
import { describe, expect, it, vi } from 'vitest';
import {
  decideAfterFailure,
  needsDriveAnswer,
  readAttemptFailure,
  type DriveAnswer,
  type FailedAttempt,
  type FailureStep,
  type LogLine,
} from './download-failure-ladder';
import { DOWNLOAD_TEXTS } from './download-texts';

const EIO = 'Failed to write download chunk: Input/output error (os error 5) (EIO: uncategorized error)';
const ENOENT = 'Failed to open partial download: No such file or directory (os error 2) (ENOENT: entity not found)';
const EDRIVE = "Drive '/Volumes/Backup' isn't connected (EDRIVE: target volume is not mounted).";
const SOURCE_CHANGED = 'SOURCE_CHANGED: server reports 10 bytes but the partial file holds 20 bytes — partial discarded';
const SIZE_MISMATCH = 'Downloaded file size mismatch: expected 1500000 bytes, got 1429 bytes';
const HERE: DriveAnswer = { mountMissing: false, mountPoint: '/' };

const warn = (text: string): LogLine => ({ level: 'warn', text });
const error = (text: string): LogLine => ({ level: 'error', text });
const moving = { speed: 0, eta: 0 };

interface Row {
  failure: unknown;
  attempt?: number;
  restarts?: number;
  stalled?: boolean;
  drive?: DriveAnswer;
  asks: boolean;
  step: FailureStep;
}

// Back-off delays that are easy to tell apart: attempt n waits n + 1.4 seconds (shown rounded down).
const backoffDelay = (attempt: number) => 1000 * attempt + 1400;

const rows: Array<[string, Row]> = [
  [
    'a stall requeues without a retry count, whatever the failure',
    {
      failure: 'Connection reset by peer',
      attempt: 4,
      restarts: 2,
      stalled: true,
      asks: false,
      step: {
        kind: 'requeue',
        log: [],
        patch: { status: 'pending', error: DOWNLOAD_TEXTS.stalled, ...moving, autoRestartCount: 3, autoResume: true },
        delayFor: 3,
      },
    },
  ],
  [
    'the drive text waits for the drive without asking it',
    {
      failure: `${EDRIVE} Input/output error`,
      asks: false,
      step: {
        kind: 'requeue',
        log: [warn('Drive missing for clip.mov — waiting for reconnect')],
        patch: {
          ...moving,
          retryCount: 0,
          autoRestartCount: 1,
          autoResume: true,
          status: 'pending',
          error: DOWNLOAD_TEXTS.driveWait('target'),
          errorCode: 'EDRIVE',
        },
        delayFor: 1,
      },
    },
  ],
  [
    'an I/O error with the drive gone waits for that drive',
    {
      failure: new Error(EIO),
      attempt: 5,
      drive: { mountMissing: true, mountPoint: '/Volumes/Backup' },
      asks: true,
      step: {
        kind: 'requeue',
        log: [warn('Drive missing for clip.mov — waiting for reconnect')],
        patch: {
          ...moving,
          retryCount: 5,
          autoRestartCount: 1,
          autoResume: true,
          status: 'pending',
          error: DOWNLOAD_TEXTS.driveWait("'/Volumes/Backup'"),
          errorCode: 'UNKNOWN',
        },
        delayFor: 1,
      },
    },
  ],
  [
    'a vanished path with an unnamed drive gone',
    {
      failure: ENOENT,
      restarts: 1,
      drive: { mountMissing: true, mountPoint: null },
      asks: true,
      step: {
        kind: 'requeue',
        log: [warn('Drive missing for clip.mov — waiting for reconnect')],
        patch: {
          ...moving,
          retryCount: 0,
          autoRestartCount: 2,
          autoResume: true,
          status: 'pending',
          error: DOWNLOAD_TEXTS.driveWait("'external'"),
          errorCode: 'ENOENT',
        },
        delayFor: 2,
      },
    },
  ],
  [
    'a vanished path with the drive there fails',
    {
      failure: ENOENT,
      attempt: 1,
      drive: HERE,
      asks: true,
      step: {
        kind: 'fail',
        log: [error(`Download FAILED (fatal fs): ${ENOENT}`), error(`Download FAILED: ${ENOENT}`)],
        patch: { status: 'failed', error: ENOENT, errorCode: 'ENOENT', ...moving, retryCount: 1, autoResume: false, retryAt: undefined },
        toast: DOWNLOAD_TEXTS.failedToast(ENOENT),
      },
    },
  ],
  [
    'an unclassified I/O error refreshes the link on the first attempts',
    {
      failure: EIO,
      drive: HERE,
      asks: true,
      step: {
        kind: 'retry',
        log: [warn('URL/auth error on attempt 1, invalidating cache and re-fetching URL...')],
        patch: { status: 'downloading', error: DOWNLOAD_TEXTS.refreshing(2), ...moving, retryCount: 1 },
        delayMs: 1000,
        next: 1,
        dropLink: true,
      },
    },
  ],
  [
    'an I/O error later, the drive not answering, is a busy disk',
    {
      failure: EIO,
      attempt: 3,
      drive: undefined,
      asks: true,
      step: {
        kind: 'retry',
        log: [warn('Transient I/O on attempt 4/10 for clip.mov, retrying in 4s...')],
        patch: { status: 'downloading', error: DOWNLOAD_TEXTS.diskBusy(4, 4), ...moving, retryCount: 4 },
        delayMs: 4400,
        next: 4,
        dropLink: false,
      },
    },
  ],
  [
    'a busy disk on the last attempt fails',
    {
      failure: 'Failed to sync file: Device or resource busy (os error 16) (EBUSY: resource busy)',
      attempt: 9,
      asks: false,
      step: {
        kind: 'fail',
        log: [error('Download FAILED: Failed to sync file: Device or resource busy (os error 16) (EBUSY: resource busy)')],
        patch: {
          status: 'failed',
          error: 'Failed to sync file: Device or resource busy (os error 16) (EBUSY: resource busy)',
          errorCode: 'IO_TRANSIENT',
          ...moving,
          retryCount: 9,
          autoResume: false,
          retryAt: undefined,
        },
        toast: DOWNLOAD_TEXTS.failedToast('Failed to sync file: Device or resource busy (os error 16) (EBUSY: resource busy)'),
      },
    },
  ],
  [
    'a changed source with restarts left starts from zero',
    {
      failure: SOURCE_CHANGED,
      attempt: 2,
      restarts: 2,
      asks: false,
      step: {
        kind: 'requeue',
        log: [warn('Source changed for clip.mov — restarting from zero')],
        patch: {
          ...moving,
          retryCount: 2,
          autoRestartCount: 3,
          autoResume: true,
          status: 'pending',
          error: DOWNLOAD_TEXTS.sourceChanged,
          errorCode: 'SOURCE_CHANGED',
          overwrite: true,
          observedTotalBytes: undefined,
        },
        delayFor: 3,
      },
    },
  ],
  [
    'a source that keeps changing fails',
    {
      failure: SOURCE_CHANGED,
      restarts: 3,
      asks: false,
      step: {
        kind: 'fail',
        log: [error('Source keeps changing for clip.mov — failing'), error(`Download FAILED: ${SOURCE_CHANGED}`)],
        patch: { status: 'failed', error: SOURCE_CHANGED, errorCode: 'SOURCE_CHANGED', ...moving, retryCount: 0, autoResume: false, retryAt: undefined },
        toast: DOWNLOAD_TEXTS.failedToast(SOURCE_CHANGED),
      },
    },
  ],
  [
    'a full disk waits for space',
    {
      failure: 'Failed to write download chunk: No space left on device (os error 28) (ENOSPC: no storage space)',
      attempt: 7,
      asks: false,
      step: {
        kind: 'requeue',
        log: [warn('Disk full for clip.mov — waiting for space')],
        patch: { ...moving, retryCount: 7, autoRestartCount: 1, autoResume: true, status: 'pending', error: DOWNLOAD_TEXTS.diskFull, errorCode: 'ENOSPC' },
        delayFor: 1,
      },
    },
  ],
  [
    'a refused write fails at once',
    {
      failure: 'Permission denied (os error 13)',
      asks: false,
      step: {
        kind: 'fail',
        log: [error('Download FAILED (fatal fs): Permission denied (os error 13)'), error('Download FAILED: Permission denied (os error 13)')],
        patch: {
          status: 'failed',
          error: 'Permission denied (os error 13)',
          errorCode: 'EACCES',
          ...moving,
          retryCount: 0,
          autoResume: false,
          retryAt: undefined,
        },
        toast: DOWNLOAD_TEXTS.failedToast('Permission denied (os error 13)'),
      },
    },
  ],
  [
    'an expired link on the third attempt is refreshed',
    {
      failure: 'Server returned 403 Forbidden',
      attempt: 2,
      asks: false,
      step: {
        kind: 'retry',
        log: [warn('URL/auth error on attempt 3, invalidating cache and re-fetching URL...')],
        patch: { status: 'downloading', error: DOWNLOAD_TEXTS.refreshing(4), ...moving, retryCount: 3 },
        delayMs: 1000,
        next: 3,
        dropLink: true,
      },
    },
  ],
  [
    'an expired link after the refreshes fails, its address kept out of every text',
    {
      failure: new Error('GET https://storage.test/a.mov?X-Sig=secret returned 403 Forbidden'),
      attempt: 3,
      asks: false,
      step: {
        kind: 'fail',
        log: [error('Download FAILED: GET [link] returned 403 Forbidden')],
        patch: {
          status: 'failed',
          error: 'GET [link] returned 403 Forbidden',
          errorCode: 'HTTP_403',
          ...moving,
          retryCount: 3,
          autoResume: false,
          retryAt: undefined,
        },
        toast: DOWNLOAD_TEXTS.failedToast('GET [link] returned 403 Forbidden'),
      },
    },
  ],
  [
    'a network failure backs off',
    {
      failure: 'Connection reset by peer',
      asks: false,
      step: {
        kind: 'retry',
        log: [warn('Network error on attempt 1/10 for clip.mov, retrying in 1s...')],
        patch: { status: 'downloading', error: DOWNLOAD_TEXTS.networkError(1, 1), ...moving, retryCount: 1 },
        delayMs: 1400,
        next: 1,
        dropLink: false,
      },
    },
  ],
  [
    'a busy server backs off up to the last attempt',
    {
      failure: 'chunk 2 returned 503 Service Unavailable',
      attempt: 8,
      asks: false,
      step: {
        kind: 'retry',
        log: [warn('Server error on attempt 9/10 for clip.mov, retrying in 9s...')],
        patch: { status: 'downloading', error: DOWNLOAD_TEXTS.serverBusy(9, 9), ...moving, retryCount: 9 },
        delayMs: 9400,
        next: 9,
        dropLink: false,
      },
    },
  ],
  [
    'a busy server on the last attempt is requeued',
    {
      failure: 'chunk 2 returned 503 Service Unavailable',
      attempt: 9,
      restarts: 4,
      asks: false,
      step: {
        kind: 'requeue',
        log: [warn('Network error exhausted immediate retries for clip.mov')],
        patch: { ...moving, retryCount: 9, autoRestartCount: 5, autoResume: true, status: 'pending', error: DOWNLOAD_TEXTS.connectionIssue },
        delayFor: 5,
      },
    },
  ],
  [
    'an error value the retry policy reads as network trouble backs off',
    {
      failure: new Error('HTTP 507 Insufficient Storage'),
      attempt: 3,
      asks: false,
      step: {
        kind: 'retry',
        log: [warn('Network error on attempt 4/10 for clip.mov, retrying in 4s...')],
        patch: { status: 'downloading', error: DOWNLOAD_TEXTS.networkError(4, 4), ...moving, retryCount: 4 },
        delayMs: 4400,
        next: 4,
        dropLink: false,
      },
    },
  ],
  [
    'the same words as a bare native text fail',
    {
      failure: 'HTTP 507 Insufficient Storage',
      attempt: 3,
      asks: false,
      step: {
        kind: 'fail',
        log: [error('Download FAILED: HTTP 507 Insufficient Storage')],
        patch: {
          status: 'failed',
          error: 'HTTP 507 Insufficient Storage',
          errorCode: 'UNKNOWN',
          ...moving,
          retryCount: 3,
          autoResume: false,
          retryAt: undefined,
        },
        toast: DOWNLOAD_TEXTS.failedToast('HTTP 507 Insufficient Storage'),
      },
    },
  ],
  [
    'a wrong final size fails once the refreshes are spent, its byte counts never read as a status',
    {
      failure: new Error(SIZE_MISMATCH),
      attempt: 3,
      asks: false,
      step: {
        kind: 'fail',
        log: [error(`Download FAILED: ${SIZE_MISMATCH}`)],
        patch: { status: 'failed', error: SIZE_MISMATCH, errorCode: 'SIZE_MISMATCH', ...moving, retryCount: 3, autoResume: false, retryAt: undefined },
        toast: DOWNLOAD_TEXTS.failedToast(SIZE_MISMATCH),
      },
    },
  ],
];

describe('decideAfterFailure', () => {
  it.each(rows)('%s', (_, row) => {
    const attempt = row.attempt ?? 0;
    const counters = { fileName: 'clip.mov', attempt, autoRestartCount: row.restarts ?? 0 };
    const failed: FailedAttempt = row.stalled ? { ...counters, stalled: true } : { ...counters, stalled: false, failure: readAttemptFailure(row.failure) };
    const backoff = vi.fn(backoffDelay);
    expect(needsDriveAnswer(failed)).toBe(row.asks);
    expect(decideAfterFailure(failed, row.drive, backoff)).toStrictEqual(row.step);
    // The jitter is drawn for a back-off only, once.
    expect(backoff.mock.calls).toEqual(row.step.kind === 'retry' && !row.step.dropLink ? [[attempt]] : []);
  });
});
