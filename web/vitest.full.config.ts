// Full-stack journeys: the real application binary in a real window under Xvfb, driven through
// WebKitWebDriver, against the fake web service, nginx and the S3 store on loopback. One window at a
// time (the media helper binds fixed ports). Builds nothing: `scripts/build` first.
import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: {
    environment: 'node',
    include: ['tests/e2e/full-*.spec.ts'],
    testTimeout: 240_000,
    hookTimeout: 120_000,
    fileParallelism: false,
    maxConcurrency: 1,
  },
});
