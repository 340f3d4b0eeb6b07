// @vitest-environment jsdom
// The frame's shell calls through the fake bridge: the close question and its answers.
import { afterEach, describe, expect, it } from 'vitest';
import { installFakeBridge } from '../../tests/support/fake-bridge.js';
import { confirmCloseDialog, downloadDir, readStoredToken } from './shell-facilities';

afterEach(() => {
  delete (window as { __ZAMREL__?: unknown }).__ZAMREL__;
});

describe('confirmCloseDialog', () => {
  it.each([
    ['Close and resume later', true],
    ['Keep running', false],
    ['Cancel', false],
  ])('pressing %j gives consent %s', async (pressed, consent) => {
    const bridge = installFakeBridge(window, { responses: { 'plugin:dialog|message': pressed } });
    await expect(confirmCloseDialog()).resolves.toBe(consent);
    expect(bridge.calls).toEqual([
      {
        cmd: 'plugin:dialog|message',
        args: {
          message:
            'Uploads and downloads are still active. Closing will pause network work and they will continue automatically the next time you open Zamrel.',
          title: 'Close Zamrel?',
          kind: 'warning',
          okLabel: 'Close and resume later',
          cancelLabel: 'Keep running',
        },
      },
    ]);
  });

  it('rejects with the native text when the dialog cannot be shown', async () => {
    installFakeBridge(window, { failures: { 'plugin:dialog|message': 'no display' } });
    await expect(confirmCloseDialog()).rejects.toBe('no display');
  });
});

describe('answers that are not text', () => {
  it.each([
    [null, ''],
    [42, ''],
    ['/home/u/Downloads', '/home/u/Downloads'],
  ])('%j reads as %j', async (answer, text) => {
    installFakeBridge(window, { responses: { 'plugin:path|resolve_directory': answer, get_access_token: answer } });
    await expect(downloadDir()).resolves.toBe(text);
    await expect(readStoredToken()).resolves.toBe(text);
  });
});
