// Binds the update service into the root component: its wiring (API URL, the schedule, the hooks around
// an install, the state copy the views read), the count of running transfers it waits for, and the open
// flag of the update dialog.
import { useCallback, useEffect, useMemo, useState } from 'react';
import { useLatest } from './use-latest';
import { CHECK_INTERVAL_MS, FIRST_CHECK_DELAY_MS, updateService, type UpdateService, type UpdateState } from '../updates/update-service';

export interface UpdateSources {
  apiUrl: string;
  /** Brings every transfer to rest and saves the transfer state before an install. */
  quiesceTransfers: () => Promise<void>;
  /** After an install that failed: the schedulers may run again and pick up what the quiesce left waiting. */
  resumeTransfers: () => void;
  downloads: readonly { status: string }[];
  uploads: readonly { status: string }[];
  /** The service to bind; the page's one instance unless a test gives its own. */
  service?: UpdateService;
}

export interface Updates {
  state: UpdateState;
  modalOpen: boolean;
  openModal: () => void;
  closeModal: () => void;
  /** Uploads uploading plus downloads downloading: what an install would pause. */
  activeTransferCount: number;
  checkForUpdates: () => void;
  downloadUpdate: () => void;
  cancelDownload: () => void;
  installAndRestart: () => void;
  setAutoUpdateEnabled: (enabled: boolean) => void;
  setSmartTimingEnabled: (enabled: boolean) => void;
}

export function useUpdates(sources: UpdateSources): Updates {
  const service = sources.service ?? updateService;
  const latest = useLatest(sources);
  const [state, setState] = useState<UpdateState>(() => service.getState());
  const [modalOpen, setModalOpen] = useState(false);

  // updateServiceWiring: runs again for a new API URL; the service keeps a first check that is still due
  // rather than adding another.
  useEffect(() => {
    service.setApiUrl(sources.apiUrl);
    service.startBackgroundScheduler(FIRST_CHECK_DELAY_MS, CHECK_INTERVAL_MS);
    service.setBeforeInstallHook(() => latest.current.quiesceTransfers());
    service.setInstallFailedHook(() => latest.current.resumeTransfers());
    const unsubscribe = service.subscribe(setState);
    return () => {
      unsubscribe();
      service.setBeforeInstallHook(null);
      service.setInstallFailedHook(null);
      service.stopBackgroundScheduler();
    };
  }, [service, sources.apiUrl, latest]);

  // reportActiveTransfers: pending and paused transfers do not count.
  const activeTransferCount =
    sources.uploads.filter((upload) => upload.status === 'uploading').length + sources.downloads.filter((download) => download.status === 'downloading').length;
  useEffect(() => {
    service.onActiveTransfersChanged(activeTransferCount);
  }, [service, activeTransferCount]);

  const openModal = useCallback(() => setModalOpen(true), []);
  const closeModal = useCallback(() => setModalOpen(false), []);
  const actions = useMemo(
    () => ({
      checkForUpdates: () => void service.checkForUpdates(),
      downloadUpdate: () => void service.downloadUpdate(),
      cancelDownload: () => service.cancelDownload(),
      installAndRestart: () => void service.installAndRestart(),
      setAutoUpdateEnabled: (enabled: boolean) => service.setAutoUpdateEnabled(enabled),
      setSmartTimingEnabled: (enabled: boolean) => service.setSmartTimingEnabled(enabled),
    }),
    [service],
  );

  return { state, modalOpen, openModal, closeModal, activeTransferCount, ...actions };
}
