// The header's update control: at most one button, for an update that is available, downloading or
// ready to apply.
import { Loader2, RotateCw, Sparkles } from 'lucide-react';
import type { UpdateState } from '../updates/update-service';
import { Button } from './ui/button';

export interface UpdateButtonsProps {
  updateState: UpdateState;
  onOpenUpdateModal: () => void;
  onInstallAndRestart: () => void;
}

export function UpdateButtons({ updateState, onOpenUpdateModal, onInstallAndRestart }: UpdateButtonsProps) {
  const { status, updateInfo, progress } = updateState;
  if (status === 'ready') {
    const tip = 'Update downloaded and ready to apply! Click to restart.';
    return (
      <Button variant="success" size="bar" title={tip} onClick={onInstallAndRestart} className="animate-pulse font-semibold">
        <RotateCw size={12} />
        Restart to Update
      </Button>
    );
  }
  if (status === 'downloading') {
    return (
      <Button variant="brand-soft" size="bar" title="Downloading update..." onClick={onOpenUpdateModal} className="font-semibold">
        <Loader2 size={12} className="animate-spin" />
        Updating {Math.round(progress?.progress ?? 0)}%
      </Button>
    );
  }
  if (status === 'available') {
    const label = `Update to v${updateInfo?.latestVersion ?? ''}`;
    return (
      <Button variant="brand" size="bar" title={label} onClick={onOpenUpdateModal} className="font-semibold">
        <Sparkles size={12} />
        {label}
      </Button>
    );
  }
  return null;
}
