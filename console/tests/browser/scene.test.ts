// The 3-D scene in Chromium's software WebGL on the real program with the simulated vehicle:
// start-up marks, the data state of a card without a scene pose, a marker drawn where it
// projects, the projection switch and its limits, a failing layer, a scene module that
// cannot load, and a second vehicle holding scripted poses: its local pose preview until the
// scene transform arrives, its model drawn at its pose, and the camera following a 10 m move
// while an orbit still turns it; and a third with a live lidar: its ring of points drawn where
// they lie in their height colour, and its trail after a 5 m jump gaining at most 12 points a
// frame.
// Pixels are read back at projected positions in the same task that draws them.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { connectVehicle, startSimVehicle, startStack, until, type Stack } from "./harness";
import { TEXT_TABLES, textAt } from "../../platform/runtime/texts/registry";
import { heightParameter, heightRangeOf, turbo } from "../../components/layout/scene/visualRules";

const zh = (key: string) => textAt(TEXT_TABLES["zh-CN"], key) ?? key;

let stack: Stack;
let vehicleKey = "";

interface Probe {
  project(x: number, y: number, z: number): { x: number; y: number; depth: number };
  pixel(x: number, y: number): number[];
  camera(): { position: number[]; target: number[]; orthographic: boolean; zoom: number; far: number };
  names(): string[];
  object(name: string): { position: number[]; visible: boolean } | null;
  drawn(name: string): { count: number; last: number[] | null } | null;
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
async function showVehicle(page: Page, key = vehicleKey): Promise<void> {
  await page.waitForFunction((key) => window.__VANTOR_SHELL__!.store.getState().tessnetMonitor.vehiclesById[key] !== undefined, key, { timeout: 60000 });
  await page.evaluate((key) => {
    const s = window.__VANTOR_SHELL__!.store.getState();
    s.setConnectedDroneIds([key]);
    s.selectDrone(key);
  }, key);
  await page.waitForFunction(() => window.__VANTOR_SCENE__ !== undefined, undefined, { timeout: 60000 });
}

const hex = (colour: string) => [1, 3, 5].map((i) => parseInt(colour.slice(i, i + 2), 16));
const near = (a: number[], b: number[], tolerance: number) => a.slice(0, 3).every((v, i) => Math.abs(v - b[i]) <= tolerance);
const dist = (a: number[], b: number[]) => Math.hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);

// A simulated vehicle connected, attached and shown in a fresh page's scene with only its model
// drawn (no follow, base, path or trail), and the theme's background colour to compare with.
async function bareSceneOn(uid: string, label: string, args: string[]) {
  const vehicle = await startSimVehicle(args);
  await stack.api("POST", "/tessnet/connect/endpoint", { remoteIp: "127.0.0.1", remoteTcpPort: vehicle.port });
  const key = await until(label, async () => {
    const snapshot = await stack.api<{ vehicles: { descriptor: { vehicleKey: string } }[] }>("GET", "/tessnet/snapshot");
    return snapshot.vehicles.find((v) => v.descriptor.vehicleKey.includes(uid))?.descriptor.vehicleKey;
  }, 90000);
  await stack.api("POST", "/tessnet/entities/attach", { vehicleKey: key });
  const page = await stack.browser.newPage();
  await openScene(page);
  await page.evaluate(() => {
    const s = window.__VANTOR_SHELL__!.store.getState();
    s.setCameraFollowEnabled(false);
    s.setSceneLayerVisible("referenceBase", false);
    s.setSceneLayerVisible("pathTarget", false);
    s.setSceneLayerVisible("flightTrail", false);
  });
  await showVehicle(page, key);
  const theme = await page.getAttribute("[data-testid=scene-main]", "data-theme");
  return { vehicle, key, page, background: hex(theme === "dark" ? "#161616" : "#f4f4f4") };
}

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
    // The recovery canvas is a chunk of its own that follows the status.
    await page.waitForSelector("[data-testid=scene-recovery-canvas]", { state: "attached", timeout: 60000 });
    expect(await page.locator("[data-testid=scene-recovery-canvas]").count()).toBe(1);
    await until("the failure logged", async () => (errors.some((e) => e.includes("3D scene module failed")) ? true : undefined));
    // The panels outside the canvas still answer.
    await page.click("[data-testid=scene-settings]");
    expect(await page.locator("[data-testid=scene-settings-panel]").count()).toBe(1);
    await page.close();
  });
});

