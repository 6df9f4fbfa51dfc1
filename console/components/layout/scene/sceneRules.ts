// The scene's pure rules: palettes, view presets, camera limits, far plane, grid spacing,
// scene radius, reset key, view cube hotspots and the camera actions of the Main View. The
// canvas and its layers call these; the unit tables pin them.

export interface Vec3 {
  x: number;
  y: number;
  z: number;
}

export const ZERO: Vec3 = { x: 0, y: 0, z: 0 };

export const fin = (v: unknown, fallback = 0): number => (typeof v === "number" && Number.isFinite(v) ? v : fallback);
export const finiteVec = (v: Partial<Vec3> | null | undefined): Vec3 => ({ x: fin(v?.x), y: fin(v?.y), z: fin(v?.z) });
export const add = (a: Vec3, b: Vec3): Vec3 => ({ x: a.x + b.x, y: a.y + b.y, z: a.z + b.z });
export const sub = (a: Vec3, b: Vec3): Vec3 => ({ x: a.x - b.x, y: a.y - b.y, z: a.z - b.z });
export const scale = (a: Vec3, s: number): Vec3 => ({ x: a.x * s, y: a.y * s, z: a.z * s });
export const length = (a: Vec3): number => Math.hypot(a.x, a.y, a.z);
export const dot = (a: Vec3, b: Vec3): number => a.x * b.x + a.y * b.y + a.z * b.z;
export function normalize(a: Vec3): Vec3 {
  const l = length(a);
  return l > 0 && Number.isFinite(l) ? scale(a, 1 / l) : { x: 0, y: 0, z: 0 };
}

export type Projection = "perspective" | "orthographic";

export interface Palette {
  background: string;
  coarseGrid: string;
  fineGrid: string;
  leader: string;
  path: string;
  selection: string;
  selectionCenter: string;
  target: string;
  waypointProjection: string;
  vehicle: string;
  vehicleAccent: string;
  vehicleMuted: string;
  vehicleRotor: string;
}

export const LIGHT_PALETTE: Palette = {
  background: "#f4f4f4",
  coarseGrid: "#8d8d8d",
  fineGrid: "#c6c6c6",
  leader: "#24a148",
  path: "#5d75df",
  selection: "#0f62fe",
  selectionCenter: "#ffffff",
  target: "#f1c21b",
  waypointProjection: "#6fdc8c",
  vehicle: "#0f62fe",
  vehicleAccent: "#0043ce",
  vehicleMuted: "#8d8d8d",
  vehicleRotor: "#525252",
};

export const DARK_PALETTE: Palette = {
  background: "#161616",
  // Bright enough to read against the dark background at a glance, and still below the
  // vehicles, paths and selection drawn over it.
  coarseGrid: "#8d8d8d",
  fineGrid: "#525252",
  leader: "#42be65",
  path: "#8fa5ff",
  selection: "#78a9ff",
  selectionCenter: "#161616",
  target: "#f1c21b",
  waypointProjection: "#6fdc8c",
  vehicle: "#78a9ff",
  vehicleAccent: "#4589ff",
  vehicleMuted: "#6f6f6f",
  vehicleRotor: "#c6c6c6",
};

// The dark theme is the component kit's "g100"; the store names it "dark".
export function paletteFor(theme: string): Palette {
  return theme === "dark" || theme === "g100" ? DARK_PALETTE : LIGHT_PALETTE;
}

export const CAMERA_FOV = 40;
export const CAMERA_NEAR = 0.1;
export const CAMERA_FAR = 5000;
export const DEFAULT_ZOOM = 36;
export const MIN_ORTHO_ZOOM = 8;
export const MIN_ORTHO_TILT_RAD = (5 * Math.PI) / 180;
export const MIN_NEAR_CLEARANCE_M = 0.25;
export const SMOOTHING_RATE = 12;

