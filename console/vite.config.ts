import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import { resolve } from "node:path";
import { cjkFontSubset } from "./tools/cjk-font-subset.mjs";

// Two entry pages; the output folder is given by the build (the window's embedded files and
// the gateway's web root are filled from the same build).
export default defineConfig({
  plugins: [react(), cjkFontSubset({ consoleDir: __dirname })],
  base: "/",
  publicDir: false,
  // Workers keep stable names too (the point-cloud file worker).
  worker: {
    format: "es",
    rollupOptions: { output: { entryFileNames: "assets/[name].js", chunkFileNames: "assets/[name].js", assetFileNames: "assets/[name][extname]" } },
  },
  build: {
    emptyOutDir: true,
    assetsDir: "assets",
    modulePreload: { polyfill: false },
    rollupOptions: {
      // Stable names: the desktop program embeds these files by path.
      output: {
        entryFileNames: "assets/[name].js",
        chunkFileNames: "assets/[name].js",
        assetFileNames: "assets/[name][extname]",
      },
      input: {
        index: resolve(__dirname, "index.html"),
        ble: resolve(__dirname, "ble.html"),
      },
    },
  },
  test: {
    environment: "jsdom",
    include: ["tests/unit/**/*.test.ts", "tests/unit/**/*.test.tsx"],
    // A guard against a case that hangs, not a measure of speed: on a loaded machine a case
    // that renders a whole dialog in jsdom took over the default 5 s of processor time.
    testTimeout: 60000,
    hookTimeout: 60000,
  },
});
