// The scene's camera and grid rules as tables.
import { describe, expect, it } from "vitest";
import {
  VIEW_CUBE_HOTSPOTS,
  acceptIntent,
  activeHotspot,
  compassOpacity,
  constrainOrthographic,
  dragIntent,
  farPlane,
  gridCellSize,
  gridFadeDistance,
  hotspotEnabled,
  hotspotIntent,
  lowestNearCorner,
  orthographicZoom,
  presetAction,
  presetOffset,
  sceneRadius,
  sceneResetKey,
  smoothingFactor,
  type Vec3,
} from "../../../components/layout/scene/sceneRules";

const deg = (d: number) => (d * Math.PI) / 180;
const ORIGIN: Vec3 = { x: 0, y: 0, z: 0 };

describe("orthographic camera limits", () => {
  // Requested tilts (elevation of the camera above the target) and visible half heights.
  const cases: { name: string; elevation: number; distance: number; halfHeight: number; target?: Vec3 }[] = [
    { name: "straight down", elevation: 90, distance: 10, halfHeight: 3 },
    { name: "steep", elevation: 60, distance: 10, halfHeight: 3 },
    { name: "just at the limit", elevation: 5, distance: 20, halfHeight: 0.5 },
    { name: "flat", elevation: 2, distance: 10, halfHeight: 3 },
    { name: "level", elevation: 0, distance: 10, halfHeight: 3 },
    { name: "from below", elevation: -30, distance: 10, halfHeight: 3 },
    { name: "straight up", elevation: -90, distance: 10, halfHeight: 3 },
    { name: "close and wide", elevation: 10, distance: 0.2, halfHeight: 6 },
    { name: "target below ground", elevation: 20, distance: 4, halfHeight: 2, target: { x: 1, y: 2, z: -3 } },
  ];
  it.each(cases)("$name: never flatter than 5° and the near plane 0.25 m above ground", ({ elevation, distance, halfHeight, target = ORIGIN }) => {
    const e = deg(elevation);
    const offset = { x: distance * Math.cos(e) * Math.cos(deg(30)), y: distance * Math.cos(e) * Math.sin(deg(30)), z: distance * Math.sin(e) };
    const placed = constrainOrthographic(target, offset, halfHeight);
    const horizontal = Math.hypot(placed.offset.x, placed.offset.y);
    const tilt = Math.atan2(placed.offset.z, horizontal);
    expect(tilt).toBeGreaterThanOrEqual(deg(5) - 1e-9);
    expect(placed.distance).toBeGreaterThanOrEqual(Math.max(1, distance) - 1e-9);
    expect(lowestNearCorner(target, placed.offset, halfHeight)).toBeGreaterThanOrEqual(0.25 - 1e-9);
    if (elevation >= 5 && target.z >= 0 && lowestNearCorner(target, offset, halfHeight) >= 0.25) expect(placed.distance).toBeCloseTo(distance, 9);
  });

  it.each([
    [36, 36],
    [4, 8],
    [8, 8],
    [Number.NaN, 36],
    [Number.POSITIVE_INFINITY, 36],
  ])("zoom %s is used as %s", (stored, used) => {
    expect(orthographicZoom(stored)).toBe(used);
  });
});

describe("far plane, grid and radius", () => {
  it.each([
    [5, 0, 5000],
    [1200, 0, 5000],
    [1300, 0, 6000],
    [10, 4001, 17000],
    [30000, 0, 100000],
    [Number.NaN, Number.NaN, 5000],
  ])("distance %s radius %s gives far %s", (distance, radius, far) => {
    expect(farPlane(distance, radius)).toBe(far);
  });

  it.each([
    [20, 1000, 0.5],
    [100, 1000, 2],
    [180, 1000, 5],
    [1000, 1000, 20],
    [1, 1000, 0.25],
    [20, 2000, 0.25],
    [3600, 1000, 100],
  ])("span %s m over %s px gives cells of %s m", (span, px, cell) => {
    expect(gridCellSize(span, px)).toBe(cell);
  });

  it.each([
    [20, null, 100],
    [1000, null, 2500],
    [20000, null, 25000],
    [20, 200, 230],
  ])("span %s with footprint radius %s fades at %s", (span, radius, fade) => {
    expect(gridFadeDistance(span, radius)).toBeCloseTo(fade, 9);
  });

  it("the radius takes the camera distance, the cards and a loaded cloud's farthest corner", () => {
    expect(sceneRadius(5, ORIGIN, [], null)).toBe(5);
    expect(sceneRadius(Number.NaN, ORIGIN, [], null)).toBe(1);
    expect(sceneRadius(5, ORIGIN, [{ x: 30, y: 40, z: 0 }], null)).toBe(50);
    expect(sceneRadius(5, { x: 1, y: 0, z: 0 }, [], { min: { x: -3, y: -4, z: 0 }, max: { x: 2, y: 1, z: 12 } })).toBeCloseTo(Math.hypot(4, 4, 12), 9);
  });

  it.each([
    ["perspective", "uav-1", 7, "perspective:uav-1:7"],
    ["orthographic", null, null, "orthographic:none:none"],
    ["perspective", "", "", "perspective:none:none"],
  ])("reset key of %s %s %s is %s", (projection, vehicle, session, key) => {
    expect(sceneResetKey(projection as string, vehicle as string | null, session as number | null)).toBe(key);
  });
});

