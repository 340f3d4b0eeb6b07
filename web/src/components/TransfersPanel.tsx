// The side panel of all uploads and downloads, between the rail and the main area: one list of both queues
// in the order they were queued, selection with bulk pause, resume and clear, and a summary line. A clear
// that would stop unfinished transfers (and delete what they left on disk) is confirmed first.
import { motion } from 'framer-motion';
import { ArrowLeftRight, Pause, Play, Trash2, X } from 'lucide-react';
import { useMemo, useState, type ReactNode } from 'react';
import type { DownloadSchedulerBinding } from '../app/use-download-scheduler';
import type { Transfers } from '../app/use-transfers';
import type { UploadActionsBinding, Uploads } from '../app/use-uploads';
import type { DownloadItem } from '../downloads/download-item';
import { ignoreFailure } from '../lib/async';
import { invoke } from '../native/bridge';
import { clearAllTransfers, clearSelectedTransfers } from '../transfers/clear-transfers';
import {
  downloadRowInputs,
  mergeTransferQueue,
  summarizeQueue,
  unfinishedCount,
  uploadRowInputs,
  type QueueEntry,
} from '../transfers/queue-entries';
import { TransferRow } from './TransferRow';
import { Button } from './ui/button';
import { Checkbox } from './ui/checkbox';
import { Dialog } from './ui/dialog';
import { EmptyState } from './ui/empty-state';

export interface TransfersPanelProps {
  uploads: Pick<Uploads, 'uploadQueue' | 'selectedUploadIds' | 'selectedUploads' | keyof UploadActionsBinding>;
  downloads: Pick<DownloadSchedulerBinding, 'actions' | 'scheduler' | 'selectedDownloads'>;
  downloadQueue: readonly DownloadItem[];
  /** The state to save after clearing all (null while nothing may be saved). */
  transferStateOf: Transfers['transferStateOf'];
  native: boolean;
  onClose: () => void;
}

type ClearScope = 'all' | 'selected';

const isResumable = (status: string) => status === 'paused' || status === 'failed' || status === 'pending';

function openPath(path: string) {
  void ignoreFailure(() => invoke('open_path', { path }));
}

function ToolButton({ name, onClick, children }: { name: string; onClick: () => void; children: ReactNode }) {
  return (
    <Button size="icon" className="h-7 w-7" aria-label={name} title={name} onClick={onClick}>
      {children}
    </Button>
  );
}

