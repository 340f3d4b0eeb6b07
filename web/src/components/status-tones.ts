// The fixed status colours of cards, rows, pills, panels and dots, by tone name, and the tone of each
// transfer state. Every green, red, amber and blue class of the interface is written here, so a shade is
// changed in one place; the tables are split by the part of a thing they colour and combine through `cn`.
import type { TransferStatus } from '../transfers/queue-entries';

export type StatusTone = 'green' | 'red' | 'amber' | 'blue' | 'brand' | 'muted';

type ToneClasses = Readonly<Record<StatusTone, string>>;

/**
 * The tone of a transfer's state. The transfers panel shows a running transfer in the accent and a
 * processing one in blue; the project view's upload cards and rows have always shown a running or queued
 * upload in blue and a processing one in amber, so they ask for the `project` scheme.
 */
export function transferTone(status: TransferStatus, scheme: 'panel' | 'project' = 'panel'): StatusTone {
  if (status === 'failed') return 'red';
  if (status === 'paused') return 'amber';
  if (scheme === 'project') {
    if (status === 'processing') return 'amber';
    if (status === 'uploading' || status === 'downloading' || status === 'pending') return 'blue';
    return 'muted';
  }
  if (status === 'completed') return 'green';
  if (status === 'processing') return 'blue';
  return 'brand';
}

// Text on the card or the page.
export const TONE_TEXT: ToneClasses = {
  green: 'text-green-600 dark:text-green-500',
  red: 'text-red-600 dark:text-red-500',
  amber: 'text-amber-600 dark:text-amber-500',
  blue: 'text-blue-600 dark:text-blue-500',
  brand: 'text-brand',
  muted: 'text-muted-foreground',
};

// A longer explanation or a badge's text: a shade lighter in the dark theme than TONE_TEXT.
export const TONE_NOTE: ToneClasses = {
  green: 'text-green-600 dark:text-green-400',
  red: 'text-red-600 dark:text-red-400',
  amber: 'text-amber-600 dark:text-amber-400',
  blue: 'text-blue-600 dark:text-blue-400',
  brand: 'text-brand',
  muted: 'text-muted-foreground',
};

// Icons, and the short state texts of a transfer row.
export const TONE_ICON: ToneClasses = {
  green: 'text-green-500',
  red: 'text-red-500',
  amber: 'text-amber-500',
  blue: 'text-blue-500',
  brand: 'text-brand',
  muted: 'text-muted-foreground',
};

// The counts of the status footer, a little softer than the icons.
export const TONE_COUNT: ToneClasses = {
  green: 'text-green-500/80',
  red: 'text-red-500/80',
  amber: 'text-amber-500/80',
  blue: 'text-blue-500/80',
  brand: 'text-brand/80',
  muted: 'text-muted-foreground/80',
};

// Icons and texts over the dark preview of a card.
export const TONE_ON_PICTURE: ToneClasses = {
  green: 'text-green-400',
  red: 'text-red-400',
  amber: 'text-amber-400',
  blue: 'text-blue-400',
  brand: 'text-brand',
  muted: 'text-white/60',
};

// Solid fills: status dots and progress bars.
export const TONE_FILL: ToneClasses = {
  green: 'bg-green-500',
  red: 'bg-red-500',
  amber: 'bg-amber-500',
  blue: 'bg-blue-500',
  brand: 'bg-brand',
  muted: 'bg-muted-foreground/60',
};

// The tinted ground of a state tile or an error-code tag.
export const TONE_TINT: ToneClasses = {
  green: 'bg-green-500/15',
  red: 'bg-red-500/15',
  amber: 'bg-amber-500/15',
  blue: 'bg-blue-500/15',
  brand: 'bg-brand/15',
  muted: 'bg-muted',
};

// A fainter ground: the update views' icon squares and badges.
export const TONE_WASH: ToneClasses = {
  green: 'bg-green-500/10',
  red: 'bg-red-500/10',
  amber: 'bg-amber-500/10',
  blue: 'bg-blue-500/10',
  brand: 'bg-brand/10',
  muted: 'bg-muted',
};

// A row or a panel that takes the colour of its state: a border and a faint ground.
export const TONE_FRAME: ToneClasses = {
  green: 'border-green-500/30 bg-green-500/5',
  red: 'border-red-500/30 bg-red-500/5',
  amber: 'border-amber-500/30 bg-amber-500/5',
  blue: 'border-blue-500/30 bg-blue-500/5',
  brand: 'border-brand/30 bg-brand/5',
  muted: 'border-transparent',
};

// The same for a card of the grid, whose border stands out a little more against its neighbours.
export const TONE_CARD_FRAME: ToneClasses = {
  green: 'border-green-500/40 bg-green-500/5',
  red: 'border-red-500/40 bg-red-500/5',
  amber: 'border-amber-500/40 bg-amber-500/5',
  blue: 'border-blue-500/40 bg-blue-500/5',
  brand: 'border-brand/40 bg-brand/5',
  muted: 'border-border bg-card',
};

// The border of a transfer row that needs attention.
export const TONE_EDGE: ToneClasses = {
  green: 'border-green-500/60',
  red: 'border-red-500/60',
  amber: 'border-amber-500/60',
  blue: 'border-blue-500/60',
  brand: 'border-brand/50',
  muted: 'border-border',
};

// Tinted pills that read on the card and on the dark preview alike.
export const TONE_PILL: ToneClasses = {
  green: 'bg-green-500/15 text-green-700 dark:text-green-400',
  red: 'bg-red-500/15 text-red-700 dark:text-red-400',
  amber: 'bg-amber-500/15 text-amber-700 dark:text-amber-400',
  blue: 'bg-blue-500/15 text-blue-700 dark:text-blue-400',
  brand: 'bg-brand/15 text-brand',
  muted: 'bg-muted text-muted-foreground',
};

// Solid badges over a picture.
export const TONE_BADGE: ToneClasses = {
  green: 'bg-green-500 text-white',
  red: 'bg-red-500 text-white',
  amber: 'bg-amber-500 text-white',
  blue: 'bg-blue-500 text-white',
  brand: 'bg-brand text-brand-foreground',
  muted: 'bg-black/70 text-white',
};

// Toasts of the two outcomes that have no design token (an error is `destructive`, news is `popover`).
export const TONE_TOAST: Readonly<Record<'green' | 'amber', string>> = {
  green: 'bg-green-600/95 text-white border-green-400/50',
  amber: 'bg-amber-600/95 text-white border-amber-400/50',
};

// A solid action button in a status colour (the restart that applies a verified update).
export const TONE_ACTION: Readonly<Record<'green', string>> = {
  green: 'bg-green-600 text-white shadow-sm hover:bg-green-700',
};

// The rail's dots for busy transfers and for an update to look at.
export const NOTICE_DOT = 'bg-orange-400';

// The arrow of a transfer that waits, is paused or is processing.
export const WAITING_ARROW = 'text-violet-500';
