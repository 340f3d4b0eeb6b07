// Endpoint failover with scripted answers: statuses, time limits, caller aborts, the preferred
// endpoint; the status kept on web-service errors and ids encoded into paths.
import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  apiPath,
  buildEndpointList,
  CONTROL_PLANE_TIMEOUT_MS,
  ControlPlaneClient,
  FAILOVER_STATUSES,
  normalizeBaseUrl,
  NO_ENDPOINT_ERROR,
  throwForStatus,
  withQuery,
  WebServiceError,
} from './control-plane-client';

afterEach(() => {
  vi.useRealTimers();
});

// A scripted fetch: each base URL answers with the statuses listed for it, or hangs ('hang'), or fails ('down').
function scriptedFetch(script: Record<string, Array<number | 'hang' | 'down'>>) {
  const calls: string[] = [];
  const cancelled: string[] = [];
  const fetchFn = vi.fn((url: string, options: RequestInit) => {
    calls.push(url);
    const base = Object.keys(script).find((b) => url.startsWith(b))!;
    const step = script[base].shift() ?? 200;
    if (step === 'down') return Promise.reject(new TypeError('Failed to fetch'));
    if (step === 'hang') {
      return new Promise<Response>((_, reject) => {
        options.signal?.addEventListener('abort', () => reject(options.signal!.reason));
      });
    }
    const body = new ReadableStream({ cancel: () => void cancelled.push(url) });
    return Promise.resolve(new Response(step === 204 ? null : body, { status: step }));
  });
  return { fetchFn, calls, cancelled };
}

describe('normalizeBaseUrl and buildEndpointList', () => {
  it.each([
    ['  https://a.example/ ', 'https://a.example'],
    ['https://a.example///', 'https://a.example'],
    ['https://a.example/v1', 'https://a.example/v1'],
  ])('%j → %j', (input, output) => {
    expect(normalizeBaseUrl(input)).toBe(output);
  });

  it('puts the API URL first, then caller extras, then stored ones, without blanks or repeats', () => {
    const storage = { getItem: () => 'https://a.example,, https://b.example/ ,https://a.example/' };
    expect(buildEndpointList(' https://a.example/ ', [], storage)).toEqual(['https://a.example', 'https://b.example']);
    expect(buildEndpointList('https://a.example', ['https://c.example'], storage)).toEqual(['https://a.example', 'https://c.example', 'https://b.example']);
  });

  it('compares entries as exact text: case and port are kept', () => {
    const storage = { getItem: () => 'HTTPS://A.example,https://a.example:443' };
    expect(buildEndpointList('https://a.example', [], storage)).toHaveLength(3);
  });

  it('skips a local storage that cannot be read', () => {
    const storage = {
      getItem: () => {
        throw new Error('denied');
      },
    };
    expect(buildEndpointList('https://a.example', [], storage)).toEqual(['https://a.example']);
  });
});

