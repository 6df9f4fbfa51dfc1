// The 3-D scene in Chromium's software WebGL on the real program with the simulated vehicle:
// start-up marks, the data state of a card without a scene pose, a marker drawn where it
// projects, the projection switch and its limits, a failing layer, and a scene module that
// cannot load.
// Pixels are read back at projected positions in the same task that draws them.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { connectVehicle, startStack, until, type Stack } from "./harness";
import { TEXT_TABLES, textAt } from "../../platform/runtime/texts/registry";

const zh = (key: string) => textAt(TEXT_TABLES["zh-CN"], key) ?? key;

let stack: Stack;
let vehicleKey = "";

interface Probe {
  project(x: number, y: number, z: number): { x: number; y: number; depth: number };
  pixel(x: number, y: number): number[];
  camera(): { position: number[]; target: number[]; orthographic: boolean; zoom: number; far: number };
  names(): string[];
  object(name: string): { position: number[]; visible: boolean } | null;
  stores: { navGoalMode: { getState(): { setHover(p: { x: number; y: number; z: number } | null): void } } };
}
declare global {
  interface Window {
    __VANTOR_SCENE__?: Probe;
  }
}

beforeAll(async () => {
  stack = await startStack();
  ({ vehicleKey } = await connectVehicle(stack));
  await stack.api("POST", "/tessnet/entities/attach", { vehicleKey });
  await until("the vehicle attached", async () => {
    const snapshot = await stack.api<{ vehicles: { descriptor: { attached?: boolean } }[] }>("GET", "/tessnet/snapshot");
    return snapshot.vehicles?.[0]?.descriptor.attached === true ? true : undefined;
  }, 90000);
});
afterAll(async () => {
  await stack?.stop();
});

async function openScene(page: Page): Promise<void> {
  await page.setViewportSize({ width: 1200, height: 800 });
  await page.goto(stack.base + "/");
  await page.waitForSelector("[data-startup=running]");
  await page.waitForFunction(() => window.__VANTOR_SHELL__ !== undefined);
}

// Opens the vehicle's card (the connection manager's part) and waits for the scene.
async function showVehicle(page: Page): Promise<void> {
  await page.waitForFunction((key) => window.__VANTOR_SHELL__!.store.getState().tessnetMonitor.vehiclesById[key] !== undefined, vehicleKey, { timeout: 60000 });
  await page.evaluate((key) => {
    const s = window.__VANTOR_SHELL__!.store.getState();
    s.setConnectedDroneIds([key]);
    s.selectDrone(key);
  }, vehicleKey);
  await page.waitForFunction(() => window.__VANTOR_SCENE__ !== undefined, undefined, { timeout: 60000 });
}

const hex = (colour: string) => [1, 3, 5].map((i) => parseInt(colour.slice(i, i + 2), 16));
const near = (a: number[], b: number[], tolerance: number) => a.slice(0, 3).every((v, i) => Math.abs(v - b[i]) <= tolerance);
const dist = (a: number[], b: number[]) => Math.hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);

