// The rules of the live visual layers: which samples are drawn, the reference transform, point
// thinning and the growing height range, the Turbo colour map, the marker registry with its
// lifetimes judged on each stream's own source clock, and the grouping of text labels.

import type { MarkerArrayFrame, SceneMarker } from "../../../platform/visual/visualFrames";
import type { TessnetVisualSampleSnapshot } from "../../../platform/bridge/records";

export const POINT_CLOUD_ROLES = new Set([
  "scene.planner.occupancy_inflate",
  "scene.planner.scan_hard",
  "scene.point_cloud.live",
  "scene.point_cloud.world",
  "scene.point_cloud.sensor",
]);

export type PointStyle = "height-turbo" | "solid";
export const SOLID_POINT_COLOUR = "#f1c21b";

export function pointStyleFor(role: string): PointStyle {
  return role === "scene.planner.occupancy_inflate" || role.startsWith("scene.point_cloud.") ? "height-turbo" : "solid";
}

export function isDrawnPointCloud(sample: { visualKind?: string; visualRole?: string }): boolean {
  return sample.visualKind === "point_cloud" && POINT_CLOUD_ROLES.has(sample.visualRole ?? "");
}

// Sixteen finite numbers of a column-major 4×4 matrix, as a JSON array or comma-separated.
export function parseReference(text: string | null | undefined): number[] | null {
  if (typeof text !== "string") return null;
  const trimmed = text.trim();
  if (!trimmed) return null;
  let values: unknown[];
  if (trimmed.startsWith("[")) {
    try {
      const parsed: unknown = JSON.parse(trimmed);
      if (!Array.isArray(parsed)) return null;
      values = parsed;
    } catch {
      return null;
    }
  } else {
    values = trimmed.split(",").map((part) => {
      const p = part.trim();
      return p === "" ? Number.NaN : Number(p);
    });
  }
  if (values.length !== 16 || !values.every((v) => typeof v === "number" && Number.isFinite(v))) return null;
  return values as number[];
}

const BODY_FRAMES = new Set(["base_link", "base_footprint", "body", "body_frd", "fcu"]);

export function isBodyFrame(frameId: string | null | undefined): boolean {
  if (typeof frameId !== "string") return false;
  const parts = frameId.split("/");
  return BODY_FRAMES.has(parts[parts.length - 1].trim().toLowerCase());
}

// Column-major product a × b of two 4×4 matrices.
export function multiply(a: readonly number[], b: readonly number[]): number[] {
  const out = new Array<number>(16).fill(0);
  for (let col = 0; col < 4; col += 1) {
    for (let row = 0; row < 4; row += 1) {
      let s = 0;
      for (let k = 0; k < 4; k += 1) s += a[k * 4 + row] * b[col * 4 + k];
      out[col * 4 + row] = s;
    }
  }
  return out;
}

// Column-major pose matrix of a position and a (normalised) quaternion, unit scale.
export function poseMatrix(p: { x: number; y: number; z: number }, q: { x: number; y: number; z: number; w: number }): number[] {
  let { x, y, z, w } = q;
  const n = Math.hypot(x, y, z, w);
  if (!(n >= 1e-4) || !Number.isFinite(n)) [x, y, z, w] = [0, 0, 0, 1];
  else [x, y, z, w] = [x / n, y / n, z / n, w / n];
  return [
    1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w), 0,
    2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w), 0,
    2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y), 0,
    p.x, p.y, p.z, 1,
  ];
}

export function transformPoint(m: readonly number[], p: { x: number; y: number; z: number }): { x: number; y: number; z: number } {
  return {
    x: m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12],
    y: m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13],
    z: m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14],
  };
}

// The reference a marker sample is drawn in: body-frame samples ride on the drawn vehicle.
export function markerReference(sample: Pick<TessnetVisualSampleSnapshot, "frameId" | "referenceFromSource">, vehiclePose: { position: { x: number; y: number; z: number }; orientation: { x: number; y: number; z: number; w: number } } | null): string {
  const text = sample.referenceFromSource ?? "";
  if (!isBodyFrame(sample.frameId)) return text;
  const parsed = parseReference(text);
  if (!parsed || !vehiclePose) return text;
  return JSON.stringify(multiply(poseMatrix(vehiclePose.position, vehiclePose.orientation), parsed));
}

// ——— Thinning ———

export function thinningStride(n: number, max: number): number {
  if (!(max > 0) || n <= max) return 1;
  return Math.ceil(n / max);
}

export function thinnedCount(n: number, max: number): number {
  return Math.ceil(n / thinningStride(n, max));
}

export interface ThinnedPoints {
  positions: Float32Array;
  intensity: Float32Array | null;
  count: number;
}

