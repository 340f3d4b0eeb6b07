// The version at the right end of the status footer, with a dot while an update is available or ready.
// It opens the update dialog while there is an update to act on, else the preferences (Updates tab).
import { cn } from '../lib/utils';
import type { UpdateState } from '../updates/update-service';
import { TONE_FILL } from './status-tones';

export interface FooterVersionButtonProps {
  updateState: UpdateState;
  onOpenUpdateModal: () => void;
  onOpenPreferences: () => void;
}

const OPENS_DIALOG = ['available', 'ready', 'downloading'];

export function FooterVersionButton({ updateState, onOpenUpdateModal, onOpenPreferences }: FooterVersionButtonProps) {
  const { status, currentVersion } = updateState;
  return (
    <button
      type="button"
      title="Click to check or manage updates"
      data-testid="footer-version"
      onClick={() => (OPENS_DIALOG.includes(status) ? onOpenUpdateModal() : onOpenPreferences())}
      className="flex items-center gap-1.5 hover:text-foreground"
    >
      Zamrel v{currentVersion}
      {(status === 'available' || status === 'ready') && (
        <span data-testid="footer-version-dot" className={cn('h-1.5 w-1.5 animate-pulse rounded-full', TONE_FILL[status === 'ready' ? 'green' : 'brand'])} />
      )}
    </button>
  );
}
