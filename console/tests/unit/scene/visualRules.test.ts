// The live visual layers' rules as tables: reference, thinning, height range, Turbo, the marker
// registry and the text labels.
import { describe, expect, it } from "vitest";
import {
  MarkerRegistry,
  groupTextLabels,
  growRange,
  heightRangeOf,
  isBodyFrame,
  isDrawnPointCloud,
  labelFontSize,
  labelSelected,
  markerReference,
  parseReference,
  placeLabel,
  pointStyleFor,
  thinPoints,
  thinnedCount,
  turbo,
  type TextLabelInput,
} from "../../../components/layout/scene/visualRules";
import type { MarkerArrayFrame, SceneMarker } from "../../../platform/visual/visualFrames";

const IDENTITY = [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1];

describe("reference transform and frames", () => {
  it.each([
    [JSON.stringify(IDENTITY), IDENTITY],
    [IDENTITY.join(", "), IDENTITY],
    ["", null],
    ["   ", null],
    [JSON.stringify(IDENTITY.slice(0, 15)), null],
    [JSON.stringify([...IDENTITY.slice(0, 15), "1"]), null],
    [IDENTITY.join(",").replace("0", "x"), null],
    ["[1,2", null],
    [`${IDENTITY.join(",")},`, null],
    [JSON.stringify({ m: IDENTITY }), null],
  ])("%s parses to %o", (text, parsed) => {
    expect(parseReference(text)).toEqual(parsed);
  });

  it.each([
    ["base_link", true],
    ["uav1/Base_Link ", true],
    ["robot/body_frd", true],
    ["fcu", true],
    ["map", false],
    ["base_link/camera", false],
  ])("frame %s is a body frame: %s", (frame, body) => {
    expect(isBodyFrame(frame)).toBe(body);
  });

  it("markers in a body frame ride on the drawn vehicle", () => {
    const translated = [...IDENTITY.slice(0, 12), 1, 0, 0, 1];
    const vehicle = { position: { x: 10, y: 20, z: 3 }, orientation: { x: 0, y: 0, z: Math.SQRT1_2, w: Math.SQRT1_2 } };
    const m = parseReference(markerReference({ frameId: "base_link", referenceFromSource: JSON.stringify(translated) }, vehicle))!;
    // 1 m ahead of a vehicle turned 90° to the left is 1 m along +y.
    expect(m[12]).toBeCloseTo(10, 9);
    expect(m[13]).toBeCloseTo(21, 9);
    expect(m[14]).toBeCloseTo(3, 9);
    expect(markerReference({ frameId: "map", referenceFromSource: "x" }, vehicle)).toBe("x");
  });

  it.each([
    [{ visualKind: "point_cloud", visualRole: "scene.point_cloud.live" }, true, "height-turbo"],
    [{ visualKind: "point_cloud", visualRole: "scene.planner.occupancy_inflate" }, true, "height-turbo"],
    [{ visualKind: "point_cloud", visualRole: "scene.planner.scan_hard" }, true, "solid"],
    [{ visualKind: "point_cloud", visualRole: "lidar" }, false, "solid"],
    [{ visualKind: "marker_array", visualRole: "scene.point_cloud.live" }, false, "height-turbo"],
  ])("%o is drawn %s as %s", (sample, drawn, style) => {
    expect(isDrawnPointCloud(sample)).toBe(drawn);
    expect(pointStyleFor(sample.visualRole)).toBe(style);
  });
});

