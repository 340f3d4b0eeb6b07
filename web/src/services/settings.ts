// User settings in the webview's local storage (one string per "zamrel_" key, booleans as "true"/"false"):
// the load at start-up, the write of the view settings, the download folders the setting has held, and how
// the theme is applied to the document.

export const PRODUCT_API_URL = 'https://api.zamrel.com';

// The web service a build talks to unless the user stores another: the one its build names, else the
// product's. A trailing "/" is dropped, as every route is appended with its own.
export function builtInApiUrl(defined: string | undefined): string {
  const url = (defined ?? '').trim().replace(/\/+$/, '');
  return url === '' ? PRODUCT_API_URL : url;
}

export const DEFAULT_API_URL = builtInApiUrl(typeof __ZAMREL_API_URL__ === 'string' ? __ZAMREL_API_URL__ : undefined);

export const SETTINGS_KEYS = {
  apiUrl: 'zamrel_api_url',
  sessionToken: 'zamrel_session_token',
  workspaceId: 'zamrel_workspace_id',
  downloadPath: 'zamrel_download_path',
  downloadPathHistory: 'zamrel_download_path_history',
  askDownloadPath: 'zamrel_ask_download_path',
  conflictStrategy: 'zamrel_conflict_strategy',
  theme: 'zamrel_theme',
  cardSize: 'zamrel_card_size',
  aspectRatio: 'zamrel_aspect_ratio',
  thumbnailScale: 'zamrel_thumbnail_scale',
  showCardInfo: 'zamrel_show_card_info',
  showThumbnails: 'zamrel_show_thumbnails',
  showStatus: 'zamrel_show_status',
  showScribing: 'zamrel_show_scribing',
  showSidebar: 'zamrel_show_sidebar',
  transferApiUrls: 'zamrel_transfer_api_urls',
  autoUpdate: 'zamrel_auto_update',
  smartTiming: 'zamrel_smart_timing',
} as const;

export type Theme = 'light' | 'dark' | 'system';
export type CardSize = 'S' | 'M' | 'L';
export type AspectRatio = 'wide' | 'square' | 'portrait';
export type ThumbnailScale = 'fill' | 'fit';
export type ConflictStrategy = 'resume' | 'rename' | 'overwrite';

export const THEMES: readonly Theme[] = ['light', 'dark', 'system'];
export const CARD_SIZES: readonly CardSize[] = ['S', 'M', 'L'];
export const ASPECT_RATIOS: readonly AspectRatio[] = ['wide', 'square', 'portrait'];
export const THUMBNAIL_SCALES: readonly ThumbnailScale[] = ['fill', 'fit'];
export const CONFLICT_STRATEGIES: readonly ConflictStrategy[] = ['resume', 'rename', 'overwrite'];

export interface ViewSettings {
  theme: Theme;
  cardSize: CardSize;
  aspectRatio: AspectRatio;
  thumbnailScale: ThumbnailScale;
  showCardInfo: boolean;
  showThumbnails: boolean;
  showStatus: boolean;
  showScribing: boolean;
  showSidebar: boolean;
}

export interface Settings extends ViewSettings {
  apiUrl: string;
  downloadPath: string;
  askDownloadPath: boolean;
  conflictStrategy: ConflictStrategy;
  selectedWorkspaceId: string;
}

export const DEFAULT_VIEW_SETTINGS: ViewSettings = {
  theme: 'dark',
  cardSize: 'M',
  aspectRatio: 'wide',
  thumbnailScale: 'fill',
  showCardInfo: true,
  showThumbnails: true,
  showStatus: true,
  showScribing: true,
  showSidebar: true,
};

export const DEFAULT_SETTINGS: Settings = {
  ...DEFAULT_VIEW_SETTINGS,
  apiUrl: DEFAULT_API_URL,
  downloadPath: '',
  askDownloadPath: true,
  conflictStrategy: 'resume',
  selectedWorkspaceId: '',
};

export const VIEW_SETTING_KEYS: ReadonlyArray<[keyof ViewSettings, string]> = [
  ['theme', SETTINGS_KEYS.theme],
  ['cardSize', SETTINGS_KEYS.cardSize],
  ['aspectRatio', SETTINGS_KEYS.aspectRatio],
  ['thumbnailScale', SETTINGS_KEYS.thumbnailScale],
  ['showCardInfo', SETTINGS_KEYS.showCardInfo],
  ['showThumbnails', SETTINGS_KEYS.showThumbnails],
  ['showStatus', SETTINGS_KEYS.showStatus],
  ['showScribing', SETTINGS_KEYS.showScribing],
  ['showSidebar', SETTINGS_KEYS.showSidebar],
];

