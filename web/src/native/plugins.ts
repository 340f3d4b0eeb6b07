// Typed wrappers for the native commands the page uses beyond the transfer commands: the shell's
// plugins ("plugin:<plugin>|<command>", checked against the window's allow-list) and the access-token
// store. Each rejects with the native error text, as invoke does.
import { invoke } from './bridge';
import { bridgeCommands } from './commands';

// ---- dialog ---------------------------------------------------------------------------------------

export interface OpenDialogOptions {
  directory?: boolean; // pick folders instead of files
  multiple?: boolean;
  title?: string;
  /** The folder the dialog opens on (a folder picker opens on the Downloads folder without it). */
  defaultPath?: string;
}

// "plugin:dialog|open" {options: {directory, multiple, title?, defaultPath?}}
// -> null when cancelled, a list of paths when `multiple`, else one path.
export function dialogOpen(options: OpenDialogOptions & { multiple: true }): Promise<string[] | null>;
export function dialogOpen(options?: OpenDialogOptions & { multiple?: false }): Promise<string | null>;
export function dialogOpen(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return invoke<string | string[] | null>('plugin:dialog|open', {
    options: { directory: options.directory ?? false, multiple: options.multiple ?? false, title: options.title, defaultPath: options.defaultPath },
  });
}

export function pickFolder(title?: string, defaultPath?: string): Promise<string | null> {
  return dialogOpen({ directory: true, multiple: false, title, defaultPath: defaultPath || undefined });
}

export function pickFiles(title?: string): Promise<string[] | null> {
  return dialogOpen({ directory: false, multiple: true, title });
}

export type MessageKind = 'info' | 'warning' | 'error';

export interface MessageDialogOptions {
  title?: string;
  kind?: MessageKind;
  okLabel?: string; // default "Ok"
  cancelLabel?: string; // a second button only when given; its label answers a dismissed dialog too
}

// "plugin:dialog|message" {message, title?, kind?, okLabel?, cancelLabel?}
// -> the label of the button that was pressed ("Cancel" when dismissed without a cancelLabel).
export function dialogMessage(message: string, options: MessageDialogOptions = {}): Promise<string> {
  return invoke<string>('plugin:dialog|message', { message, ...options });
}

// True when the ok button was pressed.
export async function dialogConfirm(message: string, options: MessageDialogOptions = {}): Promise<boolean> {
  const pressed = await dialogMessage(message, options);
  return pressed === (options.okLabel ?? 'Ok');
}

// ---- shell ----------------------------------------------------------------------------------------

// "plugin:shell|open" {path} -> null. Only "http(s)://", "mailto:" and "tel:" addresses pass; the
// native side answers any other address with its validation text.
export async function shellOpen(path: string): Promise<void> {
  await invoke<null>('plugin:shell|open', { path });
}

// ---- app and path ---------------------------------------------------------------------------------

// "plugin:app|version" {} -> the configured application version, e.g. "2.0.8".
export function appVersion(): Promise<string> {
  return invoke<string>('plugin:app|version');
}

// "plugin:path|resolve_directory" {directory: "Download"} -> the user's Downloads folder.
export function downloadDir(): Promise<string> {
  return invoke<string>('plugin:path|resolve_directory', { directory: 'Download' });
}

// ---- notification ---------------------------------------------------------------------------------

// "plugin:notification|is_permission_granted" {} -> boolean
export function isPermissionGranted(): Promise<boolean> {
  return invoke<boolean>('plugin:notification|is_permission_granted');
}

// "plugin:notification|request_permission" {} -> "granted" | "denied" | "default"
export function requestPermission(): Promise<'granted' | 'denied' | 'default'> {
  return invoke<'granted' | 'denied' | 'default'>('plugin:notification|request_permission');
}

export interface NotificationOptions {
  title: string;
  body?: string;
}

// "plugin:notification|notify" {options: {title, body?}} -> null once the desktop has taken it.
export async function notify(options: NotificationOptions): Promise<void> {
  await invoke<null>('plugin:notification|notify', { options });
}

// ---- access token (application commands, kept in the system's credential store) ------------------

// get_access_token {} -> the stored token, or null when none is stored.
export function getAccessToken(): Promise<string | null> {
  return bridgeCommands.get_access_token();
}

// set_access_token {token} -> null
export async function setAccessToken(token: string): Promise<void> {
  await bridgeCommands.set_access_token({ token });
}

// delete_access_token {} -> whether a token was stored.
export function deleteAccessToken(): Promise<boolean> {
  return bridgeCommands.delete_access_token();
}
