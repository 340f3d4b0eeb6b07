// Reading numbers out of records that came from elsewhere (the web service, the native core, the saved
// state): one home for the rules, so that every caller treats a numeric text, a negative or a NaN alike.

// A finite number as given; a text, NaN or anything else is none.
export function finiteNumber(value: unknown): number | undefined {
  return typeof value === 'number' && Number.isFinite(value) ? value : undefined;
}

// A finite number as given, else the fallback.
export function finiteOr(value: unknown, fallback: number): number {
  return finiteNumber(value) ?? fallback;
}

// A finite number, or the finite number a non-blank text spells (as `Number` reads it); else none. The web
// service sends some counts and sizes as texts.
export function numberOrNumericText(value: unknown): number | undefined {
  if (typeof value === 'number') return finiteNumber(value);
  if (typeof value !== 'string' || value.trim() === '') return undefined;
  return finiteNumber(Number(value));
}

// A byte count from a number or a numeric text; anything else, or nothing above 0, is 0 (unknown).
export function byteCount(value: unknown): number {
  const count = numberOrNumericText(value);
  return count !== undefined && count > 0 ? count : 0;
}
