import { describe, expect, it } from 'vitest';
import { formatLastChecked, formatUpdateBytes } from './update-format';

describe('formatUpdateBytes', () => {
  it.each<[number | null | undefined, string]>([
    [0, '0 B'],
    [undefined, '0 B'],
    [null, '0 B'],
    [-5, '0 B'],
    [Number.NaN, '0 B'],
    [1, '1.0 B'],
    [0.5, '0.5 B'],
    [1023, '1023.0 B'],
    [1536, '1.5 KB'],
    [25_000_000, '23.8 MB'],
    [15_000_000, '14.3 MB'],
    [3 * 1024 ** 3, '3.0 GB'],
    [2 * 1024 ** 4, '2048.0 GB'],
  ])('%s gives %s', (bytes, text) => {
    expect(formatUpdateBytes(bytes)).toBe(text);
  });
});

describe('formatLastChecked', () => {
  const now = 1_700_000_000_000;
  it.each<[number | null, string]>([
    [null, 'Never checked'],
    [now, 'Just now'],
    [now - 59_999, 'Just now'],
    [now - 90_000, '1 minutes ago'],
    [now - 3_599_000, '59 minutes ago'],
    [now - 2 * 3_600_000, '2 hours ago'],
    [now - 86_400_000, '1 days ago'],
    [now - 10 * 86_400_000, '10 days ago'],
  ])('%s gives %s', (lastChecked, text) => {
    expect(formatLastChecked(lastChecked, now)).toBe(text);
  });
});