export function TransfersPanel({ uploads, downloads, downloadQueue, transferStateOf, native, onClose }: TransfersPanelProps) {
  const { uploadQueue, selectedUploadIds, selectedUploads } = uploads;
  const { actions, selectedDownloads } = downloads;
  const entries = useMemo(() => mergeTransferQueue(uploadQueue, downloadQueue), [uploadQueue, downloadQueue]);
  const summary = useMemo(() => summarizeQueue(entries), [entries]);
  const [confirming, setConfirming] = useState<{ scope: ClearScope; unfinished: number } | null>(null);

  const chosenDownloads = downloadQueue.filter((item) => selectedDownloads.has(item.videoId));
  const n = selectedUploads.items.length + chosenDownloads.length;
  const allSelected = entries.length > 0 && n === entries.length;
  const anyResumable = entries.some((entry) => isResumable(entry.item.status));

  const toggleAll = () => {
    if (allSelected) {
      for (const id of selectedUploadIds) uploads.toggleUploadSelection(id);
      for (const id of selectedDownloads) actions.toggleDownloadSelection(id);
      return;
    }
    for (const item of uploadQueue) if (!selectedUploadIds.has(item.id)) uploads.toggleUploadSelection(item.id);
    for (const item of downloadQueue) if (!selectedDownloads.has(item.videoId)) actions.toggleDownloadSelection(item.videoId);
  };

  const queues = { uploads, downloads: actions };
  // The empty state is built when it is written: a restore that ends meanwhile may allow it by then.
  const saveEmptyState = native
    ? async () => {
        const state = transferStateOf([], []);
        if (state !== null) await invoke('save_download_state', { state });
      }
    : null;
  const run = (scope: ClearScope) => void (scope === 'all' ? clearAllTransfers(queues, saveEmptyState) : clearSelectedTransfers(queues));

  // Completed transfers leave their files where they are, so clearing only those needs no question.
  const requestClear = (scope: ClearScope) => {
    const affected: QueueEntry[] =
      scope === 'all'
        ? entries
        : entries.filter((entry) => (entry.kind === 'upload' ? selectedUploadIds.has(entry.item.id) : selectedDownloads.has(entry.item.videoId)));
    const unfinished = unfinishedCount(affected);
    if (unfinished > 0) setConfirming({ scope, unfinished });
    else run(scope);
  };

  const confirmClear = () => {
    if (!confirming) return;
    setConfirming(null);
    run(confirming.scope);
  };

  const pauseSelected = () => {
    uploads.pauseSelectedUploads();
    void actions.pauseSelectedDownloads();
  };
  const resumeSelected = () => {
    uploads.resumeSelectedUploads();
    actions.resumeSelectedDownloads();
  };
  const pauseAll = () => {
    void uploads.pauseAllUploads();
    void actions.pauseAllDownloads();
  };
  const resumeAll = () => {
    uploads.resumeAllUploads();
    actions.resumeAllDownloads();
  };

  const tools: Array<{ name: string; icon: ReactNode; run: () => void }> = [];
  if (n > 0) {
    if (selectedUploads.anyUploading || chosenDownloads.some((item) => item.status === 'downloading'))
      tools.push({ name: 'Pause selected transfers', icon: <Pause size={14} />, run: pauseSelected });
    if (selectedUploads.anyResumable || chosenDownloads.some((item) => isResumable(item.status)))
      tools.push({ name: 'Resume selected transfers', icon: <Play size={14} />, run: resumeSelected });
    tools.push({ name: 'Clear selected transfers', icon: <Trash2 size={14} />, run: () => requestClear('selected') });
  } else {
    if (summary.active > 0) tools.push({ name: 'Pause all transfers', icon: <Pause size={14} />, run: pauseAll });
    if (anyResumable) tools.push({ name: 'Resume all transfers', icon: <Play size={14} />, run: resumeAll });
    if (summary.total > 0) tools.push({ name: 'Clear all transfers', icon: <Trash2 size={14} />, run: () => requestClear('all') });
  }

  const footerRight =
    [
      summary.active > 0 && `${summary.active} active`,
      summary.queued > 0 && `${summary.queued} queued`,
      summary.failed > 0 && `${summary.failed} failed`,
    ]
      .filter(Boolean)
      .join(' · ') || (summary.processing > 0 ? `${summary.processing} processing` : `${summary.completed} completed`);

  const rowOf = (entry: QueueEntry) => {
    if (entry.kind === 'upload') {
      const item = entry.item;
      const { actions: offered, folderPath, ...row } = uploadRowInputs(item);
      return (
        <TransferRow
          kind="upload"
          {...row}
          onPlay={offered.has('play') ? () => uploads.resumeUpload(item) : undefined}
          onPause={offered.has('pause') ? () => uploads.pauseUpload(item.id) : undefined}
          onRetry={offered.has('retry') ? () => uploads.retryUpload(item) : undefined}
          onRemove={offered.has('remove') ? () => void uploads.removeUpload(item.id) : undefined}
          onOpenFolder={offered.has('openFolder') && folderPath ? () => openPath(folderPath) : undefined}
          isSelected={selectedUploadIds.has(item.id)}
          onToggleSelect={() => uploads.toggleUploadSelection(item.id)}
          showCheckbox
        />
      );
    }
    const item = entry.item;
    const { actions: offered, folderPath, ...row } = downloadRowInputs(item);
    const requeue = () => void actions.pauseOrResumeDownload(item);
    return (
      <TransferRow
        kind="download"
        {...row}
        onPlay={offered.has('play') ? requeue : undefined}
        onPause={offered.has('pause') ? () => actions.pauseDownload(item.videoId) : undefined}
        onRetry={offered.has('retry') ? requeue : undefined}
        onVerify={offered.has('verify') ? () => void actions.verifyDownload(item) : undefined}
        // The action stops a running start itself (service, native transfer, slot) before the item goes.
        onRemove={offered.has('remove') ? () => void actions.removeDownload(item.videoId) : undefined}
        onOpenFolder={offered.has('openFolder') && folderPath ? () => openPath(folderPath) : undefined}
        isSelected={selectedDownloads.has(item.videoId)}
        onToggleSelect={() => actions.toggleDownloadSelection(item.videoId)}
        showCheckbox
      />
    );
  };

  const unfinished = confirming?.unfinished ?? 0;

  return (
    <>
      <motion.section
        initial={{ opacity: 0, x: -12 }}
        animate={{ opacity: 1, x: 0 }}
        transition={{ duration: 0.15 }}
        className="flex w-[min(340px,calc(100vw-56px))] shrink-0 flex-col border-r border-border bg-card text-card-foreground"
        aria-label="Transfers"
        data-testid="transfers-panel"
      >
        <header className="flex items-center gap-2.5 border-b border-border px-4 py-3">
          <div className="flex h-8 w-8 shrink-0 items-center justify-center rounded-lg bg-brand/10 text-brand">
            <ArrowLeftRight size={15} aria-hidden />
          </div>
          <div className="min-w-0 flex-1">
            <h2 className="text-sm font-semibold leading-5">Transfers</h2>
            <p className="truncate text-[11px] text-muted-foreground">
              {uploadQueue.length} uploads · {downloadQueue.length} downloads
            </p>
          </div>
          <Button size="icon" className="h-7 w-7" aria-label="Close transfer queue" title="Close transfer queue" onClick={onClose}>
            <X size={15} />
          </Button>
        </header>

        <div className="flex h-11 items-center gap-2 border-b border-border px-4">
          <Checkbox
            aria-label="Select all transfers"
            checked={allSelected}
            indeterminate={n > 0 && !allSelected}
            disabled={entries.length === 0}
            onChange={toggleAll}
          />
          <h3 className="min-w-0 flex-1 truncate text-xs font-medium">{n > 0 ? `${n} selected` : `${summary.total} transfers`}</h3>
          <div className="flex shrink-0 items-center gap-0.5">
            {tools.map((tool) => (
              <ToolButton key={tool.name} name={tool.name} onClick={tool.run}>
                {tool.icon}
              </ToolButton>
            ))}
          </div>
        </div>

        <div role="list" aria-label="Transfer queue" className="min-h-0 flex-1 space-y-2 overflow-y-auto p-3">
          {entries.length === 0 ? (
            <EmptyState icon={<ArrowLeftRight size={22} />} title="No transfers" sub="Upload or download files from a project" />
          ) : (
            entries.map((entry) => (
              <div role="listitem" key={entry.key}>
                {rowOf(entry)}
              </div>
            ))
          )}
        </div>

        <div
          aria-live="polite"
          className="flex items-center justify-between gap-2 border-t border-border px-4 py-2 text-[11px] text-muted-foreground"
          data-testid="transfers-summary"
        >
          <span>{summary.total} total</span>
          <span className="truncate">{footerRight}</span>
        </div>
      </motion.section>

        <Dialog
          open={confirming !== null}
          title={confirming?.scope === 'all' ? 'Clear all transfers' : 'Clear selected transfers'}
          onClose={() => setConfirming(null)}
          footer={
            <div className="ml-auto flex gap-2">
              <Button variant="outline" size="sm" onClick={() => setConfirming(null)}>
                Cancel
              </Button>
              <Button variant="destructive" size="sm" onClick={confirmClear}>
                Clear
              </Button>
            </div>
          }
        >
          <p className="text-sm text-muted-foreground">
            Stop {unfinished} unfinished {unfinished === 1 ? 'transfer' : 'transfers'} and delete {unfinished === 1 ? 'its' : 'their'} partial
            data?
          </p>
        </Dialog>
    </>
  );
}
