// Class-name merging for every component: clsx joins the parts, tailwind-merge lets the later of two
// utilities that set the same property win.
import { clsx, type ClassValue } from 'clsx';
import { twMerge } from 'tailwind-merge';

export function cn(...parts: ClassValue[]): string {
  return twMerge(clsx(parts));
}