describe("following", () => {
  it("a 10 m move of the target moves the camera by the same 10 m, in ever smaller steps", () => {
    let smoothed = 0;
    let camera = -5;
    const target = 10;
    const steps: number[] = [];
    for (let frame = 0; frame < 240; frame += 1) {
      const step = (target - smoothed) * smoothingFactor(1 / 60);
      smoothed += step;
      camera += step;
      steps.push(step);
    }
    expect(camera - -5).toBeCloseTo(10, 6);
    for (let i = 1; i < steps.length && steps[i] > 1e-9; i += 1) expect(steps[i]).toBeLessThan(steps[i - 1]);
    expect(steps[0]).toBeLessThan(2);
  });
  it.each([
    [0, 0],
    [-1, 0],
    [Number.NaN, 0],
    [1 / 60, 1 - Math.exp(-12 / 60)],
  ])("factor for dt %s is %s", (dt, f) => {
    expect(smoothingFactor(dt)).toBeCloseTo(f, 12);
  });
});

describe("presets and camera actions", () => {
  it.each([
    ["front", { x: 5, y: 0, z: 0 }],
    ["top", { x: -0.075, y: 0, z: 5 }],
    ["iso", { x: -2.5, y: -2.5, z: 3.5355 }],
    ["free", { x: -2.5, y: -2.5, z: 3.5355 }],
  ])("%s looks from %o", (preset, offset) => {
    const o = presetOffset(preset as string, 5);
    expect(o.x).toBeCloseTo(offset.x, 4);
    expect(o.y).toBeCloseTo(offset.y, 4);
    expect(o.z).toBeCloseTo(offset.z, 4);
  });

  it("a preset targets the selection, else the cloud centre, else the focused card, and sizes to the cloud", () => {
    const cloud = { center: { x: 1, y: 2, z: 3 }, bounds: { min: { x: 0, y: 0, z: 0 }, max: { x: 10, y: 4, z: 2 } } };
    expect(presetAction("top", { x: 9, y: 9, z: 9 }, cloud, { x: 5, y: 5, z: 5 })).toEqual({ projection: "perspective", preset: "top", position: null, target: { x: 9, y: 9, z: 9 }, distance: 28 });
    expect(presetAction("front", null, cloud, { x: 5, y: 5, z: 5 }).target).toEqual({ x: 1, y: 2, z: 3 });
    expect(presetAction("front", null, null, { x: 5, y: 5, z: 5 })).toEqual({ projection: "perspective", preset: "front", position: null, target: { x: 5, y: 5, z: 5 }, distance: 5 });
  });
});

describe("view cube", () => {
  it("has 6 faces, 12 edges and 8 corners named in face order", () => {
    const kinds = VIEW_CUBE_HOTSPOTS.map((h) => h.kind);
    expect(kinds.filter((k) => k === "face")).toHaveLength(6);
    expect(kinds.filter((k) => k === "edge")).toHaveLength(12);
    expect(kinds.filter((k) => k === "corner")).toHaveLength(8);
    const names = VIEW_CUBE_HOTSPOTS.map((h) => h.name);
    expect(names).toContain("front-left");
    expect(names).toContain("back-right-bottom");
    expect(names).not.toContain("left-front");
    for (const h of VIEW_CUBE_HOTSPOTS) expect(Math.hypot(h.direction.x, h.direction.y, h.direction.z)).toBeCloseTo(1, 9);
  });

  const target = { x: 1, y: 1, z: 0 };
  it.each([
    ["top", false, "top"],
    ["bottom", false, "bottom"],
    ["bottom", true, null],
    ["front-bottom", true, null],
    ["front-top", true, "free"],
    ["left-right", false, undefined],
  ])("%s (orthographic %s) asks for %s", (name, orthographic, preset) => {
    const hotspot = VIEW_CUBE_HOTSPOTS.find((h) => h.name === name);
    if (preset === undefined) return expect(hotspot).toBeUndefined();
    const intent = hotspotIntent(hotspot!, target, 7, orthographic as boolean);
    expect(intent?.preset ?? null).toBe(preset);
    if (intent) expect(Math.hypot(intent.position.x - 1, intent.position.y - 1, intent.position.z)).toBeCloseTo(7, 9);
    expect(hotspotEnabled(hotspot!, orthographic as boolean, false)).toBe(preset !== null);
  });

  it("ignores a bottom intent in orthographic projection only", () => {
    const bottom = { preset: "bottom", position: { x: 0, y: 0, z: -5 }, target: ORIGIN, distance: 5 };
    expect(acceptIntent(bottom, true)).toBe(false);
    expect(acceptIntent(bottom, false)).toBe(true);
    expect(acceptIntent({ ...bottom, preset: "top" }, true)).toBe(true);
  });

  it.each([
    // Dragging down lifts the camera, as the orbit controls do.
    [0, 10000, false, 0.08],
    [0, -10000, false, Math.PI - 0.08],
    [0, -10000, true, deg(85)],
  ])("a drag by (%s, %s) px, orthographic %s, stops at polar %s", (dx, dy, ortho, polar) => {
    const intent = dragIntent(ORIGIN, { x: 0, y: -5, z: 5 }, dx, dy, ortho);
    expect(intent.preset).toBe("free");
    expect(Math.acos(intent.position.z / 5 / Math.SQRT2)).toBeCloseTo(polar, 9);
  });

  it("marks the hotspot the camera looks along, and the compass fades when looking straight down", () => {
    expect(activeHotspot({ x: 3, y: 0, z: 0 })).toBe("front");
    expect(activeHotspot({ x: 1, y: 1, z: 1 })).toBe("front-left-top");
    expect(activeHotspot({ x: 1, y: 0.3, z: 0 })).toBeNull();
    expect(compassOpacity({ x: 0.1, y: 0, z: -1 })).toBe(0.35);
    expect(compassOpacity({ x: 1, y: 0, z: -1 })).toBe(0.9);
  });
});
