// Runs a scheduler's pass at most once at a time: a request made while a pass runs (a start that changes
// the queue at once, so the queue's listener asks again) runs the pass once more after the current one
// instead of nesting inside it.

export class PassRunner {
  private running = false;
  private again = false;

  run(pass: () => void): void {
    if (this.running) {
      this.again = true;
      return;
    }
    this.running = true;
    try {
      do {
        this.again = false;
        pass();
      } while (this.again);
    } finally {
      this.running = false;
    }
  }
}
