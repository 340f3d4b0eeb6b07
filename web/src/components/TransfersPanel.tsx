// The side panel of all uploads and downloads, drawn over the main area at its right: one list of both
// queues in the order they were queued, selection with bulk pause, resume and clear, and a summary line. A
// clear that would stop unfinished transfers (and delete what they left on disk) is confirmed first. The
// panel draws from the app's transfer list, which follows the queues change by change whether the panel is
// shown or not; it draws at most once per frame, and only the rows on screen, so a queue of thousands costs
// it no more than one of ten, to open as to keep open. Lying over the main area, it leaves that area's
// layout alone when it opens or closes; at the right and below the view's toolbar, it leaves the folder
// list and every control of the toolbar free, which the user goes on with while transfers run.
import { ArrowLeftRight, Pause, Play, Trash2, X } from 'lucide-react';
import { memo, useMemo, useState, useSyncExternalStore, type ReactNode } from 'react';
import type { DownloadSchedulerBinding } from '../app/use-download-scheduler';
import { useLatest } from '../app/use-latest';
import { saveTransferState, type Transfers } from '../app/use-transfers';
import type { UploadActionsBinding, Uploads } from '../app/use-uploads';
import type { DownloadItem } from '../downloads/download-item';
import { ignoreFailure } from '../lib/async';
import { atMostEvery, BUSY_REDRAW_MS } from '../lib/frame-batch';
import { revealPath } from '../services/shell-facilities';
import { clearAllTransfers, clearSelectedTransfers } from '../transfers/clear-transfers';
import { downloadRowInputs, unfinishedCount, uploadRowInputs, type QueueEntry, type QueueSummary } from '../transfers/queue-entries';
import type { TransferList, TransferSelection } from '../transfers/transfer-list';
import type { UploadItem } from '../uploads/upload-item';
import { TransferQueueList } from './TransferQueueList';
import { TransferRow } from './TransferRow';
import { Button } from './ui/button';
import { Checkbox } from './ui/checkbox';
import { Dialog } from './ui/dialog';
import { EmptyState } from './ui/empty-state';

export interface TransfersPanelProps {
  /** Both queues as the panel shows them, built once for the window (`useTransferList`). */
  list: TransferList;
  /** The upload queue's store, its actions (with their selection) and the actions bound for the views. */
  uploads: Pick<Uploads, 'store' | 'actions' | keyof UploadActionsBinding>;
  /** The download queue's scheduler (with its store) and its actions (with their selection). */
  downloads: Pick<DownloadSchedulerBinding, 'actions' | 'scheduler'>;
  /** Not read: the panel follows the download queue's store itself. */
  downloadQueue?: readonly DownloadItem[];
  /** The state to save after clearing all (null while nothing may be saved). */
  transferStateOf: Transfers['transferStateOf'];
  native: boolean;
  onClose: () => void;
}

type ClearScope = 'all' | 'selected';
type PanelUploads = TransfersPanelProps['uploads'];
type PanelDownloadActions = TransfersPanelProps['downloads']['actions'];
// A clear waiting for the user's answer, with how many unfinished transfers it would stop.
type ClearQuestion = { scope: ClearScope; unfinished: number };

function ToolButton({ name, onClick, children }: { name: string; onClick: () => void; children: ReactNode }) {
  return (
    <Button size="icon" className="h-7 w-7" aria-label={name} title={name} onClick={onClick}>
      {children}
    </Button>
  );
}

// What a row's buttons do; one object for the panel's life, calling the newest actions.
interface RowHandlers {
  upload: Pick<UploadActionsBinding, 'resumeUpload' | 'pauseUpload' | 'retryUpload' | 'removeUpload' | 'toggleUploadSelection'>;
  download: Pick<
    DownloadSchedulerBinding['actions'],
    'pauseOrResumeDownload' | 'pauseDownload' | 'verifyDownload' | 'removeDownload' | 'toggleDownloadSelection'
  >;
  openFolder: (path: string) => void;
}