describe("a vehicle holding scripted poses", () => {
  // Local pose only at (2, 1, 3), then the same pose with its scene transform, then 10 m along x.
  const START = [2, 1, 3];
  const MOVED = [12, 1, 3];
  let vehicle: Awaited<ReturnType<typeof startSimVehicle>>;
  let key = "";
  let page: Page;
  let background: number[] = [];

  // Holds the vehicle's next pose and waits until it says so.
  const nextPose = async (n: number) => {
    vehicle.signal("SIGUSR1");
    await until(`pose ${n}`, async () => (vehicle.output().split("\n").includes(`pose ${n}`) ? true : undefined));
  };
  // The colour drawn where the point lands, and whether it is the background.
  const drawnAt = (p: number[]) =>
    page.evaluate(([x, y, z]) => {
      const probe = window.__VANTOR_SCENE__!;
      const at = probe.project(x, y, z);
      return probe.pixel(at.x, at.y);
    }, p);
  // Resolves once the camera has moved less than a micrometre a frame for 20 frames (an orbit's
  // damping fades away rather than stopping).
  const cameraSettled = async () => {
    await page.evaluate(() => delete (window as unknown as { __settle?: unknown }).__settle);
    await page.waitForFunction(
      () => {
        const w = window as unknown as { __settle?: { last: number[]; frames: number } };
        const c = window.__VANTOR_SCENE__!.camera();
        const now = [...c.position, ...c.target];
        const step = w.__settle ? Math.max(...now.map((v, i) => Math.abs(v - w.__settle!.last[i]))) : Infinity;
        w.__settle = { last: now, frames: step < 1e-6 ? (w.__settle?.frames ?? 0) + 1 : 0 };
        return w.__settle.frames >= 20;
      },
      undefined,
      { polling: "raf", timeout: 60000 },
    );
  };

  beforeAll(async () => {
    ({ vehicle, key, page, background } = await bareSceneOn("SCENE2", "the scripted vehicle", ["--endpoint-uid", "SCENE2", "--entity", "uav-9", "--control-streams", "--pose", `${START},local`, "--pose", `${START}`, "--pose", `${MOVED}`]));
  }, 240000);
  afterAll(async () => {
    await page?.close();
    await vehicle?.stop();
  });

  it("with only a local pose shows the local pose preview, and the scene returns once the scene transform arrives", async () => {
    // The page reads the connection as live only while its snapshots keep coming, so the preview
    // is judged whenever it shows: the preview alone, its model at the local pose and drawn there.
    await page.waitForSelector("[data-testid=local-pose-preview]", { timeout: 60000 });
    expect(await page.textContent("[data-testid=local-pose-frame]")).toBe(`${zh("shell.viewport.localCoordinates")} · odom`);
    await until("the preview alone, its model at the local pose and drawn there", async () => {
      const seen = await page.evaluate(([key, x, y, z]) => {
        const probe = window.__VANTOR_SCENE__;
        const preview = document.querySelectorAll("[data-testid=local-pose-preview]").length;
        const scene = document.querySelectorAll("[data-testid=scene-canvas]").length;
        const model = probe?.object(`vehicle:${key}`)?.position ?? null;
        const at = probe?.project(x as number, y as number, z as number);
        return { preview, scene, model, pixel: probe && at ? probe.pixel(at.x, at.y) : null };
      }, [key, ...START]);
      const placed = seen.model !== null && dist(seen.model, START) < 1e-6;
      return seen.preview === 1 && seen.scene === 0 && placed && seen.pixel && !near(seen.pixel, background, 12) ? true : undefined;
    }, 60000);

    await nextPose(1);
    await page.waitForSelector("[data-testid=scene-canvas]", { timeout: 60000 });
    await page.waitForSelector("[data-testid=scene-main][data-scene-data=ready]", { timeout: 60000 });
    expect(await page.locator("[data-testid=local-pose-preview]").count()).toBe(0);
    expect(await page.locator("[data-testid=local-pose-frame]").count()).toBe(0);
  });

  it("draws the UAV at its pose, and nothing beside it", async () => {
    await page.waitForFunction((key) => window.__VANTOR_SCENE__?.object(`vehicle:${key}`) != null, key, { timeout: 60000 });
    const [x, y, z] = START;
    await page.evaluate(([x, y, z]) => {
      window.__VANTOR_SHELL__!.store.getState().setSceneCameraState({ preset: "top", position: null, target: { x, y, z }, distance: 3 });
    }, START);
    await cameraSettled();
    expect(dist(await page.evaluate((key) => window.__VANTOR_SCENE__!.object(`vehicle:${key}`)!.position, key), START)).toBeLessThan(1e-6);
    await until("the model drawn", async () => (!near(await drawnAt(START), background, 12) ? true : undefined));
    // Half a metre away on every side there is only the background.
    for (const away of [[x + 0.5, y, z], [x - 0.5, y, z], [x, y + 0.5, z], [x, y - 0.5, z]]) {
      expect({ away, pixel: near(await drawnAt(away), background, 6) }).toEqual({ away, pixel: true });
    }
  });

  it("following it, a 10 m move moves the camera 10 m over several frames, and an orbit still turns the camera around it", async () => {
    await page.evaluate(([x, y, z]) => {
      const s = window.__VANTOR_SHELL__!.store.getState();
      s.setSceneCameraState({ preset: "iso", position: null, target: { x, y, z }, distance: 8 });
      s.setCameraFollowEnabled(true);
    }, START);
    await page.waitForFunction(([x, y, z]) => {
      const t = window.__VANTOR_SCENE__!.camera().target;
      return Math.hypot(t[0] - x, t[1] - y, t[2] - z) < 1e-9;
    }, START, { timeout: 60000 });
    await cameraSettled();
    const before = await page.evaluate(() => window.__VANTOR_SCENE__!.camera());

    // Every frame's camera, from just before the move until it has arrived.
    await page.evaluate(() => {
      const w = window as unknown as { __track: { position: number[]; target: number[] }[]; __tracking: boolean };
      w.__track = [];
      w.__tracking = true;
      const tick = () => {
        const c = window.__VANTOR_SCENE__!.camera();
        w.__track.push({ position: c.position, target: c.target });
        if (w.__tracking) requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
    });
    await nextPose(2);
    await page.waitForFunction(([x, y, z]) => {
      const t = window.__VANTOR_SCENE__!.camera().target;
      return Math.hypot(t[0] - x, t[1] - y, t[2] - z) < 1e-4;
    }, MOVED, { timeout: 60000 });
    const track = await page.evaluate(() => {
      const w = window as unknown as { __track: { position: number[]; target: number[] }[]; __tracking: boolean };
      w.__tracking = false;
      return w.__track;
    });
    const after = track[track.length - 1];
    // The camera moved by the vehicle's move, keeping its offset from the target.
    const moved = after.position.map((v, i) => v - before.position[i]);
    expect(dist(moved, [10, 0, 0])).toBeLessThan(1e-3);
    // Smoothly: the target goes only forward along the move, never past it, and the first frame
    // that moves it stops short of the new pose.
    const xs = track.map((f) => f.target[0]);
    expect(xs.every((x, i) => i === 0 || x >= xs[i - 1] - 1e-9)).toBe(true);
    expect(Math.max(...xs)).toBeLessThanOrEqual(MOVED[0] + 1e-9);
    expect(track.every((f) => Math.abs(f.target[1] - 1) < 1e-9 && Math.abs(f.target[2] - 3) < 1e-9)).toBe(true);
    const firstMoving = xs.find((x) => x > START[0] + 1e-9)!;
    expect(firstMoving).toBeLessThan(MOVED[0] - 1e-9);
    await page.waitForFunction(([key, x, y, z]) => {
      const p = window.__VANTOR_SCENE__!.object(`vehicle:${key}`)?.position;
      return !!p && Math.hypot(p[0] - (x as number), p[1] - (y as number), p[2] - (z as number)) < 1e-4;
    }, [key, ...MOVED], { timeout: 60000 });

    // An orbit drag while following: the camera turns around the vehicle at the same distance.
    await cameraSettled();
    const still = await page.evaluate(() => window.__VANTOR_SCENE__!.camera());
    const box = (await page.locator("[data-testid=scene-canvas] canvas").boundingBox())!;
    const cx = box.x + box.width / 2;
    const cy = box.y + box.height / 2;
    await page.mouse.move(cx, cy);
    await page.mouse.down();
    await page.mouse.move(cx + 160, cy, { steps: 8 });
    await page.mouse.up();
    await cameraSettled();
    const turned = await page.evaluate(() => window.__VANTOR_SCENE__!.camera());
    const azimuth = (c: { position: number[]; target: number[] }) => Math.atan2(c.position[1] - c.target[1], c.position[0] - c.target[0]);
    const turn = Math.abs(Math.atan2(Math.sin(azimuth(turned) - azimuth(still)), Math.cos(azimuth(turned) - azimuth(still))));
    expect(turn).toBeGreaterThan((10 * Math.PI) / 180);
    expect(dist(turned.target, MOVED)).toBeLessThan(1e-4);
    expect(dist(turned.position, turned.target)).toBeCloseTo(dist(still.position, still.target), 3);
    expect(await page.evaluate(() => window.__VANTOR_SHELL__!.store.getState().cameraFollowEnabled)).toBe(true);
  });
});

describe("a vehicle with a live lidar", () => {
  // It stands at AT, then jumps 5 m along x in one sample; its lidar is a ring of 64 points 2 m
  // around it, level with it.
  const AT = [2, 1, 3];
  const JUMPED = [7, 1, 3];
  const RING_M = 2;
  const RING_POINTS = 64;
  let vehicle: Awaited<ReturnType<typeof startSimVehicle>>;
  let key = "";
  let page: Page;
  let background: number[] = [];
  const cloud = "live-point-cloud:uav-7.lidar";

  const ring = (centre: number[]) =>
    Array.from({ length: RING_POINTS }, (_, i) => [centre[0] + RING_M * Math.cos((2 * Math.PI * i) / RING_POINTS), centre[1] + RING_M * Math.sin((2 * Math.PI * i) / RING_POINTS), centre[2]]);
  // The colour the height style gives these points: one height, so the middle of its range.
  const ringColour = (centre: number[]) => {
    const points = new Float32Array(ring(centre).flat());
    const range = heightRangeOf(points, RING_POINTS)!;
    return turbo(heightParameter(centre[2], range)).map((v) => Math.round(v * 255));
  };
  const pixelsAt = (points: number[][]) =>
    page.evaluate((points) => {
      const probe = window.__VANTOR_SCENE__!;
      return points.map(([x, y, z]) => {
        const at = probe.project(x, y, z);
        return probe.pixel(at.x, at.y);
      });
    }, points);
  // The points of `points` that land inside the scene's canvas (a narrow layout of the page
  // may leave a quarter of the ring beyond its edge, where there is nothing to read).
  const inView = (points: number[][]) =>
    page.evaluate((points) => {
      const probe = window.__VANTOR_SCENE__!;
      const element = [...document.querySelectorAll("canvas")].sort((a, b) => b.width * b.height - a.width * a.height)[0];
      const rect = element.getBoundingClientRect();
      return points.filter(([x, y, z]) => {
        const at = probe.project(x, y, z);
        return at.x >= 2 && at.y >= 2 && at.x <= rect.width - 2 && at.y <= rect.height - 2;
      });
    }, points);
  // The ring drawn around `centre` at every quarter in view (two at least), in its colour, and
  // only background inside and outside it.
  const ringDrawnAround = async (centre: number[]) => {
    const colour = ringColour(centre);
    const quarters = [0, 16, 32, 48].map((i) => ring(centre)[i]);
    let seen: number[][] = [];
    let shown: number[][] = [];
    await until(`the ring drawn around ${centre}`, async () => {
      shown = await inView(quarters);
      seen = await pixelsAt(shown);
      return shown.length >= 2 && seen.every((p) => near(p, colour, 10)) ? true : undefined;
    }, 60000).catch(async (error: Error) => {
      const drawn = await page.evaluate((name) => window.__VANTOR_SCENE__?.drawn(name), cloud);
      // Where the quarters landed and the canvas's size, to tell a stale size from a drawing fault.
      const canvas = await page.evaluate((points) => {
        const probe = window.__VANTOR_SCENE__!;
        const element = [...document.querySelectorAll("canvas")].sort((a, b) => b.width * b.height - a.width * a.height)[0];
        const rect = element?.getBoundingClientRect();
        return { at: points.map(([x, y, z]) => probe.project(x, y, z)), css: rect && [rect.width, rect.height], buffer: element && [element.width, element.height], camera: probe.camera() };
      }, quarters);
      throw new Error(`${error.message}: ${JSON.stringify({ colour, shown, seen, drawn, canvas })}`);
    });
    const diagonal = Math.SQRT1_2;
    const off = await inView([1, 3].flatMap((r) => [[1, 1], [-1, 1], [-1, -1], [1, -1]].map(([sx, sy]) => [centre[0] + sx * r * diagonal, centre[1] + sy * r * diagonal, centre[2]])));
    const around = await pixelsAt(off);
    expect(around.map((p, i) => ({ at: off[i], background: near(p, background, 6) }))).toEqual(off.map((at) => ({ at, background: true })));
  };
  const lookDownAt = async (centre: number[]) => {
    await page.evaluate(([x, y, z]) => {
      window.__VANTOR_SHELL__!.store.getState().setSceneCameraState({ preset: "top", position: null, target: { x, y, z }, distance: 9 });
    }, centre);
    await page.waitForFunction(([x, y, z]) => {
      const t = window.__VANTOR_SCENE__!.camera().target;
      return Math.hypot(t[0] - x, t[1] - y, t[2] - z) < 1e-6;
    }, centre, { timeout: 60000 });
  };

  beforeAll(async () => {
    ({ vehicle, key, page, background } = await bareSceneOn("SCENE3", "the lidar vehicle", ["--endpoint-uid", "SCENE3", "--entity", "uav-7", "--control-streams", "--telemetry-profile", "--point-cloud", "--pose", `${AT}`, "--pose", `${JUMPED}`]));
  }, 240000);
  afterAll(async () => {
    await page?.close();
    await vehicle?.stop();
  });

  it("the scene subscribes the lidar and draws its points where they lie, in their height colour", async () => {
    // The scene's own subscription, at its rate and size budget.
    const subscription = await until("the scene's lidar subscription", async () => {
      const snapshot = await stack.api<{ connections: { endpointUid?: string; topicSubscriptions?: { topicName: string; subscribed: boolean; maxRateHz: number; maxPayloadBytes: number }[] }[] }>("GET", "/tessnet/snapshot");
      const connection = snapshot.connections.find((c) => c.endpointUid === "SCENE3");
      return connection?.topicSubscriptions?.find((t) => t.topicName === "/lidar/points" && t.subscribed);
    }, 60000);
    expect(subscription).toMatchObject({ maxRateHz: 10, maxPayloadBytes: 8_388_608 });
    await page.waitForFunction(([name, n]) => window.__VANTOR_SCENE__?.drawn(name as string)?.count === n && window.__VANTOR_SCENE__?.object(name as string)?.visible === true, [cloud, RING_POINTS] as const, { timeout: 60000 });
    await lookDownAt(AT);
    await ringDrawnAround(AT);
  });

  // Each cloud replaces the one before on the same object: the buffers of the earlier ones are
  // given back as the new ones go up, so a lidar streaming for hours holds no more of them
  // than one cloud's.
  it("a stream of clouds holds the buffers of one cloud, not of every cloud drawn", async () => {
    await page.evaluate(() => {
      const counts = { made: 0, deleted: 0 };
      (window as unknown as { __buffers: typeof counts }).__buffers = counts;
      for (const proto of [WebGLRenderingContext.prototype, WebGL2RenderingContext.prototype]) {
        const create = proto.createBuffer;
        const remove = proto.deleteBuffer;
        proto.createBuffer = function (this: WebGLRenderingContext) {
          counts.made += 1;
          return create.call(this);
        };
        proto.deleteBuffer = function (this: WebGLRenderingContext, buffer: WebGLBuffer | null) {
          if (buffer) counts.deleted += 1;
          return remove.call(this, buffer);
        };
      }
    });
    const buffers = () => page.evaluate(() => ({ ...(window as unknown as { __buffers: { made: number; deleted: number } }).__buffers }));
    // Twenty clouds or more drawn at 10 a second (a position and an intensity buffer each).
    const seen = await until("twenty clouds drawn", async () => {
      const b = await buffers();
      return b.made >= 40 ? b : undefined;
    }, 60000);
    expect(seen.made - seen.deleted).toBeLessThanOrEqual(4);
  });

  it("after a 5 m jump in one frame the trail gains at most 12 points a frame, and the ring moves with the vehicle", async () => {
    await page.evaluate(() => window.__VANTOR_SHELL__!.store.getState().setSceneLayerVisible("flightTrail", true));
    const trail = `flight-trail:${key}`;
    // Standing still, the trail is its one first point at the vehicle.
    await page.waitForFunction(([name, x, y, z]) => {
      const d = window.__VANTOR_SCENE__?.drawn(name as string);
      return !!d?.last && d.count === 1 && Math.hypot(d.last[0] - (x as number), d.last[1] - (y as number), d.last[2] - (z as number)) < 1e-4;
    }, [trail, ...AT], { timeout: 60000 });

    // Every frame's trail count, from before the jump until the trail has caught up.
    await page.evaluate((name) => {
      const w = window as unknown as { __counts: number[]; __counting: boolean };
      w.__counts = [];
      w.__counting = true;
      const tick = () => {
        w.__counts.push(window.__VANTOR_SCENE__?.drawn(name)?.count ?? -1);
        if (w.__counting) requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
    }, trail);
    vehicle.signal("SIGUSR1");
    await until("pose 1", async () => (vehicle.output().split("\n").includes("pose 1") ? true : undefined));
    await page.waitForFunction(([name, x, y, z]) => {
      const last = window.__VANTOR_SCENE__?.drawn(name as string)?.last;
      return !!last && Math.hypot(last[0] - (x as number), last[1] - (y as number), last[2] - (z as number)) < 0.07;
    }, [trail, ...JUMPED], { timeout: 60000 });
    const counts = await page.evaluate(() => {
      const w = window as unknown as { __counts: number[]; __counting: boolean };
      w.__counting = false;
      return w.__counts;
    });
    expect(counts[0]).toBe(1);
    expect(counts.every((c) => c >= 1)).toBe(true);
    const gains = counts.slice(1).map((c, i) => c - counts[i]);
    expect({ gains, most: Math.max(...gains) <= 12, never: gains.every((g) => g >= 0) }).toMatchObject({ most: true, never: true });
    // The jump was drawn, not skipped: a frame that meets the cap ends on the head, so at least
    // the cap's worth of points covers the 5 m.
    expect(counts[counts.length - 1] - counts[0]).toBeGreaterThanOrEqual(12);

    await page.waitForFunction(([key, x, y, z]) => {
      const p = window.__VANTOR_SCENE__!.object(`vehicle:${key}`)?.position;
      return !!p && Math.hypot(p[0] - (x as number), p[1] - (y as number), p[2] - (z as number)) < 1e-4;
    }, [key, ...JUMPED], { timeout: 60000 });
    await page.evaluate(() => window.__VANTOR_SHELL__!.store.getState().setSceneLayerVisible("flightTrail", false));
    await page.waitForFunction((name) => !window.__VANTOR_SCENE__!.names().includes(name), trail, { timeout: 60000 });
    await lookDownAt(JUMPED);
    await ringDrawnAround(JUMPED);
  });
});

// The alpha of a computed colour, whichever form the browser writes it in.
const alphaOf = (colour: string): number => {
  const slash = colour.match(/\/\s*([\d.]+)(%?)\s*\)$/);
  if (slash) return slash[2] ? Number(slash[1]) / 100 : Number(slash[1]);
  const rgba = colour.match(/^rgba\([^,]+,[^,]+,[^,]+,\s*([\d.]+)\)$/);
  return rgba ? Number(rgba[1]) : 1;
};

describe("the operator's look on the real page", () => {
  let page: Page;
  beforeAll(async () => {
    page = await stack.browser.newPage();
    await page.emulateMedia({ colorScheme: "dark" });
    await openScene(page);
    await showVehicle(page);
    await page.waitForSelector("[data-testid=scene-data-state]");
  });
  afterAll(async () => {
    await page?.close();
  });

  const background = (selector: string) => page.$eval(selector, (e) => getComputedStyle(e).backgroundColor);
  const glassSlider = async (region: string, value: number) => {
    await page.fill(`#glass-${region}-input-for-slider`, String(value));
    await page.press(`#glass-${region}-input-for-slider`, "Enter");
  };

  it("the glass sliders change the panels' backgrounds, all four together in unified mode and one alone in separate mode", async () => {
    const status = "[data-testid=scene-data-state]";
    const tool = "[data-testid=scene-settings]";
    await page.evaluate(() => {
      const s = window.__VANTOR_SHELL__!.store.getState();
      s.setThemeMode("dark");
      s.setGlassMode("unified");
      s.setGlassStrength(60);
    });
    // Dark theme: opacity 100 - s percent.
    await until("the default glass", async () => (Math.abs(alphaOf(await background(status)) - 0.4) < 0.02 ? true : undefined), 10000);
    expect(await page.$eval(status, (e) => getComputedStyle(e).backdropFilter)).toBe("blur(18px) saturate(1.35)");
    await page.click("[data-testid=settings-button]");
    await page.click(".gcs-settings-nav [data-section=Preferences]");
    await glassSlider("sceneSettings", 20);
    await until("unified glass at 20", async () => (Math.abs(alphaOf(await background(status)) - 0.8) < 0.02 ? true : undefined), 10000);
    // The kit's buttons ease their background in.
    await until("the tools at 20 too", async () => (Math.abs(alphaOf(await background(tool)) - 0.8) < 0.01 ? true : undefined), 10000);
    await page.check("input[name=glass-mode][value=separate]");
    await glassSlider("statusOverview", 0);
    await until("the status panel opaque", async () => (alphaOf(await background(status)) === 1 ? true : undefined), 10000);
    expect(await page.$eval(status, (e) => getComputedStyle(e).backdropFilter)).toBe("none");
    // The viewport tools keep their own strength.
    const own = await page.evaluate(() => window.__VANTOR_SHELL__!.store.getState().glassStrengths.viewportTools);
    await until("the tools at their own strength", async () => (Math.abs(alphaOf(await background(tool)) - (100 - own) / 100) < 0.01 ? true : undefined), 10000);
    await page.keyboard.press("Escape");
  });

  it("theme \"auto\" follows the system's colour scheme as it changes, without a reload", async () => {
    await page.evaluate(() => window.__VANTOR_SHELL__!.store.getState().setThemeMode("auto"));
    const zone = () => page.evaluate(() => ({ root: document.documentElement.dataset.gcsTheme, scene: document.querySelector("[data-testid=scene-main]")?.getAttribute("data-theme") }));
    await until("the dark zone", async () => ((await zone()).root === "g100" ? true : undefined), 10000);
    const loaded = await page.evaluate(() => performance.timeOrigin);
    await page.emulateMedia({ colorScheme: "light" });
    await until("the light zone", async () => ((await zone()).root === "g10" ? true : undefined), 10000);
    expect((await zone()).scene).toBe("light");
    await page.emulateMedia({ colorScheme: "dark" });
    await until("the dark zone again", async () => ((await zone()).root === "g100" ? true : undefined), 10000);
    // A theme chosen by hand no longer follows the system.
    await page.evaluate(() => window.__VANTOR_SHELL__!.store.getState().setThemeMode("dark"));
    await page.emulateMedia({ colorScheme: "light" });
    await page.waitForTimeout(300);
    expect((await zone()).root).toBe("g100");
    expect(await page.evaluate(() => performance.timeOrigin)).toBe(loaded);
  });
});
