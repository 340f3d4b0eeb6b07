// The side panel of all uploads and downloads, between the rail and the main area.
import { X } from 'lucide-react';
import type { DownloadSchedulerBinding } from '../app/use-download-scheduler';
import type { Transfers } from '../app/use-transfers';
import type { Uploads } from '../app/use-uploads';
import type { DownloadItem } from '../downloads/download-item';

export interface TransfersPanelProps {
  uploads: Pick<Uploads, 'uploadQueue' | 'selectedUploadIds' | 'selectedUploads' | keyof import('../app/use-uploads').UploadActionsBinding>;
  downloads: Pick<DownloadSchedulerBinding, 'actions' | 'scheduler' | 'selectedDownloads'>;
  downloadQueue: readonly DownloadItem[];
  /** The state to save after clearing all (null while nothing may be saved). */
  transferStateOf: Transfers['transferStateOf'];
  native: boolean;
  onClose: () => void;
}

export function TransfersPanel({ uploads, downloadQueue, onClose }: TransfersPanelProps) {
  return (
    <section className="flex w-80 shrink-0 flex-col border-r border-border bg-card" data-testid="transfers-panel">
      <div className="flex items-center justify-between border-b border-border px-4 py-3">
        <h2 className="text-sm font-semibold">Transfers</h2>
        <button type="button" title="Close transfer queue" onClick={onClose} className="text-muted-foreground hover:text-foreground">
          <X size={14} />
        </button>
      </div>
      {downloadQueue.length + uploads.uploadQueue.length === 0 && <p className="p-4 text-xs text-muted-foreground">No transfers.</p>}
    </section>
  );
}