describe('ControlPlaneClient.fetch', () => {
  const A = 'http://a.test';
  const B = 'http://b.test';

  it('lists exactly the fifteen failover statuses', () => {
    expect([...FAILOVER_STATUSES].sort()).toEqual([408, 429, 500, 502, 503, 504, 520, 521, 522, 523, 524, 525, 526, 527, 530]);
  });

  it.each([
    ['503 then 200', [503], [200], 200, [`${A}/x`, `${B}/x`], 1],
    ['502 then 200', [502], [200], 200, [`${A}/x`, `${B}/x`], 1],
    ['404 is returned at once', [404], [200], 404, [`${A}/x`], 0],
    ['501 is no failover status', [501], [200], 501, [`${A}/x`], 0],
    ['a network failure moves on', ['down'], [200], 200, [`${A}/x`, `${B}/x`], 1],
    ['every endpoint busy: the last answer', [503], [530], 530, [`${A}/x`, `${B}/x`], 1],
  ] as const)('%s', async (_, a, b, status, calls, preferred) => {
    const script = scriptedFetch({ [A]: [...a], [B]: [...b] });
    const client = new ControlPlaneClient([A, B]);
    const response = await client.fetch('/x', {}, script.fetchFn);
    expect(response.status).toBe(status);
    expect(script.calls).toEqual(calls);
    expect(client.preferredIndex).toBe(preferred);
  });

  it('cancels the body of a failover answer and keeps the new endpoint for the next request', async () => {
    const script = scriptedFetch({ [A]: [503, 200], [B]: [200, 200, 'down'] });
    const client = new ControlPlaneClient([A, B]);
    await client.fetch('/x', {}, script.fetchFn);
    expect(script.cancelled).toEqual([`${A}/x`]);
    await client.fetch('/y', {}, script.fetchFn);
    expect(script.calls.at(-1)).toBe(`${B}/y`);
    expect(client.currentUrl('/z')).toBe(`${B}/z`);
    // the preferred endpoint fails in turn: the rotation wraps around to the first
    await client.fetch('/w', {}, script.fetchFn);
    expect(script.calls.slice(-2)).toEqual([`${B}/w`, `${A}/w`]);
    expect(client.preferredIndex).toBe(0);
  });

  it('one endpoint: a 503 is the answer, a network error is thrown', async () => {
    const script = scriptedFetch({ [A]: [503, 'down'] });
    const client = new ControlPlaneClient([A]);
    expect((await client.fetch('/x', {}, script.fetchFn)).status).toBe(503);
    await expect(client.fetch('/x', {}, script.fetchFn)).rejects.toThrow('Failed to fetch');
  });

  it('abandons an endpoint that sends nothing after the time limit', async () => {
    vi.useFakeTimers();
    const script = scriptedFetch({ [A]: ['hang'], [B]: [200] });
    const client = new ControlPlaneClient([A, B]);
    const pending = client.fetch('/x', {}, script.fetchFn);
    await vi.advanceTimersByTimeAsync(CONTROL_PLANE_TIMEOUT_MS - 1);
    expect(script.calls).toEqual([`${A}/x`]);
    await vi.advanceTimersByTimeAsync(1);
    expect((await pending).status).toBe(200);
    expect(script.calls).toEqual([`${A}/x`, `${B}/x`]);
  });

  it('throws the abort of the time limit when the only endpoint hangs, even if the fetch ignores its signal', async () => {
    vi.useFakeTimers();
    const client = new ControlPlaneClient([A], 1000);
    const pending = client.fetch('/x', {}, () => new Promise<Response>(() => {}));
    const outcome = expect(pending).rejects.toMatchObject({ name: 'AbortError' });
    await vi.advanceTimersByTimeAsync(1000);
    await outcome;
  });

  it('stops at once when the caller aborts, trying no further endpoint', async () => {
    const script = scriptedFetch({ [A]: ['hang'], [B]: [200] });
    const client = new ControlPlaneClient([A, B]);
    const caller = new AbortController();
    const pending = client.fetch('/x', { signal: caller.signal }, script.fetchFn);
    await Promise.resolve();
    caller.abort();
    await expect(pending).rejects.toMatchObject({ name: 'AbortError' });
    expect(script.calls).toEqual([`${A}/x`]);
    expect(client.preferredIndex).toBe(0);
  });

  it('does not start when the caller has already aborted', async () => {
    const script = scriptedFetch({ [A]: [200], [B]: [200] });
    const caller = new AbortController();
    caller.abort();
    await expect(new ControlPlaneClient([A, B]).fetch('/x', { signal: caller.signal }, script.fetchFn)).rejects.toBeDefined();
    expect(script.calls).toEqual([]);
  });

  it('hands the fetch function its own signal in place of the caller one and keeps the other options', async () => {
    const script = scriptedFetch({ [A]: [200] });
    const caller = new AbortController();
    await new ControlPlaneClient([A]).fetch('/x', { method: 'POST', body: 'b', signal: caller.signal }, script.fetchFn);
    const [, options] = script.fetchFn.mock.calls[0];
    expect(options).toMatchObject({ method: 'POST', body: 'b' });
    expect(options.signal).not.toBe(caller.signal);
  });

  it('a caller error repeated on every endpoint comes back once all were tried', async () => {
    const fetchFn = vi.fn(() => Promise.reject(new Error('Upload paused')));
    await expect(new ControlPlaneClient([A, B]).fetch('/x', {}, fetchFn)).rejects.toThrow('Upload paused');
    expect(fetchFn).toHaveBeenCalledTimes(2);
  });

  it('fails with its own text when there is no endpoint', async () => {
    await expect(new ControlPlaneClient([]).fetch('/x', {}, vi.fn())).rejects.toThrow(NO_ENDPOINT_ERROR);
  });
});

describe('web-service errors and paths', () => {
  it('keeps the status of a non-2xx answer on the error', () => {
    expect(() => throwForStatus(new Response(null, { status: 503 }), 'Download link')).toThrow(WebServiceError);
    try {
      throwForStatus(new Response(null, { status: 401 }), 'Profile');
    } catch (error) {
      expect((error as WebServiceError).status).toBe(401);
    }
    const ok = new Response('{}', { status: 200 });
    expect(throwForStatus(ok, 'x')).toBe(ok);
  });

  it('encodes ids in paths and values in queries', () => {
    expect(apiPath`/api/videos/${'a/../b?c'}/downloads`).toBe('/api/videos/a%2F..%2Fb%3Fc/downloads');
    expect(withQuery('/api/videos', { projectId: 'p&1', folderId: undefined, limit: 5 })).toBe('/api/videos?projectId=p%261&limit=5');
  });
});
