// The dialog around one text field that names a new or renamed item: the field has the focus when the
// dialog opens, Enter runs the action and Escape closes. While the action's request runs, a second Enter
// or click is ignored, so one dialog sends one request.
import { Loader2, type LucideIcon } from 'lucide-react';
import { useId, useRef } from 'react';
import { Button } from './ui/button';
import { Dialog } from './ui/dialog';

export interface NameDialogProps {
  open: boolean;
  title: string;
  label: string;
  placeholder: string;
  value: string;
  onChange: (value: string) => void;
  icon: LucideIcon;
  actionText: string;
  /** The store's own busy flag for the request, where it keeps one: a spinner replaces the icon. */
  busy?: boolean;
  onAction: () => Promise<void>;
  onClose: () => void;
}

export function NameDialog(props: NameDialogProps) {
  const { open, value, busy = false, icon: Icon } = props;
  const fieldId = useId();
  const running = useRef(false);
  const disabled = busy || value.trim() === '';

  const run = () => {
    if (disabled || running.current) return;
    running.current = true;
    void props.onAction().finally(() => {
      running.current = false;
    });
  };

  return (
    <Dialog
      open={open}
      title={props.title}
      onClose={props.onClose}
      footer={
        <>
          <Button variant="outline" className="flex-1" onClick={props.onClose}>
            Cancel
          </Button>
          <Button variant="brand" className="flex-[2]" disabled={disabled} onClick={run}>
            {busy ? <Loader2 size={14} className="animate-spin" data-testid="action-spinner" /> : <Icon size={14} />}
            {props.actionText}
          </Button>
        </>
      }
    >
      <div className="flex flex-col gap-2">
        <label htmlFor={fieldId} className="text-2xs font-semibold uppercase tracking-wider text-muted-foreground">
          {props.label}
        </label>
        <input
          id={fieldId}
          autoFocus
          value={value}
          placeholder={props.placeholder}
          autoComplete="off"
          spellCheck={false}
          onChange={(event) => props.onChange(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === 'Enter') {
              event.preventDefault();
              run();
            } else if (event.key === 'Escape') {
              event.preventDefault();
              props.onClose();
            }
          }}
          className="h-10 w-full rounded-lg border border-border bg-muted/40 px-3 text-sm text-foreground outline-none placeholder:text-muted-foreground/70 focus:border-brand/60 focus:ring-2 focus:ring-brand/30"
        />
      </div>
    </Dialog>
  );
}