export function thinPoints(positions: Float32Array, intensity: Float32Array | null, n: number, max: number): ThinnedPoints {
  const s = thinningStride(n, max);
  if (s === 1) return { positions: positions.subarray(0, n * 3), intensity: intensity ? intensity.subarray(0, n) : null, count: n };
  const count = Math.ceil(n / s);
  const outP = new Float32Array(count * 3);
  const outI = intensity ? new Float32Array(count) : null;
  for (let i = 0, k = 0; i < n; i += s, k += 1) {
    outP[k * 3] = positions[i * 3];
    outP[k * 3 + 1] = positions[i * 3 + 1];
    outP[k * 3 + 2] = positions[i * 3 + 2];
    if (outI && intensity) outI[k] = intensity[i];
  }
  return { positions: outP, intensity: outI, count };
}

// ——— Height range ———

export interface HeightRange {
  min: number;
  max: number;
}

export const INITIAL_HEIGHT_RANGE: HeightRange = { min: 0, max: 1 };
const HEIGHT_SAMPLES = 4096;

// The 2 % and 98 % heights of at most 4096 sampled points, widened to multiples of 0.5 m and
// to at least 1 m.
export function heightRangeOf(positions: Float32Array, count: number): HeightRange | null {
  const step = Math.max(1, Math.ceil(count / HEIGHT_SAMPLES));
  const zs: number[] = [];
  for (let i = 0; i < count; i += step) {
    const z = positions[i * 3 + 2];
    if (Number.isFinite(z)) zs.push(z);
  }
  if (!zs.length) return null;
  zs.sort((a, b) => a - b);
  const k = zs.length;
  const lo = zs[Math.floor(0.02 * (k - 1))];
  const hi = zs[Math.ceil(0.98 * (k - 1))];
  let min = Math.floor(lo / 0.5) * 0.5;
  let max = Math.ceil(hi / 0.5) * 0.5;
  if (max - min < 1) {
    const mid = (lo + hi) / 2;
    min = Math.floor((mid - 0.5) / 0.5) * 0.5;
    max = min + 1;
  }
  return { min, max };
}

// The applied range only grows.
export function growRange(previous: HeightRange | null, next: HeightRange | null): HeightRange {
  if (!previous) return next ?? { ...INITIAL_HEIGHT_RANGE };
  if (!next) return previous;
  return { min: Math.min(previous.min, next.min), max: Math.max(previous.max, next.max) };
}

export function heightParameter(z: number, range: HeightRange): number {
  const t = (z - range.min) / Math.max(0.001, range.max - range.min);
  return Math.min(1, Math.max(0, t));
}

// ——— Turbo colour map, as the published polynomial approximation ———

const TURBO_R = [0.13572138, 4.6153926, -42.66032258, 132.13108234, -152.94239396, 59.28637943];
const TURBO_G = [0.09140261, 2.19418839, 4.84296658, -14.18503333, 4.27729857, 2.82956604];
const TURBO_B = [0.1066733, 12.64194608, -60.58204836, 110.36276771, -89.90310912, 27.34824973];

const poly = (c: number[], x: number) => c[0] + x * (c[1] + x * (c[2] + x * (c[3] + x * (c[4] + x * c[5]))));

export function turbo(t: number): [number, number, number] {
  const x = Math.min(1, Math.max(0, Number.isFinite(t) ? t : 0));
  const clamp = (v: number) => Math.min(1, Math.max(0, v));
  return [clamp(poly(TURBO_R, x)), clamp(poly(TURBO_G, x)), clamp(poly(TURBO_B, x))];
}

// The same polynomial for shaders.
export const TURBO_GLSL = `
vec3 turboColour(float x) {
  x = clamp(x, 0.0, 1.0);
  const vec4 r4 = vec4(${TURBO_R.slice(0, 4).join(", ")});
  const vec4 g4 = vec4(${TURBO_G.slice(0, 4).join(", ")});
  const vec4 b4 = vec4(${TURBO_B.slice(0, 4).join(", ")});
  const vec2 r2 = vec2(${TURBO_R.slice(4).join(", ")});
  const vec2 g2 = vec2(${TURBO_G.slice(4).join(", ")});
  const vec2 b2 = vec2(${TURBO_B.slice(4).join(", ")});
  vec4 v4 = vec4(1.0, x, x * x, x * x * x);
  vec2 v2 = v4.zw * v4.z;
  return clamp(vec3(dot(v4, r4) + dot(v2, r2), dot(v4, g4) + dot(v2, g2), dot(v4, b4) + dot(v2, b2)), 0.0, 1.0);
}`;

// ——— Marker registry ———

export interface RegisteredMarker {
  streamUid: string;
  marker: SceneMarker;
  expiresAtSourceNs: bigint | null;
  referenceFromSource: string;
}

