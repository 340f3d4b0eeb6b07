// The real-window queue benchmark's own Vitest configuration (run by run-window-benchmark.sh, never in
// CI): one file, no imports of its own (the test functions are globals), so that it runs from outside web/.
// QUEUE_WINDOW_PARTS=selection runs the transfers panel's bulk selection part, =panel its opening and
// closing, =restore the restore of a long saved queue, =save the save of one, each a file of its own.
import { dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const PART_FILES = { selection: 'window-selection.run.ts', panel: 'window-panel.run.ts', restore: 'window-restore.run.ts', save: 'window-save.run.ts' };

export default {
  test: {
    root: dirname(fileURLToPath(import.meta.url)),
    include: [PART_FILES[process.env.QUEUE_WINDOW_PARTS] ?? 'window-enqueue.run.ts'],
    environment: 'node',
    globals: true,
    testTimeout: 3_600_000,
    hookTimeout: 300_000,
    fileParallelism: false,
  },
};
