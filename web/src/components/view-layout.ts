// Layout classes the project view's cards and rows share: the preview's aspect ratio by setting, and the
// columns of the list view's header, upload rows and video rows (select box, name, size, status, actions).
import type { AspectRatio } from '../services/settings';

export const ASPECT_CLASSES: Readonly<Record<AspectRatio, string>> = {
  wide: 'aspect-video',
  square: 'aspect-square',
  portrait: 'aspect-[3/4]',
};

// The name and the status give way first; below the list's least width (sidebar and transfers panel both
// open in a small window) the list scrolls sideways rather than squeezing the names away.
export const LIST_ROW_COLUMNS = 'grid grid-cols-[1.25rem_minmax(6rem,1fr)_4.5rem_minmax(4.5rem,10rem)_4.25rem] items-center gap-x-3';
export const LIST_MIN_WIDTH = 'min-w-[24rem]';

// Controls shown under the pointer, and also while any control of the card has keyboard focus.
export const HOVER_CONTROL = 'opacity-0 transition-opacity group-hover:opacity-100 group-has-[:focus-visible]:opacity-100';
