// @vitest-environment jsdom
// The "System" theme follows the desktop: the native answer at start, then every change the native side
// reports while the window is open; a chosen theme ignores the desktop.
import { act, cleanup, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, expect, it } from 'vitest';
import { installFakeBridge, type FakeBridge } from '../../tests/support/fake-bridge.js';
import { loadSettings, SETTINGS_KEYS } from '../services/settings';
import { useViewSettings } from './use-view-settings';

let fake: FakeBridge;

beforeEach(() => {
  window.localStorage.clear();
  fake = installFakeBridge(window, { responses: { 'plugin:window|theme': 'light' } });
});

afterEach(() => {
  cleanup();
  delete (window as { __ZAMREL__?: unknown }).__ZAMREL__;
  document.documentElement.classList.remove('dark');
});

const dark = () => document.documentElement.classList.contains('dark');

async function settle(): Promise<void> {
  for (let i = 0; i < 10; i += 1) await act(() => Promise.resolve());
}

it.each([
  ['system', [false, true, false]],
  ['light', [false, false, false]],
])('with the %s theme, the desktop changing its colour scheme gives %j', async (theme, seen) => {
  window.localStorage.setItem(SETTINGS_KEYS.theme, theme);
  renderHook(() => useViewSettings(loadSettings(), true));
  await settle();
  const shown = [dark()];
  for (const scheme of ['dark', 'light']) {
    if (fake.listening('theme-changed')) act(() => fake.emit('theme-changed', scheme));
    await settle();
    shown.push(dark());
  }
  expect(shown).toEqual(seen);
});
