// @vitest-environment jsdom
// Settings in local storage: defaults, stored and unknown values, the view-settings write,
// the default download folder and how the theme is applied.
import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  applyTheme,
  builtInApiUrl,
  DEFAULT_API_URL,
  DEFAULT_SETTINGS,
  DOWNLOAD_PATH_HISTORY_LIMIT,
  downloadPathHistory,
  knownDownloadFolders,
  loadDefaultDownloadFolder,
  loadSettings,
  persistViewSettings,
  SETTINGS_KEYS,
  writeSetting,
  viewSettingsOf,
  PRODUCT_API_URL,
  type Settings,
} from './settings';

function memoryStorage(initial: Record<string, string> = {}) {
  const data = new Map(Object.entries(initial));
  return {
    data,
    getItem: vi.fn((k: string) => (data.has(k) ? data.get(k)! : null)),
    setItem: vi.fn((k: string, v: string) => void data.set(k, v)),
    removeItem: vi.fn((k: string) => void data.delete(k)),
  };
}

afterEach(() => {
  document.documentElement.classList.remove('dark');
  vi.unstubAllGlobals();
});

describe('loadSettings', () => {
  it('gives every default on empty storage and writes nothing', () => {
    const storage = memoryStorage();
    expect(loadSettings(storage)).toEqual(DEFAULT_SETTINGS);
    expect(DEFAULT_SETTINGS).toMatchObject({
      apiUrl: DEFAULT_API_URL,
      theme: 'dark',
      cardSize: 'M',
      aspectRatio: 'wide',
      thumbnailScale: 'fill',
      showCardInfo: true,
      showThumbnails: true,
      showStatus: true,
      showScribing: true,
      showSidebar: true,
      askDownloadPath: true,
      conflictStrategy: 'resume',
      downloadPath: '',
    });
    expect(storage.setItem).not.toHaveBeenCalled();
  });

  it.each<[string, string, keyof Settings, unknown]>([
    ['zamrel_api_url', 'http://127.0.0.1:4010', 'apiUrl', 'http://127.0.0.1:4010'],
    ['zamrel_api_url', '', 'apiUrl', DEFAULT_API_URL],
    ['zamrel_download_path', '/data/in', 'downloadPath', '/data/in'],
    ['zamrel_workspace_id', 'ws-2', 'selectedWorkspaceId', 'ws-2'],
    ['zamrel_theme', 'light', 'theme', 'light'],
    ['zamrel_theme', 'system', 'theme', 'system'],
    ['zamrel_theme', 'sepia', 'theme', 'light'],
    ['zamrel_theme', 'Dark', 'theme', 'light'],
    ['zamrel_theme', '', 'theme', 'dark'],
    ['zamrel_card_size', 'L', 'cardSize', 'L'],
    ['zamrel_card_size', 'XL', 'cardSize', 'M'],
    ['zamrel_aspect_ratio', 'portrait', 'aspectRatio', 'portrait'],
    ['zamrel_aspect_ratio', 'cinema', 'aspectRatio', 'wide'],
    ['zamrel_thumbnail_scale', 'fit', 'thumbnailScale', 'fit'],
    ['zamrel_thumbnail_scale', 'stretch', 'thumbnailScale', 'fill'],
    ['zamrel_conflict_strategy', 'rename', 'conflictStrategy', 'rename'],
    ['zamrel_conflict_strategy', 'overwrite', 'conflictStrategy', 'overwrite'],
    ['zamrel_conflict_strategy', 'clobber', 'conflictStrategy', 'resume'],
    ['zamrel_conflict_strategy', 'Overwrite', 'conflictStrategy', 'resume'],
    ['zamrel_show_thumbnails', 'false', 'showThumbnails', false],
    ['zamrel_show_sidebar', 'true', 'showSidebar', true],
    ['zamrel_show_status', 'yes', 'showStatus', false],
    ['zamrel_show_card_info', 'TRUE', 'showCardInfo', false],
    ['zamrel_show_scribing', '', 'showScribing', true],
    ['zamrel_ask_download_path', 'false', 'askDownloadPath', false],
    ['zamrel_ask_download_path', 'FALSE', 'askDownloadPath', false],
    ['zamrel_ask_download_path', '1', 'askDownloadPath', false],
  ])('%s = %j reads as %s = %j', (key, stored, field, value) => {
    expect(loadSettings(memoryStorage({ [key]: stored }))[field]).toEqual(value);
  });

  it('survives a storage that throws', () => {
    const broken = {
      getItem: () => {
        throw new Error('denied');
      },
      setItem: () => {},
      removeItem: () => {},
    };
    expect(loadSettings(broken)).toEqual(DEFAULT_SETTINGS);
  });
});

describe('persistViewSettings', () => {
  it('writes all nine view keys, booleans as text', () => {
    const storage = memoryStorage();
    persistViewSettings({ ...viewSettingsOf(DEFAULT_SETTINGS), showSidebar: false, theme: 'light' }, storage);
    expect(Object.fromEntries(storage.data)).toEqual({
      zamrel_theme: 'light',
      zamrel_card_size: 'M',
      zamrel_aspect_ratio: 'wide',
      zamrel_thumbnail_scale: 'fill',
      zamrel_show_card_info: 'true',
      zamrel_show_thumbnails: 'true',
      zamrel_show_status: 'true',
      zamrel_show_scribing: 'true',
      zamrel_show_sidebar: 'false',
    });
  });
});

