// @vitest-environment jsdom
// The bar's value as drawn and as announced, for values inside, outside and beside 0–100, and its ends.
import { cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { ProgressBar } from './progress-bar';

afterEach(cleanup);

describe('ProgressBar', () => {
  it.each([
    [45.4, '45.4%', '45'],
    [0, '0%', '0'],
    [-3, '0%', '0'],
    [140, '100%', '100'],
    [Number.NaN, '0%', '0'],
  ])('value %s fills %s and announces %s', (value, width, now) => {
    render(<ProgressBar value={value} tone="amber" />);
    const bar = screen.getByRole('progressbar');
    expect(bar.getAttribute('aria-valuenow')).toBe(now);
    expect((bar.firstElementChild as HTMLElement).style.width).toBe(width);
    expect(bar.firstElementChild?.className).toContain('bg-amber-500');
  });

  it.each([
    [false, true],
    [true, false],
  ])('flush %s: rounded ends %s, the caller keeps its placement', (flush, rounded) => {
    render(<ProgressBar value={50} flush={flush} className="absolute bottom-0" data-testid="edge-bar" />);
    const bar = screen.getByTestId('edge-bar');
    expect(bar.className.split(' ')).toEqual(expect.arrayContaining(['absolute', 'bottom-0']));
    for (const part of [bar, bar.firstElementChild as HTMLElement]) expect(part.className.split(' ').includes('rounded-full')).toBe(rounded);
  });
});
