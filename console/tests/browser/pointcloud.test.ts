// Remote point clouds in Chromium: files stored on simulated vehicles, fetched by the real
// program, read and decoded by the console's loader while they arrive.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { extname, join } from "node:path";
import { build } from "vite";
import react from "@vitejs/plugin-react";
import type { Page } from "playwright-core";
import { connectVehicle, startSimVehicle, startStack, until, type Stack } from "./harness";
import { encodeDracoCloud } from "../unit/visual/dracoWorkerThread";

const BIG_POINTS = 3_000_000;
const dataRoot = mkdtempSync(join(tmpdir(), "pointcloud-data-"));
const labOut = mkdtempSync(join(tmpdir(), "pointcloud-lab-"));
let stack: Stack;
let main: { vehicleKey: string };
let stalling: { vehicleKey: string };
let refusing: { vehicleKey: string };
const extra: { stop(): Promise<void> }[] = [];
let bigBytes = 0;

function binaryPcd(points: number): Buffer {
  const header = `VERSION 0.7\nFIELDS x y z\nSIZE 4 4 4\nTYPE F F F\nCOUNT 1 1 1\nWIDTH ${points}\nHEIGHT 1\nPOINTS ${points}\nDATA binary\n`;
  const body = Buffer.alloc(points * 12);
  for (let i = 0; i < points; i += 1) {
    body.writeFloatLE((i % 1000) / 10, i * 12);
    body.writeFloatLE(Math.floor(i / 1000) / 10, i * 12 + 4);
    body.writeFloatLE((i % 7) / 7, i * 12 + 8);
  }
  return Buffer.concat([Buffer.from(header), body]);
}

function gaussianPly(count: number): Buffer {
  const names = ["x", "y", "z", "f_dc_0", "f_dc_1", "f_dc_2", "opacity", "scale_0", "scale_1", "scale_2", "rot_0", "rot_1", "rot_2", "rot_3"];
  const header = `ply\nformat binary_little_endian 1.0\nelement vertex ${count}\n${names.map((n) => `property float ${n}`).join("\n")}\nend_header\n`;
  const body = Buffer.alloc(count * names.length * 4);
  for (let i = 0; i < count; i += 1) [i, i, 0, 0.5, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0].forEach((v, k) => body.writeFloatLE(v, (i * names.length + k) * 4));
  return Buffer.concat([Buffer.from(header), body]);
}

async function connectExtra(args: string[]): Promise<{ vehicleKey: string }> {
  const vehicle = await startSimVehicle(args);
  extra.push(vehicle);
  await stack.api("POST", "/tessnet/connect/endpoint", { remoteIp: "127.0.0.1", remoteTcpPort: vehicle.port });
  const uid = args[args.indexOf("--endpoint-uid") + 1];
  return until(`vehicle ${uid}`, async () => {
    const snapshot = await stack.api<{ vehicles: { descriptor: { vehicleKey: string } }[] }>("GET", "/tessnet/snapshot");
    const found = snapshot.vehicles?.find((v) => v.descriptor.vehicleKey.includes(uid));
    return found ? { vehicleKey: found.descriptor.vehicleKey } : undefined;
  }, 90000);
}

// Data files are served for attached vehicles only.
async function attach(vehicleKey: string): Promise<void> {
  await stack.api("POST", "/tessnet/entities/attach", { vehicleKey });
  await until(`${vehicleKey} attached`, async () => {
    await stack.api("POST", "/tessnet/data-files/list", { vehicleKey, query: { storageId: "vantor-data", pageSize: 200 } });
    return true;
  }, 60000);
}

beforeAll(async () => {
  mkdirSync(join(dataRoot, "maps"));
  const big = binaryPcd(BIG_POINTS);
  bigBytes = big.length;
  writeFileSync(join(dataRoot, "maps", "big.pcd"), big);
  writeFileSync(join(dataRoot, "maps", "small.pcd"), binaryPcd(1000));
  writeFileSync(join(dataRoot, "maps", "gauss.ply"), gaussianPly(100));
  writeFileSync(join(dataRoot, "notes.txt"), "not a cloud");
  const labRoot = join(__dirname, "pointcloud");
  await build({
    configFile: false,
    root: labRoot,
    base: "/lab/",
    logLevel: "warn",
    plugins: [react()],
    worker: { format: "es" },
    build: { outDir: labOut, emptyOutDir: true, rollupOptions: { input: join(labRoot, "lab.html") } },
  });
  stack = await startStack({ vehicleArgs: ["--data-root", dataRoot, "--data-chunk-bytes", "1048576"] });
  main = await connectVehicle(stack);
  stalling = await connectExtra(["--endpoint-uid", "STALL1", "--entity", "uav-2", "--data-root", dataRoot, "--rule", "answer:MediaFileOpen:60000"]);
  refusing = await connectExtra(["--endpoint-uid", "REFUSE1", "--entity", "uav-3", "--data-root", dataRoot, "--rule", "refuse:MediaFileOpen"]);
  for (const vehicle of [main, stalling, refusing]) await attach(vehicle.vehicleKey);
}, 240000);

