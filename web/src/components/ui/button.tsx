// The one button of the interface: a variant for its colours, a size, and `pressed` for the toolbar's
// toggles, which also tells assistive technology that the button is on.
import { forwardRef, type ButtonHTMLAttributes } from 'react';
import { cn } from '../../lib/utils';
import { TONE_ACTION } from '../status-tones';

// `success` is the restart that applies a verified update; `brand-soft` an action already under way;
// `overlay` sits on a card's picture.
export type ButtonVariant = 'brand' | 'brand-soft' | 'success' | 'overlay' | 'outline' | 'ghost' | 'destructive' | 'secondary';
// `bar` fits the header's 52-pixel bar; `lg` is the action of a dialog or a preferences card.
export type ButtonSize = 'sm' | 'md' | 'lg' | 'bar' | 'icon' | 'icon-sm';

const BASE =
  'inline-flex shrink-0 items-center justify-center gap-1.5 whitespace-nowrap font-medium transition-colors ' +
  'focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-brand/60 disabled:pointer-events-none disabled:opacity-50';

const VARIANTS: Record<ButtonVariant, string> = {
  brand: 'bg-brand text-brand-foreground shadow-sm hover:bg-brand/90',
  'brand-soft': 'border border-brand/30 bg-brand/10 text-brand shadow-sm hover:bg-brand/20',
  success: TONE_ACTION.green,
  overlay: 'bg-black/65 text-white shadow-sm hover:bg-black/80',
  outline: 'border border-border bg-background text-foreground hover:bg-accent',
  ghost: 'text-muted-foreground hover:bg-accent hover:text-foreground',
  destructive: 'bg-destructive text-destructive-foreground shadow-sm hover:bg-destructive/90',
  secondary: 'bg-secondary text-secondary-foreground hover:bg-secondary/80',
};

const SIZES: Record<ButtonSize, string> = {
  sm: 'h-7 rounded-md px-2.5 text-xs',
  md: 'h-9 rounded-lg px-4 text-sm',
  lg: 'h-9 gap-2 rounded-xl px-4 text-xs font-semibold',
  bar: 'h-7 rounded-md px-2.5 text-caption',
  icon: 'h-8 w-8 rounded-md',
  'icon-sm': 'h-6 w-6 rounded',
};

const PRESSED = 'bg-brand/10 text-brand hover:bg-brand/15 hover:text-brand';

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  size?: ButtonSize;
  /** A toggle's state: highlighted and announced as pressed while on. */
  pressed?: boolean;
}

export function buttonClass(variant: ButtonVariant = 'ghost', size: ButtonSize = 'md', pressed?: boolean, className?: string): string {
  return cn(BASE, VARIANTS[variant], SIZES[size], pressed && PRESSED, className);
}

export const Button = forwardRef<HTMLButtonElement, ButtonProps>(function Button(
  { variant = 'ghost', size = 'md', pressed, className, type = 'button', ...rest },
  ref,
) {
  return <button ref={ref} type={type} aria-pressed={pressed} className={buttonClass(variant, size, pressed, className)} {...rest} />;
});
