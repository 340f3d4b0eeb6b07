// The update dialog: what the new release brings, the installer download as it runs, and the restart once
// the installer is verified, or why the release can't be installed. It keeps no state; it redraws for
// whatever status the update service reports.
import { AlertCircle, ArrowRight, CheckCircle2, Clock, Download, Loader2, RotateCw, ShieldCheck, Sparkles, X } from 'lucide-react';
import { cn } from '../lib/utils';
import type { UpdateState } from '../updates/update-service';
import { formatUpdateBytes } from '../updates/update-format';
import { TONE_FRAME, TONE_ICON, TONE_WASH } from './status-tones';
import { UpdateProgressBar } from './UpdateProgressBar';
import { Button } from './ui/button';
import { DialogFrame } from './ui/dialog';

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

export function transfersPauseLine(count: number): string {
  const one = count === 1;
  return `${count} transfer${one ? '' : 's'} in progress — ${one ? 'it' : 'they'} will pause and resume automatically after the restart.`;
}

function HeaderIcon({ downloading, ready }: { downloading: boolean; ready: boolean }) {
  const Icon = ready ? CheckCircle2 : downloading ? Loader2 : Sparkles;
  const tone = ready ? 'green' : 'brand';
  return (
    <div className={cn('flex h-10 w-10 shrink-0 items-center justify-center rounded-xl', TONE_WASH[tone], TONE_ICON[tone])}>
      <Icon size={20} className={cn(downloading && 'animate-spin')} data-testid={`update-icon-${ready ? 'ready' : downloading ? 'downloading' : 'sparkles'}`} />
    </div>
  );
}

interface ModalHeaderProps {
  downloading: boolean;
  ready: boolean;
  mandatory?: boolean;
  currentVersion: string;
  target: string;
  onClose: () => void;
}

// The title for the status, the versions from and to, and a close button except while the installer downloads.
function ModalHeader({ downloading, ready, mandatory, currentVersion, target, onClose }: ModalHeaderProps) {
  const title = ready ? 'Update Ready to Install' : downloading ? 'Downloading Update...' : 'New Version Available';
  return (
    <div className="flex shrink-0 items-start gap-3 px-6 pb-4 pt-6">
      <HeaderIcon downloading={downloading} ready={ready} />
      <div className="min-w-0 flex-1 pr-6">
        <div className="flex flex-wrap items-center gap-2">
          <h2 id="update-modal-title" className="text-base font-bold tracking-tight">
            {title}
          </h2>
          {mandatory && <span className="rounded-full bg-destructive/10 px-2 py-0.5 text-2xs font-bold text-destructive">Required</span>}
        </div>
        <p className="mt-1 flex items-center gap-1.5 font-mono text-xs text-muted-foreground" data-testid="update-versions">
          <span>v{currentVersion}</span>
          <ArrowRight size={12} aria-hidden />
          <span className="font-semibold text-foreground">v{target}</span>
        </p>
      </div>
      {!downloading && (
        <Button size="icon" aria-label="Close" onClick={onClose} className="absolute right-4 top-4 h-7 w-7 rounded-lg">
          <X size={16} />
        </Button>
      )}
    </div>
  );
}

function ReleaseNotes({ target, notes }: { target: string; notes: string }) {
  return (
    <div className="flex flex-col gap-2">
      <h3 className="text-xs font-semibold">What&apos;s New in v{target}</h3>
      <div className="max-h-36 overflow-y-auto whitespace-pre-line rounded-xl border border-border bg-muted/40 p-3 text-xs leading-relaxed text-muted-foreground">
        {notes}
      </div>
    </div>
  );
}

// A failure, or a release this machine can't install: the service's own words below.
function FailureNote({ error, notInstallable }: { error: string; notInstallable: boolean }) {
  return (
    <div role="alert" className="flex gap-2.5 rounded-xl border border-destructive/30 bg-destructive/10 p-3">
      <AlertCircle size={16} className="mt-px shrink-0 text-destructive" />
      <div className="min-w-0">
        <p className="text-xs font-semibold text-destructive">{notInstallable ? "Update can't be installed" : 'Update failed'}</p>
        <p className="break-words text-xs text-muted-foreground">{error}</p>
      </div>
    </div>
  );
}

