// @vitest-environment jsdom
// A callback handed out once still sees the newest render: the case of a service or listener installed
// at start that is called after the state it reads has changed.
import { cleanup, renderHook } from '@testing-library/react';
import { afterEach, expect, it } from 'vitest';
import { useEvent, useLatest } from './use-latest';

afterEach(cleanup);

it('hands out one callback and one reference that read the newest render', () => {
  const { result, rerender } = renderHook(({ items }) => ({ read: useEvent(() => items.length), latest: useLatest(items) }), {
    initialProps: { items: ['a'] },
  });
  const first = result.current;
  rerender({ items: ['a', 'b', 'c'] });
  expect(result.current.read).toBe(first.read);
  expect(result.current.latest).toBe(first.latest);
  expect(first.read()).toBe(3);
  expect(first.latest.current).toEqual(['a', 'b', 'c']);
});
