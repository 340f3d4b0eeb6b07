// The order of a clear of both queues: each step waits for the one before, a failing step does not keep
// the next from running, and the empty state is saved last.
import { describe, expect, it } from 'vitest';
import { clearAllTransfers, clearSelectedTransfers, type ClearableQueues } from './clear-transfers';

function queues(failing: string[] = []) {
  const steps: string[] = [];
  const step = (name: string) => async () => {
    steps.push(`${name} began`);
    await new Promise((resolve) => setTimeout(resolve, 5));
    steps.push(`${name} ended`);
    if (failing.includes(name)) throw new Error(`${name} failed`);
  };
  const cleared: ClearableQueues = {
    uploads: { clearAllUploads: step('uploads'), clearSelectedUploads: step('selected uploads') },
    downloads: { clearAllDownloads: step('downloads'), clearSelectedDownloads: step('selected downloads') },
  };
  return { cleared, steps, save: step('save') };
}

describe('clearing both queues', () => {
  it.each([
    ['nothing failing', []],
    ['the upload clear failing', ['uploads']],
  ])('clear all ends the uploads, then the downloads, then saves: %s', async (_, failing) => {
    const { cleared, steps, save } = queues(failing);
    await clearAllTransfers(cleared, save);
    expect(steps).toEqual(['uploads began', 'uploads ended', 'downloads began', 'downloads ended', 'save began', 'save ended']);
  });

  it('clear all saves nothing where nothing may be saved', async () => {
    const { cleared, steps } = queues();
    await clearAllTransfers(cleared, null);
    expect(steps).toEqual(['uploads began', 'uploads ended', 'downloads began', 'downloads ended']);
  });

  it('clear selected ends the selected downloads, then the selected uploads', async () => {
    const { cleared, steps } = queues();
    await clearSelectedTransfers(cleared);
    expect(steps).toEqual(['selected downloads began', 'selected downloads ended', 'selected uploads began', 'selected uploads ended']);
  });
});
