// The typed commands over a plain invoke: each call reaches it as written (a command without arguments
// with its name alone, one with arguments with the very object given), answers and failures unchanged.
import { describe, expect, it, vi } from 'vitest';
import { COMMAND_NAMES, nativeCommands, type Invoke } from './commands';

describe('nativeCommands', () => {
  it('offers one function per command name', () => {
    const native = nativeCommands(async () => null);
    expect(Object.keys(native).sort()).toEqual([...COMMAND_NAMES].sort());
    expect(new Set(COMMAND_NAMES).size).toBe(COMMAND_NAMES.length);
  });

  it.each([
    ['pause_all_downloads', undefined, ['pause_all_downloads']],
    ['exit_app', undefined, ['exit_app']],
    ['pause_download', { videoId: 'v1' }, ['pause_download', { videoId: 'v1' }]],
    ['get_file_info', { path: '/a', videoId: undefined }, ['get_file_info', { path: '/a', videoId: undefined }]],
  ] as const)('calls %s as written', async (name, args, call) => {
    const invoke = vi.fn<Invoke>(async () => 'answer');
    const native = nativeCommands(invoke) as unknown as Record<string, (args?: object) => Promise<unknown>>;
    await expect(args === undefined ? native[name]() : native[name](args)).resolves.toBe('answer');
    expect(invoke.mock.calls).toEqual([call]);
    expect(invoke.mock.calls[0]).toHaveLength(call.length);
    if (args !== undefined) {
      expect(invoke.mock.calls[0][1]).toBe(args);
      expect(Object.keys(invoke.mock.calls[0][1] ?? {})).toEqual(Object.keys(args));
    }
  });

  it('keeps one table per invoke, each calling its own', async () => {
    const first = vi.fn<Invoke>(async () => 1);
    const second = vi.fn<Invoke>(async () => 2);
    expect(nativeCommands(first)).toBe(nativeCommands(first));
    expect(nativeCommands(second)).not.toBe(nativeCommands(first));
    await expect(nativeCommands(second).pause_all_uploads()).resolves.toBe(2);
    expect(first).not.toHaveBeenCalled();
  });

  it('rejects with what invoke rejected with', async () => {
    const native = nativeCommands(() => Promise.reject('EDRIVE: target volume is not mounted'));
    await expect(native.check_disk_space({ path: '/Volumes/X/a.mov' })).rejects.toBe('EDRIVE: target volume is not mounted');
  });
});