describe('loadDefaultDownloadFolder', () => {
  it.each([
    ['a plain folder', async () => '/home/u/Downloads', '/home/u/Downloads'],
    ['trailing separators of both kinds', async () => '/home/u/Downloads/\\/', '/home/u/Downloads'],
    ['an empty answer', async () => '', null],
    [
      'a failing shell',
      async () => {
        throw 'no such directory';
      },
      null,
    ],
  ])('stores the Downloads folder for %s', async (_, resolve, expected) => {
    const storage = memoryStorage();
    await expect(loadDefaultDownloadFolder(resolve, storage)).resolves.toBe(expected);
    expect(storage.data.get('zamrel_download_path') ?? null).toBe(expected);
  });

  it('leaves a stored folder alone without asking the shell', async () => {
    const storage = memoryStorage({ zamrel_download_path: '/mnt/media' });
    const resolve = vi.fn(async () => '/home/u/Downloads');
    await expect(loadDefaultDownloadFolder(resolve, storage)).resolves.toBeNull();
    expect(resolve).not.toHaveBeenCalled();
    expect(storage.data.get('zamrel_download_path')).toBe('/mnt/media');
  });
});

// A saved transfer is trusted to start by itself only under a download folder chosen in this app, so the
// settings keep the folders the setting has held.
describe('the download folders the setting has held', () => {
  it('remembers a new folder with the one it replaces, newest first, each once', () => {
    const storage = memoryStorage({ zamrel_download_path: '/Users/ada/Downloads' });
    writeSetting(SETTINGS_KEYS.downloadPath, '/Volumes/Media', storage);
    writeSetting(SETTINGS_KEYS.downloadPath, '/Users/ada/Downloads/', storage);
    writeSetting(SETTINGS_KEYS.downloadPath, '/Volumes/Media', storage);
    expect(storage.data.get('zamrel_download_path')).toBe('/Volumes/Media');
    expect(downloadPathHistory(storage)).toEqual(['/Volumes/Media', '/Users/ada/Downloads/', '/Users/ada/Downloads']);
    expect([...knownDownloadFolders(storage)]).toEqual(['/Volumes/Media', '/Users/ada/Downloads']);
  });

  it('keeps the last 20', () => {
    const storage = memoryStorage();
    for (let n = 1; n <= 30; n += 1) writeSetting(SETTINGS_KEYS.downloadPath, `/Volumes/D${n}`, storage);
    const history = downloadPathHistory(storage);
    expect(DOWNLOAD_PATH_HISTORY_LIMIT).toBe(20);
    expect([history.length, history[0], history.at(-1)]).toEqual([20, '/Volumes/D30', '/Volumes/D11']);
  });

  it('the default folder stored at the first start is remembered too', async () => {
    const storage = memoryStorage();
    await loadDefaultDownloadFolder(async () => '/Users/ada/Downloads/', storage);
    expect(downloadPathHistory(storage)).toEqual(['/Users/ada/Downloads']);
  });

  it.each(['not json', '{"a":1}', '[1,null,""]'])('a stored list %j reads as none', (stored) => {
    const storage = memoryStorage({ zamrel_download_path_history: stored, zamrel_download_path: '/d/' });
    expect(downloadPathHistory(storage)).toEqual([]);
    expect([...knownDownloadFolders(storage)]).toEqual(['/d']);
  });

  it('other settings add nothing', () => {
    const storage = memoryStorage();
    writeSetting(SETTINGS_KEYS.workspaceId, '/Volumes/Media', storage);
    expect(downloadPathHistory(storage)).toEqual([]);
  });
});

describe('applyTheme', () => {
  const root = document.documentElement;
  it.each([
    ['dark', false, true],
    ['light', true, false],
    ['system', true, true],
    ['system', false, false],
    ['sepia', true, false],
  ])('theme %s with a dark system %s gives dark %s', (theme, systemDark, dark) => {
    vi.stubGlobal('matchMedia', (query: string) => ({ matches: query === '(prefers-color-scheme: dark)' && systemDark }));
    applyTheme(theme, root);
    expect(root.classList.contains('dark')).toBe(dark);
  });
});

describe('the built-in web service address', () => {
  it.each([
    [undefined, 'https://api.zamrel.com'],
    ['', 'https://api.zamrel.com'],
    ['  ', 'https://api.zamrel.com'],
    ['http://127.0.0.1:4410', 'http://127.0.0.1:4410'],
    ['http://127.0.0.1:4410//', 'http://127.0.0.1:4410'],
  ])('the build naming %j gives %s', (defined, expected) => {
    expect(builtInApiUrl(defined)).toBe(expected);
  });

  it('is the default of the stored settings, and the product service when the build names none', () => {
    expect(PRODUCT_API_URL).toBe('https://api.zamrel.com');
    expect(DEFAULT_API_URL).toBe(builtInApiUrl(process.env.ZAMREL_API_URL));
    expect(loadSettings(memoryStorage()).apiUrl).toBe(DEFAULT_API_URL);
  });
});
