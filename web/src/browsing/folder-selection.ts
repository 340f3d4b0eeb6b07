// The sidebar's folder selection as a pure reducer: plain, Shift-range and Command/Control clicks, and
// drag-select over the folders in the order the tree shows them. The click that ends a drag is ignored.
import type { Folder } from './browsing-records';

export interface FolderDrag {
  startId: string | null;
  active: boolean;
  // The pointer entered another folder during the drag: the click that follows the release is not a click.
  crossed: boolean;
}

export interface FolderSelection {
  // In order of selection.
  selected: readonly string[];
  anchor: string | null;
  drag: FolderDrag;
}

export const EMPTY_FOLDER_SELECTION: FolderSelection = {
  selected: [],
  anchor: null,
  drag: { startId: null, active: false, crossed: false },
};

export type FolderSelectionAction =
  | { kind: 'click'; folderId: string; shift: boolean; toggle: boolean }
  | { kind: 'drag-start'; folderId: string }
  | { kind: 'drag-enter'; folderId: string }
  | { kind: 'drag-end' }
  | { kind: 'clear' };

export interface FolderSelectionStep {
  selection: FolderSelection;
  // A plain click opens the folder it selected.
  open: string | null;
}

// The folders in pre-order, descending only into expanded folders.
export function visibleFolderOrder(tree: readonly Folder[], expanded: ReadonlySet<string>): string[] {
  const order: string[] = [];
  const walk = (folders: readonly Folder[]) => {
    for (const folder of folders) {
      order.push(String(folder.id));
      if (expanded.has(String(folder.id))) walk(folder.children ?? []);
    }
  };
  walk(tree);
  return order;
}

// Every folder between the two, inclusive, in visible order; undefined when either is not visible.
function visibleRange(order: readonly string[], from: string, to: string): string[] | undefined {
  const a = order.indexOf(from);
  const b = order.indexOf(to);
  if (a < 0 || b < 0) return undefined;
  return order.slice(Math.min(a, b), Math.max(a, b) + 1);
}

export function reduceFolderSelection(selection: FolderSelection, action: FolderSelectionAction, order: readonly string[]): FolderSelectionStep {
  const unchanged = { selection, open: null };
  switch (action.kind) {
    case 'click': {
      if (selection.drag.crossed) return { selection: { ...selection, drag: { ...selection.drag, crossed: false } }, open: null };
      if (action.shift && selection.anchor !== null) {
        const range = visibleRange(order, selection.anchor, action.folderId);
        return range ? { selection: { ...selection, selected: range }, open: null } : unchanged;
      }
      if (action.toggle) {
        const selected = selection.selected.includes(action.folderId)
          ? selection.selected.filter((id) => id !== action.folderId)
          : [...selection.selected, action.folderId];
        return { selection: { ...selection, selected }, open: null };
      }
      return { selection: { ...selection, selected: [action.folderId], anchor: action.folderId }, open: action.folderId };
    }
    case 'drag-start':
      return { selection: { ...selection, drag: { startId: action.folderId, active: true, crossed: false } }, open: null };
    case 'drag-enter': {
      const { drag } = selection;
      if (!drag.active || drag.startId === null) return unchanged;
      const crossed = drag.crossed || action.folderId !== drag.startId;
      if (!crossed) return unchanged;
      const range = visibleRange(order, drag.startId, action.folderId);
      return { selection: { ...selection, selected: range ?? selection.selected, drag: { ...drag, crossed } }, open: null };
    }
    case 'drag-end':
      return selection.drag.active ? { selection: { ...selection, drag: { ...selection.drag, active: false } }, open: null } : unchanged;
    case 'clear':
      return { selection: { ...selection, selected: [], anchor: null }, open: null };
  }
}
