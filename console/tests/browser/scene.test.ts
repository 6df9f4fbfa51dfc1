// The 3-D scene in Chromium's software WebGL on the real program with the simulated vehicle:
// start-up marks, the vehicle drawn where its pose projects, following while orbiting, the
// projection switch and its limits, a failing layer, and a scene module that cannot load.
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
  await until("the vehicle attached with a scene pose", async () => {
    const snapshot = await stack.api<{ vehicles: { descriptor: { attached?: boolean }; localization?: { scenePose?: unknown } }[] }>("GET", "/tessnet/snapshot");
    const v = snapshot.vehicles?.[0];
    return v?.descriptor.attached === true && v.localization?.scenePose ? true : undefined;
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

// Opens the vehicle's card (the connection manager's part) and waits for its model.
async function showVehicle(page: Page): Promise<void> {
  await page.evaluate((key) => {
    const s = window.__VANTOR_SHELL__!.store.getState();
    s.setConnectedDroneIds([key]);
    s.selectDrone(key);
  }, vehicleKey);
  await page.waitForFunction((key) => window.__VANTOR_SCENE__?.object(`vehicle:${key}`) != null, vehicleKey, { timeout: 60000 });
}

const cardPosition = (page: Page) =>
  page.evaluate((key) => {
    const card = window.__VANTOR_SHELL__!.store.getState().fleet.find((c) => c.id === key);
    return card ? [card.spatial.position.x, card.spatial.position.y, card.spatial.position.z] : null;
  }, vehicleKey);

const hex = (colour: string) => [1, 3, 5].map((i) => parseInt(colour.slice(i, i + 2), 16));
const near = (a: number[], b: number[], tolerance: number) => a.slice(0, 3).every((v, i) => Math.abs(v - b[i]) <= tolerance);
const dist = (a: number[], b: number[]) => Math.hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);

// The vehicle's drawn position and the colour drawn there, read in one task.
const vehiclePixel = (page: Page) =>
  page.evaluate((key) => {
    const probe = window.__VANTOR_SCENE__!;
    const o = probe.object(`vehicle:${key}`)!;
    const at = probe.project(o.position[0], o.position[1], o.position[2]);
    return { position: o.position, at, pixel: probe.pixel(at.x, at.y), corner: probe.pixel(4, 4) };
  }, vehicleKey);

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

  it("draws the simulated UAV at its pose, over the background", async () => {
    const theme = await page.getAttribute("[data-testid=scene-main]", "data-theme");
    const background = hex(theme === "dark" ? "#161616" : "#f4f4f4");
    // Look at the vehicle from close by.
    await page.evaluate(() => window.__VANTOR_SHELL__!.store.getState().setCameraFollowEnabled(true));
    await page.waitForFunction((key) => {
      const probe = window.__VANTOR_SCENE__!;
      const o = probe.object(`vehicle:${key}`)!;
      const c = probe.camera();
      return Math.hypot(c.target[0] - o.position[0], c.target[1] - o.position[1], c.target[2] - o.position[2]) < 0.5;
    }, vehicleKey, { timeout: 30000 });
    const card = (await cardPosition(page))!;
    const read = await vehiclePixel(page);
    expect(dist(read.position, card)).toBeLessThan(1);
    expect(card[2]).toBeCloseTo(10, 0);
    expect(near(read.pixel, background, 6)).toBe(false);
    expect(near(read.corner, background, 6)).toBe(true);
  });

  it("following keeps the camera's offset while the vehicle moves, and an orbit still turns it", async () => {
    const before = await page.evaluate(() => window.__VANTOR_SCENE__!.camera());
    const start = (await cardPosition(page))!;
    await until("the vehicle moved 2 m", async () => {
      const now = (await cardPosition(page))!;
      return dist(now, start) >= 2 ? now : undefined;
    }, 60000);
    const after = await page.evaluate(() => window.__VANTOR_SCENE__!.camera());
    const offset = (c: typeof before) => c.position.map((v, i) => v - c.target[i]);
    expect(near(offset(after), offset(before), 0.05)).toBe(true);
    expect(dist(after.target, before.target)).toBeGreaterThanOrEqual(1.8);

    // An orbit drag while following turns the offset and the target keeps following.
    const box = (await page.locator("[data-testid=scene-canvas] canvas").boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    for (let i = 1; i <= 10; i += 1) await page.mouse.move(box.x + box.width / 2 + i * 20, box.y + box.height / 2);
    await page.mouse.up();
    await page.waitForFunction(() => window.__VANTOR_SHELL__!.store.getState().sceneCameraState.preset === "free");
    const turned = await page.evaluate(() => window.__VANTOR_SCENE__!.camera());
    const a = offset(after);
    const b = offset(turned);
    expect(Math.abs(Math.atan2(b[1], b[0]) - Math.atan2(a[1], a[0]))).toBeGreaterThan(0.1);
    const read = await page.evaluate((key) => {
      const probe = window.__VANTOR_SCENE__!;
      return { o: probe.object(`vehicle:${key}`)!.position, c: probe.camera() };
    }, vehicleKey);
    expect(dist(read.o, read.c.target)).toBeLessThan(0.5);
  });

  it("switching projection rebuilds the canvas, keeps target and distance, and keeps the orthographic limits", async () => {
    await page.evaluate(() => {
      const s = window.__VANTOR_SHELL__!.store.getState();
      s.setCameraFollowEnabled(false);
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
    const front = page.locator("[data-testid=view-cube] [data-hotspot=front]");
    expect(await page.evaluate(() => window.__VANTOR_SHELL__!.store.getState().sceneCameraState.preset)).toBe("front");
    await front.first().click({ force: true });
    await page.waitForFunction(() => window.__VANTOR_SHELL__!.store.getState().sceneCameraState.preset === "front");

    // Back to perspective: rebuilt again with the same target and distance.
    await page.evaluate(() => window.__VANTOR_SHELL__!.store.getState().setSceneCameraState({ projection: "perspective" }));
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
    // The other layers keep drawing: the vehicle is still there.
    expect(await page.evaluate((key) => window.__VANTOR_SCENE__?.object(`vehicle:${key}`) != null, vehicleKey)).toBe(true);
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
