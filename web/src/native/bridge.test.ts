// @vitest-environment jsdom
// The bridge module: the shell test, commands passed through, native failures as plain error texts.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { invoke, invokeWithArgsText, isNativeApp, listen, NOT_NATIVE_ERROR } from './bridge';

function installBridge(invokeImpl: (cmd: string, args?: Record<string, unknown>) => Promise<unknown>) {
  window.__ZAMREL__ = {
    invoke: vi.fn(invokeImpl),
    listen: vi.fn(async () => () => {}),
    __emit: vi.fn(),
  };
  return window.__ZAMREL__;
}

afterEach(() => {
  delete window.__ZAMREL__;
});

describe('bridge', () => {
  it('knows whether the shell put its bridge on the window', () => {
    expect(isNativeApp()).toBe(false);
    installBridge(async () => null);
    expect(isNativeApp()).toBe(true);
  });

  it('passes the command and its arguments through and resolves with the result', async () => {
    const bridge = installBridge(async () => ({ ok: 1 }));
    await expect(invoke('get_app_data_dir')).resolves.toEqual({ ok: 1 });
    await invoke('open_path', { path: '/tmp' });
    expect(bridge.invoke).toHaveBeenNthCalledWith(1, 'get_app_data_dir', {});
    expect(bridge.invoke).toHaveBeenNthCalledWith(2, 'open_path', { path: '/tmp' });
  });

  it.each([
    ['a plain string', 'EDRIVE: target volume is not mounted', 'EDRIVE: target volume is not mounted'],
    ['an Error', new Error('Command nope not found'), 'Command nope not found'],
    ['a record with a message', { message: 'invalid args `path`' }, 'invalid args `path`'],
  ])('rejects with the plain error text when the native side fails with %s', async (_, failure, text) => {
    installBridge(async () => {
      throw failure;
    });
    await expect(invoke('exit_app')).rejects.toBe(text);
  });

  it('hands arguments written as text to the shell as they are, and reads them back for a bridge that cannot take text', async () => {
    const bridge = installBridge(async () => null);
    await invokeWithArgsText('save_download_state', '{"state":{"version":2}}');
    expect(bridge.invoke).toHaveBeenCalledWith('save_download_state', { state: { version: 2 } });
    const invokeText = vi.fn(async () => 'saved');
    window.__ZAMREL__ = { ...bridge, invokeText };
    await expect(invokeWithArgsText('save_download_state', '{"state":{"version":2}}')).resolves.toBe('saved');
    expect(invokeText).toHaveBeenCalledWith('save_download_state', '{"state":{"version":2}}');
    window.__ZAMREL__ = { ...bridge, invokeText: vi.fn(async () => Promise.reject(new Error('disk full'))) };
    await expect(invokeWithArgsText('save_download_state', '{}')).rejects.toBe('disk full');
  });

  it('refuses commands and events outside the shell', async () => {
    await expect(invokeWithArgsText('save_download_state', '{}')).rejects.toBe(NOT_NATIVE_ERROR);
    await expect(invoke('exit_app')).rejects.toBe(NOT_NATIVE_ERROR);
    await expect(listen('download-progress', () => {})).rejects.toBe(NOT_NATIVE_ERROR);
  });
});
