// Long work on the page's one script thread (a batch flow going over thousands of items) gives the page
// a turn now and then, so that a frame never waits for it longer than one slice.

/** The longest stretch of work between two turns of the page. */
export const WORK_SLICE_MS = 40;

// A task of its own, after whatever the page has waiting (a frame to draw, an input event). A message to
// oneself comes at once where a zero timer may be held back.
export function yieldToPage(): Promise<void> {
  if (typeof MessageChannel !== 'function') return new Promise((resolve) => setTimeout(resolve, 0));
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });
}

/** Counts a piece of work's time and gives the page its turn once a slice is used up. */
export class WorkSlices {
  private sliceStart = performance.now();

  async pace(): Promise<void> {
    if (performance.now() - this.sliceStart < WORK_SLICE_MS) return;
    await yieldToPage();
    this.sliceStart = performance.now();
  }
}
