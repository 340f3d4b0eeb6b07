// One upload or download in the transfers panel: its selection box, status icon, name and buttons, a thin
// progress bar, and a line with its state at the left and its sizes, rate or time left at the right.
import { AlertCircle, ArrowDown, ArrowUp, CheckCircle2, FolderOpen, Loader2, Pause, Play, RotateCw, ShieldCheck, X } from 'lucide-react';
import type { ReactNode } from 'react';
import { formatEta, formatSpeed } from '../lib/format';
import { cn } from '../lib/utils';
import { clampPercent, isActiveStatus, percentText, type TransferKind, type TransferStatus } from '../transfers/queue-entries';
import { Button } from './ui/button';
import { Card } from './ui/card';
import { Checkbox } from './ui/checkbox';
import { ProgressBar } from './ui/progress-bar';
import { TONE_EDGE, TONE_ICON, TONE_NOTE, TONE_TEXT, TONE_TINT, transferTone, WAITING_ARROW } from './status-tones';

export interface TransferRowProps {
  kind: TransferKind;
  label: string;
  sub: string;
  progress: number;
  status: TransferStatus;
  error?: string;
  errorCode?: string;
  speed?: number;
  eta?: number;
  onPlay?: () => void;
  onPause?: () => void;
  onRetry?: () => void;
  onRemove?: () => void;
  onOpenFolder?: () => void;
  onVerify?: () => void;
  isSelected?: boolean;
  onToggleSelect?: () => void;
  showCheckbox?: boolean;
  /** A completed download whose file is being checked again: it shows as active, but nothing moves. */
  verifying?: boolean;
}

function StatusIcon({ kind, status }: { kind: TransferKind; status: TransferStatus }) {
  if (status === 'completed') return <CheckCircle2 size={14} className={cn('shrink-0', TONE_ICON.green)} aria-hidden />;
  if (status === 'failed') return <AlertCircle size={14} className={cn('shrink-0', TONE_ICON.red)} aria-hidden />;
  const Arrow = kind === 'upload' ? ArrowUp : ArrowDown;
  return <Arrow size={14} className={cn('shrink-0', isActiveStatus(status) ? TONE_ICON.brand : WAITING_ARROW)} aria-hidden />;
}

function RowButton({ name, tip, onClick, children }: { name: string; tip: string; onClick: () => void; children: ReactNode }) {
  return (
    <Button size="icon-sm" aria-label={name} title={tip} onClick={onClick}>
      {children}
    </Button>
  );
}

function CodeTag({ code, tone }: { code: string; tone: 'amber' | 'red' }) {
  return (
    <span title={`Error code: ${code}`} className={cn('shrink-0 rounded px-1 font-mono text-2xs leading-4', TONE_TINT[tone])}>
      {code}
    </span>
  );
}

interface StateNoteProps {
  status: TransferStatus;
  active: boolean;
  verifying: boolean;
  sub: string;
  error?: string;
  errorCode?: string;
  onRetry?: () => void;
}

// The bottom line's left part: what the transfer is doing, or what stops it.
function StateNote({ status, active, verifying, sub, error, errorCode, onRetry }: StateNoteProps) {
  if (verifying)
    return (
      <span className={cn('flex min-w-0 items-center gap-1', TONE_ICON.blue)}>
        <Loader2 size={11} className="shrink-0 animate-spin" aria-hidden /> <span className="truncate">{error}</span>
      </span>
    );
  if (active) return <span className="truncate text-muted-foreground">{sub}</span>;
  if (status === 'pending')
    return error ? (
      <span className={cn('flex min-w-0 items-start gap-1', TONE_NOTE.amber)}>
        {errorCode && <CodeTag code={errorCode} tone="amber" />}
        <span className="line-clamp-4 break-words" title={error}>
          {error}
        </span>
      </span>
    ) : (
      <span className="text-muted-foreground">Queued</span>
    );
  if (status === 'paused')
    return (
      <span className="truncate text-muted-foreground" title={error}>
        {error || 'Paused'}
      </span>
    );
  if (status === 'processing')
    return (
      <span className={cn('flex items-center gap-1', TONE_ICON[transferTone(status)])}>
        <Loader2 size={11} className="animate-spin" aria-hidden /> Processing...
      </span>
    );
  if (status === 'completed') return <span className={TONE_TEXT[transferTone(status)]}>Completed</span>;
  if (status === 'failed')
    return (
      <span className={cn('flex min-w-0 items-start gap-1', TONE_ICON[transferTone(status)])}>
        {errorCode && <CodeTag code={errorCode} tone="red" />}
        <span className="line-clamp-4 break-words" title={error || 'Failed'}>
          {error || 'Failed'}
        </span>
        {onRetry && <RetryLink onClick={onRetry} />}
      </span>
    );
  return <span className="text-muted-foreground">{status}</span>;
}

