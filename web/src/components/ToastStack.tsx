// The toast column at the bottom right, above everything else; each toast slides in and out.
import { AnimatePresence, motion } from 'framer-motion';
import { X } from 'lucide-react';
import { cn } from '../lib/utils';
import { dismissToast, type Toast } from '../services/toast-store';
import { TONE_TOAST } from './status-tones';

const TOAST_LOOK: Record<string, string> = {
  error: 'bg-destructive/95 text-white border-destructive/50',
  success: TONE_TOAST.green,
  warning: TONE_TOAST.amber,
  info: 'bg-popover/95 text-foreground border-border',
};

export function ToastStack({ toasts }: { toasts: Toast[] }) {
  if (toasts.length === 0) return null;
  return (
    <div className="fixed bottom-4 right-4 z-toast flex w-full max-w-sm flex-col gap-2" data-testid="toast-stack">
      <AnimatePresence initial={true}>
        {toasts.map((toast) => (
          <motion.div
            key={toast.id}
            layout
            role="status"
            data-toast-type={TOAST_LOOK[toast.type] ? toast.type : 'info'}
            initial={{ opacity: 0, y: 20, scale: 0.95 }}
            animate={{ opacity: 1, y: 0, scale: 1 }}
            exit={{ opacity: 0, y: 10, scale: 0.95 }}
            transition={{ duration: 0.2 }}
            className={cn('flex items-start gap-3 rounded-lg border px-4 py-3 shadow-lg backdrop-blur', TOAST_LOOK[toast.type] ?? TOAST_LOOK.info)}
          >
            <p className="flex-1 break-words text-sm">{toast.message}</p>
            <button type="button" aria-label="Dismiss" className="opacity-60 transition-opacity hover:opacity-100" onClick={() => dismissToast(toast.id)}>
              <X size={12} />
            </button>
          </motion.div>
        ))}
      </AnimatePresence>
    </div>
  );
}
