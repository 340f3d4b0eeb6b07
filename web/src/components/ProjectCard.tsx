// One project in the projects grid: its cover (or its gradient) with the name over it, an option menu
// for rename and delete, and the video count below. The option button sits beside the card's own
// button, not inside it, so opening the menu never opens the project.
import { motion } from 'framer-motion';
import { Pencil, Trash2 } from 'lucide-react';
import { useState } from 'react';
import type { Project } from '../browsing/browsing-records';
import { gradientFor } from '../lib/gradient';
import { cn } from '../lib/utils';
import type { AspectRatio, ThumbnailScale } from '../services/settings';
import { MoreOptionsButton } from './MoreOptionsButton';
import { Dropdown, DropdownItem } from './ui/dropdown';

export interface ProjectCardProps {
  project: Project;
  onClick: () => void;
  aspectRatio?: AspectRatio;
  thumbnailScale?: ThumbnailScale;
  showCardInfo?: boolean;
  onRename: () => void;
  onDelete: () => void;
}

const ASPECT_CLASS: Record<AspectRatio, string> = {
  wide: 'aspect-video',
  square: 'aspect-square',
  portrait: 'aspect-[3/4]',
};

export function ProjectCard({ project, onClick, aspectRatio = 'wide', thumbnailScale = 'fill', showCardInfo = true, onRename, onDelete }: ProjectCardProps) {
  const [menuOpen, setMenuOpen] = useState(false);
  const count = Number(project._count?.videos ?? 0) || 0;
  const name = String(project.name ?? '');

  const choose = (action: () => void) => {
    setMenuOpen(false);
    action();
  };

  return (
    <motion.div
      // No clipping here: the option menu may reach below a short card. An open menu lifts its card over
      // the neighbours that follow it.
      className={cn(
        'group relative rounded-xl border border-border bg-card text-card-foreground shadow-sm transition-shadow hover:shadow-md',
        menuOpen && 'z-open-card',
      )}
      initial={{ opacity: 0, y: 4 }}
      animate={{ opacity: 1, y: 0 }}
      whileHover={{ y: -1 }}
      transition={{ duration: 0.15 }}
      data-testid="project-card"
    >
      <button
        type="button"
        onClick={onClick}
        title={name}
        className="block w-full rounded-xl text-left focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-brand/60 focus-visible:ring-offset-2 focus-visible:ring-offset-background"
      >
        <div
          className={cn(
            'relative w-full overflow-hidden rounded-t-[11px]',
            !showCardInfo && 'rounded-b-[11px]',
            ASPECT_CLASS[aspectRatio] ?? ASPECT_CLASS.portrait,
            gradientFor(String(project.id)),
          )}
        >
          {project.photoUrl && (
            <img
              src={project.photoUrl}
              alt=""
              draggable={false}
              loading="lazy"
              className={cn('absolute inset-0 h-full w-full', thumbnailScale === 'fit' ? 'object-contain p-2' : 'object-cover')}
            />
          )}
          <div className="absolute inset-x-0 bottom-0 h-2/3 bg-gradient-to-t from-black/70 via-black/25 to-transparent" />
          <span className="absolute inset-x-3 bottom-2.5 truncate text-sm font-semibold text-white drop-shadow-sm">{name}</span>
        </div>
        {showCardInfo && (
          <div className="px-3 py-2 text-xs text-muted-foreground">
            {count} {count === 1 ? 'item' : 'items'}
          </div>
        )}
      </button>
      <Dropdown
        className={cn('absolute right-2 top-2 opacity-0 transition-opacity group-focus-within:opacity-100 group-hover:opacity-100', menuOpen && 'opacity-100')}
        isOpen={menuOpen}
        onToggle={setMenuOpen}
        trigger={<MoreOptionsButton open={menuOpen} iconSize={16} className="h-7 w-7 bg-black/45 backdrop-blur-sm hover:bg-black/65" />}
      >
        <DropdownItem icon={<Pencil size={13} />} onClick={() => choose(onRename)}>
          {' Rename'}
        </DropdownItem>
        <DropdownItem icon={<Trash2 size={13} />} destructive onClick={() => choose(onDelete)}>
          {' Delete'}
        </DropdownItem>
      </Dropdown>
    </motion.div>
  );
}
