// Class-name merging for every component: clsx joins the parts, tailwind-merge lets the later of two
// utilities that set the same property win.
import { clsx, type ClassValue } from 'clsx';
import { extendTailwindMerge } from 'tailwind-merge';

// The names that tailwind.config.cjs adds to the scales. tailwind-merge knows only the built-in ones: it
// would take `text-caption` for a colour and drop it beside `text-muted-foreground`.
export const FONT_SIZE_NAMES = ['micro', '2xs', 'caption', 'code', 'crumb', 'monogram', 'page-title'] as const;
export const Z_INDEX_NAMES = [
  'behind',
  'handle',
  'open-card',
  'panel',
  'menu',
  'rail',
  'header-menu',
  'header',
  'dialog',
  'tooltip',
  'workspace-layer',
  'workspace-menu',
  'toast',
] as const;

const merge = extendTailwindMerge({
  extend: {
    classGroups: {
      'font-size': [{ text: [...FONT_SIZE_NAMES] }],
      z: [{ z: [...Z_INDEX_NAMES] }],
    },
  },
});

export function cn(...parts: ClassValue[]): string {
  return merge(clsx(parts));
}
