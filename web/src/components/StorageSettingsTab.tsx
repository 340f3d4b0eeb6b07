// The "Transfers & Storage" tab of the preferences screen: where downloads go (with the folder picker and
// the ask-every-time box) and what happens to a file of the same name that is already there.
import { Check, FolderOpen } from 'lucide-react';
import { cn } from '../lib/utils';
import type { ConflictStrategy } from '../services/settings';

export interface StorageSettingsTabProps {
  downloadPath: string;
  onSelectDownloadPath?: () => void;
  askDownloadPath: boolean;
  onToggleAskDownloadPath: (ask: boolean) => void;
  conflictStrategy: ConflictStrategy;
  onSelectConflictStrategy: (strategy: ConflictStrategy) => void;
}

export const CONFLICT_CHOICES: ReadonlyArray<{ value: ConflictStrategy; title: string; description: string }> = [
  { value: 'resume', title: 'Resume (Smart)', description: 'Resumes partial downloads seamlessly' },
  { value: 'rename', title: 'Keep Both (Rename)', description: 'Appends (1), (2) to filename' },
  { value: 'overwrite', title: 'Overwrite', description: 'Replaces existing file cleanly' },
];

const CARD = 'flex flex-col gap-4 rounded-2xl border border-border bg-card p-6 shadow-sm';

export function StorageSettingsTab(props: StorageSettingsTabProps) {
  const { downloadPath, askDownloadPath, conflictStrategy } = props;
  return (
    <div className="flex flex-col gap-6" data-testid="storage-tab">
      <section className={CARD}>
        <div>
          <h2 className="text-sm font-bold">Download Destination</h2>
          <p className="text-xs text-muted-foreground">Choose where downloaded project media and folders are saved on this device.</p>
        </div>
        <div className="flex gap-2">
          <input
            readOnly
            aria-label="Download folder"
            value={downloadPath || 'Default user downloads folder'}
            className="h-9 min-w-0 flex-1 truncate rounded-xl border border-border bg-muted/40 px-3 font-mono text-xs text-muted-foreground"
          />
          <button
            type="button"
            onClick={() => props.onSelectDownloadPath?.()}
            className="flex h-9 shrink-0 items-center gap-2 rounded-xl border border-border bg-background px-4 text-xs font-semibold hover:bg-accent"
          >
            <FolderOpen size={14} />
            Browse...
          </button>
        </div>
        <label className="flex cursor-pointer items-center gap-2 text-xs">
          {/* Drawn here rather than by the system, so that it follows the theme rather than the page's colour scheme. */}
          <span className="relative flex h-4 w-4 shrink-0">
            <input
              type="checkbox"
              checked={askDownloadPath}
              onChange={(event) => props.onToggleAskDownloadPath(event.target.checked)}
              className="peer h-4 w-4 cursor-pointer appearance-none rounded border border-border bg-background checked:border-orange-500 checked:bg-orange-500 focus-visible:outline focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-orange-500/60"
            />
            <Check size={12} strokeWidth={3} className="pointer-events-none absolute left-0.5 top-0.5 hidden text-white peer-checked:block" />
          </span>
          Always ask for download location before starting a transfer
        </label>
      </section>
      <section className={CARD}>
        <div>
          <h2 className="text-sm font-bold">File Conflict Strategy</h2>
          <p className="text-xs text-muted-foreground">What should happen if a file with the same name already exists locally?</p>
        </div>
        <div className="grid grid-cols-3 gap-3" role="radiogroup" aria-label="File Conflict Strategy">
          {CONFLICT_CHOICES.map(({ value, title, description }) => {
            const current = value === conflictStrategy;
            return (
              <button
                key={value}
                type="button"
                role="radio"
                aria-checked={current}
                onClick={() => props.onSelectConflictStrategy(value)}
                className={cn(
                  'relative flex flex-col gap-1 rounded-xl border p-4 text-left',
                  current ? 'border-orange-500 bg-orange-500/5 shadow-sm' : 'border-border/60 hover:bg-accent',
                )}
              >
                {current && <Check size={14} data-testid="strategy-check" className="absolute right-3 top-3 text-orange-500" />}
                <span className={cn('text-xs font-bold', current && 'text-orange-500')}>{title}</span>
                <span className="text-[11px] text-muted-foreground">{description}</span>
              </button>
            );
          })}
        </div>
      </section>
    </div>
  );
}
