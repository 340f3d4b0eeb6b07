// The project view's "Upload" menu: a new folder, files or a folder from disk. It opens while the pointer
// rests on the button or the menu, or while keyboard focus is inside; a click does not open it.
import { ChevronDown, Film, Folder, Plus } from 'lucide-react';
import { useRef, useState, type FocusEvent, type KeyboardEvent } from 'react';
import { buttonClass } from './ui/button';
import { DropdownItem } from './ui/dropdown';

export interface UploadMenuProps {
  onNewFolder: () => void;
  onUploadFiles: () => void;
  onUploadFolder: () => void;
}

export function UploadMenu({ onNewFolder, onUploadFiles, onUploadFolder }: UploadMenuProps) {
  const [hovering, setHovering] = useState(false);
  const [focused, setFocused] = useState(false);
  // A mouse press also focuses the button: only focus that came without one (the keyboard's) opens the
  // menu, else it would stay open after the pointer left, as a click-opened menu.
  const pressing = useRef(false);
  const open = hovering || focused;

  const close = () => {
    setHovering(false);
    setFocused(false);
  };
  const choose = (action: () => void) => () => {
    close();
    action();
  };
  const onFocus = () => {
    if (!pressing.current) setFocused(true);
  };
  const onBlur = (event: FocusEvent<HTMLDivElement>) => {
    if (!event.currentTarget.contains(event.relatedTarget as Node | null)) setFocused(false);
  };
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key === 'Escape') close();
    if (event.key === 'ArrowDown' && !open) setFocused(true);
  };

  return (
    <div
      className="relative"
      data-testid="upload-menu"
      onMouseEnter={() => setHovering(true)}
      onMouseLeave={() => setHovering(false)}
      onMouseDown={() => (pressing.current = true)}
      onMouseUp={() => (pressing.current = false)}
      onFocus={onFocus}
      onBlur={onBlur}
      onKeyDown={onKeyDown}
    >
      <button type="button" aria-haspopup="menu" aria-expanded={open} className={buttonClass('brand', 'sm', false, 'gap-1')}>
        <Plus size={14} aria-hidden="true" />
        Upload
        <ChevronDown size={12} className="opacity-80" aria-hidden="true" />
      </button>
      {open && (
        // The padding bridges the gap to the button, so the pointer can travel down without closing it.
        <div className="absolute right-0 top-full z-menu pt-1">
          <div role="menu" className="min-w-[170px] animate-menu-in rounded-lg border border-border bg-popover p-1 text-popover-foreground shadow-lg">
            <DropdownItem icon={<Folder size={13} aria-hidden="true" />} onClick={choose(onNewFolder)}>
              New Folder
            </DropdownItem>
            <div role="separator" className="my-1 h-px bg-border" />
            <DropdownItem icon={<Film size={13} aria-hidden="true" />} onClick={choose(onUploadFiles)}>
              Upload Files
            </DropdownItem>
            <DropdownItem icon={<Folder size={13} aria-hidden="true" />} onClick={choose(onUploadFolder)}>
              Upload Folder
            </DropdownItem>
          </div>
        </div>
      )}
    </div>
  );
}
