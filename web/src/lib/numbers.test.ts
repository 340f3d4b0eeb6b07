// The number readers against one table of the values records bring: numbers, numeric and other texts,
// blanks, the non-finite numbers and values of other kinds.
import { describe, expect, it } from 'vitest';
import { byteCount, finiteNumber, numberOrNumericText } from './numbers';

describe('the number readers', () => {
  it.each<[string, unknown, number | undefined, number | undefined, number]>([
    // value, finiteNumber, numberOrNumericText, byteCount
    ['a whole number', 4096, 4096, 4096, 4096],
    ['a fraction', 1.5, 1.5, 1.5, 1.5],
    ['zero', 0, 0, 0, 0],
    ['a negative', -3, -3, -3, 0],
    ['NaN', Number.NaN, undefined, undefined, 0],
    ['Infinity', Number.POSITIVE_INFINITY, undefined, undefined, 0],
    ['a decimal text', '48000', undefined, 48000, 48000],
    ['a padded decimal text', ' 12 ', undefined, 12, 12],
    ['a negative text', '-7', undefined, -7, 0],
    ['an exponent text', '1e3', undefined, 1000, 1000],
    ['an empty text', '', undefined, undefined, 0],
    ['a blank text', '   ', undefined, undefined, 0],
    ['a word', 'large', undefined, undefined, 0],
    ['a number followed by a word', '12 MB', undefined, undefined, 0],
    ['a text spelling Infinity', 'Infinity', undefined, undefined, 0],
    ['null', null, undefined, undefined, 0],
    ['undefined', undefined, undefined, undefined, 0],
    ['true', true, undefined, undefined, 0],
    ['a list holding a number', [5], undefined, undefined, 0],
    ['an object', { bytes: 5 }, undefined, undefined, 0],
  ])('%s', (_, value, finite, numeric, bytes) => {
    expect(finiteNumber(value)).toBe(finite);
    expect(numberOrNumericText(value)).toBe(numeric);
    expect(byteCount(value)).toBe(bytes);
  });
});
