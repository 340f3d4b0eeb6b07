// Where downloads go and what happens to a file that is already there: the download folder (the system's
// Downloads folder when none is stored), whether to ask for a folder each time, and the conflict strategy.
import { useCallback, useEffect, useState } from 'react';
import { loadDefaultDownloadFolder, SETTINGS_KEYS, writeSetting, type ConflictStrategy, type Settings } from '../services/settings';
import { downloadDir } from '../services/shell-facilities';

export interface DownloadSettings {
  downloadPath: string;
  askDownloadPath: boolean;
  conflictStrategy: ConflictStrategy;
  /** Takes a folder as the download folder and stores it. */
  changeDownloadPath: (folder: string) => void;
  changeAskDownloadPath: (ask: boolean) => void;
  changeConflictStrategy: (strategy: ConflictStrategy) => void;
}

export function useDownloadSettings(stored: Settings, native: boolean): DownloadSettings {
  const [downloadPath, setDownloadPath] = useState(stored.downloadPath);
  const [askDownloadPath, setAskDownloadPath] = useState(stored.askDownloadPath);
  const [conflictStrategy, setConflictStrategy] = useState<ConflictStrategy>(stored.conflictStrategy);

  useEffect(() => {
    if (!native) return;
    let live = true;
    void loadDefaultDownloadFolder(downloadDir).then((folder) => {
      if (live && folder) setDownloadPath(folder);
    });
    return () => {
      live = false;
    };
  }, [native]);

  const changeDownloadPath = useCallback((folder: string) => {
    setDownloadPath(folder);
    writeSetting(SETTINGS_KEYS.downloadPath, folder);
  }, []);
  const changeAskDownloadPath = useCallback((ask: boolean) => {
    setAskDownloadPath(ask);
    writeSetting(SETTINGS_KEYS.askDownloadPath, ask ? 'true' : 'false');
  }, []);
  const changeConflictStrategy = useCallback((strategy: ConflictStrategy) => {
    setConflictStrategy(strategy);
    writeSetting(SETTINGS_KEYS.conflictStrategy, strategy);
  }, []);

  return { downloadPath, askDownloadPath, conflictStrategy, changeDownloadPath, changeAskDownloadPath, changeConflictStrategy };
}
