// The "Transfers & Storage" tab of the preferences screen: where downloads go (with the folder picker and
// the ask-every-time box) and what happens to a file of the same name that is already there.
import { Check, FolderOpen } from 'lucide-react';
import { cn } from '../lib/utils';
import type { ConflictStrategy } from '../services/settings';
import { SettingsCard } from './SettingsCard';
import { Button } from './ui/button';
import { Checkbox } from './ui/checkbox';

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

export function StorageSettingsTab(props: StorageSettingsTabProps) {
  const { downloadPath, askDownloadPath, conflictStrategy } = props;
  return (
    <div className="flex flex-col gap-6" data-testid="storage-tab">
      <SettingsCard>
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
          <Button variant="outline" size="lg" onClick={() => props.onSelectDownloadPath?.()}>
            <FolderOpen size={14} />
            Browse...
          </Button>
        </div>
        <label className="flex cursor-pointer items-center gap-2 text-xs">
          <Checkbox size="md" checked={askDownloadPath} onChange={(event) => props.onToggleAskDownloadPath(event.target.checked)} />
          Always ask for download location before starting a transfer
        </label>
      </SettingsCard>
      <SettingsCard>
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
                  current ? 'border-brand bg-brand/5 shadow-sm' : 'border-border/60 hover:bg-accent',
                )}
              >
                {current && <Check size={14} data-testid="strategy-check" className="absolute right-3 top-3 text-brand" />}
                <span className={cn('text-xs font-bold', current && 'text-brand')}>{title}</span>
                <span className="text-caption text-muted-foreground">{description}</span>
              </button>
            );
          })}
        </div>
      </SettingsCard>
    </div>
  );
}