describe("point budget and colours", () => {
  it.each([
    [3_000_001, 3_000_000, 1_500_001],
    [3_000_000, 3_000_000, 3_000_000],
    [10, 3, 3],
    [10, 4, 4],
    [0, 100, 0],
    [7, 0, 7],
  ])("%s points with budget %s draw %s", (n, budget, drawn) => {
    expect(thinnedCount(n, budget)).toBe(drawn);
  });

  it("thins every s-th point with its intensity", () => {
    const n = 7;
    const positions = new Float32Array(n * 3).map((_, i) => i);
    const intensity = new Float32Array(n).map((_, i) => i / 10);
    const out = thinPoints(positions, intensity, n, 3);
    expect(out.count).toBe(3);
    expect([...out.positions]).toEqual([0, 1, 2, 9, 10, 11, 18, 19, 20]);
    expect([...out.intensity!].map((v) => Math.round(v * 10))).toEqual([0, 3, 6]);
  });

  const cloud = (zs: number[]) => {
    const p = new Float32Array(zs.length * 3);
    zs.forEach((z, i) => (p[i * 3 + 2] = z));
    return p;
  };
  const spread = (lo: number, hi: number, n = 500) => Array.from({ length: n }, (_, i) => lo + ((hi - lo) * i) / (n - 1));

  it.each([
    ["a first scan of 0.1 to 0.3 m", [spread(0.1, 0.3)], { min: -0.5, max: 0.5 }],
    ["then a scan up to 2.2 m", [spread(0.1, 0.3), spread(0.1, 2.2)], { min: -0.5, max: 2.5 }],
    ["a scan of 1.2 to 1.4 m", [spread(1.2, 1.4)], { min: 0.5, max: 1.5 }],
    ["outliers beyond 2 % and 98 %", [[...spread(0, 3, 980), -50, -50, -50, -50, -50, -50, -50, -50, -50, 90, 90, 90, 90, 90, 90, 90, 90, 90, 90, 90]], { min: 0, max: 3 }],
    ["only non-finite heights", [[Number.NaN, Number.POSITIVE_INFINITY]], { min: 0, max: 1 }],
  ])("%s colours over %o", (_, scans, range) => {
    let applied = null;
    for (const zs of scans) applied = growRange(applied, heightRangeOf(cloud(zs), zs.length));
    expect(applied).toEqual(range);
  });

  // The map's character: dark at the bottom, blue, then green in the middle, red at the top.
  it.each([
    [0, (r: number, g: number, b: number) => r + g + b < 0.5],
    [0.15, (r: number, g: number, b: number) => b > r && b > g],
    [0.5, (r: number, g: number, b: number) => g > r && g > b],
    [0.85, (r: number, g: number, b: number) => r > g && r > b],
    [1, (r: number, g: number, b: number) => r > g && r > b],
  ])("Turbo at %s", (t, shape) => {
    const [r, g, b] = turbo(t);
    expect(shape(r, g, b)).toBe(true);
    for (const v of [r, g, b]) expect(v >= 0 && v <= 1).toBe(true);
  });
  it("Turbo clamps outside 0..1", () => {
    expect(turbo(-1)).toEqual(turbo(0));
    expect(turbo(2)).toEqual(turbo(1));
    expect(turbo(Number.NaN)).toEqual(turbo(0));
  });
});

const marker = (id: number, over: Partial<SceneMarker> = {}): SceneMarker => ({
  ns: "ns",
  id,
  type: "CUBE",
  action: "ADD",
  pose: { position: { x: 0, y: 0, z: 0 }, orientation: { x: 0, y: 0, z: 0, w: 1 } },
  scale: { x: 1, y: 1, z: 1 },
  color: { r: 1, g: 0, b: 0, a: 1 },
  points: [],
  colors: [],
  text: "",
  lifetimeMs: 0,
  meshResource: "",
  ...over,
});
const frame = (...markers: SceneMarker[]): MarkerArrayFrame => ({ kind: "marker_array", markers, value: null });
const S = (seconds: number) => String(BigInt(Math.round(seconds * 1000)) * 1_000_000n);
const REF_A = JSON.stringify(IDENTITY);
const REF_B = JSON.stringify([...IDENTITY.slice(0, 12), 5, 0, 0, 1]);