// A retry right beside the failure's reason, where the eye already is; the row's buttons hold one too.
function RetryLink({ onClick }: { onClick: () => void }) {
  return (
    <button
      type="button"
      title="Retry this transfer"
      onClick={onClick}
      className="shrink-0 rounded px-1 font-medium underline-offset-2 hover:underline focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-brand/60"
    >
      Retry
    </button>
  );
}

interface ProgressTextInputs {
  status: TransferStatus;
  active: boolean;
  verifying: boolean;
  percent: number;
  sub: string;
  speed: number;
  eta?: number;
}

// The bottom line's right part: the sizes, or while it moves its rate, time left and percent.
function progressText({ status, active, verifying, percent, sub, speed, eta }: ProgressTextInputs): string {
  if (verifying) return sub;
  if (active) return speed > 0 ? `${formatSpeed(speed)} · ${formatEta(eta ?? 0)} left · ${percentText(percent)}%` : `Starting... · ${percentText(percent)}%`;
  const whole = Math.round(percent);
  if (status === 'paused') return whole > 0 ? `${whole}%` : sub;
  return sub;
}

type RowActionsProps = Pick<TransferRowProps, 'label' | 'status' | 'onOpenFolder' | 'onVerify' | 'onPause' | 'onPlay' | 'onRetry' | 'onRemove'> & {
  active: boolean;
};

// The buttons a transfer in its state offers, each only where its owner gave the action.
function RowActions({ label, status, active, onOpenFolder, onVerify, onPause, onPlay, onRetry, onRemove }: RowActionsProps) {
  return (
    <div className="flex shrink-0 items-center">
      {status === 'completed' && onOpenFolder && (
        <RowButton name={`Open folder for ${label}`} tip="Open folder in Finder" onClick={onOpenFolder}>
          <FolderOpen size={13} />
        </RowButton>
      )}
      {status === 'completed' && onVerify && (
        <RowButton name={`Verify download ${label}`} tip="Verify download" onClick={onVerify}>
          <ShieldCheck size={13} />
        </RowButton>
      )}
      {active && onPause ? (
        <RowButton name={`Pause ${label}`} tip="Pause" onClick={onPause}>
          <Pause size={13} />
        </RowButton>
      ) : (
        (status === 'paused' || status === 'pending') &&
        onPlay && (
          <RowButton name={`Resume ${label}`} tip="Resume" onClick={onPlay}>
            <Play size={13} />
          </RowButton>
        )
      )}
      {status === 'failed' && onRetry && (
        <RowButton name={`Retry ${label}`} tip="Retry" onClick={onRetry}>
          <RotateCw size={13} />
        </RowButton>
      )}
      {onRemove && (
        <RowButton name={`Cancel or remove ${label}`} tip={active ? 'Cancel transfer' : 'Remove'} onClick={onRemove}>
          <X size={13} />
        </RowButton>
      )}
    </div>
  );
}

export function TransferRow(props: TransferRowProps) {
  const { kind, label, sub, status, error, errorCode, speed = 0, eta, isSelected = false, onRetry } = props;
  const percent = clampPercent(props.progress);
  const active = isActiveStatus(status);
  const verifying = props.verifying === true;
  const right = progressText({ status, active, verifying, percent, sub, speed, eta });

  return (
    <Card
      className={cn(
        // No drop shadow: the window draws without the GPU, where a blurred shadow under each row on
        // screen makes every redraw of the panel (many a second while transfers run) cost much more.
        'px-3 py-2.5 transition-colors',
        isSelected && 'border-brand/50 bg-brand/5',
        status === 'failed' && TONE_EDGE.red,
      )}
      data-testid="transfer-row"
      data-status={status}
    >
      <div className="flex min-w-0 items-center gap-2">
        {props.showCheckbox && (
          <Checkbox
            aria-label={`Select ${kind} ${label}`}
            checked={isSelected}
            onChange={() => props.onToggleSelect?.()}
            onClick={(event) => event.stopPropagation()}
          />
        )}
        <StatusIcon kind={kind} status={status} />
        <span className="min-w-0 flex-1 truncate text-xs font-medium" title={label}>
          {label}
        </span>
        <RowActions {...props} active={active} />
      </div>
      <ProgressBar value={percent} tone={transferTone(status)} className="mt-2 h-[3px]" />
      {/* A waiting or failure text wraps onto up to four lines: it says what to do. */}
      <div className="mt-1.5 flex min-w-0 items-start justify-between gap-2 text-caption leading-4">
        <div className="flex min-w-0 flex-1 items-center">
          <StateNote status={status} active={active} verifying={verifying} sub={sub} error={error} errorCode={errorCode} onRetry={onRetry} />
        </div>
        <span className="shrink-0 whitespace-nowrap font-mono text-muted-foreground" title={right}>
          {right}
        </span>
      </div>
    </Card>
  );
}
