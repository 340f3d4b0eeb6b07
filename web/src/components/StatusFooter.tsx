// The status line along the bottom of the main layout.
import type { ReactNode } from 'react';

export interface StatusFooterProps {
  /** Project counts at the left while a project is open. */
  projectCounts?: ReactNode;
  activityBanner: string | null;
  activeDownloads: number;
  activeUploads: number;
  /** The version button at the end of the right group. */
  versionButton?: ReactNode;
  onVersionButton: () => void;
}

export function StatusFooter({ projectCounts, activityBanner, versionButton, onVersionButton }: StatusFooterProps) {
  return (
    <footer className="flex h-6 shrink-0 select-none items-center justify-between gap-4 overflow-hidden border-t border-border bg-muted/10 px-3">
      <div className="flex items-center gap-4 overflow-hidden">
        <span className="flex items-center gap-1.5 text-[10px] text-muted-foreground">
          <span className="h-1.5 w-1.5 rounded-full bg-green-500" />
          Connected
        </span>
        {projectCounts}
      </div>
      <div className="flex items-center gap-4 overflow-hidden">
        {activityBanner && <span className="max-w-[300px] truncate text-[10px] text-orange-500">{activityBanner}</span>}
        {versionButton ?? (
          <button type="button" title="Click to check or manage updates" onClick={onVersionButton} className="font-mono text-[10px] text-muted-foreground/60">
            Zamrel v{__APP_VERSION__}
          </button>
        )}
      </div>
    </footer>
  );
}
