// The three-dots trigger of a card's option menu, drawn over the card's picture.
import { Ellipsis } from 'lucide-react';
import { cn } from '../lib/utils';

export interface MoreOptionsButtonProps {
  open: boolean;
  iconSize: number;
  /** Size and backdrop of the button on its card. */
  className?: string;
}

export function MoreOptionsButton({ open, iconSize, className }: MoreOptionsButtonProps) {
  return (
    <button
      type="button"
      title="More options"
      aria-label="More options"
      aria-haspopup="menu"
      aria-expanded={open}
      className={cn(
        'flex items-center justify-center rounded-md text-white transition-colors focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-brand/60',
        className,
      )}
    >
      <Ellipsis size={iconSize} aria-hidden="true" />
    </button>
  );
}
