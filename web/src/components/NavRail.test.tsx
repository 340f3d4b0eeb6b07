// @vitest-environment jsdom
// The busy Transfers item holds still after its start: the icon's turn and the dot's pulse run a set
// number of times, never endlessly (an endless one repaints the window for as long as transfers run).
import { cleanup, render, screen } from '@testing-library/react';
import { afterEach, expect, it } from 'vitest';
import { NavRail } from './NavRail';

afterEach(cleanup);

// The animation utilities of an element's classes: `animate-[name_duration_…_count]` or a named one.
function animations(element: Element): string[] {
  return [...element.classList].filter((name) => name.startsWith('animate-'));
}

it('turns the busy icon once and pulses the dot three times, then holds them still', () => {
  const noop = () => {};
  render(
    <NavRail
      activeNavItem="home"
      transfersPanelOpen={false}
      activeTransferCount={2}
      updateStatus="idle"
      user={null}
      onHome={noop}
      onNotifications={noop}
      onDemo={noop}
      onTransfers={noop}
      onSettings={noop}
      onAccount={noop}
    />,
  );
  const item = screen.getByTitle('Transfers');
  expect(animations(item.querySelector('svg')!)).toEqual(['animate-[spin_3s_linear_1]']);
  expect(animations(screen.getByTestId('transfers-busy-dot'))).toEqual(['animate-[pulse_2s_cubic-bezier(0.4,0,0.6,1)_3]']);
});