afterAll(async () => {
  for (const vehicle of extra) await vehicle.stop();
  await stack?.stop();
  rmSync(dataRoot, { recursive: true, force: true });
  rmSync(labOut, { recursive: true, force: true });
});

const TYPES: Record<string, string> = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".wasm": "application/wasm" };

// `served` collects the path of every lab file the page (or one of its workers) fetched.
async function openLab(options: { clock?: boolean; served?: string[] } = {}): Promise<Page> {
  const page = await stack.browser.newPage();
  await page.route(`${stack.base}/lab/**`, async (route) => {
    const path = new URL(route.request().url()).pathname.slice("/lab/".length);
    options.served?.push(path);
    try {
      const body = readFileSync(join(labOut, path));
      await route.fulfill({ status: 200, body, contentType: TYPES[extname(path)] ?? "application/octet-stream" });
    } catch {
      await route.fulfill({ status: 404, body: "" });
    }
  });
  if (options.clock) await page.clock.install();
  await page.goto(`${stack.base}/lab/lab.html`);
  if (options.clock) await page.clock.resume();
  await page.waitForFunction(() => "__pointCloudLab" in window);
  return page;
}

type Lab = {
  calls: { reads: number; bytesRead: number; cancels: number; uploads: number };
  firstChunk(): { bytesRead: number; loadState: string; fileName: string | null } | null;
  asset(): { fileName: string | null; loadState: string; error: string | null; chunks: number; points: number; metadata: { pointCount: number } | null };
  layers(): { pointCloud: boolean; gaussianSplat: boolean };
  splatCount(): number | null;
  setVehicle(v: { vehicleKey: string; capabilities: string[] } | null): void;
  open(vehicleKey: string, name: string, target: number): Promise<string>;
  cancel(): void;
};
const lab = <T,>(page: Page, run: (lab: Lab) => T | Promise<T>) =>
  page.evaluate(`(${run.toString()})(window.__pointCloudLab)`) as Promise<T>;

async function pick(page: Page, vehicleKey: string, name: string): Promise<void> {
  await page.evaluate((key) => (window as unknown as { __pointCloudLab: Lab }).__pointCloudLab.setVehicle({ vehicleKey: key, capabilities: [] }), vehicleKey);
  await page.click(`li[role=option]:has-text("${name}")`);
  await page.click("button.pointcloud-picker__open");
}

