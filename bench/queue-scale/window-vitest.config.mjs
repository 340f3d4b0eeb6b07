// The real-window queue benchmark's own Vitest configuration (run by run-window-benchmark.sh, never in
// CI): one file, no imports of its own (the test functions are globals), so that it runs from outside web/.
// QUEUE_WINDOW_PARTS=selection runs the transfers panel's bulk selection part, a file of its own.
import { dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

export default {
  test: {
    root: dirname(fileURLToPath(import.meta.url)),
    include: [process.env.QUEUE_WINDOW_PARTS === 'selection' ? 'window-selection.run.ts' : 'window-enqueue.run.ts'],
    environment: 'node',
    globals: true,
    testTimeout: 3_600_000,
    hookTimeout: 300_000,
    fileParallelism: false,
  },
};
