import { defineConfig } from "vitest/config";

// `make bench`: the console's benchmarks, one file at a time so that they do not share the
// cores they measure. Files that need the real program read VANTOR_GCS_PROGRAM and
// VANTOR_SIM_VEHICLE, which scripts/run-benchmarks sets from the bench build.
export default defineConfig({
  test: {
    environment: "node",
    include: ["bench/**/*.bench.ts"],
    fileParallelism: false,
    testTimeout: 300000,
    hookTimeout: 300000,
  },
});
