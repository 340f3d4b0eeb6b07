// The views scale benchmark's own Vitest configuration (run by run-benchmark.sh, never in CI): one file,
// no imports of the test functions (they are globals), so that it runs from outside web/.
import { dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

export default {
  test: {
    root: dirname(fileURLToPath(import.meta.url)),
    include: ['views-scale.run.ts'],
    environment: 'node',
    globals: true,
    testTimeout: 1_800_000,
    hookTimeout: 300_000,
    fileParallelism: false,
  },
};