describe("remote point clouds", () => {
  it("lists the vehicle's point clouds, starts on Medium, and a 3,000,000-point PCD shows its first chunk while the transfer runs", async () => {
    const page = await openLab();
    await page.evaluate((key) => (window as unknown as { __pointCloudLab: Lab }).__pointCloudLab.setVehicle({ vehicleKey: key, capabilities: [] }), main.vehicleKey);
    await page.waitForSelector("li[role=option]");
    expect(await page.locator("li[role=option] .pointcloud-picker__name").allTextContents()).toEqual(["big.pcd", "gauss.ply", "small.pcd"]);
    expect(await page.textContent(".pointcloud-picker__tier output")).toBe("Medium");
    await pick(page, main.vehicleKey, "big.pcd");
    await until("the first chunk", async () => ((await lab(page, (l) => l.firstChunk())) ? true : undefined), 120000);
    const first = await lab(page, (l) => l.firstChunk());
    expect(first?.loadState).toBe("loading");
    expect(first!.bytesRead).toBeLessThan(bigBytes);
    const asset = await lab(page, (l) => l.asset());
    expect(asset.points % 200_000).toBe(0);
    expect(asset.metadata?.pointCount).toBe(3_000_000);
    await lab(page, (l) => l.cancel());
    expect(await lab(page, (l) => l.asset().loadState)).toBe("idle");
    await page.close();
  }, 300000);

  it("opening a second file cancels the first with one cancel at the host", async () => {
    const page = await openLab();
    const cancels: string[] = [];
    page.on("request", (r) => {
      if (r.url().endsWith("/api/v1/tessnet/data-files/cancel")) cancels.push(r.postData() ?? "");
    });
    const firstOpen = page.evaluate(
      ([key]) => (window as unknown as { __pointCloudLab: Lab }).__pointCloudLab.open(key, "big.pcd", 3_000_000),
      [stalling.vehicleKey],
    );
    await until("the first transfer", async () => ((await lab(page, (l) => l.calls.reads)) > 0 ? true : undefined));
    const second = await page.evaluate(
      ([key]) => (window as unknown as { __pointCloudLab: Lab }).__pointCloudLab.open(key, "small.pcd", 3_000_000),
      [main.vehicleKey],
    );
    expect(second).toBe("ok");
    expect(await firstOpen).toBe("ok"); // superseded: ends silently
    const asset = await lab(page, (l) => l.asset());
    expect(asset).toMatchObject({ fileName: "small.pcd", loadState: "ready", points: 1000 });
    expect(cancels.length).toBe(1);
    expect(JSON.parse(cancels[0]).vehicleKey).toBe(stalling.vehicleKey);
    await page.close();
  }, 120000);

  it("a transfer without progress for 15 s shows that it stalled", async () => {
    const page = await openLab({ clock: true });
    await pick(page, stalling.vehicleKey, "small.pcd");
    await until("the transfer", async () => ((await lab(page, (l) => l.calls.reads)) > 0 ? true : undefined));
    await page.clock.fastForward(16000);
    await page.waitForSelector('.pointcloud-picker__error:has-text("Point-cloud transfer stalled and was stopped.")', { timeout: 30000 });
    expect(await lab(page, (l) => l.asset())).toMatchObject({ loadState: "error", error: "Point-cloud transfer stalled and was stopped." });
    await page.close();
  }, 120000);

  it("a failing prepare shows its error", async () => {
    const page = await openLab();
    await pick(page, refusing.vehicleKey, "small.pcd");
    await page.waitForSelector(".pointcloud-picker__error", { timeout: 60000 });
    const shown = await page.textContent(".pointcloud-picker__error");
    expect(shown).toContain("data storage is busy");
    expect(await lab(page, (l) => l.asset().loadState)).toBe("error");
    await page.close();
  }, 120000);

  it('a remote ".ply" splat switches the splat layer on with no chunks', async () => {
    const page = await openLab();
    await pick(page, main.vehicleKey, "gauss.ply");
    await until("the splat", async () => ((await lab(page, (l) => l.asset().loadState)) === "ready" ? true : undefined), 60000);
    expect(await lab(page, (l) => [l.asset().chunks, l.layers().gaussianSplat, l.splatCount(), l.asset().metadata?.pointCount])).toEqual([0, true, 100, 100]);
    await page.close();
  }, 120000);

  it('upload without "media-file-put-v1" shows the refusal and calls nothing', async () => {
    const page = await openLab();
    await page.evaluate((key) => (window as unknown as { __pointCloudLab: Lab }).__pointCloudLab.setVehicle({ vehicleKey: key, capabilities: ["media-file-get-v1"] }), main.vehicleKey);
    await page.click("button.pointcloud-picker__upload");
    await page.waitForSelector('.pointcloud-picker__error:has-text("This Bridge does not support point-cloud upload")');
    expect(await lab(page, (l) => l.calls.uploads)).toBe(0);
    await page.close();
  }, 60000);
});

// A cloud whose values survive Draco's lossless path exactly.
function dracoPositions(count: number): Float32Array {
  const positions = new Float32Array(count * 3);
  for (let i = 0; i < count; i += 1) {
    positions[i * 3] = ((i * 7) % 1000) / 10;
    positions[i * 3 + 1] = ((i * 13) % 777) / 7;
    positions[i * 3 + 2] = (i % 50) - 25;
  }
  return positions;
}
const b64 = (bytes: Uint8Array) => Buffer.from(bytes.buffer, bytes.byteOffset, bytes.byteLength).toString("base64");

type Draco = {
  decode(dataBase64: string, pointCount: number, expectedPositions: string): Promise<{ pointCount: number; same: boolean; intensity: boolean } | null>;
  latest(samples: { dataBase64: string; pointCount: number }[]): Promise<[number | null, number | string | null][]>;
};

describe("Draco point clouds in Chromium's worker", () => {
  it("a 200,000-point cloud decodes in the worker to the encoder's positions, its web assembly fetched from /assets/", async () => {
    const positions = dracoPositions(200_000);
    const encoded = await encodeDracoCloud(positions, null);
    const served: string[] = [];
    const page = await openLab({ served });
    const result = await page.evaluate(
      ([data, expected]) => (window as unknown as { __draco: Draco }).__draco.decode(data, 200_000, expected),
      [b64(encoded), b64(new Uint8Array(positions.buffer))] as const,
    );
    expect(result).toEqual({ pointCount: 200_000, same: true, intensity: false });
    expect(served.filter((path) => path.endsWith(".wasm"))).toEqual([expect.stringMatching(/^assets\/draco_decoder[^/]*\.wasm$/)]);
    await page.close();
  }, 180000);

  it("two samples arriving during a decode: only the second is decoded next", async () => {
    const samples = await Promise.all(
      [200_000, 20, 30].map(async (count) => ({ dataBase64: b64(await encodeDracoCloud(dracoPositions(count), null)), pointCount: count })),
    );
    const page = await openLab();
    const published = await page.evaluate((list) => (window as unknown as { __draco: Draco }).__draco.latest(list), samples);
    expect(published).toEqual([
      [1, 200_000],
      [3, 30],
    ]);
    await page.close();
  }, 180000);
});
