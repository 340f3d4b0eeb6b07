// The side panel of all uploads and downloads, between the rail and the main area.
import { X } from 'lucide-react';
import type { QueueItem } from '../app/types';

export interface TransfersPanelProps {
  downloads: QueueItem[];
  uploads: QueueItem[];
  onClose: () => void;
}

export function TransfersPanel({ downloads, uploads, onClose }: TransfersPanelProps) {
  return (
    <section className="flex w-80 shrink-0 flex-col border-r border-border bg-card" data-testid="transfers-panel">
      <div className="flex items-center justify-between border-b border-border px-4 py-3">
        <h2 className="text-sm font-semibold">Transfers</h2>
        <button type="button" title="Close transfer queue" onClick={onClose} className="text-muted-foreground hover:text-foreground">
          <X size={14} />
        </button>
      </div>
      {downloads.length + uploads.length === 0 && <p className="p-4 text-xs text-muted-foreground">No transfers.</p>}
    </section>
  );
}
