// The confirmation before an item is deleted: a question naming what goes, a warning, and "Delete". While
// the deletion's requests run, a second click is ignored, so one confirmation sends one set of requests.
import { Trash2 } from 'lucide-react';
import { useRef, type ReactNode } from 'react';
import { Button } from './ui/button';
import { Dialog } from './ui/dialog';

export interface ConfirmDeleteDialogProps {
  open: boolean;
  title: string;
  question: ReactNode;
  /** Names listed under the question, one line each. */
  names?: string[];
  warning: string;
  onDelete: () => Promise<void>;
  onClose: () => void;
}

export function ConfirmDeleteDialog(props: ConfirmDeleteDialogProps) {
  const running = useRef(false);

  const run = () => {
    if (running.current) return;
    running.current = true;
    void props.onDelete().finally(() => {
      running.current = false;
    });
  };

  return (
    <Dialog
      open={props.open}
      title={props.title}
      onClose={props.onClose}
      footer={
        <>
          <Button variant="outline" className="flex-1" onClick={props.onClose}>
            Cancel
          </Button>
          <Button variant="destructive" className="flex-[2]" onClick={run}>
            <Trash2 size={14} />
            Delete
          </Button>
        </>
      }
    >
      <div className="flex flex-col gap-2">
        <p className="text-sm text-foreground [overflow-wrap:anywhere]">{props.question}</p>
        {props.names && (
          <ul className="max-h-24 overflow-y-auto rounded-lg border border-border bg-muted/40 px-3 py-2 text-xs text-foreground" data-testid="delete-names">
            {props.names.map((name, index) => (
              <li key={index} className="truncate" title={name}>
                {'• ' + name}
              </li>
            ))}
          </ul>
        )}
        <p className="text-xs text-muted-foreground">{props.warning}</p>
      </div>
    </Dialog>
  );
}
