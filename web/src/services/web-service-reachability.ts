// Whether the web service answers: every web-service request reports here whether an answer came (any
// status counts, a 503 is an answer too) or none did (the browser's fetch gave up, or our own time limit
// ran out). The status bar shows the latest report; a request the caller stopped reports nothing.

export type Reachability = 'connected' | 'unreachable';

export class ReachabilityStore {
  private state: Reachability = 'connected';
  private readonly listeners = new Set<() => void>();

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  readonly getState = (): Reachability => this.state;

  noteAnswer(): void {
    this.set('connected');
  }

  noteNoAnswer(): void {
    this.set('unreachable');
  }

  private set(next: Reachability): void {
    if (next === this.state) return;
    this.state = next;
    for (const listener of [...this.listeners]) listener();
  }
}

// The page's one record of it, shared by every client of the web service.
export const webServiceReachability = new ReachabilityStore();

// A fetch that got no answer rejects with a TypeError in every browser (and in Node); an abort is a
// DOMException and a stopped transfer's request fails with a plain Error of its own.
export function isNoAnswerFailure(failure: unknown): boolean {
  return failure instanceof TypeError;
}