describe("the 3-D scene on the real program", () => {
  let page: Page;
  const consoleErrors: string[] = [];

  beforeAll(async () => {
    page = await stack.browser.newPage();
    page.on("console", (message) => {
      if (message.type() === "error") consoleErrors.push(message.text());
    });
    await openScene(page);
    await showVehicle(page);
  });
  afterAll(async () => {
    await page?.close();
  });

  it("records its three start-up marks in order", async () => {
    await page.waitForFunction(() => window.__VANTOR_STARTUP_METRICS__?.sceneInteractiveReadyMs !== undefined);
    const m = (await page.evaluate(() => window.__VANTOR_STARTUP_METRICS__))!;
    expect(m.sceneModuleReadyMs).toBeGreaterThan(0);
    expect(m.webglContextCreatedMs).toBeGreaterThan(0);
    expect(m.sceneInteractiveReadyMs).toBeGreaterThanOrEqual(m.webglContextCreatedMs!);
  });

  it("a card without a scene pose draws no vehicle and the scene says it waits for the position", async () => {
    await page.waitForSelector("[data-testid=scene-data-state][data-state=waitingPose]");
    expect(await page.textContent("[data-testid=scene-data-state]")).toBe(zh("shell.viewport.sceneData.waitingPose"));
    expect(await page.evaluate((key) => window.__VANTOR_SCENE__!.object(`vehicle:${key}`), vehicleKey)).toBeNull();
  });

  it("draws the navigation goal's hover ring where it projects, over the background", async () => {
    const theme = await page.getAttribute("[data-testid=scene-main]", "data-theme");
    const background = hex(theme === "dark" ? "#161616" : "#f4f4f4");
    await page.evaluate(() => {
      const s = window.__VANTOR_SHELL__!.store.getState();
      s.setSceneLayerVisible("referenceBase", false);
      s.setSceneCameraState({ preset: "top", position: null, target: { x: 0, y: 0, z: 0 }, distance: 4 });
      window.__VANTOR_SCENE__!.stores.navGoalMode.getState().setHover({ x: 1, y: 0.5, z: 0 });
    });
    await page.waitForFunction(() => window.__VANTOR_SCENE__!.names().includes("nav-goal-hover"));
    const read = await page.evaluate(() => {
      const probe = window.__VANTOR_SCENE__!;
      const ring = probe.project(1 + 0.29, 0.5, 0.015);
      const hole = probe.project(1, 0.5, 0.015);
      const away = probe.project(-1, -0.5, 0);
      return { ring: probe.pixel(ring.x, ring.y), hole: probe.pixel(hole.x, hole.y), away: probe.pixel(away.x, away.y) };
    });
    // The target colour ("#f1c21b", yellow) at 85 % over the background; nothing in its hole.
    const [r, g, b] = read.ring;
    expect({ read, yellow: r > b + 60 && g > b + 40 && !near(read.ring, background, 6) }).toMatchObject({ yellow: true });
    expect({ read, hole: near(read.hole, background, 6), away: near(read.away, background, 6) }).toMatchObject({ hole: true, away: true });
    await page.evaluate(() => {
      window.__VANTOR_SCENE__!.stores.navGoalMode.getState().setHover(null);
      window.__VANTOR_SHELL__!.store.getState().setSceneLayerVisible("referenceBase", true);
    });
    await page.waitForFunction(() => !window.__VANTOR_SCENE__!.names().includes("nav-goal-hover"));
  });

  it("switching projection rebuilds the canvas, keeps target and distance, and keeps the orthographic limits", async () => {
    await page.evaluate(() => {
      const s = window.__VANTOR_SHELL__!.store.getState();
      s.setCameraFollowEnabled(false);
      s.setViewCubeVisible(true);
      s.setSceneCameraState({ preset: "front", position: null, target: { x: 1, y: 2, z: 0 }, distance: 12 });
    });
    await page.click("[data-testid=scene-settings]");
    await page.click("[data-testid=scene-orthographic]");
    await page.waitForSelector("[data-testid=scene-canvas][data-projection=orthographic]");
    await page.waitForFunction(() => window.__VANTOR_SCENE__?.camera().orthographic === true);
    const state = await page.evaluate(() => window.__VANTOR_SHELL__!.store.getState().sceneCameraState);
    expect(state.target).toEqual({ x: 1, y: 2, z: 0 });
    expect(state.distance).toBe(12);
    const c = await page.evaluate(() => window.__VANTOR_SCENE__!.camera());
    expect(c.target).toEqual([1, 2, 0]);
    // "front" looks level; the orthographic camera is tilted to 5° below the horizon instead.
    const o = c.position.map((v, i) => v - c.target[i]);
    expect(Math.atan2(o[2], Math.hypot(o[0], o[1]))).toBeGreaterThanOrEqual((5 * Math.PI) / 180 - 1e-6);
    expect(Math.hypot(o[0], o[1], o[2])).toBeGreaterThanOrEqual(12 - 1e-6);
    expect(c.zoom).toBe(36);

    // "bottom" on the view cube does nothing here.
    const bottom = page.locator("[data-testid=view-cube] [data-hotspot=bottom]");
    if ((await bottom.count()) > 0) await bottom.first().click({ force: true });
    expect(await page.evaluate(() => window.__VANTOR_SHELL__!.store.getState().sceneCameraState.preset)).toBe("front");
    await page.evaluate(() => window.__VANTOR_SHELL__!.store.getState().setSceneCameraState({ preset: "bottom" }));
    // Asked for directly, "bottom" is still held below the limit.
    await page.waitForFunction(() => {
      const c = window.__VANTOR_SCENE__!.camera();
      const o = c.position.map((v, i) => v - c.target[i]);
      return Math.atan2(o[2], Math.hypot(o[0], o[1])) >= (5 * Math.PI) / 180 - 1e-6;
    });
    // A face the camera sees answers a click.
    await page.locator("[data-testid=view-cube] [data-hotspot=front]").first().click({ force: true });
    await page.waitForFunction(() => window.__VANTOR_SHELL__!.store.getState().sceneCameraState.preset === "front");

    // Back to perspective: rebuilt again with the same target and distance.
    await page.evaluate(() => window.__VANTOR_SHELL__!.store.getState().setSceneCameraState({ projection: "perspective", preset: "front", target: { x: 1, y: 2, z: 0 }, distance: 12, position: null }));
    await page.waitForFunction(() => window.__VANTOR_SCENE__?.camera().orthographic === false);
    const back = await page.evaluate(() => window.__VANTOR_SCENE__!.camera());
    expect(back.target).toEqual([1, 2, 0]);
    expect(dist(back.position, back.target)).toBeCloseTo(12, 6);
  });

  it("a layer that throws disappears, is logged, and comes back with a new reset key", async () => {
    await page.evaluate(() => {
      const s = window.__VANTOR_SHELL__!.store.getState();
      s.setSceneCameraState({ target: null as unknown as { x: number; y: number; z: number } });
    });
    await until("the failure logged", async () => (consoleErrors.some((e) => e.includes("3D scene layer failed")) ? true : undefined));
    // The other layers keep drawing: the axes are still there.
    expect(await page.evaluate(() => window.__VANTOR_SCENE__!.names().includes("axes-gizmo"))).toBe(true);
    expect(await page.evaluate(() => window.__VANTOR_SCENE__!.names().includes("navigation-pivot"))).toBe(false);
    await page.evaluate(() => {
      const s = window.__VANTOR_SHELL__!.store.getState();
      s.setSceneCameraState({ target: { x: 0, y: 0, z: 0 }, projection: "orthographic" });
    });
    await page.waitForFunction(() => window.__VANTOR_SCENE__?.names().includes("navigation-pivot") === true);
    expect(await page.evaluate(() => window.__VANTOR_SCENE__!.camera().orthographic)).toBe(true);
  });
});

describe("a scene module that cannot load", () => {
  it("shows the recovery canvas and its status while the panels keep working", async () => {
    const page = await stack.browser.newPage();
    await page.route("**/assets/SceneCanvas.js", (route) => route.abort());
    const errors: string[] = [];
    page.on("console", (message) => {
      if (message.type() === "error") errors.push(message.text());
    });
    await openScene(page);
    await page.waitForSelector("[data-testid=scene-recovering]");
    expect(await page.textContent("[data-testid=scene-recovering]")).toContain(zh("shell.viewport.sceneLoad.recovering"));
    expect(await page.locator("[data-testid=scene-recovery-canvas]").count()).toBe(1);
    await until("the failure logged", async () => (errors.some((e) => e.includes("3D scene module failed")) ? true : undefined));
    // The panels outside the canvas still answer.
    await page.click("[data-testid=scene-settings]");
    expect(await page.locator("[data-testid=scene-settings-panel]").count()).toBe(1);
    await page.close();
  });
});
