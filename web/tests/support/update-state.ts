// An update state for component tests: the initial state with the fields a case sets.
import type { UpdateInfo, UpdateState } from '../../src/updates/update-service';

export const UPDATE_INFO: UpdateInfo = {
  updateAvailable: true,
  currentVersion: '2.0.8',
  latestVersion: '2.1.0',
  notes: 'Faster parallel downloads.\nResumable uploads survive sleep.',
  pubDate: '2024-05-01',
  mandatory: false,
  downloadUrl: 'https://cdn.example.test/Zamrel-2.1.0.dmg',
  sha256: '',
};

export function updateStateWith(change: Partial<UpdateState> = {}): UpdateState {
  return {
    status: 'idle',
    currentVersion: '2.0.8',
    updateInfo: null,
    progress: null,
    installerPath: null,
    error: null,
    notInstallable: false,
    lastChecked: null,
    autoUpdateEnabled: true,
    smartTimingEnabled: true,
    ...change,
  };
}
