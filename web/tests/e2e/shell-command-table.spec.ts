// The front end's table of native commands against the real dispatcher's, through the command pipe's
// look at the table (nothing runs: some commands end, relaunch or install): every name the page can call
// is one the dispatcher knows, and every command the dispatcher has is in the page's table.
import { existsSync } from 'node:fs';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { COMMAND_NAMES } from '../../src/native/commands';
import { commandPipePath, startNativeCommandPipe, type NativeCommandPipe } from '../support/native-command-pipe';

let pipe: NativeCommandPipe;

beforeAll(() => {
  const binary = commandPipePath();
  if (!existsSync(binary)) throw new Error(`no command pipe at ${binary}: build the native tests (build-asan) or set ZAMREL_COMMAND_PIPE`);
  pipe = startNativeCommandPipe(binary);
});

afterAll(async () => {
  await pipe?.close();
});

describe('the native command table', () => {
  it.each(COMMAND_NAMES.map((name) => [name]))('the dispatcher knows %s', async (name) => {
    await expect(pipe.lookUp(name)).resolves.toBeNull();
  });

  it('has every command of the dispatcher, and no other', async () => {
    const native = await pipe.commandNames();
    expect([...COMMAND_NAMES].sort()).toEqual([...native].sort());
  });

  it.each([['pause_downloads'], ['Exit_app'], ['plugin:shell|open'], ['exit_app ']])('the look-up refuses %j as the dispatcher does', async (name) => {
    await expect(pipe.lookUp(name)).rejects.toBe(`Command ${name} not found`);
  });
});
