// @vitest-environment jsdom
// The list check box: drawn by the page (no system-drawn box, which stays white in the dark theme), its
// mark following checked and "some selected", and the real input keeping its name, state and clicks.
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { Checkbox } from './checkbox';

afterEach(cleanup);

describe('Checkbox', () => {
  it.each([
    [false, false, 'none'],
    [true, false, 'check'],
    [false, true, 'minus'],
    [true, true, 'minus'],
  ])('checked %s, indeterminate %s: mark %s', (checked, indeterminate, mark) => {
    render(<Checkbox aria-label="Select take.mov" checked={checked} indeterminate={indeterminate} onChange={() => undefined} />);
    const input = screen.getByRole('checkbox', { name: 'Select take.mov' }) as HTMLInputElement;
    expect(input.className.split(' ')).toContain('appearance-none');
    expect(input.checked).toBe(checked);
    expect(input.indeterminate).toBe(indeterminate);
    const drawn = screen.getByTestId('checkbox-box').querySelector('svg');
    expect(drawn === null ? 'none' : drawn.getAttribute('class')?.includes('lucide-minus') ? 'minus' : 'check').toBe(mark);
  });

  it('passes clicks and its disabled state to the input', () => {
    const onChange = vi.fn();
    const { rerender } = render(<Checkbox aria-label="Select all" checked={false} onChange={onChange} />);
    fireEvent.click(screen.getByRole('checkbox', { name: 'Select all' }));
    expect(onChange).toHaveBeenCalledTimes(1);
    rerender(<Checkbox aria-label="Select all" checked={false} onChange={onChange} disabled />);
    expect((screen.getByRole('checkbox', { name: 'Select all' }) as HTMLInputElement).disabled).toBe(true);
  });

  it.each([
    ['sm', 'h-3.5', 10],
    ['md', 'h-4', 12],
  ] as const)("size %s: a %s box with a %ipx mark in the accent's foreground", (size, height, mark) => {
    render(<Checkbox aria-label="Automatic Updates" size={size} checked onChange={() => undefined} />);
    const box = screen.getByTestId('checkbox-box');
    expect(box.className.split(' ')).toContain(height);
    expect(screen.getByRole('checkbox', { name: 'Automatic Updates' }).className.split(' ')).toContain(height);
    const drawn = box.querySelector('svg') as SVGElement;
    expect(drawn.getAttribute('width')).toBe(String(mark));
    expect(drawn.getAttribute('class')).toContain('text-brand-foreground');
  });
});
