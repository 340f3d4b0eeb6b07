// The modal frame: a dimmed, blurred backdrop over the whole window and a centred panel that grows in from
// 95 % while rising. `Dialog` adds a title row with a close button, the body and a footer; a dialog that
// lays out its own heading (the update dialog) uses `DialogFrame` alone. The layer stands above the header
// and the rail, below the toasts.
import { AnimatePresence, motion } from 'framer-motion';
import { X } from 'lucide-react';
import { useId, type ReactNode } from 'react';
import { cn } from '../../lib/utils';

export interface DialogFrameProps {
  open: boolean;
  /** A click on the backdrop; a dialog that must not be dismissed there leaves it out. */
  onBackdropClick?: () => void;
  /** The id of the element that names the dialog. */
  labelledBy: string;
  children: ReactNode;
  /** The panel's classes: its width, and its inner layout. */
  className?: string;
  /** The room kept between the panel and the window's edges. */
  layerClassName?: string;
  /** Names the parts for tests: the panel, `<testId>-backdrop` and `<testId>-layer`. */
  testId?: string;
  /** Data attributes of the panel (`data-status`). */
  data?: Readonly<Record<`data-${string}`, string | undefined>>;
}

export function DialogFrame({ open, onBackdropClick, labelledBy, children, className, layerClassName, testId, data }: DialogFrameProps) {
  return (
    <AnimatePresence>
      {open && (
        <div className={cn('fixed inset-0 z-dialog flex items-center justify-center p-4', layerClassName)} data-testid={testId && `${testId}-layer`}>
          <motion.div
            className="absolute inset-0 bg-black/60 backdrop-blur-sm"
            initial={{ opacity: 0 }}
            animate={{ opacity: 1 }}
            exit={{ opacity: 0 }}
            transition={{ duration: 0.15 }}
            onClick={onBackdropClick}
            data-testid={testId ? `${testId}-backdrop` : 'dialog-backdrop'}
          />
          <motion.div
            role="dialog"
            aria-modal="true"
            aria-labelledby={labelledBy}
            data-testid={testId}
            {...data}
            initial={{ opacity: 0, scale: 0.95, y: 20 }}
            animate={{ opacity: 1, scale: 1, y: 0 }}
            exit={{ opacity: 0, scale: 0.95, y: 20 }}
            transition={{ duration: 0.15 }}
            className={cn('relative w-full max-w-md overflow-hidden rounded-2xl border border-border bg-card text-card-foreground shadow-2xl', className)}
          >
            {children}
          </motion.div>
        </div>
      )}
    </AnimatePresence>
  );
}

export interface DialogProps {
  open: boolean;
  title: ReactNode;
  onClose: () => void;
  children: ReactNode;
  footer?: ReactNode;
  className?: string;
}

export function Dialog({ open, title, onClose, children, footer, className }: DialogProps) {
  const titleId = useId();
  return (
    <DialogFrame open={open} onBackdropClick={onClose} labelledBy={titleId} className={className}>
      <div className="flex items-center justify-between gap-3 border-b border-border px-5 py-3.5">
        <h2 id={titleId} className="min-w-0 truncate text-sm font-semibold">
          {title}
        </h2>
        <button
          type="button"
          aria-label="Close"
          onClick={onClose}
          className="rounded-md p-1 text-muted-foreground transition-colors hover:bg-accent hover:text-foreground focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-brand/60"
        >
          <X size={16} />
        </button>
      </div>
      <div className="px-5 py-4">{children}</div>
      {footer && <div className="flex items-center gap-3 border-t border-border px-5 py-3.5">{footer}</div>}
    </DialogFrame>
  );
}
