// The queue-scale benchmark's own Vitest configuration (run by run-benchmark.sh, never in CI): one file
// of the project's own modules in Node, no imports of its own (the test functions are globals), so that
// it runs from outside web/.
import { dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

export default {
  test: {
    root: dirname(fileURLToPath(import.meta.url)),
    include: [process.env.QUEUE_SCALE_FILE || 'queue-scale.run.ts'],
    environment: 'node',
    globals: true,
    testTimeout: 1_800_000,
    hookTimeout: 300_000,
    fileParallelism: false,
  },
};
