// The real-window part of the views scale benchmark's Vitest configuration (run by run-benchmark.sh
// when ZAMREL_APP_BINARY is set, never in CI): one file, the test functions as globals, so that it runs
// from outside web/.
import { dirname } from "node:path";
import { fileURLToPath } from "node:url";

export default {
  test: {
    root: dirname(fileURLToPath(import.meta.url)),
    include: ["window-views.run.ts"],
    environment: "node",
    globals: true,
    testTimeout: 3_600_000,
    hookTimeout: 300_000,
    fileParallelism: false,
  },
};
