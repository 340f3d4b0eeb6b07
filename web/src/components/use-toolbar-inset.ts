// The transfers panel lies over the main area below the view's bars (its toolbar, and the bar of the
// selection while there is one), so that every control on them stays in reach while the panel is open:
// each bar tells the area that holds the panel where it ends, and the panel's top follows the lowest, as
// a custom property (0 where the view has no bar).
import { useLayoutEffect, type RefObject } from 'react';

export const TOOLBAR_INSET_PROPERTY = '--view-toolbar-bottom';
/** Marks the element the panel is placed in. */
export const PANEL_HOST_ATTRIBUTE = 'data-panel-host';

const barsOf = new WeakMap<HTMLElement, Set<HTMLElement>>();

function placePanel(host: HTMLElement): void {
  const top = host.getBoundingClientRect().top;
  let bottom = 0;
  for (const bar of barsOf.get(host) ?? []) bottom = Math.max(bottom, bar.getBoundingClientRect().bottom - top);
  if (bottom > 0) host.style.setProperty(TOOLBAR_INSET_PROPERTY, `${bottom}px`);
  else host.style.removeProperty(TOOLBAR_INSET_PROPERTY);
}

export function useToolbarInset(bar: RefObject<HTMLElement | null>): void {
  useLayoutEffect(() => {
    const element = bar.current;
    const host = element?.closest<HTMLElement>(`[${PANEL_HOST_ATTRIBUTE}]`);
    if (!element || !host) return;
    const bars = barsOf.get(host) ?? new Set<HTMLElement>();
    barsOf.set(host, bars.add(element));
    placePanel(host);
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(() => placePanel(host));
    observer?.observe(element);
    return () => {
      observer?.disconnect();
      bars.delete(element);
      placePanel(host);
    };
  }, [bar]);
}
