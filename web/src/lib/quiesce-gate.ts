// The flag that holds both schedulers still while every transfer is brought to rest before a close or an
// update. While it is up no transfer starts, and a run that ends because of the quiesce is kept waiting to
// resume on its own (pending, `autoResume`), not paused as if the user had paused it.

export interface QuiesceState {
  readonly quiescing: boolean;
}

export class QuiesceGate implements QuiesceState {
  private active = false;

  get quiescing(): boolean {
    return this.active;
  }

  begin(): void {
    this.active = true;
  }

  // When the process goes on after all (an update that did not install), the schedulers may start again.
  end(): void {
    this.active = false;
  }
}

interface StatusChange {
  status?: string;
  autoResume?: boolean;
  retryAt?: number;
}

// The change a run's own patch makes while a quiesce is in progress: "paused" turns into a pending item
// that resumes by itself after the restart; any other change passes as it is.
export function quiescedChange<T extends StatusChange>(change: T, gate: QuiesceState | undefined): T {
  if (!gate?.quiescing || change.status !== 'paused') return change;
  return { ...change, status: 'pending', autoResume: true, retryAt: undefined };
}