export const PRESET_DIRECTIONS: Record<string, Vec3> = {
  front: { x: 1, y: 0, z: 0 },
  back: { x: -1, y: 0, z: 0 },
  left: { x: 0, y: 1, z: 0 },
  right: { x: 0, y: -1, z: 0 },
  top: { x: -0.015, y: 0, z: 1 },
  bottom: { x: 0.015, y: 0, z: -1 },
  iso: { x: -0.5, y: -0.5, z: 0.7071 },
};

// Offset of the camera from its target for a preset ("free" and unknown names look "iso").
export function presetOffset(preset: string, distance: number): Vec3 {
  const direction = PRESET_DIRECTIONS[preset] ?? PRESET_DIRECTIONS.iso;
  return scale(direction, distance);
}

// Share of the remaining way covered in a frame of dt seconds.
export function smoothingFactor(dtSeconds: number, rate = SMOOTHING_RATE): number {
  return dtSeconds > 0 && Number.isFinite(dtSeconds) ? 1 - Math.exp(-rate * dtSeconds) : 0;
}

export function orthographicZoom(stored: number): number {
  return Number.isFinite(stored) ? Math.max(MIN_ORTHO_ZOOM, stored) : DEFAULT_ZOOM;
}

export interface OrthographicPlacement {
  offset: Vec3;
  distance: number;
}

// The orthographic camera never looks flatter than 5° below the horizon, keeps at least 1 m from
// its target and keeps the lowest corner of its near plane 0.25 m above the ground.
// `halfHeight` is half the visible height in metres (frustum top / zoom).
export function constrainOrthographic(target: Vec3, offset: Vec3, halfHeight: number, near = CAMERA_NEAR): OrthographicPlacement {
  let distance = Math.max(1, Number.isFinite(length(offset)) ? length(offset) : 1);
  const horizontal = Math.hypot(offset.x, offset.y);
  // Elevation of the camera above the target, seen from the target.
  let elevation = Math.atan2(offset.z, horizontal);
  let heading = horizontal > 1e-12 ? Math.atan2(offset.y, offset.x) : -Math.PI / 2;
  if (!Number.isFinite(heading)) heading = -Math.PI / 2;
  if (!(elevation >= MIN_ORTHO_TILT_RAD)) elevation = MIN_ORTHO_TILT_RAD;
  const direction = { x: Math.cos(elevation) * Math.cos(heading), y: Math.cos(elevation) * Math.sin(heading), z: Math.sin(elevation) };
  // View direction v = -direction; the camera's up has z = cos(elevation).
  const position = add(target, scale(direction, distance));
  const hh = Math.max(0, fin(halfHeight));
  const lowest = position.z - near * direction.z - hh * Math.cos(elevation);
  if (lowest < MIN_NEAR_CLEARANCE_M) distance += (MIN_NEAR_CLEARANCE_M - lowest) / direction.z;
  return { offset: scale(direction, distance), distance };
}

// The lowest near-plane corner of an orthographic camera (for the tests and the rig's checks).
export function lowestNearCorner(target: Vec3, offset: Vec3, halfHeight: number, near = CAMERA_NEAR): number {
  const d = normalize(offset);
  const upZ = Math.hypot(d.x, d.y);
  return target.z + offset.z - near * d.z - halfHeight * upZ;
}

// Four times the larger of distance and radius, up to a multiple of 1000, within 5000..100000.
export function farPlane(distance: number, radius: number): number {
  const span = Math.max(fin(distance, 0), fin(radius, 0));
  const far = Math.ceil((4 * span) / 1000) * 1000;
  return Math.min(100_000, Math.max(5000, far));
}

// Grid cell: span × 28 px over the larger canvas side, nearest 1, 2 or 5 × 10^k in ratio, ≥ 0.25 m.
export function gridCellSize(spanMetres: number, largerSidePx: number): number {
  const raw = (fin(spanMetres, 20) * 28) / Math.max(1, fin(largerSidePx, 1));
  if (!(raw > 0)) return 0.25;
  const exponent = Math.floor(Math.log10(raw));
  let best = 1;
  let bestRatio = Infinity;
  for (let e = exponent - 1; e <= exponent + 1; e += 1) {
    for (const m of [1, 2, 5]) {
      const candidate = m * 10 ** e;
      const ratio = Math.abs(Math.log(candidate / raw));
      if (ratio < bestRatio) {
        bestRatio = ratio;
        best = candidate;
      }
    }
  }
  return Math.max(0.25, Number(best.toPrecision(6)));
}

