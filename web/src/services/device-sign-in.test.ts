// The browser sign-in's state machine with fake timers and a scripted web service: approval, expiry by
// answer and by countdown, denial, slow_down, cancel with a poll in flight, and a newer attempt winning.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Logger } from '../lib/logger';
import { DeviceSignIn, formatCountdown, verificationUrlFor, type DeviceSignInState } from './device-sign-in';

type Answer = { status: number; body: unknown } | 'no-answer';

function response({ status, body }: { status: number; body: unknown }): Response {
  return new Response(typeof body === 'string' ? body : JSON.stringify(body), { status });
}

// Answers the device-code request from `code` and each poll from the next of `polls` (the last repeats);
// a poll answer may also be held back and released by the test.
function scriptedService(code: Answer, polls: Answer[]) {
  const calls: Array<{ url: string; body: unknown }> = [];
  const held: Array<(answer: Answer) => void> = [];
  let holdPolls = false;
  let pollIndex = 0;
  const settle = (answer: Answer) => (answer === 'no-answer' ? Promise.reject(new TypeError('Failed to fetch')) : Promise.resolve(response(answer)));
  const fetch = vi.fn(async (url: string, init: RequestInit) => {
    calls.push({ url, body: JSON.parse(String(init.body)) });
    if (url.endsWith('/api/auth/device/code')) return settle(code);
    if (holdPolls) return new Promise<Answer>((resolve) => held.push(resolve)).then(settle);
    const answer = polls[Math.min(pollIndex, polls.length - 1)];
    pollIndex += 1;
    return settle(answer);
  });
  return {
    fetch,
    calls,
    polls: () => calls.filter((c) => c.url.endsWith('/token')).length,
    hold: () => {
      holdPolls = true;
    },
    release: (answer: Answer) => held.shift()?.(answer),
  };
}

const CODE = { status: 200, body: { device_code: 'dev-1', user_code: 'WXYZ-1234', expires_in: 30, interval: 2 } };
const PENDING: Answer = { status: 400, body: { error: 'authorization_pending' } };

function quietLogger() {
  const log = new Logger('[test]');
  for (const level of ['debug', 'info', 'warn', 'error'] as const) vi.spyOn(log, level).mockImplementation(() => {});
  return log;
}

function setup(code: Answer, polls: Answer[] = [PENDING], apiUrl = 'https://api.zamrel.test') {
  const service = scriptedService(code, polls);
  const states: DeviceSignInState[] = [];
  const tokens: string[] = [];
  const opened: string[] = [];
  const log = quietLogger();
  const signIn = new DeviceSignIn({
    apiUrl: () => apiUrl,
    fetch: service.fetch,
    openUrl: async (url) => void opened.push(url),
    onToken: (token) => tokens.push(token),
    onChange: (state) => states.push(state),
    log,
  });
  return { service, signIn, states, tokens, opened, log, status: () => signIn.current.signInStatus };
}

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
});

