// @vitest-environment jsdom
// The busy Transfers item holds still after its start: the icon's turn and the dot's pulse run a set
// number of times, never endlessly (an endless one repaints the window for as long as transfers run).
import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, expect, it, vi } from 'vitest';
import { BUSY_HOLD_MS, NavRail } from './NavRail';

afterEach(cleanup);

// The animation utilities of an element's classes: `animate-[name_duration_…_count]` or a named one.
function animations(element: Element): string[] {
  return [...element.classList].filter((name) => name.startsWith('animate-'));
}

// The rail with `count` transfers running and every action a no-op.
function rail(count: number) {
  const noop = () => {};
  return (
    <NavRail
      activeNavItem="home"
      transfersPanelOpen={false}
      activeTransferCount={count}
      updateStatus="idle"
      user={null}
      onHome={noop}
      onNotifications={noop}
      onDemo={noop}
      onTransfers={noop}
      onSettings={noop}
      onAccount={noop}
    />
  );
}

it('turns the busy icon once and pulses the dot three times, then holds them still', () => {
  render(rail(2));
  const item = screen.getByTitle('Transfers');
  expect(animations(item.querySelector('svg')!)).toEqual(['animate-[spin_3s_linear_1]']);
  expect(animations(screen.getByTestId('transfers-busy-dot'))).toEqual(['animate-[pulse_2s_cubic-bezier(0.4,0,0.6,1)_3]']);
});

it('keeps the busy look through a moment without running transfers, so the dot does not pulse anew', () => {
  vi.useFakeTimers();
  try {
    const { rerender } = render(rail(1));
    const dot = screen.getByTestId('transfers-busy-dot');
    // One file done, the next not yet started: the same dot stays, its pulse not begun again.
    rerender(rail(0));
    act(() => vi.advanceTimersByTime(BUSY_HOLD_MS - 100));
    rerender(rail(1));
    expect(screen.getByTestId('transfers-busy-dot')).toBe(dot);
    // The work has ended: the dot goes once the hold has passed, and the count leaves the tooltip at once.
    rerender(rail(0));
    expect(screen.getByTitle('Transfers').textContent).toBe('Transfers');
    act(() => vi.advanceTimersByTime(BUSY_HOLD_MS - 1));
    expect(screen.queryByTestId('transfers-busy-dot')).not.toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(screen.queryByTestId('transfers-busy-dot')).toBeNull();
  } finally {
    vi.useRealTimers();
  }
});
