import { defineConfig } from "vitest/config";

// The browser tests: the real program and Chromium, one file at a time.
export default defineConfig({
  test: {
    environment: "node",
    include: ["tests/browser/**/*.test.ts"],
    setupFiles: ["tests/browser/setup.ts"],
    fileParallelism: false,
    testTimeout: 120000,
    hookTimeout: 180000,
  },
});
