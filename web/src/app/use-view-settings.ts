// The view preferences (theme, card size and shape, what the cards show, the sidebar) as one state: read
// at start, written to local storage only once one of them changes, and the theme applied to the document
// at start and after every change.
import { useCallback, useEffect, useRef, useState } from 'react';
import { applyTheme, persistViewSettings, sameViewSettings, VIEW_SETTING_KEYS, viewSettingsOf, type Theme, type ViewSettings } from '../services/settings';
import { systemColorScheme } from '../services/shell-facilities';
import { useNativeEvent } from './use-native-event';

export interface ViewSettingsControl {
  viewSettings: ViewSettings;
  /** Fields left undefined keep their value. */
  changeViewSettings: (change: Partial<ViewSettings>) => void;
  selectTheme: (theme: Theme) => void;
}

// A change that alters nothing keeps the state object, so it neither renders nor applies the theme again.
function changed(current: ViewSettings, change: Partial<ViewSettings>): ViewSettings {
  const next = { ...current } as Record<keyof ViewSettings, unknown>;
  for (const [field] of VIEW_SETTING_KEYS) {
    if (change[field] !== undefined) next[field] = change[field];
  }
  return sameViewSettings(next as ViewSettings, current) ? current : (next as ViewSettings);
}

export function useViewSettings(stored: ViewSettings, native: boolean): ViewSettingsControl {
  const [viewSettings, setViewSettings] = useState(() => viewSettingsOf(stored));
  const changeViewSettings = useCallback((change: Partial<ViewSettings>) => setViewSettings((current) => changed(current, change)), []);
  const selectTheme = useCallback((theme: Theme) => changeViewSettings({ theme }), [changeViewSettings]);

  const persisted = useRef(viewSettings);
  // Only the newest application may follow the system's answer; an older one that answers late is dropped.
  const themeApplication = useRef(0);
  useEffect(() => {
    if (!sameViewSettings(viewSettings, persisted.current)) {
      persistViewSettings(viewSettings);
      persisted.current = viewSettings;
    }
    const { theme } = viewSettings;
    applyTheme(theme);
    const application = ++themeApplication.current;
    if (native && theme === 'system') {
      systemColorScheme()
        .then((scheme) => {
          if (scheme && application === themeApplication.current) {
            document.documentElement.classList.toggle('dark', scheme === 'dark');
          }
        })
        .catch(() => {});
    }
  }, [viewSettings, native]);

  // The desktop's colour scheme may change while the window is open; the native side says so.
  useNativeEvent<unknown>(
    native && viewSettings.theme === 'system',
    'theme-changed',
    (scheme) => {
      if (scheme !== 'dark' && scheme !== 'light') return;
      ++themeApplication.current; // an older answer still on its way must not undo this one
      document.documentElement.classList.toggle('dark', scheme === 'dark');
    },
    'Could not follow the system theme',
  );

  return { viewSettings, changeViewSettings, selectTheme };
}
