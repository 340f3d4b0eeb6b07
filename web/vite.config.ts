// Builds the front end into the repository's dist/ folder, which the native core embeds.
// Relative asset paths keep the page working under any origin the shell serves it from.
import { defineConfig } from 'vitest/config';

import { readFileSync } from 'node:fs';

const { version } = JSON.parse(readFileSync(new URL('./package.json', import.meta.url), 'utf8')) as { version: string };

// A build for another web service (the local sandbox) names its address in ZAMREL_API_URL and its own
// output folder in ZAMREL_DIST_DIR; the product build sets neither.
const apiUrl = process.env.ZAMREL_API_URL ?? '';
const outDir = process.env.ZAMREL_DIST_DIR || '../dist';

export default defineConfig({
  base: './',
  define: {
    // The version built into the front end, shown in the footer.
    __APP_VERSION__: JSON.stringify(version),
    // The web service's address built in as the default; empty means the product's own.
    __ZAMREL_API_URL__: JSON.stringify(apiUrl),
  },
  build: {
    outDir,
    emptyOutDir: true,
    rollupOptions: {
      // lucide marks its modules "use client"; that directive means nothing in a single-page bundle.
      onwarn(warning, warn) {
        if (warning.code === 'MODULE_LEVEL_DIRECTIVE') return;
        warn(warning);
      },
    },
  },
  test: {
    environment: 'node',
    // The tests over real loopback HTTP (the fake web service, s3rver) share a small CI machine with the
    // native suites; none of them measures time, so a slow machine gets room instead of a failure.
    testTimeout: 20_000,
    include: ['src/**/*.test.ts', 'src/**/*.test.tsx', 'tests/unit/**/*.test.ts', 'tests/unit/**/*.test.tsx'],
  },
});
