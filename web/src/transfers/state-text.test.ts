import { describe, expect, it } from 'vitest';
import { compareCodePoints, fileFormatText } from './state-text';

describe('fileFormatText', () => {
  it('writes the state file form: sorted keys, two spaces a level, empty ones closed, JSON.stringify values', () => {
    const value = {
      z: [1, -2.5, 1e21, null, true, [], {}],
      a: { quote: 'he said "hi"\\', control: '\u0001\n\t', wide: 'é 漢 😀', gone: undefined, call: () => 1 },
      holes: [undefined, Number.NaN],
      B: 'upper before lower',
    };
    expect(fileFormatText(value)).toBe(
      [
        '{',
        '  "B": "upper before lower",',
        '  "a": {',
        '    "control": "\\u0001\\n\\t",',
        '    "quote": "he said \\"hi\\"\\\\",',
        '    "wide": "é 漢 😀"',
        '  },',
        '  "holes": [',
        '    null,',
        '    null',
        '  ],',
        '  "z": [',
        '    1,',
        '    -2.5,',
        '    1e+21,',
        '    null,',
        '    true,',
        '    [],',
        '    {}',
        '  ]',
        '}',
      ].join('\n'),
    );
    expect(JSON.parse(fileFormatText(value))).toEqual(JSON.parse(JSON.stringify(value)));
  });

  it('places a value written at a deeper level under its parent', () => {
    expect(fileFormatText({ a: [1] }, 2)).toBe('{\n      "a": [\n        1\n      ]\n    }');
    expect(fileFormatText('plain', 3)).toBe('"plain"');
  });

  it('orders keys by code point, as UTF-8 bytes order them', () => {
    const keys = ['\uffff', '😀', 'a', 'Z', '\ue000', 'é'];
    const bytes = (key: string) => Array.from(new TextEncoder().encode(key));
    const byBytes = [...keys].sort((x, y) => {
      const [a, b] = [bytes(x), bytes(y)];
      for (let at = 0; at < Math.min(a.length, b.length); at++) if (a[at] !== b[at]) return a[at] - b[at];
      return a.length - b.length;
    });
    expect([...keys].sort(compareCodePoints)).toEqual(byBytes);
  });
});
