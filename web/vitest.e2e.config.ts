// Browser journeys: headless Chromium (Debian's own binary) against the built dist/, a fake native bridge
// and the fake web service. Builds nothing; run `npm run build` first.
import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: {
    environment: 'node',
    include: ['tests/e2e/**/*.spec.ts'],
    // The full-stack journeys run the real window: vitest.full.config.ts.
    exclude: ['tests/e2e/full-*.spec.ts', '**/node_modules/**'],
    testTimeout: 30_000,
    hookTimeout: 60_000,
    fileParallelism: false,
  },
});
