// The width of an element, followed as it changes: the windowed lists and the toolbar lay themselves
// out by it.
import { useLayoutEffect, useState, type RefObject } from 'react';

// The element's inner width (its content and padding); 0 until it is laid out.
export function useElementWidth(element: RefObject<HTMLElement | null>): number {
  const [width, setWidth] = useState(0);
  useLayoutEffect(() => {
    const target = element.current;
    if (!target) return;
    const read = () => setWidth(target.clientWidth);
    read();
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(read);
    observer.observe(target);
    return () => observer.disconnect();
  }, [element]);
  return width;
}
