// Builds the navigation lab page into the folder given as the first argument, for the page
// path given as the second ("/" by default).
import { build } from "vite";
import react from "@vitejs/plugin-react";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const root = dirname(fileURLToPath(import.meta.url));
const outDir = process.argv[2];
if (!outDir) throw new Error("usage: build.mjs <out-dir> [base]");
const base = process.argv[3] ?? "/";
await build({
  configFile: false,
  root,
  base,
  logLevel: "warn",
  plugins: [react()],
  worker: { format: "es" },
  build: { outDir, emptyOutDir: true, chunkSizeWarningLimit: 4096, rollupOptions: { input: join(root, "lab.html") } },
});
