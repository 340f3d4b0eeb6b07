// The update dialog: what the new release brings, the installer download as it runs, and the restart once
// the installer is verified, or why the release can't be installed. It keeps no state; it redraws for
// whatever status the update service reports.
import { AlertCircle, ArrowRight, CheckCircle2, Clock, Download, Loader2, RotateCw, ShieldCheck, Sparkles, X } from 'lucide-react';
import { cn } from '../lib/utils';
import type { UpdateState } from '../updates/update-service';
import { formatUpdateBytes } from '../updates/update-format';
import { UpdateProgressBar } from './UpdateProgressBar';

export interface UpdateModalProps {
  isOpen: boolean;
  onClose: () => void;
  updateState: UpdateState;
  onDownload: () => void;
  onInstallAndRestart: () => void;
  onCancelDownload: () => void;
  /** Uploads uploading plus downloads downloading. */
  activeTransferCount?: number;
}

const PRIMARY =
  'flex h-9 items-center gap-2 rounded-xl bg-brand px-4 text-xs font-semibold text-white shadow-sm hover:bg-brand/90 focus-visible:outline focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-brand/60';
const SECONDARY = 'flex h-9 items-center gap-2 rounded-xl border border-border bg-background px-4 text-xs font-semibold hover:bg-accent';

export function transfersPauseLine(count: number): string {
  const one = count === 1;
  return `${count} transfer${one ? '' : 's'} in progress — ${one ? 'it' : 'they'} will pause and resume automatically after the restart.`;
}

function HeaderIcon({ downloading, ready }: { downloading: boolean; ready: boolean }) {
  const Icon = ready ? CheckCircle2 : downloading ? Loader2 : Sparkles;
  return (
    <div className={cn('flex h-10 w-10 shrink-0 items-center justify-center rounded-xl', ready ? 'bg-green-500/10 text-green-500' : 'bg-brand/10 text-brand')}>
      <Icon size={20} className={cn(downloading && 'animate-spin')} data-testid={`update-icon-${ready ? 'ready' : downloading ? 'downloading' : 'sparkles'}`} />
    </div>
  );
}