export function gridFadeDistance(spanMetres: number, footprintRadius: number | null): number {
  const fade = Math.min(25_000, Math.max(100, fin(spanMetres, 20) * 2.5));
  return footprintRadius !== null && Number.isFinite(footprintRadius) ? Math.max(fade, 1.15 * footprintRadius) : fade;
}

export function sceneResetKey(projection: string, vehicleKey: string | null | undefined, sessionId: string | number | null | undefined): string {
  const vk = vehicleKey ? vehicleKey : "none";
  const sid = sessionId === null || sessionId === undefined || sessionId === "" ? "none" : String(sessionId);
  return [projection, vk, sid].join(":");
}

export interface Bounds3 {
  min: Vec3;
  max: Vec3;
}

// The largest of the camera distance, every card's distance from the focus point and, for a
// loaded cloud, the vector of the bounds' largest distances per axis from the focus point.
export function sceneRadius(distance: number, focus: Vec3, cards: readonly Vec3[], cloud: Bounds3 | null): number {
  let radius = Number.isFinite(distance) ? distance : 1;
  for (const card of cards) radius = Math.max(radius, length(sub(finiteVec(card), focus)));
  if (cloud) {
    const axis = (lo: number, hi: number, f: number) => Math.max(Math.abs(lo - f), Math.abs(hi - f));
    radius = Math.max(radius, Math.hypot(axis(cloud.min.x, cloud.max.x, focus.x), axis(cloud.min.y, cloud.max.y, focus.y), axis(cloud.min.z, cloud.max.z, focus.z)));
  }
  return radius;
}

export function centroid(points: readonly Vec3[]): Vec3 {
  if (!points.length) return { ...ZERO };
  const s = points.reduce((acc, p) => add(acc, finiteVec(p)), { ...ZERO });
  return scale(s, 1 / points.length);
}

// ——— Camera actions of the Main View ———

export interface CameraStatePatch {
  preset?: string;
  projection?: Projection;
  orthographicZoom?: number;
  target?: Vec3;
  distance?: number;
  position?: Vec3 | null;
  followTargetId?: string | null;
}

export function presetAction(preset: string, selection: Vec3 | null, cloud: { center: Vec3; bounds: Bounds3 } | null, focused: Vec3 | null): CameraStatePatch {
  const target = selection ? finiteVec(selection) : cloud ? finiteVec(cloud.center) : focused ? finiteVec(focused) : { ...ZERO };
  let distance = 5;
  if (cloud) {
    const { min, max } = cloud.bounds;
    const extent = Math.max(max.x - min.x, max.y - min.y, max.z - min.z);
    distance = 2.2 * Math.max(1, Number.isFinite(extent) ? extent : 1) + 6;
  }
  return { projection: "perspective", preset, position: null, target, distance };
}

export const RESET_VIEW: CameraStatePatch = { preset: "iso", projection: "perspective", orthographicZoom: DEFAULT_ZOOM, target: { ...ZERO }, distance: 5, position: null };

// ——— View cube ———

const FACE_ORDER = ["front", "back", "left", "right", "top", "bottom"] as const;
export type FaceName = (typeof FACE_ORDER)[number];

const FACE_AXES: Record<FaceName, Vec3> = {
  front: { x: 1, y: 0, z: 0 },
  back: { x: -1, y: 0, z: 0 },
  left: { x: 0, y: 1, z: 0 },
  right: { x: 0, y: -1, z: 0 },
  top: { x: 0, y: 0, z: 1 },
  bottom: { x: 0, y: 0, z: -1 },
};

export const FACE_AXIS_MARKS: Record<FaceName, string> = { front: "X+", back: "X−", left: "Y+", right: "Y−", top: "Z+", bottom: "Z−" };

export interface Hotspot {
  name: string;
  kind: "face" | "edge" | "corner";
  faces: FaceName[];
  direction: Vec3;
}