export type SettingsStorage = Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>;

// The page's local storage, or null where there is none (or it is refused).
export function browserStorage(): SettingsStorage | null {
  try {
    return typeof window !== 'undefined' ? window.localStorage : null;
  } catch {
    return null;
  }
}

function read(storage: SettingsStorage | null, key: string): string | null {
  try {
    const value = storage?.getItem(key);
    return value === undefined || value === null || value === '' ? null : value;
  } catch {
    return null;
  }
}

function store(storage: SettingsStorage | null, key: string, value: string): void {
  try {
    storage?.setItem(key, value);
  } catch {
    // A full or refused storage loses the setting for the next start only; the value in memory still holds.
  }
}

// A new download folder is remembered with the one it replaces, so that transfers queued under either
// are still known as this app's own after a restart.
export function writeSetting(key: string, value: string, storage: SettingsStorage | null = browserStorage()): void {
  const previous = key === SETTINGS_KEYS.downloadPath ? read(storage, key) : null;
  store(storage, key, value);
  if (key === SETTINGS_KEYS.downloadPath) rememberDownloadPaths([value, previous], storage);
}

function text(storage: SettingsStorage | null, key: string, fallback: string): string {
  return read(storage, key) ?? fallback;
}

// A stored value outside a setting's known values is treated as absent: downstream code branches on these
// values, and an unknown conflict strategy must never end up behaving like "overwrite".
function choice<T extends string>(storage: SettingsStorage | null, key: string, allowed: readonly T[], fallback: T): T {
  const value = read(storage, key);
  return value !== null && (allowed as readonly string[]).includes(value) ? (value as T) : fallback;
}

// A stored flag of any kind replaces the default: it is on exactly when it reads "true", so "yes" or
// "FALSE" turn it off. Only an absent or empty key keeps the default.
function flag(storage: SettingsStorage | null, key: string, fallback: boolean): boolean {
  const value = read(storage, key);
  return value === null ? fallback : value === 'true';
}

// An unknown stored theme is applied as the light palette (only "dark", or "system" on a dark system,
// select the dark one), so it reads as "light".
function themeSetting(storage: SettingsStorage | null, fallback: Theme): Theme {
  const value = read(storage, SETTINGS_KEYS.theme);
  if (value === null) return fallback;
  return (THEMES as readonly string[]).includes(value) ? (value as Theme) : 'light';
}

// Reads the stored settings; never writes. Absent or empty values give the defaults; so do unknown values
// of the settings with a list of allowed values (card size, aspect ratio, thumbnail scale, conflict strategy).
export function loadSettings(storage: SettingsStorage | null = browserStorage()): Settings {
  const d = DEFAULT_SETTINGS;
  return {
    apiUrl: text(storage, SETTINGS_KEYS.apiUrl, d.apiUrl),
    downloadPath: text(storage, SETTINGS_KEYS.downloadPath, d.downloadPath),
    askDownloadPath: flag(storage, SETTINGS_KEYS.askDownloadPath, d.askDownloadPath),
    conflictStrategy: choice(storage, SETTINGS_KEYS.conflictStrategy, CONFLICT_STRATEGIES, d.conflictStrategy),
    selectedWorkspaceId: text(storage, SETTINGS_KEYS.workspaceId, d.selectedWorkspaceId),
    theme: themeSetting(storage, d.theme),
    cardSize: choice(storage, SETTINGS_KEYS.cardSize, CARD_SIZES, d.cardSize),
    aspectRatio: choice(storage, SETTINGS_KEYS.aspectRatio, ASPECT_RATIOS, d.aspectRatio),
    thumbnailScale: choice(storage, SETTINGS_KEYS.thumbnailScale, THUMBNAIL_SCALES, d.thumbnailScale),
    showCardInfo: flag(storage, SETTINGS_KEYS.showCardInfo, d.showCardInfo),
    showThumbnails: flag(storage, SETTINGS_KEYS.showThumbnails, d.showThumbnails),
    showStatus: flag(storage, SETTINGS_KEYS.showStatus, d.showStatus),
    showScribing: flag(storage, SETTINGS_KEYS.showScribing, d.showScribing),
    showSidebar: flag(storage, SETTINGS_KEYS.showSidebar, d.showSidebar),
  };
}