export interface MarkerSample {
  streamUid: string;
  sequence: number;
  sourceTimestampNs?: string;
  referenceFromSource: string;
}

export const EXPIRY_GRACE_NS = 200_000_000n;

export function registryKey(streamUid: string, ns: string, id: number): string {
  return `${streamUid}::${ns}::${id}`;
}

export class MarkerRegistry {
  vehicleKey: string | null = null;
  readonly registry = new Map<string, RegisteredMarker>();
  readonly sequences = new Map<string, number>();
  readonly sourceClocks = new Map<string, bigint>();
  // Bumped on every change, so the drawing can tell when to rebuild.
  revision = 0;

  reset(vehicleKey: string | null): void {
    this.vehicleKey = vehicleKey;
    this.registry.clear();
    this.sequences.clear();
    this.sourceClocks.clear();
    this.revision += 1;
  }

  private removeStream(streamUid: string): void {
    for (const [key, entry] of this.registry) if (entry.streamUid === streamUid) this.registry.delete(key);
  }

  // One marker sample with its (already resolved) reference; `decode` gives the marker array or
  // throws. Returns true when the sample was applied.
  apply(sample: MarkerSample, decode: () => MarkerArrayFrame | null): boolean {
    const text = sample.sourceTimestampNs ?? "";
    if (!/^[0-9]+$/.test(text)) return false;
    const source = BigInt(text);
    const uid = sample.streamUid;
    const a = this.sequences.get(uid);
    const u = this.sourceClocks.get(uid);
    const restart = a !== undefined && sample.sequence < a;
    let referenceChanged = false;
    for (const entry of this.registry.values()) {
      if (entry.streamUid === uid && entry.referenceFromSource !== sample.referenceFromSource) {
        referenceChanged = true;
        break;
      }
    }
    if (a !== undefined && sample.sequence === a) return false;
    if (!restart && u !== undefined && source < u && !referenceChanged) return false;
    let frame: MarkerArrayFrame | null;
    try {
      frame = decode();
    } catch {
      return false;
    }
    if (!frame) return false;
    if (restart) this.removeStream(uid);
    this.sequences.set(uid, sample.sequence);
    this.sourceClocks.set(uid, source);
    for (const [key, entry] of this.registry) {
      if (entry.streamUid === uid && entry.expiresAtSourceNs !== null && entry.expiresAtSourceNs <= source) this.registry.delete(key);
    }
    for (const marker of frame.markers) {
      if (marker.action === "DELETEALL") {
        this.removeStream(uid);
        continue;
      }
      const key = registryKey(uid, marker.ns, marker.id);
      if (marker.action === "DELETE") {
        this.registry.delete(key);
        continue;
      }
      const lifetime = Number.isFinite(marker.lifetimeMs) ? marker.lifetimeMs : 0;
      const expires = lifetime > 0 ? source + BigInt(Math.round(lifetime * 1_000_000)) + EXPIRY_GRACE_NS : null;
      this.registry.set(key, { streamUid: uid, marker, expiresAtSourceNs: expires, referenceFromSource: sample.referenceFromSource });
    }
    this.revision += 1;
    return true;
  }

  // The entries in key order.
  entries(): [string, RegisteredMarker][] {
    return [...this.registry.entries()].sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
  }
}

// ——— Text labels ———

export interface TextLabelInput {
  stableKey: string;
  streamUid: string;
  referenceFrame: string;
  namespace: string;
  text: string;
  position: { x: number; y: number; z: number };
  scaleZ: number;
  color: string;
}

export interface LabelRow {
  stableKey: string;
  text: string;
  sourceZ: number;
  fontSize: number;
  color: string;
}

export interface LabelGroup {
  key: string;
  streamUid: string;
  referenceFrame: string;
  anchor: { x: number; y: number; z: number };
  namespaces: string[];
  rows: LabelRow[];
}

const cmp = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

export function labelFontSize(scaleZ: number, scalePercent: number): number {
  const p = Math.min(200, Math.max(50, Math.round(Number.isFinite(scalePercent) ? scalePercent : 100)));
  const base = Math.min(16, Math.max(11, Math.round(10 + 24 * Math.abs(Number.isFinite(scaleZ) ? scaleZ : 0))));
  return Math.min(32, Math.max(6, Math.round((base * p) / 100)));
}

