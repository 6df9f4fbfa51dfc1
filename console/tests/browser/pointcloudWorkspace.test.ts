// The Point Cloud workspace in Chromium on the real program with simulated mapping vehicles:
// the mapping gate, map activation and seeding at the vehicle, a vehicle change that cancels a
// load and empties the viewer, and the viewer drawn with the scene's grid, gizmo, controls and
// view cube.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { connectVehicle, startSimVehicle, startStack, until, type Stack } from "./harness";
import { TEXT_TABLES, textAt } from "../../platform/runtime/texts/registry";

const zh = (key: string) => textAt(TEXT_TABLES["zh-CN"], key) ?? key;
const dataRoot = mkdtempSync(join(tmpdir(), "pointcloud-workspace-"));

interface Mapper {
  vehicleKey: string;
  received(type: string): number;
}

let stack: Stack;
let mapping: Mapper;
let idle: Mapper;
const extra: { stop(): Promise<void> }[] = [];

function pcd(points: number): Buffer {
  const header = `VERSION 0.7\nFIELDS x y z\nSIZE 4 4 4\nTYPE F F F\nCOUNT 1 1 1\nWIDTH ${points}\nHEIGHT 1\nPOINTS ${points}\nDATA binary\n`;
  const body = Buffer.alloc(points * 12);
  for (let i = 0; i < points; i += 1) body.writeFloatLE(i / 100, i * 12);
  return Buffer.concat([Buffer.from(header), body]);
}

async function connectMapper(uid: string, entity: string, args: string[]): Promise<Mapper> {
  const vehicle = await startSimVehicle(["--endpoint-uid", uid, "--entity", entity, "--data-root", dataRoot, ...args]);
  extra.push(vehicle);
  await stack.api("POST", "/tessnet/connect/endpoint", { remoteIp: "127.0.0.1", remoteTcpPort: vehicle.port });
  const vehicleKey = await until(`vehicle ${uid}`, async () => {
    const snapshot = await stack.api<{ vehicles: { descriptor: { vehicleKey: string } }[] }>("GET", "/tessnet/snapshot");
    return snapshot.vehicles?.find((v) => v.descriptor.vehicleKey.includes(uid))?.descriptor.vehicleKey;
  }, 90000);
  await stack.api("POST", "/tessnet/entities/attach", { vehicleKey });
  await until(`${uid} attached`, async () => {
    const snapshot = await stack.api<{ vehicles: { descriptor: { vehicleKey: string; attached?: boolean } }[] }>("GET", "/tessnet/snapshot");
    return snapshot.vehicles.find((v) => v.descriptor.vehicleKey === vehicleKey)?.descriptor.attached === true ? true : undefined;
  }, 60000);
  return { vehicleKey, received: vehicle.received };
}

beforeAll(async () => {
  mkdirSync(join(dataRoot, "maps"));
  writeFileSync(join(dataRoot, "maps", "site.pcd"), pcd(2000));
  stack = await startStack();
  await connectVehicle(stack);
  // The first vehicle holds every file open for a minute, so a load stays in flight. Its
  // status alone says it maps: the program admits only "", "IDLE", "ERROR", "UNAVAILABLE" and
  // "ACCUMULATING" from a vehicle, so "MAPPING" itself is a case of the unit table.
  mapping = await connectMapper("MAP1", "uav-7", ["--mapping-status", "ACCUMULATING", "--relocalization", "--rule", "answer:MediaFileOpen:60000"]);
  idle = await connectMapper("MAP2", "uav-8", ["--mapping-status", "IDLE"]);
}, 300000);

afterAll(async () => {
  for (const vehicle of extra) await vehicle.stop();
  await stack?.stop();
  rmSync(dataRoot, { recursive: true, force: true });
});

async function openWorkspace(vehicleKey: string): Promise<Page> {
  const page = await stack.browser.newPage();
  await page.goto(stack.base + "/");
  await page.waitForSelector("[data-startup=running]");
  await page.locator(`.gcs-header [data-card="${vehicleKey}"] .gcs-card__select`).click({ timeout: 60000 });
  await page.locator(".gcs-rail [data-workspace=pointcloud]").click({ timeout: 60000 });
  await page.waitForSelector(`[data-testid=pointcloud-workspace][data-vehicle="${vehicleKey}"]`, { timeout: 60000 });
  return page;
}

