// The scene's point drawing in headless Chromium on software WebGL: 1,000,000 live points in
// the height-turbo style and a 3,000,000-point loaded cloud in 200,000-point chunks, each beside
// a bare draw of the same buffers with a minimal shader in the same run. Goal: within 1.3× of
// the bare draw (so 30 fps on a GPU follows from the bare draw's rate).

import { afterAll, beforeAll, bench, describe } from "vitest";
import { createServer, type Server } from "node:http";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { extname, join } from "node:path";
import { build } from "vite";
import { chromium, type Browser, type Page } from "playwright-core";

const out = mkdtempSync(join(tmpdir(), "scene-bench-"));
let server: Server;
let browser: Browser;
let page: Page;
let base = "";
const TYPES: Record<string, string> = { ".html": "text/html", ".js": "text/javascript", ".wasm": "application/wasm" };

type Lab = { live(count: number, frames: number): [number, number]; loaded(count: number, chunk: number, frames: number): [number, number] };

beforeAll(async () => {
  const root = join(__dirname, "scene");
  await build({ configFile: false, root, base: "/", logLevel: "warn", build: { outDir: out, emptyOutDir: true, rollupOptions: { input: join(root, "lab.html") } } });
  server = createServer((request, response) => {
    const path = join(out, decodeURIComponent(new URL(request.url ?? "/", "http://127.0.0.1").pathname));
    try {
      const body = readFileSync(path.endsWith("/") ? join(path, "lab.html") : path);
      response.writeHead(200, { "content-type": TYPES[extname(path)] ?? "application/octet-stream" });
      response.end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const address = server.address();
  base = `http://127.0.0.1:${typeof address === "object" && address ? address.port : 0}`;
  browser = await chromium.launch({ executablePath: process.env.VANTOR_CHROMIUM ?? "/usr/bin/chromium", args: ["--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage", "--renderer-process-limit=1"] });
  page = await browser.newPage();
  await page.goto(`${base}/lab.html`);
  await page.waitForFunction(() => (window as unknown as { sceneBench?: unknown }).sceneBench !== undefined);
});

afterAll(async () => {
  await browser?.close();
  await new Promise<void>((resolve) => server?.close(() => resolve()));
  rmSync(out, { recursive: true, force: true });
});

const report = (name: string, [scene, bare]: [number, number]) =>
  console.log(`${name}: ${scene.toFixed(1)} ms per frame, bare draw ${bare.toFixed(1)} ms (${(scene / bare).toFixed(2)}×, goal 1.3×)`);

describe("scene point drawing (software WebGL)", () => {
  bench("1,000,000 live points, height-turbo, beside the bare draw", async () => {
    report("live", await page.evaluate(() => (window as unknown as { sceneBench: Lab }).sceneBench.live(1_000_000, 5)));
  }, { iterations: 1, warmupIterations: 0 });
  bench("3,000,000 loaded points in 200,000-point chunks, beside the bare draw", async () => {
    report("loaded", await page.evaluate(() => (window as unknown as { sceneBench: Lab }).sceneBench.loaded(3_000_000, 200_000, 3)));
  }, { iterations: 1, warmupIterations: 0 });
});
