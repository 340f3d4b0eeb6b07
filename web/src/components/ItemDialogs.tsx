// The browser's eight modal dialogs (create, rename and delete of projects, folders and videos).
import type { Browsing } from '../app/use-browsing';

export interface ItemDialogsProps {
  browsing: Pick<Browsing, 'store' | 'state'>;
}

export function ItemDialogs(_props: ItemDialogsProps) {
  return null;
}
