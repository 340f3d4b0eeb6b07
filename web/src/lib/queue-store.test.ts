// The queue store's index after each kind of change (a table): lookups by key and place, the counts by
// status, what listeners are told; that a list once handed out never changes; and that a change made by a
// listener reaches every listener after the change it reacted to.
import { describe, expect, it } from 'vitest';
import { QueueStore, type QueueChange } from './queue-store';

interface Item {
  id: string;
  status: string;
  n?: number;
}

const item = (id: string, status = 'pending', n?: number): Item => (n === undefined ? { id, status } : { id, status, n });

function storeOf(items: Item[]) {
  const store = new QueueStore<Item>((entry) => entry.id);
  store.setQueue(items);
  const changes: Array<QueueChange<Item>['kind']> = [];
  store.onChange((change) => changes.push(change.kind));
  return { store, changes };
}

// What the index answers, worked out the long way from the list.
function byScan(queue: readonly Item[], keys: string[], statuses: string[]) {
  return {
    size: queue.length,
    found: keys.map((key) => queue.find((entry) => entry.id === key)),
    places: keys.map((key) => queue.findIndex((entry) => entry.id === key)),
    counts: statuses.map((status) => queue.filter((entry) => entry.status === status).length),
  };
}

const KEYS = ['a', 'b', 'c', 'd', 'x'];
const STATUSES = ['pending', 'downloading', 'paused', 'completed'];

describe('QueueStore', () => {
  it.each<[string, (store: QueueStore<Item>) => void, string[], Array<QueueChange<Item>['kind']>]>([
    ['append (a queued key and a repeated one left out)', (s) => s.append([item('d'), item('a'), item('d', 'paused')]), ['a', 'b', 'c', 'd'], ['append']],
    ['patch of a status', (s) => s.patch('b', { status: 'downloading', n: 5 }), ['a', 'b', 'c'], ['patch']],
    ['patch that removes a field', (s) => s.patch('c', { n: undefined }), ['a', 'b', 'c'], ['patch']],
    ['patch of a key not queued', (s) => s.patch('x', { status: 'paused' }), ['a', 'b', 'c'], []],
    ['remove', (s) => s.remove(['b', 'x']), ['a', 'c'], ['remove']],
    ['remove of keys not queued', (s) => s.remove(['x']), ['a', 'b', 'c'], []],
    ['replace', (s) => s.setQueue((queue) => [queue[2], item('d', 'completed'), queue[0]]), ['c', 'd', 'a'], ['replace']],
    ['republish', (s) => s.republish(), ['a', 'b', 'c'], ['republish']],
  ])('%s', (_name, act, order, told) => {
    const { store, changes } = storeOf([item('a'), item('b', 'paused'), item('c', 'completed', 1)]);
    const before = store.getQueue();
    const copy = before.map((entry) => ({ ...entry }));
    act(store);
    const queue = store.getQueue();
    expect(queue.map((entry) => entry.id)).toEqual(order);
    expect(changes).toEqual(told);
    expect({
      size: store.size,
      found: KEYS.map((key) => store.find(key)),
      places: KEYS.map((key) => store.indexOf(key)),
      counts: STATUSES.map((status) => store.countOf(status)),
    }).toEqual(byScan(queue, KEYS, STATUSES));
    expect(KEYS.map((key) => store.has(key))).toEqual(KEYS.map((key) => queue.some((entry) => entry.id === key)));
    // The list handed out before is the one it was.
    expect(before).toEqual(copy);
    if (told.length > 0) expect(queue).not.toBe(before);
  });

  it('changes one record in place only while no reader holds the list', () => {
    const { store } = storeOf([item('a'), item('b')]);
    const held = store.getQueue();
    store.patch('a', { n: 1 });
    const next = store.getQueue();
    expect([held[0].n, next[0].n]).toEqual([undefined, 1]);
    store.patch('b', { n: 2 });
    store.patch('b', { n: 3 });
    expect(next.map((entry) => entry.n)).toEqual([1, undefined]);
    expect(store.getQueue().map((entry) => entry.n)).toEqual([1, 3]);
  });

  it('patches every record of a key that a list set from outside holds twice', () => {
    const { store, changes } = storeOf([item('a'), item('b'), item('a', 'paused')]);
    store.patch('a', { n: 7 });
    expect(store.getQueue().map((entry) => [entry.id, entry.n])).toEqual([
      ['a', 7],
      ['b', undefined],
      ['a', 7],
    ]);
    expect(changes).toEqual(['replace']);
    expect(store.countOf('pending')).toBe(2);
  });

  it('tells a change a listener makes to every listener after the change it reacted to', () => {
    const store = new QueueStore<Item>((entry) => entry.id);
    store.setQueue([item('a')]);
    const heard: string[] = [];
    const record = (who: string) => (change: QueueChange<Item>) =>
      heard.push(`${who}:${change.kind}${change.kind === 'patch' ? `:${change.after.status}` : ''}`);
    store.onChange(record('first'));
    store.onChange((change) => {
      if (change.kind === 'append') store.patch('b', { status: 'downloading' });
    });
    store.subscribe((queue, change) => heard.push(`last:${change.kind}:${queue.map((entry) => entry.status).join(',')}`));
    store.append([item('b')]);
    expect(heard).toEqual(['first:append', 'last:append:pending,downloading', 'first:patch:downloading', 'last:patch:pending,downloading']);
  });
});
