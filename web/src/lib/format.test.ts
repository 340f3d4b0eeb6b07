// The display formatters against their example tables, with the carry of a rounded-up remainder.
import { describe, expect, it } from 'vitest';
import { formatBytes, formatEta, formatRelativeTime, formatSpeed } from './format';

describe('formatBytes', () => {
  it.each([
    [0, '0 B'],
    [512, '512 B'],
    [1280, '1.3 KB'],
    [1536, '1.5 KB'],
    [2 ** 20 - 1, '1024 KB'],
    [2 ** 20, '1 MB'],
    [123_456_789, '117.7 MB'],
    [5 * 2 ** 30, '5 GB'],
    [2 ** 30, '1 GB'],
    [2 ** 40, '1 TB'],
  ])('%d bytes → %s', (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });
});

describe('formatSpeed', () => {
  it.each([
    [0, '0 Mbps'],
    [undefined, '0 Mbps'],
    [Number.NaN, '0 Mbps'],
    [-5, '0 Mbps'],
    [12_499, '< 0.1 Mbps'],
    [12_500, '0.1 Mbps'],
    [1_250_000, '10.0 Mbps'],
    [124_987_500, '999.9 Mbps'],
    [124_999_000, '1000.0 Mbps'],
    [125_000_000, '1.0 Gbps'],
    [312_500_000, '2.5 Gbps'],
  ])('%s B/s → %s', (rate, text) => {
    expect(formatSpeed(rate)).toBe(text);
  });
});

describe('formatEta', () => {
  it.each([
    [0, '--'],
    [undefined, '--'],
    [Number.NaN, '--'],
    [Number.POSITIVE_INFINITY, '--'],
    [42.4, '42s'],
    [125, '2m 5s'],
    [3599, '59m 59s'],
    [3725, '1h 2m'],
    [86_400, '24h 0m'],
    // below a minute the seconds alone are rounded
    [59.4, '59s'],
    [59.5, '60s'],
    [59.6, '60s'],
    // from a minute on, a remainder that rounds up to a full unit moves into the next one
    [119.6, '2m 0s'],
    [3599.5, '1h 0m'],
    [3599.99, '1h 0m'],
    [7199.7, '2h 0m'],
  ])('%s s → %s', (seconds, text) => {
    expect(formatEta(seconds)).toBe(text);
  });
});

describe('formatRelativeTime', () => {
  const now = Date.UTC(2026, 0, 31, 12, 0, 0);
  const second = 1000;
  const minute = 60 * second;
  const hour = 60 * minute;
  const day = 24 * hour;
  it.each([
    [59 * second, 'just now'],
    [90 * second, '1m ago'],
    [3 * hour + 10 * minute, '3h ago'],
    [6 * day, '6d ago'],
    [10 * day, '1w ago'],
    [34 * day, '4w ago'],
    [35 * day, '1mo ago'],
    [400 * day, '1y ago'],
    [-1 * second, 'just now'],
  ])('an age of %d ms → %s', (age, text) => {
    expect(formatRelativeTime(now - age, now)).toBe(text);
  });

  it('reads ISO 8601 texts as well as epoch milliseconds', () => {
    expect(formatRelativeTime(new Date(now - 2 * hour).toISOString(), now)).toBe('2h ago');
  });
});
