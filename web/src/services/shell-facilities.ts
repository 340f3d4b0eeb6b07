// The shell facilities the frame itself uses: the close dialog, window destroy, exit, the Downloads folder,
// the system colour scheme and opening an address with the system handler. Each is one bridge call.
import { invoke } from '../native/bridge';
import { CLOSE_DIALOG } from './close-guard';

export async function exitApp(): Promise<void> {
  await invoke('exit_app');
}

export async function destroyWindow(): Promise<void> {
  await invoke('plugin:window|destroy');
}

// The dialog answers with the label of the button that was pressed.
export async function confirmCloseDialog(): Promise<boolean> {
  const answer = await invoke<string>('plugin:dialog|message', { ...CLOSE_DIALOG });
  return answer === CLOSE_DIALOG.okLabel;
}

export async function downloadDir(): Promise<string> {
  const folder = await invoke<unknown>('plugin:path|resolve_directory', { directory: 'Download' });
  return typeof folder === 'string' ? folder : '';
}

export async function systemColorScheme(): Promise<'dark' | 'light' | null> {
  const answer = await invoke<unknown>('plugin:window|theme');
  return answer === 'dark' || answer === 'light' ? answer : null;
}

export async function openWithSystem(address: string): Promise<void> {
  await invoke('plugin:shell|open', { path: address });
}

export async function readStoredToken(): Promise<string> {
  const token = await invoke<unknown>('get_access_token');
  return typeof token === 'string' ? token : '';
}