const enabled = async (page: Page, testId: string) => !(await page.isDisabled(`[data-testid=${testId}]`));

describe("mapping", () => {
  it("a mapping status with no lidar accumulating enables Stop mapping, and the stop reaches the vehicle", async () => {
    const page = await openWorkspace(mapping.vehicleKey);
    await until("the mapping state", async () => ((await enabled(page, "pcw-stop-mapping")) ? true : undefined));
    expect(await enabled(page, "pcw-start-mapping")).toBe(false);
    expect(await page.textContent("[data-testid=pcw-summary-radar]")).toContain(zh("shell.viewport.pointCloud.mapping.running"));
    await page.click("[data-testid=pcw-stop-mapping]");
    await until("the stop at the vehicle", async () => (mapping.received("MappingStopRequest") === 1 ? true : undefined));
    expect(mapping.received("MappingStartRequest")).toBe(0);
    await page.close();
  }, 180000);

  it("an idle vehicle offers Start mapping only", async () => {
    const page = await openWorkspace(idle.vehicleKey);
    await until("the mapping state", async () => ((await enabled(page, "pcw-start-mapping")) ? true : undefined));
    expect(await enabled(page, "pcw-stop-mapping")).toBe(false);
    await page.close();
  }, 180000);
});

describe("map activation and seeding", () => {
  it("a relative path keeps Activate map disabled; Send seed waits for the activated map; both reach the vehicle", async () => {
    const page = await openWorkspace(mapping.vehicleKey);
    await page.click("[data-testid=pcw-toggle-files]");
    await page.waitForSelector("[data-testid=pcw-map-path]", { timeout: 60000 });
    const cases = [
      { path: "maps/site.pcd", activate: false },
      { path: "", activate: false },
      { path: "/data/maps/site.pcd", activate: true },
    ];
    for (const c of cases) {
      await page.fill("[data-testid=pcw-map-path]", c.path);
      expect(await enabled(page, "pcw-activate")).toBe(c.activate);
      expect(await enabled(page, "pcw-seed")).toBe(false);
    }
    expect(mapping.received("RelocalizationActivateMapRequest")).toBe(0);
    await page.click("[data-testid=pcw-activate]");
    await page.waitForSelector("[data-testid=pcw-reloc-result].pcw-result--ok", { timeout: 60000 });
    expect(await page.textContent("[data-testid=pcw-reloc-result]")).toContain(`${zh("endpointOperations.relocalization.mapAccepted")}: /data/maps/site.pcd`);
    // The vehicle prints what it received on its own 100 ms beat, so its answer can reach the
    // page before that line: wait for the line, then count.
    await until("the activation at the vehicle", async () => (mapping.received("RelocalizationActivateMapRequest") > 0 ? true : undefined));
    expect(mapping.received("RelocalizationActivateMapRequest")).toBe(1);

    expect(await enabled(page, "pcw-seed")).toBe(true);
    await page.fill("[data-testid=pcw-seed-x]", "1.5");
    await page.click("[data-testid=pcw-seed]");
    await until("the seed at the vehicle", async () => (mapping.received("RelocalizationSeedRequest") === 1 ? true : undefined));
    await page.waitForSelector("[data-testid=pcw-reloc-result].pcw-result--ok");
    expect(await page.textContent("[data-testid=pcw-reloc-result]")).toContain(zh("endpointOperations.relocalization.bridgeSeed"));
    await page.close();
  }, 180000);
});

describe("the viewer follows the vehicle", () => {
  it("selecting another vehicle while a file loads cancels the load and empties the viewer", async () => {
    const page = await openWorkspace(mapping.vehicleKey);
    const cancels: string[] = [];
    page.on("request", (r) => {
      if (r.url().endsWith("/api/v1/tessnet/data-files/cancel")) cancels.push(r.postData() ?? "");
    });
    await page.click("[data-testid=pcw-toggle-files]");
    await page.click('li[role=option]:has-text("site.pcd")', { timeout: 60000 });
    await page.click("button.pointcloud-picker__open");
    await page.waitForSelector('[data-testid=pointcloud-workspace][data-slot-state=loading][data-slot-file="site.pcd"]', { timeout: 60000 });
    await until("the open at the vehicle", async () => (mapping.received("MediaFileOpen") >= 1 ? true : undefined));

    await page.locator(`.gcs-header [data-card="${idle.vehicleKey}"] .gcs-card__select`).click();
    await page.waitForSelector(`[data-testid=pointcloud-workspace][data-vehicle="${idle.vehicleKey}"]`, { timeout: 60000 });
    await page.waitForSelector('[data-testid=pointcloud-workspace][data-slot-state=idle][data-slot-file=""]');
    await until("the cancel at the host", async () => (cancels.length >= 1 ? true : undefined));
    expect(cancels.some((body) => body.includes(mapping.vehicleKey))).toBe(true);
    await page.close();
  }, 180000);
});

