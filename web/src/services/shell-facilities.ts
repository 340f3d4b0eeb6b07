// The shell facilities the frame itself uses: the close dialog, window destroy, exit, the Downloads folder,
// the system colour scheme, opening an address with the system handler and the stored token.
import { invoke } from '../native/bridge';
import { bridgeCommands } from '../native/commands';
import { deleteAccessToken, dialogConfirm, downloadDir as pluginDownloadDir, getAccessToken, setAccessToken, shellOpen } from '../native/plugins';
import { CLOSE_DIALOG } from './close-guard';

export async function exitApp(): Promise<void> {
  await bridgeCommands.exit_app();
}

export async function destroyWindow(): Promise<void> {
  await invoke('plugin:window|destroy');
}

export function confirmCloseDialog(): Promise<boolean> {
  const { message, ...options } = CLOSE_DIALOG;
  return dialogConfirm(message, options);
}

export async function downloadDir(): Promise<string> {
  const folder: unknown = await pluginDownloadDir();
  return typeof folder === 'string' ? folder : '';
}

export async function systemColorScheme(): Promise<'dark' | 'light' | null> {
  const answer = await invoke<unknown>('plugin:window|theme');
  return answer === 'dark' || answer === 'light' ? answer : null;
}

export const openWithSystem = shellOpen;

// Shows a file in the file manager (its folder when the file is gone).
export async function revealPath(path: string): Promise<void> {
  await bridgeCommands.open_path({ path });
}

export async function readStoredToken(): Promise<string> {
  const token: unknown = await getAccessToken();
  return typeof token === 'string' ? token : '';
}

export const storeAccessToken = setAccessToken;

export const deleteStoredToken = deleteAccessToken;
