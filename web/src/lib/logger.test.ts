// The console logger: which keys and texts are redacted, errors and cycles, levels, prefixes.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { appLogger, logger, redactForLog, REDACTED } from './logger';

afterEach(() => {
  vi.restoreAllMocks();
});

describe('redactForLog', () => {
  it.each([
    ['Authorization', true],
    ['authorizationHeader', false],
    ['access_token', true],
    ['accessToken', true],
    ['refresh-token', true],
    ['device_code', true],
    ['deviceCode', true],
    ['hasAccessToken', false],
    ['user_code', false],
    ['url', true],
    ['URL', true],
    ['downloadUrl', true],
    ['upload_url', true],
    ['signedUrl', true],
    ['streamUrl', true],
    ['apiUrl', true],
    ['_url', true],
    ['urls', false],
    ['apiUrls', false],
    ['verificationUrl', false],
    ['urlLength', false],
    ['signature', true],
    ['signatures', false],
    ['cookie', true],
    ['Cookie', true],
    ['cookies', false],
    // our own bearer token fields
    ['token', true],
    ['sessionToken', true],
    ['session_token', true],
    ['tokenType', false],
  ])('key %s redacted: %s', (key, redacted) => {
    const out = redactForLog({ [key]: 'secret' }) as Record<string, unknown>;
    expect(out[key]).toBe(redacted ? REDACTED : 'secret');
  });

  it.each([
    ['a signed address beside a status', { status: 401, url: 'https://s3/x?sig=1' }, { status: 401, url: REDACTED }],
    [
      'a nested record keeps its shape',
      { response: { data: { downloads: [{ type: 'source', url: 'https://cdn/v.mp4' }] } } },
      { response: { data: { downloads: [{ type: 'source', url: REDACTED }] } } },
    ],
    ['a sensitive key whatever its value', { cookie: { a: 1 } }, { cookie: REDACTED }],
    ['a date becomes an empty record', { when: new Date(0) }, { when: {} }],
    ['a map becomes an empty record', new Map([[1, 2]]), {}],
    ['the query string of a URL in a text', 'PUT https://bucket.s3/obj?X-Amz-Signature=abc failed', 'PUT https://bucket.s3/obj?[REDACTED] failed'],
    [
      'a URL list keeps its addresses but not their queries',
      { apiUrls: ['https://a/x?k=1', 'https://b'] },
      { apiUrls: ['https://a/x?[REDACTED]', 'https://b'] },
    ],
    ['plain values pass unchanged', 42, 42],
    ['null passes unchanged', null, null],
  ])('%s', (_, input, expected) => {
    expect(redactForLog(input)).toEqual(expected);
  });

  it('turns an error into one line of its name and message', () => {
    expect(redactForLog(new TypeError('Failed to fetch'))).toBe('TypeError: Failed to fetch');
    expect(redactForLog({ error: new Error('boom at https://x/y?token=1') })).toEqual({ error: 'Error: boom at https://x/y?[REDACTED]' });
  });

  it('marks cycles and repeated objects as circular', () => {
    const self: Record<string, unknown> = { name: 'a' };
    self.self = self;
    expect(redactForLog(self)).toEqual({ name: 'a', self: '[Circular]' });
    const shared = { x: 1 };
    expect(redactForLog({ a: shared, b: shared })).toEqual({ a: { x: 1 }, b: '[Circular]' });
  });
});

describe('Logger', () => {
  it('prints at info and above with the styled prefix, and nothing at debug', () => {
    const log = vi.spyOn(console, 'log').mockImplementation(() => {});
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const debug = vi.spyOn(console, 'debug').mockImplementation(() => {});
    const watched = {
      get url() {
        throw new Error('debug must not redact');
      },
    };

    appLogger.debug('hidden', watched);
    appLogger.info('Loaded', { token: 't' });
    appLogger.warn('Careful');
    logger.error('Broken');

    expect(debug).not.toHaveBeenCalled();
    expect(log).toHaveBeenCalledWith('%c[Zamrel][App]', 'color: #3b82f6; font-weight: bold', 'Loaded', { token: REDACTED });
    expect(warn).toHaveBeenCalledWith('%c[Zamrel][App]', 'color: #f59e0b; font-weight: bold', 'Careful');
    expect(error).toHaveBeenCalledWith('%c[Zamrel]', 'color: #ef4444; font-weight: bold', 'Broken');
  });

  it('concatenates child tags without a blank', () => {
    expect(logger.child('[App]').child('[Sub]').prefix).toBe('[Zamrel][App][Sub]');
  });
});
