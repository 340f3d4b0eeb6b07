// @vitest-environment jsdom
// The typed commands over a plain invoke: each call reaches it as written (a command without arguments
// with its name alone, one with arguments with the very object given), answers and failures unchanged.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { COMMAND_NAMES, nativeCommands, saveDownloadStateText, STATE_BODY_PIECE_UNITS, STATE_PIECE_UNITS, textPieces, type Invoke } from './commands';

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

describe('saveDownloadStateText', () => {
  type Sent = { args: { piece: { save: string; index: number; count: number } }; tail: string };

  function bridgeTakingTails(answer: (sent: Sent) => Promise<unknown> = async () => null, posts = false) {
    const sent: Sent[] = [];
    const posted: Sent[] = [];
    let inFlight = 0;
    let mostInFlight = 0;
    const invokeText = vi.fn(async () => null);
    window.__ZAMREL__ = {
      invoke: vi.fn(async () => null),
      invokeText,
      invokeWithTail: async (_cmd: string, args: Record<string, unknown>, tail: string) => {
        const call = { args, tail } as Sent;
        sent.push(call);
        mostInFlight = Math.max(mostInFlight, ++inFlight);
        await Promise.resolve();
        inFlight -= 1;
        return answer(call);
      },
      ...(posts
        ? {
            invokeWithBody: async (_cmd: string, args: Record<string, unknown>, tail: string) => {
              posted.push({ args, tail } as Sent);
              return null;
            },
          }
        : {}),
      listen: vi.fn(),
      __emit: vi.fn(),
    };
    return { sent, posted, invokeText, mostInFlight: () => mostInFlight };
  }

  afterEach(() => {
    delete window.__ZAMREL__;
  });

  it('sends a short state in one call, a long one in pieces that put together give its text', async () => {
    // A bridge that posts no bodies.
    const bridge = bridgeTakingTails();
    await saveDownloadStateText('{"a": 1}');
    expect(bridge.invokeText).toHaveBeenCalledWith('save_download_state', '{"state":{"a": 1}}');
    expect(bridge.sent).toEqual([]);

    const text = `{"name": "${'é😀x'.repeat(STATE_PIECE_UNITS)}"}`;
    for (const atOnce of [false, true]) {
      bridge.sent.length = 0;
      await saveDownloadStateText(text, atOnce);
      const count = bridge.sent.length;
      expect(count).toBeGreaterThan(2);
      expect(bridge.sent.map((call) => call.args.piece.index)).toEqual([...Array(count).keys()]);
      expect(new Set(bridge.sent.map((call) => `${call.args.piece.save}/${call.args.piece.count}`))).toEqual(
        new Set([`${bridge.sent[0].args.piece.save}/${count}`]),
      );
      expect(bridge.sent.map((call) => call.tail).join('')).toBe(text);
      // No piece ends inside a surrogate pair, which would reach the shell as two broken characters.
      for (const { tail } of bridge.sent) expect(tail.length <= STATE_PIECE_UNITS && !/[\ud800-\udbff]$/.test(tail)).toBe(true);
    }
    expect(bridge.mostInFlight()).toBeGreaterThan(1); // all at once only when leaving
  });

  it('sends one piece at a time otherwise, and stops at the first that fails', async () => {
    const bridge = bridgeTakingTails(async (call) => {
      if (call.args.piece.index === 1) throw 'disk full';
      return null;
    });
    await expect(saveDownloadStateText('x'.repeat(STATE_PIECE_UNITS * 3))).rejects.toBe('disk full');
    expect(bridge.sent.map((call) => call.args.piece.index)).toEqual([0, 1]);
    expect(bridge.mostInFlight()).toBe(1);
  });

  it('posts a long state in longer pieces where the bridge posts, but sends messages at once when the page is going away', async () => {
    const bridge = bridgeTakingTails(undefined, true);
    const text = 'y'.repeat(STATE_BODY_PIECE_UNITS * 2 + 5);
    await saveDownloadStateText(text);
    expect(bridge.posted.map((call) => call.args.piece.index)).toEqual([0, 1, 2]);
    expect(bridge.posted.map((call) => call.tail).join('')).toBe(text);
    expect(bridge.sent).toEqual([]);
    await saveDownloadStateText(text, true);
    expect(bridge.posted).toHaveLength(3);
    expect(bridge.sent.map((call) => call.tail).join('')).toBe(text);
    expect(bridge.sent.length).toBe(Math.ceil(text.length / STATE_PIECE_UNITS));
  });

  it('never parts a surrogate pair', () => {
    expect(textPieces('ab😀cd', 3)).toEqual(['ab', '😀c', 'd']);
    expect(textPieces('', 3)).toEqual([]);
  });
});
