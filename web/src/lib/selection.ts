// A set of selected item ids that views subscribe to (through useSyncExternalStore): the transfers panel's
// download and upload selections. Every change replaces the set, so a subscriber can compare identities.

export type SelectionListener = (selection: ReadonlySet<string>) => void;

export class SelectionHolder {
  protected selection: ReadonlySet<string> = new Set();
  private readonly selectionListeners = new Set<SelectionListener>();

  readonly getSelection = (): ReadonlySet<string> => this.selection;

  readonly subscribeSelection = (listener: SelectionListener): (() => void) => {
    this.selectionListeners.add(listener);
    return () => this.selectionListeners.delete(listener);
  };

  protected setSelection(next: ReadonlySet<string>): void {
    this.selection = next;
    for (const listener of [...this.selectionListeners]) listener(next);
  }

  protected toggleSelected(id: string): void {
    const next = new Set(this.selection);
    if (next.has(id)) next.delete(id);
    else next.add(id);
    this.setSelection(next);
  }
}
