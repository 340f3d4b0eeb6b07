// Layout classes the project view's cards and rows share: the preview's aspect ratio by setting, and the
// columns of the list view's header, upload rows and video rows (select box, name, size, status, actions).
import type { CSSProperties } from 'react';
import type { AspectRatio } from '../services/settings';

export const ASPECT_CLASSES: Readonly<Record<AspectRatio, string>> = {
  wide: 'aspect-video',
  square: 'aspect-square',
  portrait: 'aspect-[3/4]',
};

// Every row of the list is a grid whose five cells (box, name with its tile, size, status, actions) sit
// in named areas; the list sets the columns and areas for its width (`listColumnsStyle`), so the header,
// the upload rows and the video rows line up at every width.
export const LIST_ROW_COLUMNS = [
  'grid items-center gap-x-[var(--list-gap,0.75rem)]',
  '[grid-template-columns:var(--list-columns,1.25rem_minmax(12rem,1fr)_4.5rem_minmax(6rem,10rem)_4.25rem)]',
  "[grid-template-areas:var(--list-areas,'box_name_size_status_act')]",
  '[&>:nth-child(1)]:[grid-area:box] [&>:nth-child(2)]:[grid-area:name] [&>:nth-child(3)]:[grid-area:size]',
  '[&>:nth-child(4)]:[grid-area:status] [&>:nth-child(5)]:[grid-area:act]',
  '[&>:nth-child(2)>:first-child]:[display:var(--list-tile,flex)]',
].join(' ');

// The name matters most, then the status: as the list narrows, the size goes below the name, the file
// tiles go and the status narrows (its pill cut, the whole text as its tooltip); in the narrowest list
// the name shares the first line with the actions, and the size and the status take the second,
// reaching under the actions. No column is ever pushed off the side.
export type ListColumns = 'full' | 'compact' | 'tight';

const FULL_FROM_PX = 540;
const COMPACT_FROM_PX = 380;

export function listColumnsFor(width: number): ListColumns {
  if (!(width > 0) || width >= FULL_FROM_PX) return 'full';
  return width >= COMPACT_FROM_PX ? 'compact' : 'tight';
}

const LIST_COLUMN_STYLES: Readonly<Record<ListColumns, Record<string, string>>> = {
  full: {
    '--list-columns': '1.25rem minmax(12rem,1fr) 4.5rem minmax(6rem,10rem) 4.25rem',
    '--list-areas': "'box name size status act'",
    '--list-gap': '0.75rem',
    '--list-tile': 'flex',
  },
  compact: {
    '--list-columns': '1.25rem minmax(8rem,1fr) minmax(4.5rem,6rem) 4.25rem',
    '--list-areas': "'box name status act' 'box size status act'",
    '--list-gap': '0.5rem',
    '--list-tile': 'none',
  },
  tight: {
    '--list-columns': '1.25rem 4.5rem minmax(0,1fr) 4.25rem',
    '--list-areas': "'box name name act' 'box size status status'",
    '--list-gap': '0.5rem',
    '--list-tile': 'none',
  },
};

export function listColumnsStyle(columns: ListColumns): CSSProperties {
  return LIST_COLUMN_STYLES[columns] as CSSProperties;
}

// Controls shown under the pointer, and also while any control of the card has keyboard focus.
export const HOVER_CONTROL = 'opacity-0 transition-opacity group-hover:opacity-100 group-has-[:focus-visible]:opacity-100';
