// The whole project's list grows one page at a time. An answer may hold more videos than were asked
// for (a broken or hostile service can send a hundred thousand at once): the list then takes one page
// of them, and the rest is held back and handed out a page at a time, as the end of the list comes into
// view, before the service is asked for the next page. A video already listed is never listed twice,
// whether it came again in a later page or twice in the same answer.
import type { Video } from './browsing-records';

export interface TakenPage {
  // The list with the page's new videos after it.
  videos: Video[];
  // What came after the page in `incoming`, not yet looked at.
  held: Video[];
}

// Appends to `listed` at most `limit` videos of `incoming` whose ids it does not hold yet; the videos of
// `incoming` after the last one taken are held back.
export function takePage(listed: readonly Video[], incoming: readonly Video[], limit: number): TakenPage {
  const ids = new Set(listed.map((video) => String(video.id)));
  const taken: Video[] = [];
  let next = 0;
  while (next < incoming.length && taken.length < limit) {
    const video = incoming[next];
    next += 1;
    const id = String(video.id);
    if (ids.has(id)) continue;
    ids.add(id);
    taken.push(video);
  }
  return { videos: [...listed, ...taken], held: incoming.slice(next) };
}
