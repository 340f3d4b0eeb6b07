// Browser sign-in through the OAuth 2.0 device authorization grant: ask the web service for a device code,
// open the verification page, poll the token endpoint on a period and count down to the code's expiry.
// Plain TypeScript: the root component mirrors its state and is told about the token.
import { appLogger, type Logger } from '../lib/logger';
import { finiteNumber } from '../lib/numbers';
import { webOriginFor } from '../lib/web-origin';
import type { FetchFunction } from './control-plane-client';

export const CLIENT_ID = 'zamrel-downloader';
export const DEVICE_GRANT_TYPE = 'urn:ietf:params:oauth:grant-type:device_code';
export const DEFAULT_EXPIRES_IN_S = 600;
export const DEFAULT_INTERVAL_S = 5;
// A client told to slow down adds this much to its period (RFC 8628, section 3.5).
export const SLOW_DOWN_STEP_MS = 5000;

export type SignInStatus = 'idle' | 'generating' | 'waiting' | 'success' | 'error' | 'expired';

export interface DeviceSignInState {
  signInStatus: SignInStatus;
  deviceUserCode: string;
  verificationUrl: string;
  deviceCountdown: number;
}

export const INITIAL_DEVICE_SIGN_IN: DeviceSignInState = {
  signInStatus: 'idle',
  deviceUserCode: '',
  verificationUrl: '',
  deviceCountdown: 0,
};

export interface DeviceSignInDeps {
  apiUrl: () => string;
  fetch: FetchFunction;
  openUrl: (url: string) => Promise<unknown>;
  onToken: (token: string) => void;
  onChange: (state: DeviceSignInState) => void;
  log?: Logger;
  now?: () => number;
}

// The user code goes into the query encoded: a code with "&" or "#" must not add parameters of its own.
export function verificationUrlFor(apiUrl: string, userCode: string): string {
  return `${webOriginFor(apiUrl)}/activate?user_code=${encodeURIComponent(userCode)}&client_id=${CLIENT_ID}`;
}

// "<m>:<ss> remaining": whole minutes without a leading zero, seconds as two digits.
export function formatCountdown(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')} remaining`;
}

function secondsOr(value: unknown, fallback: number): number {
  return finiteNumber(value) ?? fallback;
}

// Missing, null or below one second would poll the service in a tight loop; such an interval is the default.
function pollPeriodMs(interval: unknown): number {
  const seconds = secondsOr(interval, DEFAULT_INTERVAL_S);
  return (seconds < 1 ? DEFAULT_INTERVAL_S : seconds) * 1000;
}

async function readJson(response: Response): Promise<unknown> {
  return response.json();
}

export class DeviceSignIn {
  private state: DeviceSignInState = INITIAL_DEVICE_SIGN_IN;
  // Each start and each end of an attempt moves this on; an answer for an older value is ignored.
  private attempt = 0;
  private pollTimer: ReturnType<typeof setInterval> | null = null;
  private countdownTimer: ReturnType<typeof setInterval> | null = null;
  private periodMs = DEFAULT_INTERVAL_S * 1000;
  private readonly deps: DeviceSignInDeps;
  private readonly log: Logger;
  private readonly now: () => number;

  constructor(deps: DeviceSignInDeps) {
    this.deps = deps;
    this.log = deps.log ?? appLogger;
    this.now = deps.now ?? (() => Date.now());
  }

  get current(): DeviceSignInState {
    return this.state;
  }

  private set(change: Partial<DeviceSignInState>): void {
    this.state = { ...this.state, ...change };
    this.deps.onChange(this.state);
  }

  private stopTimers(): void {
    if (this.pollTimer !== null) clearInterval(this.pollTimer);
    if (this.countdownTimer !== null) clearInterval(this.countdownTimer);
    this.pollTimer = null;
    this.countdownTimer = null;
  }

  private endAttempt(): void {
    this.stopTimers();
    this.attempt += 1;
  }

  private isCurrent(attempt: number): boolean {
    return attempt === this.attempt;
  }