export function UpdateModal(props: UpdateModalProps) {
  const { isOpen, onClose, updateState, activeTransferCount = 0 } = props;
  if (!isOpen) return null;
  const { status, updateInfo, progress, error, currentVersion, notInstallable } = updateState;
  const downloading = status === 'downloading';
  const ready = status === 'ready';
  const target = updateInfo?.latestVersion ?? currentVersion;
  const title = ready ? 'Update Ready to Install' : downloading ? 'Downloading Update...' : 'New Version Available';

  return (
    <div className="fixed inset-0 z-[200] flex items-center justify-center p-6" data-testid="update-modal-layer">
      <div className="absolute inset-0 bg-black/60 backdrop-blur-sm" data-testid="update-modal-backdrop" onClick={downloading ? undefined : onClose} />
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby="update-modal-title"
        data-testid="update-modal"
        data-status={status}
        className="relative flex max-h-full w-full max-w-[460px] animate-menu-in flex-col overflow-hidden rounded-2xl border border-border bg-card text-card-foreground shadow-2xl"
      >
        <div className="flex shrink-0 items-start gap-3 px-6 pb-4 pt-6">
          <HeaderIcon downloading={downloading} ready={ready} />
          <div className="min-w-0 flex-1 pr-6">
            <div className="flex flex-wrap items-center gap-2">
              <h2 id="update-modal-title" className="text-base font-bold tracking-tight">
                {title}
              </h2>
              {updateInfo?.mandatory && <span className="rounded-full bg-destructive/10 px-2 py-0.5 text-[10px] font-bold text-destructive">Required</span>}
            </div>
            <p className="mt-1 flex items-center gap-1.5 font-mono text-xs text-muted-foreground" data-testid="update-versions">
              <span>v{currentVersion}</span>
              <ArrowRight size={12} aria-hidden />
              <span className="font-semibold text-foreground">v{target}</span>
            </p>
          </div>
          {!downloading && (
            <button
              type="button"
              aria-label="Close"
              onClick={onClose}
              className="absolute right-4 top-4 flex h-7 w-7 items-center justify-center rounded-lg text-muted-foreground hover:bg-accent hover:text-foreground"
            >
              <X size={16} />
            </button>
          )}
        </div>

        <div className="flex min-h-0 flex-1 flex-col gap-4 overflow-y-auto px-6 pb-5">
          {updateInfo?.notes && (
            <div className="flex flex-col gap-2">
              <h3 className="text-xs font-semibold">What&apos;s New in v{target}</h3>
              <div className="max-h-36 overflow-y-auto whitespace-pre-line rounded-xl border border-border bg-muted/40 p-3 text-xs leading-relaxed text-muted-foreground">
                {updateInfo.notes}
              </div>
            </div>
          )}
          {error && (
            <div role="alert" className="flex gap-2.5 rounded-xl border border-destructive/30 bg-destructive/10 p-3">
              <AlertCircle size={16} className="mt-px shrink-0 text-destructive" />
              <div className="min-w-0">
                <p className="text-xs font-semibold text-destructive">{notInstallable ? "Update can't be installed" : 'Update failed'}</p>
                <p className="break-words text-xs text-muted-foreground">{error}</p>
              </div>
            </div>
          )}
          {downloading && progress && (
            <div className="flex flex-col gap-2 rounded-xl border border-border bg-muted/30 p-4" data-testid="update-download-progress">
              <div className="flex items-center justify-between gap-3 text-xs">
                <span className="font-mono text-muted-foreground">
                  {formatUpdateBytes(progress.downloadedBytes)} / {formatUpdateBytes(progress.totalBytes)}
                </span>
                <span className="font-bold text-brand">{Math.round(progress.progress)}%</span>
              </div>
              <UpdateProgressBar percent={progress.progress} />
              <div className="flex items-center justify-between gap-3 text-[11px] text-muted-foreground">
                <span>Speed: {formatUpdateBytes(progress.speed)}/s</span>
                {progress.eta > 0 && (
                  <span className="flex items-center gap-1" data-testid="update-eta">
                    <Clock size={11} />
                    {Math.round(progress.eta)}s remaining
                  </span>
                )}
              </div>
            </div>
          )}
          {ready && (
            <div className="flex gap-2.5 rounded-xl border border-green-500/30 bg-green-500/10 p-3" data-testid="update-ready">
              <ShieldCheck size={16} className="mt-px shrink-0 text-green-500" />
              <div className="flex min-w-0 flex-col gap-1 text-xs">
                <p className="font-semibold">The update has been downloaded and verified.</p>
                <p className="text-muted-foreground">Restart now to finish updating, or later: it stays ready until you restart.</p>
                {activeTransferCount > 0 && (
                  <p className="font-medium text-brand" data-testid="update-transfers-line">
                    {transfersPauseLine(activeTransferCount)}
                  </p>
                )}
              </div>
            </div>
          )}
        </div>

        <div className="flex shrink-0 items-center justify-end gap-2 border-t border-border bg-muted/20 px-6 py-4">
          {ready ? (
            <>
              <button type="button" className={SECONDARY} onClick={onClose}>
                Restart Later
              </button>
              <button type="button" className={PRIMARY} onClick={props.onInstallAndRestart}>
                <RotateCw size={14} />
                Restart to Update
              </button>
            </>
          ) : downloading ? (
            <button type="button" className={SECONDARY} onClick={props.onCancelDownload}>
              Cancel Download
            </button>
          ) : notInstallable ? (
            // Fetching the same release again would end the same way: there is nothing to retry.
            <button type="button" className={SECONDARY} onClick={onClose}>
              OK
            </button>
          ) : (
            <>
              <button type="button" className={SECONDARY} onClick={onClose}>
                Remind Me Later
              </button>
              <button type="button" className={PRIMARY} onClick={props.onDownload}>
                <Download size={14} />
                Update Now
              </button>
            </>
          )}
        </div>
      </div>
    </div>
  );
}
