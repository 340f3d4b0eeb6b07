// The real-window soak's own Vitest configuration (run by run-window-soak.sh, never in CI): one file, no
// imports of its own (the test functions are globals), so that it runs from outside web/.
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

export default {
  // Vite's cache in the run's scratch folder, not beside this file.
  cacheDir: process.env.SOAK_CACHE_DIR || join(tmpdir(), 'zamrel-soak-vite'),
  test: {
    root: dirname(fileURLToPath(import.meta.url)),
    include: ['window-soak.run.ts'],
    environment: 'node',
    globals: true,
    // The soak's own minutes plus its setup and a final settling; the script gives the minutes.
    testTimeout: (Number(process.env.SOAK_MINUTES || 60) + 30) * 60_000,
    hookTimeout: 300_000,
    fileParallelism: false,
  },
};
