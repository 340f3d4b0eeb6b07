// @vitest-environment jsdom
// The sign-in screen's swap between the token form and the verification code: the form shown fades out
// as it was, and only then the code fades in; going back before the fade ended keeps the form.
import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { SignInStatus } from '../services/device-sign-in';
import { LoginScreen } from './LoginScreen';

interface FakeAnimation {
  keyframes: Keyframe[];
  onfinish: (() => void) | null;
  cancelled: boolean;
}

let animations: FakeAnimation[];

beforeEach(() => {
  animations = [];
  // jsdom has no Web Animations API: each fade is recorded and ends when the test says so.
  HTMLElement.prototype.animate = vi.fn(function (keyframes: Keyframe[]) {
    const animation: FakeAnimation = { keyframes, onfinish: null, cancelled: false };
    animations.push(animation);
    return Object.assign(animation, { cancel: () => (animation.cancelled = true) }) as unknown as Animation;
  }) as unknown as HTMLElement['animate'];
});

afterEach(() => {
  cleanup();
  delete (HTMLElement.prototype as Partial<HTMLElement>).animate;
});

const noop = () => {};
function screenFor(signInStatus: SignInStatus) {
  return (
    <LoginScreen
      onLogin={noop}
      signInStatus={signInStatus}
      deviceUserCode="ABCD"
      deviceCountdown={300}
      onStartDeviceSignIn={noop}
      onOpenBrowser={noop}
      onCancelDeviceSignIn={noop}
    />
  );
}
const opacities = (animation: FakeAnimation) => animation.keyframes.map((frame) => frame.opacity);

describe('LoginScreen', () => {
  it('shows the form at once, fades it out, and only then fades the code in', () => {
    const view = render(screenFor('idle'));
    expect(screen.getByTestId('sign-in-form')).toBeTruthy();
    expect(animations).toHaveLength(0);

    view.rerender(screenFor('waiting'));
    expect(screen.getByTestId('sign-in-form')).toBeTruthy();
    expect(screen.queryByTestId('verification-view')).toBeNull();
    expect(animations.map(opacities)).toEqual([[1, 0]]);

    act(() => animations[0].onfinish?.());
    expect(screen.queryByTestId('sign-in-form')).toBeNull();
    expect(screen.getByTestId('user-code').textContent).toBe('ABCD');
    expect(animations.map(opacities)).toEqual([
      [1, 0],
      [0, 1],
    ]);
  });

  it('keeps the form when the attempt ends before its fade did', () => {
    const view = render(screenFor('idle'));
    view.rerender(screenFor('generating'));
    view.rerender(screenFor('expired'));
    expect(animations[0].cancelled).toBe(true);
    expect(screen.getByText('Code expired — please try again.')).toBeTruthy();
    expect(screen.queryByTestId('verification-view')).toBeNull();
  });
});
