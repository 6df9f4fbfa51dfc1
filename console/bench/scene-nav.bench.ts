// The navigation index of the largest vehicle model, built in the navigation worker in
// headless Chromium (copying, transfer, build, serialising and reading back), beside the
// same index built directly on the page thread in the same run.
import { createServer, type Server } from "node:http";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { extname, join, normalize } from "node:path";
import { afterAll, beforeAll, bench, describe } from "vitest";
import { build } from "vite";
import { chromium, type Browser, type Page } from "playwright-core";

const out = mkdtempSync(join(tmpdir(), "scene-nav-bench-"));
let server: Server;
let browser: Browser;
let page: Page;

const types: Record<string, string> = { ".html": "text/html", ".js": "text/javascript", ".glb": "model/gltf-binary" };

beforeAll(async () => {
  const root = join(__dirname, "sceneNav");
  await build({ configFile: false, root, base: "/", logLevel: "warn", worker: { format: "es" }, build: { outDir: out, emptyOutDir: true, chunkSizeWarningLimit: 4096, rollupOptions: { input: join(root, "page.html") } } });
  server = createServer((request, response) => {
    const path = normalize(decodeURIComponent(new URL(request.url ?? "/", "http://127.0.0.1").pathname)).replace(/^(\.\.[/\\])+/, "");
    try {
      const body = readFileSync(join(out, path));
      response.writeHead(200, { "Content-Type": types[extname(path)] ?? "application/octet-stream" });
      response.end(body);
    } catch {
      response.writeHead(404);
      response.end();
    }
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const port = (server.address() as { port: number }).port;
  browser = await chromium.launch({ executablePath: process.env.VANTOR_CHROMIUM ?? "/usr/bin/chromium", args: ["--no-sandbox"] });
  page = await browser.newPage();
  await page.goto(`http://127.0.0.1:${port}/page.html`);
  await page.waitForFunction(() => "__bench" in window);
  const triangles = await page.evaluate(() => (window as unknown as { __bench: { load(): Promise<number> } }).__bench.load());
  console.log(`vantor-quad-l: ${triangles} triangles`);
});

afterAll(async () => {
  await browser?.close();
  await new Promise((resolve) => server?.close(resolve));
  rmSync(out, { recursive: true, force: true });
});

type Bench = { inWorker(): Promise<boolean>; onPage(): boolean };

describe("navigation index of vantor-quad-l", () => {
  bench("baseline: the index built on the page thread", async () => {
    const ok = await page.evaluate(() => (window as unknown as { __bench: Bench }).__bench.onPage());
    if (!ok) throw new Error("no index");
  });
  bench("built and serialised in the navigation worker", async () => {
    const ok = await page.evaluate(() => (window as unknown as { __bench: Bench }).__bench.inWorker());
    if (!ok) throw new Error("the worker built no index");
  });
});