// One entry's row; drawn again only when its item or its selection changed.
const EntryRow = memo(function EntryRow({ entry, selected, handlers }: { entry: QueueEntry; selected: boolean; handlers: RowHandlers }) {
  if (entry.kind === 'upload') {
    const item: UploadItem = entry.item;
    const { upload } = handlers;
    const { actions: offered, folderPath, ...row } = uploadRowInputs(item);
    return (
      <TransferRow
        kind="upload"
        {...row}
        onPlay={offered.has('play') ? () => upload.resumeUpload(item) : undefined}
        onPause={offered.has('pause') ? () => upload.pauseUpload(item.id) : undefined}
        onRetry={offered.has('retry') ? () => upload.retryUpload(item) : undefined}
        onRemove={offered.has('remove') ? () => void upload.removeUpload(item.id) : undefined}
        onOpenFolder={offered.has('openFolder') && folderPath ? () => handlers.openFolder(folderPath) : undefined}
        isSelected={selected}
        onToggleSelect={() => upload.toggleUploadSelection(item.id)}
        showCheckbox
      />
    );
  }
  const item: DownloadItem = entry.item;
  const { download } = handlers;
  const { actions: offered, folderPath, ...row } = downloadRowInputs(item);
  const requeue = () => void download.pauseOrResumeDownload(item);
  return (
    <TransferRow
      kind="download"
      {...row}
      onPlay={offered.has('play') ? requeue : undefined}
      onPause={offered.has('pause') ? () => download.pauseDownload(item.videoId) : undefined}
      onRetry={offered.has('retry') ? requeue : undefined}
      onVerify={offered.has('verify') ? () => void download.verifyDownload(item) : undefined}
      // The action stops a running start itself (service, native transfer, slot) before the item goes.
      onRemove={offered.has('remove') ? () => void download.removeDownload(item.videoId) : undefined}
      onOpenFolder={offered.has('openFolder') && folderPath ? () => handlers.openFolder(folderPath) : undefined}
      isSelected={selected}
      onToggleSelect={() => download.toggleDownloadSelection(item.videoId)}
      showCheckbox
    />
  );
});

// The panel draws again when anything it shows changed, at most once per frame and ten times a second.
function useListDraws(list: TransferList): void {
  const subscribe = useMemo(() => atMostEvery(BUSY_REDRAW_MS, list.subscribe), [list]);
  useSyncExternalStore(subscribe, () => list.version);
}

// The rows' handlers, one object for the panel's life, so a memoised row is not drawn again for them.
function useRowHandlers(uploads: PanelUploads, actions: PanelDownloadActions): RowHandlers {
  const latest = useLatest({ uploads, actions });
  return useMemo<RowHandlers>(
    () => ({
      upload: {
        resumeUpload: (item) => latest.current.uploads.resumeUpload(item),
        pauseUpload: (id) => latest.current.uploads.pauseUpload(id),
        retryUpload: (item) => latest.current.uploads.retryUpload(item),
        removeUpload: (id) => latest.current.uploads.removeUpload(id),
        toggleUploadSelection: (id) => latest.current.uploads.toggleUploadSelection(id),
      },
      download: {
        pauseOrResumeDownload: (item) => latest.current.actions.pauseOrResumeDownload(item),
        pauseDownload: (videoId) => latest.current.actions.pauseDownload(videoId),
        verifyDownload: (item) => latest.current.actions.verifyDownload(item),
        removeDownload: (videoId) => latest.current.actions.removeDownload(videoId),
        toggleDownloadSelection: (videoId) => latest.current.actions.toggleDownloadSelection(videoId),
      },
      openFolder: (path) => void ignoreFailure(() => revealPath(path)),
    }),
    [latest],
  );
}

interface ClearInputs {
  list: TransferList;
  uploads: PanelUploads;
  actions: PanelDownloadActions;
  native: boolean;
  transferStateOf: Transfers['transferStateOf'];
}

// A clear of all or of the selection, and the question asked first when it would stop unfinished transfers.
function useClearTransfers({ list, uploads, actions, native, transferStateOf }: ClearInputs) {
  const [confirming, setConfirming] = useState<ClearQuestion | null>(null);
  const queues = { uploads, downloads: actions };
  // The empty state is built when it is written: a restore that ends meanwhile may allow it by then.
  const saveEmptyState = native
    ? async () => {
        const state = transferStateOf([], []);
        if (state !== null) await saveTransferState(state);
      }
    : null;
  const run = (scope: ClearScope) => void (scope === 'all' ? clearAllTransfers(queues, saveEmptyState) : clearSelectedTransfers(queues));

  // Completed transfers leave their files where they are, so clearing only those needs no question.
  const requestClear = (scope: ClearScope) => {
    const entries = list.entries();
    const affected: readonly QueueEntry[] = scope === 'all' ? entries : entries.filter((entry) => list.isSelected(entry));
    const unfinished = unfinishedCount(affected);
    if (unfinished > 0) setConfirming({ scope, unfinished });
    else run(scope);
  };

  const confirmClear = () => {
    if (!confirming) return;
    setConfirming(null);
    run(confirming.scope);
  };

  return { confirming, setConfirming, requestClear, confirmClear };
}

