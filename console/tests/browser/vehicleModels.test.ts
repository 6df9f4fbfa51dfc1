// The vehicle models and their navigation in Chromium's software WebGL, on the real
// program's gateway origin: the shipped files load through the glTF loader and the meshopt
// decoder, the levels of detail arrive in turn, the navigation index is built in the real
// worker, and the model is judged by pixels read back at projected positions.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { extname, join } from "node:path";
import type { Page } from "playwright-core";
import { startStack, until, type Stack } from "./harness";

const labOut = mkdtempSync(join(tmpdir(), "navigation-lab-"));
let stack: Stack;

beforeAll(async () => {
  execFileSync(process.execPath, [join(__dirname, "..", "window", "navigation", "build.mjs"), labOut, "/navlab/"], { stdio: "inherit" });
  stack = await startStack();
}, 240000);

afterAll(async () => {
  await stack?.stop();
  rmSync(labOut, { recursive: true, force: true });
});

const TYPES: Record<string, string> = { ".html": "text/html", ".js": "text/javascript", ".glb": "model/gltf-binary" };

async function openLab(query = ""): Promise<Page> {
  const page = await stack.browser.newPage({ viewport: { width: 800, height: 600 } });
  await page.route(`${stack.base}/navlab/**`, async (route) => {
    const path = new URL(route.request().url()).pathname.slice("/navlab/".length);
    try {
      await route.fulfill({ status: 200, body: readFileSync(join(labOut, path)), contentType: TYPES[extname(path)] ?? "application/octet-stream" });
    } catch {
      await route.fulfill({ status: 404, body: "" });
    }
  });
  await page.goto(`${stack.base}/navlab/lab.html${query}`);
  await page.waitForFunction(() => "__nav" in window);
  return page;
}

type Nav = {
  ready(): boolean;
  indexStates(): string[];
  shownLevels(): string[];
  pick(x: number, y: number): number[];
  project(p: number[]): number[];
  pixelAt(x: number, y: number): number[];
  warnings(): string[];
};
const nav = <T,>(page: Page, run: (n: Nav) => T) => page.evaluate(`(${run.toString()})(window.__nav)`) as Promise<T>;

describe("vehicle models in Chromium", () => {
  // About 180 px across on a 600 px canvas: the medium level, once every level is in.
  it("the small UAV loads its levels, shows the one its size on screen asks for, and is drawn where it stands", async () => {
    const page = await openLab();
    await until("the shown level indexed", async () => ((await nav(page, (n) => n.ready() && n.shownLevels().length === 1)) ? true : undefined), 150000);
    expect(await nav(page, (n) => n.shownLevels())).toEqual(["vantor-quad-s-lod-1"]);
    expect(await nav(page, (n) => n.indexStates().every((s) => s === "ready"))).toBe(true);
    const [x, y] = await nav(page, (n) => n.project([0, 0, 0.3]));
    // Background "#161616" in the corner, the model's lit surface at its centre.
    const corner = await page.evaluate(() => (window as unknown as { __nav: Nav }).__nav.pixelAt(5, 5));
    expect(corner.slice(0, 3)).toEqual([22, 22, 22]);
    const centre = await page.evaluate(([px, py]) => (window as unknown as { __nav: Nav }).__nav.pixelAt(px, py), [x, y]);
    expect(Math.max(...centre.slice(0, 3))).toBeGreaterThan(40);
    // The surface under the centre is picked through the index, above the ground.
    const picked = await page.evaluate(([px, py]) => (window as unknown as { __nav: Nav }).__nav.pick(px, py), [x, y]);
    expect(picked[2]).toBeGreaterThan(0.1);
    await page.close();
  }, 240000);

  it("a navigation worker that fails is logged and picking falls back to the ground", async () => {
    const page = await openLab("?broken-worker");
    await until("the index given up", async () => ((await nav(page, (n) => n.ready())) ? true : undefined), 120000);
    expect(await nav(page, (n) => n.indexStates().every((s) => s === "unavailable"))).toBe(true);
    expect(await nav(page, (n) => n.warnings().some((w) => w.startsWith("Navigation index unavailable; retaining a ready LOD or ground anchor")))).toBe(true);
    const [x, y] = await nav(page, (n) => n.project([0, 0, 0.3]));
    const picked = await page.evaluate(([px, py]) => (window as unknown as { __nav: Nav }).__nav.pick(px, py), [x, y]);
    expect(Math.abs(picked[2])).toBeLessThan(1e-6);
    await page.close();
  }, 240000);
});