export function groupTextLabels(inputs: readonly TextLabelInput[], scalePercent: number): LabelGroup[] {
  const sorted = [...inputs].sort((a, b) => cmp(a.streamUid, b.streamUid) || cmp(a.referenceFrame, b.referenceFrame) || cmp(a.stableKey, b.stableKey));
  const groups: TextLabelInput[][] = [];
  for (const input of sorted) {
    const home = groups.find((members) => {
      const first = members[0];
      if (first.streamUid !== input.streamUid || first.referenceFrame !== input.referenceFrame) return false;
      const cx = members.reduce((s, m) => s + m.position.x, 0) / members.length;
      const cy = members.reduce((s, m) => s + m.position.y, 0) / members.length;
      if (Math.hypot(input.position.x - cx, input.position.y - cy) > 0.25) return false;
      const zs = [...members.map((m) => m.position.z), input.position.z];
      return Math.max(...zs) - Math.min(...zs) <= 0.75;
    });
    if (home) home.push(input);
    else groups.push([input]);
  }
  const out = groups.map((members): LabelGroup => {
    const key = members.map((m) => m.stableKey).sort(cmp)[0];
    const anchor = {
      x: members.reduce((s, m) => s + m.position.x, 0) / members.length,
      y: members.reduce((s, m) => s + m.position.y, 0) / members.length,
      z: Math.min(...members.map((m) => m.position.z)),
    };
    const ordered = [...members].sort((a, b) => b.position.z - a.position.z || cmp(a.stableKey, b.stableKey));
    const seen = new Set<string>();
    const rows: LabelRow[] = [];
    for (const m of ordered) {
      const text = m.text.trim();
      if (seen.has(text)) continue;
      seen.add(text);
      rows.push({ stableKey: m.stableKey, text: m.text, sourceZ: m.position.z, fontSize: labelFontSize(m.scaleZ, scalePercent), color: m.color });
    }
    return {
      key,
      streamUid: members[0].streamUid,
      referenceFrame: members[0].referenceFrame,
      anchor,
      namespaces: [...new Set(members.map((m) => m.namespace))].sort(cmp),
      rows,
    };
  });
  return out.sort((a, b) => cmp(a.key, b.key));
}

const normalised = (text: string) => text.toLowerCase().replace(/[^\p{L}\p{N}]/gu, "");

// A label counts as selected when the selected vehicle's id or title matches one of its texts or
// namespaces, or the vehicle is within 1.5 m of the drawn anchor.
export function labelSelected(
  group: Pick<LabelGroup, "rows" | "namespaces">,
  drawnAnchor: { x: number; y: number; z: number },
  selection: { kind: string; id: string | null; title: string | null; position: { x: number; y: number; z: number } | null } | null,
): boolean {
  if (!selection || (selection.kind !== "drone" && selection.kind !== "vehicle")) return false;
  const names = [selection.id, selection.title].filter((v): v is string => typeof v === "string").map(normalised).filter(Boolean);
  const texts = [...group.rows.map((r) => r.text), ...group.namespaces].map(normalised).filter(Boolean);
  if (names.some((n) => texts.some((t) => t === n || t.includes(n) || n.includes(t)))) return true;
  const p = selection.position;
  return !!p && Math.hypot(p.x - drawnAnchor.x, p.y - drawnAnchor.y, p.z - drawnAnchor.z) <= 1.5;
}

export interface Box {
  x: number;
  y: number;
  w: number;
  h: number;
}

const overlapArea = (a: Box, b: Box, pad = 2) => {
  const w = Math.min(a.x + a.w + pad, b.x + b.w + pad) - Math.max(a.x - pad, b.x - pad);
  const h = Math.min(a.y + a.h + pad, b.y + b.h + pad) - Math.max(a.y - pad, b.y - pad);
  return w > 0 && h > 0 ? w * h : 0;
};

// Screen placement of one label (y grows downwards): the first candidate that overlaps nothing
// placed, else the one with the least overlap. Returns the box and whether it moved > 24 px.
export function placeLabel(anchor: { x: number; y: number }, w: number, h: number, scaleFactor: number, canvasHeight: number, placed: readonly Box[]): { box: Box; moved: boolean } {
  const first: Box = { x: anchor.x - w / 2, y: anchor.y - 6 * scaleFactor - h, w, h };
  const vStep = Math.max(8, h + 2);
  const vertical: number[] = [0];
  for (let d = vStep; d <= canvasHeight; d += vStep) vertical.push(-d, d);
  const candidates: Box[] = [];
  for (const dy of vertical) candidates.push({ ...first, y: first.y + dy });
  const hStep = Math.max(32, w + 8);
  for (let k = 1; k <= 4; k += 1) {
    for (const sign of [1, -1]) for (const dy of vertical) candidates.push({ ...first, x: first.x + sign * k * hStep, y: first.y + dy });
  }
  let best = candidates[0];
  let bestArea = Infinity;
  for (const c of candidates) {
    const area = placed.reduce((s, p) => s + overlapArea(c, p), 0);
    if (area === 0) {
      best = c;
      bestArea = 0;
      break;
    }
    if (area < bestArea) {
      best = c;
      bestArea = area;
    }
  }
  return { box: best, moved: Math.hypot(best.x - first.x, best.y - first.y) > 24 };
}