// Checks every transfer, or unchecks them all when all were checked: each queue's selection changes once,
// to a set built in one pass, however many transfers there are.
function toggleAllTransfers({ uploads, downloads }: Pick<TransfersPanelProps, 'uploads' | 'downloads'>, allSelected: boolean) {
  const { actions } = downloads;
  if (allSelected) {
    uploads.actions.setUploadSelection([]);
    actions.setDownloadSelection([]);
    return;
  }
  uploads.actions.setUploadSelection(uploads.store.getQueue().map((item) => item.id));
  actions.setDownloadSelection(downloads.scheduler.store.getQueue().map((item) => item.videoId));
}

// The toolbar's bulk actions over both queues (the model test presses them too).
export function bulkActions(uploads: PanelUploads, actions: PanelDownloadActions) {
  return {
    pauseSelected: () => {
      uploads.pauseSelectedUploads();
      void actions.pauseSelectedDownloads();
    },
    resumeSelected: () => {
      uploads.resumeSelectedUploads();
      actions.resumeSelectedDownloads();
    },
    pauseAll: () => {
      void uploads.pauseAllUploads();
      void actions.pauseAllDownloads();
    },
    resumeAll: () => {
      uploads.resumeAllUploads();
      actions.resumeAllDownloads();
    },
  };
}

interface Tool {
  name: string;
  icon: ReactNode;
  run: () => void;
}

interface ToolInputs {
  list: TransferList;
  summary: QueueSummary;
  selection: TransferSelection;
  bulk: ReturnType<typeof bulkActions>;
  requestClear: (scope: ClearScope) => void;
}

// The toolbar's buttons: for the selection while there is one, else for every transfer, each only where it
// would do something.
function toolsFor({ list, summary, selection, bulk, requestClear }: ToolInputs): Tool[] {
  const tools: Tool[] = [];
  if (selection.count > 0) {
    if (selection.anyActive) tools.push({ name: 'Pause selected transfers', icon: <Pause size={14} />, run: bulk.pauseSelected });
    if (selection.anyResumable) tools.push({ name: 'Resume selected transfers', icon: <Play size={14} />, run: bulk.resumeSelected });
    tools.push({ name: 'Clear selected transfers', icon: <Trash2 size={14} />, run: () => requestClear('selected') });
  } else {
    if (summary.active > 0) tools.push({ name: 'Pause all transfers', icon: <Pause size={14} />, run: bulk.pauseAll });
    if (list.anyResumable()) tools.push({ name: 'Resume all transfers', icon: <Play size={14} />, run: bulk.resumeAll });
    if (summary.total > 0) tools.push({ name: 'Clear all transfers', icon: <Trash2 size={14} />, run: () => requestClear('all') });
  }
  return tools;
}

// The summary line's right part: what is still to finish (moving, waiting, paused or failed), else what
// is being processed or is done.
function summaryText(summary: QueueSummary): string {
  return (
    [
      summary.active > 0 && `${summary.active} active`,
      summary.queued > 0 && `${summary.queued} queued`,
      summary.paused > 0 && `${summary.paused} paused`,
      summary.failed > 0 && `${summary.failed} failed`,
    ]
      .filter(Boolean)
      .join(' · ') || (summary.processing > 0 ? `${summary.processing} processing` : `${summary.completed} completed`)
  );
}

// What the panel is, how much of each kind it holds, and its close button.
function PanelHeader({ uploadCount, downloadCount, onClose }: { uploadCount: number; downloadCount: number; onClose: () => void }) {
  return (
    <header className="flex items-center gap-2.5 border-b border-border px-4 py-3">
      <div className="flex h-8 w-8 shrink-0 items-center justify-center rounded-lg bg-brand/10 text-brand">
        <ArrowLeftRight size={15} aria-hidden />
      </div>
      <div className="min-w-0 flex-1">
        <h2 className="text-sm font-semibold leading-5">Transfers</h2>
        <p className="truncate text-caption text-muted-foreground">
          {uploadCount} uploads · {downloadCount} downloads
        </p>
      </div>
      <Button size="icon" className="h-7 w-7" aria-label="Close transfer queue" title="Close transfer queue" onClick={onClose}>
        <X size={15} />
      </Button>
    </header>
  );
}

interface PanelToolbarProps {
  selected: number;
  total: number;
  allSelected: boolean;
  empty: boolean;
  onToggleAll: () => void;
  tools: readonly Tool[];
}