  async start(): Promise<void> {
    this.endAttempt();
    const attempt = this.attempt;
    this.set({ signInStatus: 'generating' });
    const base = this.deps.apiUrl();
    try {
      const response = await this.deps.fetch(`${base}/api/auth/device/code`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ client_id: CLIENT_ID }),
      });
      if (!this.isCurrent(attempt)) return;
      if (!response.ok) {
        this.log.error('Failed to get device code', { status: response.status, statusText: response.statusText });
        this.set({ signInStatus: 'error' });
        return;
      }
      const answer = (await readJson(response)) as Record<string, unknown> | null;
      if (!this.isCurrent(attempt)) return;
      const expiresIn = answer?.expires_in;
      const interval = answer?.interval;
      this.log.debug('Device code received', { expiresIn, interval });
      const userCode = answer?.user_code;
      const deviceCode = answer?.device_code;
      // Without both codes there is nothing to show or to poll with; the form comes back.
      if (typeof userCode !== 'string' || userCode === '' || typeof deviceCode !== 'string' || deviceCode === '') {
        throw new Error('The device-code answer has no user code or device code');
      }
      const verificationUrl = verificationUrlFor(base, userCode);
      const lifetimeS = secondsOr(expiresIn, DEFAULT_EXPIRES_IN_S);
      this.set({ deviceUserCode: userCode, verificationUrl, deviceCountdown: lifetimeS, signInStatus: 'waiting' });

      this.log.debug('Opening browser verification page');
      this.deps.openUrl(verificationUrl).catch((error) => this.log.error('Failed to open browser', error));

      this.stopTimers();
      this.periodMs = pollPeriodMs(interval);
      this.log.debug('Starting device-token polling');
      this.schedulePolls(deviceCode, attempt);

      const deadline = this.now() + lifetimeS * 1000;
      this.countdownTimer = setInterval(() => {
        if (!this.isCurrent(attempt)) return;
        const remaining = Math.max(0, Math.floor((deadline - this.now()) / 1000));
        this.set({ deviceCountdown: remaining });
        if (remaining === 0) {
          this.log.info('Device code expired');
          this.endAttempt();
          this.set({ signInStatus: 'expired' });
        }
      }, 1000);
    } catch (error) {
      if (!this.isCurrent(attempt)) return;
      this.log.error('Browser login error', error);
      this.endAttempt();
      this.set({ signInStatus: 'error' });
    }
  }

  private schedulePolls(deviceCode: string, attempt: number): void {
    if (this.pollTimer !== null) clearInterval(this.pollTimer);
    this.pollTimer = setInterval(() => void this.poll(deviceCode, attempt), this.periodMs);
  }

  // Polls are not serialised: a slow answer does not hold back the next poll; the first token wins.
  async poll(deviceCode: string, attempt: number = this.attempt): Promise<void> {
    if (!this.isCurrent(attempt)) return;
    try {
      const response = await this.deps.fetch(`${this.deps.apiUrl()}/api/auth/device/token`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Accept: 'application/json' },
        body: JSON.stringify({ client_id: CLIENT_ID, grant_type: DEVICE_GRANT_TYPE, device_code: deviceCode }),
      });
      if (!this.isCurrent(attempt)) return;
      if (response.ok) {
        const answer = (await readJson(response)) as Record<string, unknown> | null;
        if (!this.isCurrent(attempt)) return;
        const token = answer?.access_token;
        this.log.debug('Token response received', { hasAccessToken: Boolean(token) });
        if (typeof token === 'string' && token !== '') {
          this.endAttempt();
          this.deps.onToken(token);
          this.set({ signInStatus: 'success' });
        }
        return;
      }
      let body: Record<string, unknown>;
      try {
        const parsed = await readJson(response);
        body = parsed && typeof parsed === 'object' ? (parsed as Record<string, unknown>) : { error: 'unknown_error' };
      } catch {
        body = { error: 'unknown_error' };
      }
      if (!this.isCurrent(attempt)) return;
      const error = body.error;
      this.log.debug('Device-token polling response', { status: response.status, error });
      switch (error) {
        case 'authorization_pending':
          return;
        case 'slow_down':
          this.periodMs += SLOW_DOWN_STEP_MS;
          this.schedulePolls(deviceCode, attempt);
          return;
        case 'expired_token':
          this.endAttempt();
          this.set({ signInStatus: 'expired' });
          return;
        case 'access_denied':
          this.endAttempt();
          this.set({ signInStatus: 'error' });
          return;
        default:
          this.log.error('Unexpected error from token endpoint', { response: body });
      }
    } catch (error) {
      if (!this.isCurrent(attempt)) return;
      this.log.error('Poll device token error', error);
    }
  }

  get pollPeriodMs(): number {
    return this.periodMs;
  }

  cancel(): void {
    this.endAttempt();
    this.set({ signInStatus: 'idle' });
  }

  // Sign-out: whatever was running ends and the form shows again.
  reset(): void {
    this.endAttempt();
    this.set({ signInStatus: 'idle' });
  }

  openVerificationPage(): void {
    if (this.state.verificationUrl === '') return;
    this.deps.openUrl(this.state.verificationUrl).catch(() => {});
  }
}
