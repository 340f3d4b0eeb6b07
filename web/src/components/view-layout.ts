// Layout classes the project view's cards and rows share: the preview's aspect ratio by setting, and the
// columns of the list view's header, upload rows and video rows (select box, name, size, status, actions).
import type { AspectRatio } from '../services/settings';

export const ASPECT_CLASSES: Readonly<Record<AspectRatio, string>> = {
  wide: 'aspect-video',
  square: 'aspect-square',
  portrait: 'aspect-[3/4]',
};

export const LIST_ROW_COLUMNS = 'grid grid-cols-[1.25rem_minmax(0,1fr)_5.5rem_11rem_6.5rem] items-center gap-3';

// Controls shown under the pointer, and also while any control of the card has keyboard focus.
export const HOVER_CONTROL = 'opacity-0 transition-opacity group-hover:opacity-100 group-has-[:focus-visible]:opacity-100';
