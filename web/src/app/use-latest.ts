// Values and callbacks for code that keeps what it was handed once (a service built at start, a listener
// installed once): each reads, whenever it runs, what the newest committed render held.
import { useCallback, useInsertionEffect, useRef } from 'react';

// Updated before any layout or passive effect of the commit runs, so no effect ever sees an older value;
// never from a render that was not committed.
export function useLatest<T>(value: T): { readonly current: T } {
  const ref = useRef(value);
  useInsertionEffect(() => {
    ref.current = value;
  });
  return ref;
}

// A callback of one identity for the component's life that always runs the newest render's version.
export function useEvent<Args extends unknown[], Result>(callback: (...args: Args) => Result): (...args: Args) => Result {
  const latest = useLatest(callback);
  return useCallback((...args: Args) => latest.current(...args), [latest]);
}
