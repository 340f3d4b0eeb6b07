// @vitest-environment node
// One page of an answer taken into the list: at most the limit of new videos, none listed twice, and
// the rest held back in the order it came.
import { describe, expect, it } from 'vitest';
import type { Video } from './browsing-records';
import { takePage } from './video-paging';

const videos = (...ids: string[]): Video[] => ids.map((id) => ({ id, filename: `${id}.mp4` }));
const ids = (list: readonly Video[]) => list.map((video) => video.id);

describe('takePage', () => {
  it.each([
    ['a short answer whole', [], ['a', 'b'], 3, ['a', 'b'], []],
    ['a long answer up to the limit, the rest held', [], ['a', 'b', 'c', 'd', 'e'], 2, ['a', 'b'], ['c', 'd', 'e']],
    ['after the listed videos', ['a'], ['b', 'c'], 5, ['a', 'b', 'c'], []],
    ['without the videos already listed', ['a', 'b'], ['b', 'c', 'a', 'd'], 5, ['a', 'b', 'c', 'd'], []],
    ['without a video twice in one answer', [], ['a', 'a', 'b', 'a'], 5, ['a', 'b'], []],
    ['a limit of new videos, repeats not counted', ['a'], ['a', 'b', 'a', 'c', 'd'], 2, ['a', 'b', 'c'], ['d']],
    ['nothing new from repeats alone, all of them looked at', ['a', 'b'], ['b', 'a'], 2, ['a', 'b'], []],
  ])('takes %s', (_, listed, incoming, limit, shown, held) => {
    const page = takePage(videos(...listed), videos(...incoming), limit);
    expect(ids(page.videos)).toEqual(shown);
    expect(ids(page.held)).toEqual(held);
  });

  it('keeps the records as they came, numeric ids matched by their text', () => {
    const incoming: Video[] = [
      { id: 7 as unknown as string, filename: 'seven.mp4' },
      { id: '7', filename: 'again.mp4' },
    ];
    const page = takePage([], incoming, 10);
    expect(page.videos).toEqual([incoming[0]]);
    expect(page.videos[0]).toBe(incoming[0]);
  });
});