describe("marker registry", () => {
  type Step = { stream?: string; sequence: number; at: string; reference?: string; markers: SceneMarker[] };
  const cases: { name: string; steps: Step[]; keys: string[] }[] = [
    {
      name: "a 1000 ms marker goes with the first later sample 1.2 s or more after",
      steps: [
        { sequence: 1, at: S(10), markers: [marker(1, { lifetimeMs: 1000 }), marker(2)] },
        { sequence: 2, at: S(11.1), markers: [] },
      ],
      keys: ["s::ns::1", "s::ns::2"],
    },
    {
      name: "…and is gone at 1.2 s",
      steps: [
        { sequence: 1, at: S(10), markers: [marker(1, { lifetimeMs: 1000 }), marker(2)] },
        { sequence: 2, at: S(11.2), markers: [] },
      ],
      keys: ["s::ns::2"],
    },
    {
      name: "a lower sequence clears the stream and applies its own",
      steps: [
        { sequence: 5, at: S(10), markers: [marker(1), marker(2)] },
        { stream: "t", sequence: 1, at: S(10), markers: [marker(9)] },
        { sequence: 2, at: S(1), markers: [marker(3)] },
      ],
      keys: ["s::ns::3", "t::ns::9"],
    },
    {
      name: "an older source time with the same reference is skipped",
      steps: [
        { sequence: 1, at: S(10), markers: [marker(1)] },
        { sequence: 2, at: S(9), markers: [marker(2)] },
      ],
      keys: ["s::ns::1"],
    },
    {
      name: "an older source time with a changed reference is applied",
      steps: [
        { sequence: 1, at: S(10), markers: [marker(1)] },
        { sequence: 2, at: S(9), reference: REF_B, markers: [marker(2)] },
      ],
      keys: ["s::ns::1", "s::ns::2"],
    },
    {
      name: "the same sequence is skipped",
      steps: [
        { sequence: 1, at: S(10), markers: [marker(1)] },
        { sequence: 1, at: S(11), markers: [marker(2)] },
      ],
      keys: ["s::ns::1"],
    },
    {
      name: "DELETE removes the key and DELETEALL the stream's markers",
      steps: [
        { sequence: 1, at: S(1), markers: [marker(1), marker(2), marker(3)] },
        { stream: "t", sequence: 1, at: S(1), markers: [marker(1)] },
        { sequence: 2, at: S(2), markers: [marker(2, { action: "DELETE" })] },
        { stream: "t", sequence: 2, at: S(2), markers: [marker(0, { action: "DELETEALL" }), marker(7)] },
      ],
      keys: ["s::ns::1", "s::ns::3", "t::ns::7"],
    },
    {
      name: "a source time that is not digits is skipped",
      steps: [{ sequence: 1, at: "12e9", markers: [marker(1)] }],
      keys: [],
    },
  ];
  it.each(cases)("$name", ({ steps, keys }) => {
    const registry = new MarkerRegistry();
    registry.reset("uav-1");
    for (const step of steps) {
      registry.apply({ streamUid: step.stream ?? "s", sequence: step.sequence, sourceTimestampNs: step.at, referenceFromSource: step.reference ?? REF_A }, () => frame(...step.markers));
    }
    expect(registry.entries().map(([k]) => k)).toEqual(keys);
  });

  it("a decode error skips the sample and keeps the clock", () => {
    const registry = new MarkerRegistry();
    registry.reset("uav-1");
    registry.apply({ streamUid: "s", sequence: 1, sourceTimestampNs: S(1), referenceFromSource: REF_A }, () => frame(marker(1)));
    const applied = registry.apply({ streamUid: "s", sequence: 2, sourceTimestampNs: S(2), referenceFromSource: REF_A }, () => {
      throw new Error("bad");
    });
    expect(applied).toBe(false);
    expect(registry.sequences.get("s")).toBe(1);
  });
});

