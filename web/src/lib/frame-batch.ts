// Tells the page's views of a change at most once per frame. The queues change far more often than a
// screen can show (progress events of several transfers, a batch flow appending thousands of items), and
// every notice to React draws the frame again; so the notices of one frame are gathered and given
// together, in one task, when the next frame is due. A page that is hidden draws no frames: a timer gives
// the notices then, so that what the views feed (the update service's count of running transfers) stays
// current. The plain listeners (schedulers, the saver) keep hearing of each change as it happens.

export type Subscribe = (listener: () => void) => () => void;

/** The longest a notice waits when no frame comes (a hidden window). */
export const FRAME_FALLBACK_MS = 100;

/** How often the views of the transfer queues (the main layout, the panel's rows, the videos' states) are
 * drawn at most: ten times a second reads as live, and each drawing costs the window far more than a frame. */
export const BUSY_REDRAW_MS = 100;

const waiting = new Set<() => void>();
let frame: number | undefined;
let fallback: ReturnType<typeof setTimeout> | undefined;
// The timer functions the pending flush was asked of: when they have been replaced since (a test that
// installs a clock of its own), that flush may never come, and it is asked for again.
let askedOf: typeof setTimeout | undefined;

function cancel(): void {
  if (frame !== undefined && typeof cancelAnimationFrame === 'function') cancelAnimationFrame(frame);
  if (fallback !== undefined) clearTimeout(fallback);
  frame = undefined;
  fallback = undefined;
  askedOf = undefined;
}

function flush(): void {
  cancel();
  const listeners = [...waiting];
  waiting.clear();
  for (const listener of listeners) listener();
}

function request(): void {
  if (fallback !== undefined && askedOf === setTimeout) return;
  cancel();
  askedOf = setTimeout;
  fallback = setTimeout(flush, FRAME_FALLBACK_MS);
  if (typeof requestAnimationFrame === 'function') frame = requestAnimationFrame(flush);
}

/** The same subscription, its listener called at most once per frame however often the source changes. */
export function oncePerFrame(subscribe: Subscribe): Subscribe {
  return atMostEvery(0, subscribe);
}

// Notices held back by `atMostEvery` until their interval has passed, with what gives each of them.
const heldBack = new Map<() => void, ReturnType<typeof setTimeout>>();

/** The same subscription, its listener called at most once per frame and at most once every `intervalMs`:
 * for views whose drawing costs more than a frame's worth of changes is worth (rows of text and icons that
 * change many times a second). The first change after a quiet interval is still given with the next frame. */
export function atMostEvery(intervalMs: number, subscribe: Subscribe): Subscribe {
  return (listener) => {
    let last = -Infinity;
    const notice = () => {
      last = Date.now();
      listener();
    };
    const give = () => {
      heldBack.delete(notice);
      waiting.add(notice);
      request();
    };
    const stop = subscribe(() => {
      if (heldBack.has(notice)) return;
      // A notice already gathered is asked for again (its frame may have been lost with a clock that was
      // replaced); a clock set back holds a notice no longer than the interval.
      const wait = waiting.has(notice) ? 0 : Math.min(intervalMs, last + intervalMs - Date.now());
      if (wait <= 0) give();
      else heldBack.set(notice, setTimeout(give, wait));
    });
    return () => {
      const timer = heldBack.get(notice);
      if (timer !== undefined) clearTimeout(timer);
      heldBack.delete(notice);
      waiting.delete(notice);
      if (waiting.size === 0) cancel();
      stop();
    };
  };
}

/** Gives every gathered notice now (a test that does not wait for a frame), the held-back ones too. */
export function flushFrameNotices(): void {
  for (const [notice, timer] of [...heldBack]) {
    clearTimeout(timer);
    heldBack.delete(notice);
    waiting.add(notice);
  }
  if (waiting.size > 0 || fallback !== undefined) flush();
}