function DownloadProgress({ progress }: { progress: NonNullable<UpdateState['progress']> }) {
  return (
    <div className="flex flex-col gap-2 rounded-xl border border-border bg-muted/30 p-4" data-testid="update-download-progress">
      <div className="flex items-center justify-between gap-3 text-xs">
        <span className="font-mono text-muted-foreground">
          {formatUpdateBytes(progress.downloadedBytes)} / {formatUpdateBytes(progress.totalBytes)}
        </span>
        <span className="font-bold text-brand">{Math.round(progress.progress)}%</span>
      </div>
      <UpdateProgressBar percent={progress.progress} />
      <div className="flex items-center justify-between gap-3 text-caption text-muted-foreground">
        <span>Speed: {formatUpdateBytes(progress.speed)}/s</span>
        {progress.eta > 0 && (
          <span className="flex items-center gap-1" data-testid="update-eta">
            <Clock size={11} />
            {Math.round(progress.eta)}s remaining
          </span>
        )}
      </div>
    </div>
  );
}

// The verified installer waits for a restart; running transfers are told what the restart does to them.
function ReadyNote({ activeTransferCount }: { activeTransferCount: number }) {
  return (
    <div className={cn('flex gap-2.5 rounded-xl border p-3', TONE_FRAME.green, TONE_WASH.green)} data-testid="update-ready">
      <ShieldCheck size={16} className={cn('mt-px shrink-0', TONE_ICON.green)} />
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
  );
}

type ModalActionsProps = Pick<UpdateModalProps, 'onClose' | 'onDownload' | 'onInstallAndRestart' | 'onCancelDownload'> & {
  downloading: boolean;
  ready: boolean;
  notInstallable: boolean;
};

// The buttons for the status: restart, stop the download, acknowledge, or download.
function ModalActions({ downloading, ready, notInstallable, onClose, onDownload, onInstallAndRestart, onCancelDownload }: ModalActionsProps) {
  return (
    <div className="flex shrink-0 items-center justify-end gap-2 border-t border-border bg-muted/20 px-6 py-4">
      {ready ? (
        <>
          <Button variant="outline" size="lg" onClick={onClose}>
            Restart Later
          </Button>
          <Button variant="brand" size="lg" onClick={onInstallAndRestart}>
            <RotateCw size={14} />
            Restart to Update
          </Button>
        </>
      ) : downloading ? (
        <Button variant="outline" size="lg" onClick={onCancelDownload}>
          Cancel Download
        </Button>
      ) : notInstallable ? (
        // Fetching the same release again would end the same way: there is nothing to retry.
        <Button variant="outline" size="lg" onClick={onClose}>
          OK
        </Button>
      ) : (
        <>
          <Button variant="outline" size="lg" onClick={onClose}>
            Remind Me Later
          </Button>
          <Button variant="brand" size="lg" onClick={onDownload}>
            <Download size={14} />
            Update Now
          </Button>
        </>
      )}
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

  return (
    // A running download is stopped with its own button, never by a stray click beside the dialog.
    <DialogFrame
      open
      onBackdropClick={downloading ? undefined : onClose}
      labelledBy="update-modal-title"
      testId="update-modal"
      data={{ 'data-status': status }}
      layerClassName="p-6"
      className="flex max-h-full max-w-[460px] flex-col"
    >
      <ModalHeader
        downloading={downloading}
        ready={ready}
        mandatory={updateInfo?.mandatory}
        currentVersion={currentVersion}
        target={target}
        onClose={onClose}
      />
      <div className="flex min-h-0 flex-1 flex-col gap-4 overflow-y-auto px-6 pb-5">
        {updateInfo?.notes && <ReleaseNotes target={target} notes={updateInfo.notes} />}
        {error && <FailureNote error={error} notInstallable={notInstallable} />}
        {downloading && progress && <DownloadProgress progress={progress} />}
        {ready && <ReadyNote activeTransferCount={activeTransferCount} />}
      </div>
      <ModalActions
        downloading={downloading}
        ready={ready}
        notInstallable={notInstallable}
        onClose={onClose}
        onDownload={props.onDownload}
        onInstallAndRestart={props.onInstallAndRestart}
        onCancelDownload={props.onCancelDownload}
      />
    </DialogFrame>
  );
}