describe("text labels", () => {
  const text = (key: string, t: string, x: number, y: number, z: number, over: Partial<TextLabelInput> = {}): TextLabelInput => ({
    stableKey: key,
    streamUid: "s",
    referenceFrame: REF_A,
    namespace: "ns",
    text: t,
    position: { x, y, z },
    scaleZ: 0.1,
    color: "red",
    ...over,
  });
  const cases: { name: string; inputs: TextLabelInput[]; rows: string[][] }[] = [
    { name: "two markers 0.2 m apart make one label of two rows", inputs: [text("a", "alpha", 0, 0, 1), text("b", "beta", 0.2, 0, 1.2)], rows: [["beta", "alpha"]] },
    { name: "an identical text shows once", inputs: [text("a", "same", 0, 0, 1), text("b", " same ", 0.1, 0, 1)], rows: [["same"]] },
    { name: "0.3 m apart are two labels", inputs: [text("a", "alpha", 0, 0, 1), text("b", "beta", 0.3, 0, 1)], rows: [["alpha"], ["beta"]] },
    { name: "a height range above 0.75 m splits", inputs: [text("a", "low", 0, 0, 0), text("b", "high", 0, 0, 0.8)], rows: [["low"], ["high"]] },
    { name: "other streams never merge", inputs: [text("a", "alpha", 0, 0, 1), text("b", "beta", 0, 0, 1, { streamUid: "t" })], rows: [["alpha"], ["beta"]] },
  ];
  it.each(cases)("$name", ({ inputs, rows }) => {
    expect(groupTextLabels(inputs, 100).map((g) => g.rows.map((r) => r.text.trim()))).toEqual(rows);
  });

  it("a group has its smallest key, the centroid at the lowest height and sorted namespaces", () => {
    const [g] = groupTextLabels([text("k2", "x", 0, 0, 2, { namespace: "b" }), text("k1", "y", 0.2, 0.1, 1.5, { namespace: "a" })], 100);
    expect(g.key).toBe("k1");
    expect(g.anchor.x).toBeCloseTo(0.1, 9);
    expect(g.anchor.y).toBeCloseTo(0.05, 9);
    expect(g.anchor.z).toBe(1.5);
    expect(g.namespaces).toEqual(["a", "b"]);
  });

  it.each([
    [0.1, 100, 12],
    [0, 100, 11],
    [1, 100, 16],
    [1, 200, 32],
    [0, 50, 6],
    [0.1, 1000, 24],
  ])("scale z %s at %s %% is %s px", (scaleZ, percent, px) => {
    expect(labelFontSize(scaleZ, percent)).toBe(px);
  });

  it("selection by name, namespace or nearness", () => {
    const group = { rows: [{ stableKey: "a", text: "UAV-1 battery", sourceZ: 0, fontSize: 12, color: "red" }], namespaces: ["fleet/uav_2"] };
    const at = { x: 0, y: 0, z: 0 };
    const sel = (id: string, position: { x: number; y: number; z: number } | null = null) => ({ kind: "drone", id, title: null, position });
    expect(labelSelected(group, at, sel("uav-1"))).toBe(true);
    expect(labelSelected(group, at, sel("UAV_2"))).toBe(true);
    expect(labelSelected(group, at, sel("ugv-9"))).toBe(false);
    expect(labelSelected(group, at, sel("ugv-9", { x: 1, y: 1, z: 0 }))).toBe(true);
    expect(labelSelected(group, at, { kind: "none", id: "uav-1", title: null, position: null })).toBe(false);
  });

  it("placement avoids placed labels and reports a far move", () => {
    const first = placeLabel({ x: 100, y: 100 }, 40, 20, 1, 400, []);
    expect(first.box).toEqual({ x: 80, y: 74, w: 40, h: 20 });
    expect(first.moved).toBe(false);
    const second = placeLabel({ x: 100, y: 100 }, 40, 20, 1, 400, [first.box]);
    // Boxes padded by 2 px: one step of 22 px still touches, two steps clear it.
    expect(second.box).toEqual({ x: 80, y: 30, w: 40, h: 20 });
    expect(second.moved).toBe(true);
    const small = placeLabel({ x: 300, y: 100 }, 40, 20, 1, 400, [first.box]);
    expect(small.moved).toBe(false);
  });
});