interface ViewerProbe {
  names(): string[];
  camera(): { position: number[]; target: number[]; far: number };
}
type Shell = { __VANTOR_SHELL__: { store: { getState(): { setViewCubeVisible(visible: boolean): void } } } };
type Viewports = { __VANTOR_VIEWPORTS__?: Record<string, ViewerProbe> };

describe("the viewer is made of the scene's parts", () => {
  it("shows the reference grid, the axes gizmo, the navigation controls and the view cube, and frames a loaded cloud", async () => {
    const page = await openWorkspace(idle.vehicleKey);
    const probe = () => page.evaluate(() => {
      const p = (window as unknown as Viewports).__VANTOR_VIEWPORTS__?.["pointcloud-workspace"];
      return p ? { names: p.names(), camera: p.camera() } : null;
    });
    const first = await until("the viewer", async () => (await probe()) ?? undefined, 60000);
    for (const name of ["reference-grid", "reference-grid-plane", "axes-gizmo", "navigation-pivot", "point-cloud"]) expect(first.names).toContain(name);
    expect(first.camera.far).toBe(100000);
    expect(first.camera.target).toEqual([0, 0, 0]);
    first.camera.position.forEach((v, i) => expect(v).toBeCloseTo([0, -8, 6][i], 6));
    // The view cube follows the operator's preference, as the Main View's does.
    const cube = page.locator("[data-testid=pointcloud-workspace] [data-testid=pointcloud-workspace-view-cube]");
    expect(await cube.count()).toBe(0);
    await page.evaluate(() => (window as unknown as Shell).__VANTOR_SHELL__.store.getState().setViewCubeVisible(true));
    await cube.waitFor({ timeout: 60000 });

    // site.pcd: 2000 points along x from 0 to 19.99 m, so the centre is (9.995, 0, 0) and the
    // camera stands 2.4 × half the diagonal in front of it, 0.65 of that above.
    await page.click("[data-testid=pcw-toggle-files]");
    await page.click('li[role=option]:has-text("site.pcd")', { timeout: 60000 });
    await page.click("button.pointcloud-picker__open");
    await page.waitForSelector('[data-testid=pointcloud-workspace][data-slot-state=ready][data-slot-file="site.pcd"]', { timeout: 60000 });
    const h = 2.4 * (19.99 / 2);
    const framed = await until("the cloud framed", async () => {
      const c = (await probe())?.camera;
      return c && Math.abs(c.target[0] - 9.995) < 0.01 ? c : undefined;
    }, 60000);
    [9.995, 0, 0].forEach((v, i) => expect(framed.target[i]).toBeCloseTo(v, 2));
    [9.995, -h, 0.65 * h].forEach((v, i) => expect(framed.position[i]).toBeCloseTo(v, 2));

    // The cube's top face puts the camera above the same target at the same distance.
    const distance = Math.hypot(...framed.position.map((v, i) => v - framed.target[i]));
    // The cube takes the camera's pose on its next frame and aims from the pose it holds: two
    // frames on, it holds the framed one.
    await page.evaluate(() => new Promise<void>((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve()))));
    await cube.locator("[data-hotspot=top]").first().click({ force: true });
    const top = await until("the top view", async () => {
      const c = (await probe())?.camera;
      return c && c.position[2] - c.target[2] > 0.99 * distance ? c : undefined;
    }, 60000);
    [9.995, 0, 0].forEach((v, i) => expect(top.target[i]).toBeCloseTo(v, 2));
    expect(Math.hypot(...top.position.map((v, i) => v - top.target[i]))).toBeCloseTo(distance, 1);
    await page.close();
  }, 180000);
});
