// The status line along the bottom of the main layout: the connection mark (whether the web service
// answers) and the open project's counts at the left; the activity banner, the active transfer counters
// and the version at the right.
import { Download, Loader2, Upload } from 'lucide-react';
import { useSyncExternalStore, type ReactNode } from 'react';
import { cn } from '../lib/utils';
import { webServiceReachability, type ReachabilityStore } from '../services/web-service-reachability';
import { TONE_COUNT, TONE_FILL } from './status-tones';

export interface StatusFooterProps {
  /** Project counts at the left while a project is open. */
  projectCounts?: ReactNode;
  activityBanner: string | null;
  activeDownloads: number;
  activeUploads: number;
  /** The version button at the end of the right group. */
  versionButton?: ReactNode;
  onVersionButton: () => void;
  /** Whether the web service answers; the page's own record unless given. */
  reachability?: ReachabilityStore;
}

export function StatusFooter({
  projectCounts,
  activityBanner,
  activeDownloads,
  activeUploads,
  versionButton,
  onVersionButton,
  reachability = webServiceReachability,
}: StatusFooterProps) {
  const connected = useSyncExternalStore(reachability.subscribe, reachability.getState) === 'connected';
  return (
    <footer
      className="flex h-6 shrink-0 select-none items-center justify-between gap-4 overflow-hidden border-t border-border bg-muted/10 px-3"
      data-testid="status-footer"
    >
      <div className="flex items-center gap-4 overflow-hidden">
        <span className="flex items-center gap-1.5 text-2xs text-muted-foreground" data-testid="connection-state">
          <span className={cn('h-1.5 w-1.5 rounded-full', connected ? TONE_FILL.green : TONE_FILL.red)} />
          {connected ? 'Connected' : 'Disconnected'}
        </span>
        {projectCounts}
      </div>
      <div className="flex items-center gap-4 overflow-hidden">
        {activityBanner && (
          <span className="flex items-center gap-1 text-2xs text-brand" data-testid="activity-banner">
            <Loader2 size={10} className="shrink-0 animate-spin" />
            <span className="max-w-[300px] truncate">{activityBanner}</span>
          </span>
        )}
        <div className="flex h-3 items-center gap-3 border-l border-border pl-3 font-mono text-2xs text-muted-foreground/60">
          {activeDownloads > 0 && (
            <span className={cn('flex items-center gap-1', TONE_COUNT.brand)} data-testid="active-downloads">
              <Download size={9} />
              {activeDownloads}
            </span>
          )}
          {activeUploads > 0 && (
            <span className={cn('flex items-center gap-1', TONE_COUNT.blue)} data-testid="active-uploads">
              <Upload size={9} />
              {activeUploads}
            </span>
          )}
          {versionButton ?? (
            <button type="button" title="Click to check or manage updates" onClick={onVersionButton} className="hover:text-foreground">
              Zamrel v{__APP_VERSION__}
            </button>
          )}
        </div>
      </div>
    </footer>
  );
}
