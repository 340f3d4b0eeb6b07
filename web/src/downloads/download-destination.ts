// The folder that downloads go to: picked by the user with the system's folder picker, or the stored one,
// or, in the native shell, the user's Downloads folder (which is then stored too).
import { appLogger, type Logger } from '../lib/logger';
import { trimTrailingSeparators } from '../services/settings';

export interface DownloadFolderSettings {
  getDownloadPath(): string;
  getAskDownloadPath(): boolean;
  /** Takes the folder as the download path and stores it. */
  setDownloadPath(folder: string): void;
}

export interface DownloadFolderShell {
  isNative(): boolean;
  /** The folder picker for one folder; nothing when cancelled. */
  pickFolder(): Promise<string | null>;
  /** The user's Downloads folder. */
  downloadDir(): Promise<string>;
}

export interface DownloadFolderDeps {
  settings: DownloadFolderSettings;
  shell: DownloadFolderShell;
  log?: Logger;
}

export async function chooseDownloadFolder({ settings, shell, log = appLogger }: DownloadFolderDeps): Promise<string | undefined> {
  if (!shell.isNative()) return undefined;
  let picked: unknown;
  try {
    picked = await shell.pickFolder();
  } catch (failure) {
    // A picker that cannot open is a picker that chose nothing; the caller falls back as for a cancel.
    log.warn('Folder picker failed', failure);
    return undefined;
  }
  if (typeof picked !== 'string' || picked === '') return undefined;
  settings.setDownloadPath(picked);
  return picked;
}

export async function resolveDownloadFolder(deps: DownloadFolderDeps): Promise<string | undefined> {
  const { settings, shell } = deps;
  if (settings.getDownloadPath() !== '' && !settings.getAskDownloadPath()) return settings.getDownloadPath();
  const picked = await chooseDownloadFolder(deps);
  if (picked !== undefined) return picked;
  if (settings.getDownloadPath() !== '') return settings.getDownloadPath();
  if (!shell.isNative()) return undefined;
  let folder = '';
  try {
    const answer: unknown = await shell.downloadDir();
    folder = typeof answer === 'string' ? trimTrailingSeparators(answer) : '';
  } catch (failure) {
    (deps.log ?? appLogger).warn('Could not resolve the Downloads folder', failure);
  }
  if (folder === '') return undefined;
  settings.setDownloadPath(folder);
  return folder;
}
