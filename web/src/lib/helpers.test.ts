// The shared helpers: gradient pairs by text hash, the web origin of an API address, class merging.
import { describe, expect, it } from 'vitest';
import { GRADIENT_PAIRS, gradientFor } from './gradient';
import { cn } from './utils';
import { webOriginFor } from './web-origin';

describe('gradientFor', () => {
  it.each([
    ['', 0],
    ['abc', 2],
    ['default', 1],
  ])('%j picks pair %d', (text, index) => {
    const [from, to] = GRADIENT_PAIRS[index];
    expect(gradientFor(text)).toBe(`bg-gradient-to-br ${from} ${to}`);
  });

  it('wraps the hash to 32 bits and stays in range for long and non-ASCII texts', () => {
    for (const text of ['x'.repeat(10_000), 'Zürich – 東京', '\uFFFF\uFFFF\uFFFF']) {
      expect(GRADIENT_PAIRS.map(([f, t]) => `bg-gradient-to-br ${f} ${t}`)).toContain(gradientFor(text));
    }
  });
});

describe('webOriginFor', () => {
  it.each([
    ['http://api.zamrel.example/v1', 'https://zamrel.example/v1'],
    ['https://api.zamrel.example', 'https://zamrel.example'],
    ['https://api.zamrel.example:8443/x?y=1', 'https://zamrel.example:8443/x?y=1'],
    ['http://127.0.0.1:4010', 'http://127.0.0.1:4010'],
    ['HTTPS://api.zamrel.example', 'HTTPS://api.zamrel.example'],
    ['https://API.zamrel.example', 'https://API.zamrel.example'],
    ['https://apix.zamrel.example', 'https://apix.zamrel.example'],
  ])('%s → %s', (apiUrl, origin) => {
    expect(webOriginFor(apiUrl)).toBe(origin);
  });
});

describe('cn', () => {
  it.each([
    [['a', 'b'], 'a b'],
    [['a', false, null, undefined, 0, '', 'b'], 'a b'],
    [['a', ['b', ['c']]], 'a b c'],
    [[{ a: true, b: false, c: 1 }], 'a c'],
    [['px-2 py-1', 'px-4'], 'py-1 px-4'],
    [['text-muted-foreground', 'text-foreground'], 'text-foreground'],
  ])('%j → %s', (parts, text) => {
    expect(cn(...(parts as Parameters<typeof cn>))).toBe(text);
  });
});
