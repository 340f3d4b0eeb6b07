// The front end's console logger: a "[Zamrel]" prefix with child tags, a level threshold, and redaction of
// secrets (tokens, authorization, signed addresses, the query strings of URLs) before anything is printed.
// Lines stay in the webview's console; they never reach the native log file.

export type LogLevel = 'debug' | 'info' | 'warn' | 'error';

const LEVEL_RANK: Record<LogLevel, number> = { debug: 0, info: 1, warn: 2, error: 3 };
const THRESHOLD: LogLevel = 'info';

const LEVEL_STYLE: Record<LogLevel, string> = {
  debug: 'color: #6b7280; font-weight: bold',
  info: 'color: #3b82f6; font-weight: bold',
  warn: 'color: #f59e0b; font-weight: bold',
  error: 'color: #ef4444; font-weight: bold',
};

export const SENSITIVE_KEY_PATTERN =
  /^(authorization|access[_-]?token|refresh[_-]?token|device[_-]?code|(?:download|upload|signed|stream|api)?[_-]?url|signature|cookie)$/i;

// The bearer token itself travels under these names in our own records; they are as secret as the others.
const TOKEN_KEY_PATTERN = /^(token|session[_-]?token)$/i;

// Presigned and signed addresses carry their credentials in the query string, and such addresses end up
// inside error texts; the query of any URL in a text is therefore dropped.
const URL_QUERY_PATTERN = /([a-z][a-z0-9+.-]*:\/\/[^\s?#"'<>`]*)\?[^\s#"'<>`]*/gi;

export const REDACTED = '[REDACTED]';

export function isSensitiveKey(key: string): boolean {
  return SENSITIVE_KEY_PATTERN.test(key) || TOKEN_KEY_PATTERN.test(key);
}

export function redactUrlQueries(text: string): string {
  return text.replace(URL_QUERY_PATTERN, `$1?${REDACTED}`);
}

function isError(value: unknown): value is { name: string; message: string } {
  if (value instanceof Error) return true;
  return typeof DOMException !== 'undefined' && value instanceof DOMException;
}

function redactValue(value: unknown, seen: Set<object>): unknown {
  if (isError(value)) return redactUrlQueries(`${value.name}: ${value.message}`);
  if (typeof value === 'string') return redactUrlQueries(value);
  if (value === null || typeof value !== 'object') return value;
  if (seen.has(value)) return '[Circular]';
  seen.add(value);
  if (Array.isArray(value)) return value.map((item) => redactValue(item, seen));
  const copy: Record<string, unknown> = {};
  for (const key of Object.keys(value)) {
    copy[key] = isSensitiveKey(key) ? REDACTED : redactValue((value as Record<string, unknown>)[key], seen);
  }
  return copy;
}

// Each argument gets its own record of objects already met, so one object in two arguments prints twice.
export function redactForLog(value: unknown): unknown {
  return redactValue(value, new Set());
}

type ConsoleSink = Pick<Console, 'debug' | 'log' | 'warn' | 'error'>;

const CONSOLE_METHOD: Record<LogLevel, keyof ConsoleSink> = {
  debug: 'debug',
  info: 'log',
  warn: 'warn',
  error: 'error',
};

export class Logger {
  readonly prefix: string;

  constructor(prefix: string) {
    this.prefix = prefix;
  }

  debug(...args: unknown[]): void {
    this.write('debug', args);
  }

  info(...args: unknown[]): void {
    this.write('info', args);
  }

  warn(...args: unknown[]): void {
    this.write('warn', args);
  }

  error(...args: unknown[]): void {
    this.write('error', args);
  }

  child(tag: string): Logger {
    return new Logger(this.prefix + tag);
  }

  private write(level: LogLevel, args: unknown[]): void {
    if (LEVEL_RANK[level] < LEVEL_RANK[THRESHOLD]) return;
    console[CONSOLE_METHOD[level]](`%c${this.prefix}`, LEVEL_STYLE[level], ...args.map(redactForLog));
  }
}

export const logger = new Logger('[Zamrel]');
export const appLogger = logger.child('[App]');
export const downloadLogger = logger.child('[DownloadService]');
export const uploadLogger = logger.child('[UploadService]');
