// JSON text in the form the native state file keeps: two spaces of indent a level, every member of a
// non-empty object or array on a line of its own, ": " after a key, keys in the byte order of their
// UTF-8 (code point order), "{}" and "[]" when empty. A text in this form is written to the file as it
// is; any other would have to be read and written anew there. Values are those JSON.stringify writes:
// members whose value is undefined or a function are left out, and numbers are written as it writes them.

// Code point order, which is the byte order of UTF-8; plain comparison of strings is UTF-16 order,
// which differs above U+D7FF.
export function compareCodePoints(a: string, b: string): number {
  const length = Math.min(a.length, b.length);
  for (let at = 0; at < length; at++) {
    const x = a.charCodeAt(at);
    const y = b.charCodeAt(at);
    if (x === y) continue;
    // A surrogate (a code point above U+FFFF) sorts after every unit from U+E000 on.
    const rank = (unit: number) => (unit >= 0xd800 && unit <= 0xdfff ? unit + 0x2000 : unit >= 0xe000 ? unit - 0x800 : unit);
    return rank(x) - rank(y);
  }
  return a.length - b.length;
}

const pads: string[] = [''];

function pad(level: number): string {
  while (pads.length <= level) pads.push(`${pads[pads.length - 1]}  `);
  return pads[level];
}

function keepsMember(value: unknown): boolean {
  return value !== undefined && typeof value !== 'function' && typeof value !== 'symbol';
}

// `value` written at `level` (its first line carries no indent: the caller has placed it).
export function fileFormatText(value: unknown, level = 0): string {
  if (value === null || typeof value !== 'object') return JSON.stringify(value) ?? 'null';
  const inner = pad(level + 1);
  if (Array.isArray(value)) {
    if (value.length === 0) return '[]';
    const members = value.map((member: unknown) => inner + (keepsMember(member) ? fileFormatText(member, level + 1) : 'null'));
    return `[\n${members.join(',\n')}\n${pad(level)}]`;
  }
  const record = value as Record<string, unknown>;
  const keys = Object.keys(record)
    .filter((key) => keepsMember(record[key]))
    .sort(compareCodePoints);
  if (keys.length === 0) return '{}';
  const members = keys.map((key) => `${inner}${JSON.stringify(key)}: ${fileFormatText(record[key], level + 1)}`);
  return `{\n${members.join(',\n')}\n${pad(level)}}`;
}