// The select-all box, what is selected or queued, and the buttons for it.
function PanelToolbar({ selected, total, allSelected, empty, onToggleAll, tools }: PanelToolbarProps) {
  return (
    <div className="flex h-11 items-center gap-2 border-b border-border px-4">
      <Checkbox aria-label="Select all transfers" checked={allSelected} indeterminate={selected > 0 && !allSelected} disabled={empty} onChange={onToggleAll} />
      <h3 className="min-w-0 flex-1 truncate text-xs font-medium">{selected > 0 ? `${selected} selected` : `${total} transfers`}</h3>
      <div className="flex shrink-0 items-center gap-0.5">
        {tools.map((tool) => (
          <ToolButton key={tool.name} name={tool.name} onClick={tool.run}>
            {tool.icon}
          </ToolButton>
        ))}
      </div>
    </div>
  );
}

// Read out as it changes, so a screen reader hears transfers finish without looking.
function SummaryLine({ summary }: { summary: QueueSummary }) {
  return (
    <div
      aria-live="polite"
      className="flex items-center justify-between gap-2 border-t border-border px-4 py-2 text-caption text-muted-foreground"
      data-testid="transfers-summary"
    >
      <span>{summary.total} total</span>
      <span className="truncate">{summaryText(summary)}</span>
    </div>
  );
}

interface ClearDialogProps {
  confirming: ClearQuestion | null;
  onCancel: () => void;
  onConfirm: () => void;
}

// The question before a clear that stops unfinished transfers; closing it any way but Clear keeps them.
function ClearDialog({ confirming, onCancel, onConfirm }: ClearDialogProps) {
  const unfinished = confirming?.unfinished ?? 0;
  return (
    <Dialog
      open={confirming !== null}
      title={confirming?.scope === 'all' ? 'Clear all transfers' : 'Clear selected transfers'}
      onClose={onCancel}
      footer={
        <div className="ml-auto flex gap-2">
          <Button variant="outline" size="sm" onClick={onCancel}>
            Cancel
          </Button>
          <Button variant="destructive" size="sm" onClick={onConfirm}>
            Clear
          </Button>
        </div>
      }
    >
      <p className="text-sm text-muted-foreground">
        Stop {unfinished} unfinished {unfinished === 1 ? 'transfer' : 'transfers'} and delete {unfinished === 1 ? 'its' : 'their'} partial data?
      </p>
    </Dialog>
  );
}

export function TransfersPanel({ list, uploads, downloads, transferStateOf, native, onClose }: TransfersPanelProps) {
  const { actions } = downloads;
  useListDraws(list);
  const summary = list.summary();
  const selection = list.selection();
  const { confirming, setConfirming, requestClear, confirmClear } = useClearTransfers({ list, uploads, actions, native, transferStateOf });
  const handlers = useRowHandlers(uploads, actions);

  const n = selection.count;
  const allSelected = list.length > 0 && n === list.length;
  const tools = toolsFor({ list, summary, selection, bulk: bulkActions(uploads, actions), requestClear });
  const renderRow = (entry: QueueEntry) => <EntryRow entry={entry} selected={list.isSelected(entry)} handlers={handlers} />;

  return (
    <>
      {/* No entrance animation and no blurred shadow: the window draws without the GPU, where each frame
          of either paints the panel and the view under it again. It is contained: its rows lay out
          nothing outside it. */}
      <section
        className="absolute bottom-0 right-0 top-[var(--view-toolbar-bottom,0px)] z-panel flex w-[min(340px,calc(100vw-56px))] flex-col border-l border-border bg-card text-card-foreground [contain:layout]"
        aria-label="Transfers"
        data-testid="transfers-panel"
      >
        <PanelHeader uploadCount={list.uploadCount} downloadCount={list.downloadCount} onClose={onClose} />
        <PanelToolbar
          selected={n}
          total={summary.total}
          allSelected={allSelected}
          empty={list.length === 0}
          onToggleAll={() => toggleAllTransfers({ uploads, downloads }, allSelected)}
          tools={tools}
        />
        <TransferQueueList
          source={list}
          renderRow={renderRow}
          empty={<EmptyState icon={<ArrowLeftRight size={22} />} title="No transfers" sub="Upload or download files from a project" />}
        />
        <SummaryLine summary={summary} />
      </section>

      <ClearDialog confirming={confirming} onCancel={() => setConfirming(null)} onConfirm={confirmClear} />
    </>
  );
}
