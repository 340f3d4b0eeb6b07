// The toast store: the newest four, durations, dismissal by hand and by timer, listeners.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { dismissToast, showErrorToast, showToast, subscribeToasts, type Toast } from './toast-store';

let lists: Toast[][];
let unsubscribe: () => void;

beforeEach(() => {
  vi.useFakeTimers();
  lists = [];
  unsubscribe = subscribeToasts((list) => lists.push(list));
});

afterEach(() => {
  vi.runAllTimers();
  unsubscribe();
  vi.useRealTimers();
});

const shown = () => lists.at(-1) ?? [];
const idNumber = (id: string) => Number(id.replace('toast-', ''));

describe('ToastStore', () => {
  it('keeps the newest four and numbers every toast without gaps', () => {
    const ids = [1, 2, 3, 4, 5].map((n) => showToast({ type: 'info', message: `m${n}` }));
    expect(ids.map(idNumber)).toEqual(ids.map((_, i) => idNumber(ids[0]) + i));
    expect(shown().map((t) => t.message)).toEqual(['m2', 'm3', 'm4', 'm5']);
  });

  it.each([
    ['showToast of an error', () => showToast({ type: 'error', message: 'x' }), 4000],
    ['showToast of a success', () => showToast({ type: 'success', message: 'x' }), 4000],
    ['showToast with its own duration', () => showToast({ type: 'info', message: 'x', duration: 1500 }), 1500],
    ['showErrorToast', () => showErrorToast('x'), 6000],
  ])('%s stays %d ms', (_, post, ms) => {
    const id = post();
    vi.advanceTimersByTime(ms - 1);
    expect(shown().map((t) => t.id)).toContain(id);
    vi.advanceTimersByTime(1);
    expect(shown().map((t) => t.id)).not.toContain(id);
  });

  it('keeps a toast with no positive duration until it is closed', () => {
    const id = showToast({ type: 'info', message: 'sticky', duration: 0 });
    vi.advanceTimersByTime(60_000);
    expect(shown().map((t) => t.id)).toEqual([id]);
    dismissToast(id);
    expect(shown()).toEqual([]);
  });

  it('closing one by hand leaves the others, and its late timer changes nothing visible', () => {
    const first = showToast({ type: 'info', message: 'a' });
    const second = showToast({ type: 'info', message: 'b', duration: 10_000 });
    dismissToast(first);
    expect(shown().map((t) => t.id)).toEqual([second]);
    const before = lists.length;
    vi.advanceTimersByTime(4000);
    expect(lists.length).toBe(before + 1);
    expect(shown().map((t) => t.id)).toEqual([second]);
  });

  it('calls a listener added twice once, and not at subscription', () => {
    const listener = vi.fn();
    const off = subscribeToasts(listener);
    subscribeToasts(listener);
    expect(listener).not.toHaveBeenCalled();
    showToast({ type: 'info', message: 'once' });
    expect(listener).toHaveBeenCalledTimes(1);
    off();
    showToast({ type: 'info', message: 'gone' });
    expect(listener).toHaveBeenCalledTimes(1);
  });

  it('keeps its own id even when a caller passes one, so the timer still removes the toast', () => {
    const id = showToast({ type: 'info', message: 'x', id: 'mine' } as never);
    expect(shown().at(-1)?.id).toBe(id);
    vi.advanceTimersByTime(4000);
    expect(shown().map((t) => t.id)).not.toContain(id);
  });

  it('hands each listener its own copy of the list', () => {
    showToast({ type: 'info', message: 'a' });
    shown().pop();
    showToast({ type: 'info', message: 'b' });
    expect(
      shown()
        .map((t) => t.message)
        .slice(-2),
    ).toEqual(['a', 'b']);
  });
});
