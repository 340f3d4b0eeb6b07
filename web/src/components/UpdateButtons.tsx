// The header's update control: at most one button, for an update that is available, downloading or
// ready to apply.
import { Loader2, RotateCw, Sparkles } from 'lucide-react';
import type { UpdateState } from '../updates/update-service';

export interface UpdateButtonsProps {
  updateState: UpdateState;
  onOpenUpdateModal: () => void;
  onInstallAndRestart: () => void;
}

const BUTTON = 'flex h-7 items-center gap-1.5 rounded-md px-2.5 text-[11px] font-semibold shadow-sm';

export function UpdateButtons({ updateState, onOpenUpdateModal, onInstallAndRestart }: UpdateButtonsProps) {
  const { status, updateInfo, progress } = updateState;
  if (status === 'ready') {
    const tip = 'Update downloaded and ready to apply! Click to restart.';
    return (
      <button type="button" title={tip} onClick={onInstallAndRestart} className={`${BUTTON} animate-pulse bg-green-600 text-white hover:bg-green-700`}>
        <RotateCw size={12} />
        Restart to Update
      </button>
    );
  }
  if (status === 'downloading') {
    return (
      <button
        type="button"
        title="Downloading update..."
        onClick={onOpenUpdateModal}
        className={`${BUTTON} border border-brand/30 bg-brand/10 text-brand hover:bg-brand/20`}
      >
        <Loader2 size={12} className="animate-spin" />
        Updating {Math.round(progress?.progress ?? 0)}%
      </button>
    );
  }
  if (status === 'available') {
    const label = `Update to v${updateInfo?.latestVersion ?? ''}`;
    return (
      <button type="button" title={label} onClick={onOpenUpdateModal} className={`${BUTTON} bg-brand text-brand-foreground hover:bg-brand/90`}>
        <Sparkles size={12} />
        {label}
      </button>
    );
  }
  return null;
}