export function trimTrailingSeparators(path: string): string {
  return path.replace(/[/\\]+$/, '');
}

export const DOWNLOAD_PATH_HISTORY_LIMIT = 20;

// The download folders the setting has held, newest first, as stored (a JSON list of at most 20 paths);
// anything else in the key reads as none.
export function downloadPathHistory(storage: SettingsStorage | null = browserStorage()): string[] {
  const value = read(storage, SETTINGS_KEYS.downloadPathHistory);
  if (value === null) return [];
  let list: unknown;
  try {
    list = JSON.parse(value);
  } catch {
    return [];
  }
  if (!Array.isArray(list)) return [];
  return list.filter((entry): entry is string => typeof entry === 'string' && entry !== '').slice(0, DOWNLOAD_PATH_HISTORY_LIMIT);
}

function rememberDownloadPaths(folders: ReadonlyArray<string | null>, storage: SettingsStorage | null): void {
  const fresh = folders.filter((folder): folder is string => typeof folder === 'string' && folder !== '');
  if (fresh.length === 0) return;
  const known = [...new Set([...fresh, ...downloadPathHistory(storage)])].slice(0, DOWNLOAD_PATH_HISTORY_LIMIT);
  store(storage, SETTINGS_KEYS.downloadPathHistory, JSON.stringify(known));
}

// The download folders chosen in this app, as targets are formed under them (trailing separators
// trimmed): the current setting and those it held before.
export function knownDownloadFolders(storage: SettingsStorage | null = browserStorage()): Set<string> {
  const current = read(storage, SETTINGS_KEYS.downloadPath);
  return new Set([...(current === null ? [] : [current]), ...downloadPathHistory(storage)].map(trimTrailingSeparators));
}

// The default download folder, asked of the shell only when none is stored. A failure or an empty answer
// leaves the folder empty; the download side asks for one when it needs it.
export async function loadDefaultDownloadFolder(
  resolveDownloadDir: () => Promise<string>,
  storage: SettingsStorage | null = browserStorage(),
): Promise<string | null> {
  if (read(storage, SETTINGS_KEYS.downloadPath) !== null) return null;
  let answer: string;
  try {
    answer = await resolveDownloadDir();
  } catch {
    return null;
  }
  if (typeof answer !== 'string' || answer === '') return null;
  const folder = trimTrailingSeparators(answer);
  if (folder === '') return null;
  writeSetting(SETTINGS_KEYS.downloadPath, folder, storage);
  return folder;
}

export function persistViewSettings(view: ViewSettings, storage: SettingsStorage | null = browserStorage()): void {
  for (const [field, key] of VIEW_SETTING_KEYS) {
    const value = view[field];
    writeSetting(key, typeof value === 'boolean' ? (value ? 'true' : 'false') : value, storage);
  }
}

export function viewSettingsOf(settings: ViewSettings): ViewSettings {
  // The fields in the order of VIEW_SETTING_KEYS, and nothing else of a larger record.
  const { theme, cardSize, aspectRatio, thumbnailScale, showCardInfo, showThumbnails, showStatus, showScribing, showSidebar } = settings;
  return { theme, cardSize, aspectRatio, thumbnailScale, showCardInfo, showThumbnails, showStatus, showScribing, showSidebar };
}

export function sameViewSettings(a: ViewSettings, b: ViewSettings): boolean {
  return VIEW_SETTING_KEYS.every(([field]) => a[field] === b[field]);
}

function prefersDark(): boolean {
  try {
    return typeof window !== 'undefined' && typeof window.matchMedia === 'function' ? window.matchMedia('(prefers-color-scheme: dark)').matches : false;
  } catch {
    return false;
  }
}

// The system appearance is read at the moment of applying, not watched: with "system" a later change of
// the system's appearance shows the next time the theme is applied.
export function applyTheme(theme: string, root: HTMLElement = document.documentElement): void {
  const dark = theme === 'dark' || (theme === 'system' && prefersDark());
  root.classList.toggle('dark', dark);
}