const opposite = (a: FaceName, b: FaceName) => dot(FACE_AXES[a], FACE_AXES[b]) < 0;

function buildHotspots(): Hotspot[] {
  const out: Hotspot[] = FACE_ORDER.map((f) => ({ name: f, kind: "face" as const, faces: [f], direction: normalize(PRESET_DIRECTIONS[f]) }));
  const combos = (size: number, start: number, picked: FaceName[]) => {
    if (picked.length === size) {
      const sum = picked.reduce((acc, f) => add(acc, FACE_AXES[f]), { ...ZERO });
      out.push({ name: picked.join("-"), kind: size === 2 ? "edge" : "corner", faces: [...picked], direction: normalize(sum) });
      return;
    }
    for (let i = start; i < FACE_ORDER.length; i += 1) {
      const f = FACE_ORDER[i];
      if (picked.some((p) => p === f || opposite(p, f))) continue;
      combos(size, i + 1, [...picked, f]);
    }
  };
  combos(2, 0, []);
  combos(3, 0, []);
  return out;
}

export const VIEW_CUBE_HOTSPOTS: readonly Hotspot[] = buildHotspots();

export interface CameraIntent {
  preset: string;
  position: Vec3;
  target: Vec3;
  distance: number;
}

// Hotspots that look from below are disabled in orthographic projection.
export function hotspotEnabled(hotspot: Hotspot, orthographic: boolean, locked: boolean): boolean {
  if (locked) return false;
  return !(orthographic && hotspot.direction.z < -1e-9);
}

export function hotspotIntent(hotspot: Hotspot, target: Vec3, distance: number, orthographic: boolean): CameraIntent | null {
  if (orthographic && (hotspot.name === "bottom" || hotspot.direction.z < -1e-9)) return null;
  const d = Number.isFinite(distance) && distance > 0 ? distance : 5;
  return { preset: hotspot.kind === "face" ? hotspot.name : "free", position: add(target, scale(hotspot.direction, d)), target: { ...target }, distance: d };
}

// An intent coming from the cube: "bottom" is ignored in orthographic projection.
export function acceptIntent(intent: CameraIntent, orthographic: boolean): boolean {
  return !(orthographic && intent.preset === "bottom");
}

export const CUBE_DRAG_RAD_PER_PX = 0.008;
export const CUBE_DRAG_THRESHOLD_PX = 4;

export function dragIntent(target: Vec3, offset: Vec3, dxPx: number, dyPx: number, orthographic: boolean): CameraIntent {
  const distance = Math.max(1e-6, length(offset) || 5);
  const azimuth = Math.atan2(offset.y, offset.x) - dxPx * CUBE_DRAG_RAD_PER_PX;
  const polar0 = Math.acos(Math.min(1, Math.max(-1, offset.z / distance)));
  const maxPolar = orthographic ? (85 * Math.PI) / 180 : Math.PI - 0.08;
  const polar = Math.min(maxPolar, Math.max(0.08, polar0 - dyPx * CUBE_DRAG_RAD_PER_PX));
  const direction = { x: Math.sin(polar) * Math.cos(azimuth), y: Math.sin(polar) * Math.sin(azimuth), z: Math.cos(polar) };
  return { preset: "free", position: add(target, scale(direction, distance)), target: { ...target }, distance };
}

export function activeHotspot(offset: Vec3): string | null {
  const d = normalize(offset);
  const found = VIEW_CUBE_HOTSPOTS.find((h) => dot(h.direction, d) >= 0.9995);
  return found ? found.name : null;
}

// Faint while the view looks nearly straight down.
export function compassOpacity(viewDirection: Vec3): number {
  const d = normalize(viewDirection);
  return Math.hypot(d.x, d.y) < 0.2 ? 0.35 : 0.9;
}

// ——— Focus animation ———

export const FOCUS_ANIMATION_MS = 180;
export const easeOut = (t: number): number => {
  const c = Math.min(1, Math.max(0, t));
  return c * (2 - c);
};
