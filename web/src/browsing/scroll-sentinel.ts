// The infinite list's sentinel: an element after the last video, watched for visibility with a 200 px
// margin; each time it comes into view the next page is asked for. The views renew the watch whenever
// what the loader reads changes.

export const SENTINEL_MARGIN = '200px';

export function watchScrollSentinel(element: Element, onVisible: () => void, root: Element | null = null): () => void {
  const observer = new IntersectionObserver(
    (entries) => {
      if (entries.some((entry) => entry.isIntersecting)) onVisible();
    },
    { root, rootMargin: SENTINEL_MARGIN },
  );
  observer.observe(element);
  return () => observer.disconnect();
}
