// A small option menu below its trigger, right-aligned. The owner holds the open state: a click on the
// trigger asks for the opposite state, and a press anywhere outside the wrapper asks to close. Clicks on
// the trigger and the entries stay inside, so a card under the menu is not opened by them.
import { AnimatePresence, motion } from 'framer-motion';
import { useEffect, useRef, type ButtonHTMLAttributes, type MouseEvent, type ReactNode } from 'react';
import { cn } from '../../lib/utils';

export interface DropdownProps {
  trigger: ReactNode;
  isOpen: boolean;
  onToggle: (open: boolean) => void;
  children: ReactNode;
  className?: string;
  menuClassName?: string;
}

export function Dropdown({ trigger, isOpen, onToggle, children, className, menuClassName }: DropdownProps) {
  const wrapper = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!isOpen) return;
    const onPointerDown = (event: PointerEvent) => {
      if (wrapper.current && !wrapper.current.contains(event.target as Node)) onToggle(false);
    };
    document.addEventListener('pointerdown', onPointerDown);
    return () => document.removeEventListener('pointerdown', onPointerDown);
  }, [isOpen, onToggle]);

  const onTriggerClick = (event: MouseEvent) => {
    event.stopPropagation();
    onToggle(!isOpen);
  };

  return (
    <div ref={wrapper} className={cn('relative', className)} onClick={(event) => event.stopPropagation()}>
      <div onClick={onTriggerClick}>{trigger}</div>
      <AnimatePresence>
        {isOpen && (
          <motion.div
            role="menu"
            initial={{ opacity: 0, scale: 0.95, y: -4 }}
            animate={{ opacity: 1, scale: 1, y: 0 }}
            exit={{ opacity: 0, scale: 0.95, y: -4 }}
            transition={{ duration: 0.1 }}
            className={cn(
              'absolute right-0 top-full z-menu mt-1 min-w-[160px] origin-top-right overflow-hidden rounded-lg border border-border bg-popover p-1 text-popover-foreground shadow-lg',
              menuClassName,
            )}
          >
            {children}
          </motion.div>
        )}
      </AnimatePresence>
    </div>
  );
}

export interface DropdownItemProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  icon?: ReactNode;
  destructive?: boolean;
}

export function DropdownItem({ icon, destructive, className, children, ...rest }: DropdownItemProps) {
  return (
    <button
      type="button"
      role="menuitem"
      className={cn(
        'flex w-full items-center gap-2 rounded-md px-2.5 py-1.5 text-left text-xs transition-colors focus-visible:outline-none',
        destructive ? 'text-destructive hover:bg-destructive/10 focus-visible:bg-destructive/10' : 'hover:bg-accent focus-visible:bg-accent',
        className,
      )}
      {...rest}
    >
      {icon}
      <span className="whitespace-pre">{children}</span>
    </button>
  );
}