describe('device sign-in', () => {
  it('waits for approval, then signs in once and stops both timers', async () => {
    const t = setup(CODE, [PENDING, PENDING, { status: 200, body: { access_token: 'tok-9' } }]);
    await t.signIn.start();
    expect(t.signIn.current).toMatchObject({ signInStatus: 'waiting', deviceUserCode: 'WXYZ-1234', deviceCountdown: 30 });
    expect(t.opened).toEqual(['https://zamrel.test/activate?user_code=WXYZ-1234&client_id=zamrel-downloader']);
    await vi.advanceTimersByTimeAsync(1999);
    expect(t.service.polls()).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(t.service.polls()).toBe(1);
    await vi.advanceTimersByTimeAsync(4000);
    expect(t.tokens).toEqual(['tok-9']);
    expect(t.status()).toBe('success');
    expect(t.service.calls.find((c) => c.url.endsWith('/token'))?.body).toEqual({
      client_id: 'zamrel-downloader',
      grant_type: 'urn:ietf:params:oauth:grant-type:device_code',
      device_code: 'dev-1',
    });
    const polls = t.service.polls();
    const countdown = t.signIn.current.deviceCountdown;
    await vi.advanceTimersByTimeAsync(60_000);
    expect(t.service.polls()).toBe(polls);
    expect(t.signIn.current.deviceCountdown).toBe(countdown);
    expect(t.status()).toBe('success');
  });

  it.each<[string, Answer, string]>([
    ['expired_token', { status: 400, body: { error: 'expired_token' } }, 'expired'],
    ['access_denied', { status: 403, body: { error: 'access_denied' } }, 'error'],
  ])('ends the attempt on %s', async (_, answer, status) => {
    const t = setup(CODE, [answer]);
    await t.signIn.start();
    await vi.advanceTimersByTimeAsync(2000);
    expect(t.status()).toBe(status);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(t.service.polls()).toBe(1);
  });

  it.each<[string, Answer]>([
    ['another error', { status: 400, body: { error: 'server_busy' } }],
    ['an unreadable body', { status: 500, body: '<html>oops</html>' }],
    ['no answer', 'no-answer'],
    ['a 2xx without a token', { status: 200, body: {} }],
  ])('keeps polling on %s until the countdown expires the code', async (_, answer) => {
    const t = setup(CODE, [answer]);
    await t.signIn.start();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(t.status()).toBe('waiting');
    expect(t.signIn.current.deviceCountdown).toBe(20);
    expect(t.service.polls()).toBe(5);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(t.status()).toBe('expired');
    expect(t.signIn.current.deviceCountdown).toBe(0);
    const polls = t.service.polls();
    expect(polls).toBe(15);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(t.service.polls()).toBe(polls);
  });

  it('adds five seconds to the period for each slow_down', async () => {
    const slow: Answer = { status: 400, body: { error: 'slow_down' } };
    const t = setup(CODE, [slow, slow, PENDING]);
    await t.signIn.start();
    await vi.advanceTimersByTimeAsync(2000);
    expect(t.signIn.pollPeriodMs).toBe(7000);
    await vi.advanceTimersByTimeAsync(7000);
    expect(t.service.polls()).toBe(2);
    expect(t.signIn.pollPeriodMs).toBe(12_000);
    await vi.advanceTimersByTimeAsync(11_999);
    expect(t.service.polls()).toBe(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(t.service.polls()).toBe(3);
  });

  it.each<[string, Record<string, unknown>, number, number]>([
    ['no expires_in or interval', {}, 600, 5000],
    ['null values', { expires_in: null, interval: null }, 600, 5000],
    ['an interval below one second', { expires_in: 90, interval: 0 }, 90, 5000],
    ['a half-second interval', { expires_in: 90, interval: 0.5 }, 90, 5000],
  ])('starts with defaults for %s', async (_, extra, countdown, period) => {
    const t = setup({ status: 200, body: { device_code: 'd', user_code: 'AB', ...extra } });
    await t.signIn.start();
    expect(t.signIn.current.deviceCountdown).toBe(countdown);
    await vi.advanceTimersByTimeAsync(period - 1);
    expect(t.service.polls()).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(t.service.polls()).toBe(1);
  });

  it.each<[string, Answer]>([
    ['a refused device-code request', { status: 503, body: { error: 'down' } }],
    ['no answer', 'no-answer'],
    ['unreadable JSON', { status: 200, body: 'not json' }],
    ['an answer without codes', { status: 200, body: { expires_in: 60 } }],
  ])('shows the form with an error after %s and starts no timer', async (_, code) => {
    const t = setup(code);
    await t.signIn.start();
    expect(t.status()).toBe('error');
    await vi.advanceTimersByTimeAsync(700_000);
    expect(t.service.polls()).toBe(0);
    expect(t.opened).toEqual([]);
  });

  it('ignores a poll answer that arrives after Cancel, and the old deadline', async () => {
    const t = setup(CODE);
    await t.signIn.start();
    t.service.hold();
    await vi.advanceTimersByTimeAsync(2000);
    t.signIn.cancel();
    t.service.release({ status: 200, body: { access_token: 'late' } });
    await vi.advanceTimersByTimeAsync(60_000);
    expect(t.tokens).toEqual([]);
    expect(t.status()).toBe('idle');
    expect(t.service.polls()).toBe(1);
  });

  it('ignores the device-code answer when Cancel came first', async () => {
    const t = setup(CODE);
    const started = t.signIn.start();
    t.signIn.cancel();
    await started;
    expect(t.status()).toBe('idle');
    expect(t.opened).toEqual([]);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(t.service.polls()).toBe(0);
  });

  it('lets a newer attempt ignore the old poll and outlive the old deadline', async () => {
    const t = setup(CODE);
    await t.signIn.start();
    t.service.hold();
    await vi.advanceTimersByTimeAsync(2000);
    await vi.advanceTimersByTimeAsync(20_000); // 22 s of the first code's 30 s have gone
    await t.signIn.start();
    t.service.release({ status: 400, body: { error: 'expired_token' } });
    await vi.advanceTimersByTimeAsync(10_000); // past the first deadline
    expect(t.status()).toBe('waiting');
    expect(t.signIn.current.deviceCountdown).toBe(20);
  });

  it('keeps waiting when the browser cannot be opened', async () => {
    const t = setup(CODE);
    const failing = new DeviceSignIn({
      apiUrl: () => 'http://127.0.0.1:4010',
      fetch: t.service.fetch,
      openUrl: () => Promise.reject('not allowed'),
      onToken: () => {},
      onChange: () => {},
      log: t.log,
    });
    await failing.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(failing.current.signInStatus).toBe('waiting');
    expect(failing.current.verificationUrl).toBe('http://127.0.0.1:4010/activate?user_code=WXYZ-1234&client_id=zamrel-downloader');
    expect(t.log.error).toHaveBeenCalledWith('Failed to open browser', 'not allowed');
    failing.cancel();
  });
});

describe('verification page and countdown text', () => {
  it.each([
    ['https://api.zamrel.com', 'AB-CD', 'https://zamrel.com/activate?user_code=AB-CD&client_id=zamrel-downloader'],
    ['http://api.example.org:8080', 'X', 'https://example.org:8080/activate?user_code=X&client_id=zamrel-downloader'],
    ['http://127.0.0.1:4010', 'A&B=C#', 'http://127.0.0.1:4010/activate?user_code=A%26B%3DC%23&client_id=zamrel-downloader'],
  ])('%s with code %s', (api, code, url) => {
    expect(verificationUrlFor(api, code)).toBe(url);
  });

  it.each([
    [600, '10:00 remaining'],
    [65, '1:05 remaining'],
    [9, '0:09 remaining'],
    [0, '0:00 remaining'],
  ])('%i s reads %s', (seconds, text) => {
    expect(formatCountdown(seconds)).toBe(text);
  });
});
