// The classes of the fixed status colours that cards, rows and pills share, by tone name.
export type StatusTone = 'green' | 'red' | 'amber' | 'blue' | 'brand' | 'muted';

export const TONE_TEXT: Readonly<Record<StatusTone, string>> = {
  green: 'text-green-600 dark:text-green-500',
  red: 'text-red-600 dark:text-red-500',
  amber: 'text-amber-600 dark:text-amber-500',
  blue: 'text-blue-600 dark:text-blue-500',
  brand: 'text-brand',
  muted: 'text-muted-foreground',
};

export const TONE_DOT: Readonly<Record<StatusTone, string>> = {
  green: 'bg-green-500',
  red: 'bg-red-500',
  amber: 'bg-amber-500',
  blue: 'bg-blue-500',
  brand: 'bg-brand',
  muted: 'bg-muted-foreground/60',
};

// Tinted pills that read on the card and on the dark preview alike.
export const TONE_PILL: Readonly<Record<StatusTone, string>> = {
  green: 'bg-green-500/15 text-green-700 dark:text-green-400',
  red: 'bg-red-500/15 text-red-700 dark:text-red-400',
  amber: 'bg-amber-500/15 text-amber-700 dark:text-amber-400',
  blue: 'bg-blue-500/15 text-blue-700 dark:text-blue-400',
  brand: 'bg-brand/15 text-brand',
  muted: 'bg-muted text-muted-foreground',
};

// Solid badges over a picture.
export const TONE_BADGE: Readonly<Record<StatusTone, string>> = {
  green: 'bg-green-500 text-white',
  red: 'bg-red-500 text-white',
  amber: 'bg-amber-500 text-white',
  blue: 'bg-blue-500 text-white',
  brand: 'bg-brand text-brand-foreground',
  muted: 'bg-black/70 text-white',
};
