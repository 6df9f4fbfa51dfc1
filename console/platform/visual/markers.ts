// One element of a marker array to a scene marker, or null: a marker the scene cannot draw
// is dropped alone and the rest of the array still shows.

import type { Colour, Quaternion, SceneMarker, Vector3 } from "./visualFrames";

const TYPE_NAMES = [
  "ARROW",
  "CUBE",
  "SPHERE",
  "CYLINDER",
  "LINE_STRIP",
  "LINE_LIST",
  "CUBE_LIST",
  "SPHERE_LIST",
  "POINTS",
  "TEXT_VIEW_FACING",
  "MESH_RESOURCE",
  "TRIANGLE_LIST",
];
const ACTION_NAMES: Record<number, string> = { 0: "ADD", 2: "DELETE", 3: "DELETEALL" };

type Json = { [key: string]: unknown };

const isObject = (v: unknown): v is Json => typeof v === "object" && v !== null && !Array.isArray(v);
const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

function numbers(value: unknown, keys: readonly string[]): number[] | null {
  const raw = Array.isArray(value) ? (value.length === keys.length ? value : null) : isObject(value) ? keys.map((k) => value[k]) : null;
  if (!raw || !raw.every(finite)) return null;
  return raw as number[];
}

function vector(value: unknown): Vector3 | null {
  const v = numbers(value, ["x", "y", "z"]);
  return v ? { x: v[0], y: v[1], z: v[2] } : null;
}

function orientation(value: unknown): Quaternion | null {
  const q = numbers(value, ["x", "y", "z", "w"]);
  if (!q) return null;
  const length = Math.hypot(q[0], q[1], q[2], q[3]);
  if (!(length > Number.EPSILON)) return null;
  return { x: q[0] / length, y: q[1] / length, z: q[2] / length, w: q[3] / length };
}

const clamp01 = (v: number) => Math.min(1, Math.max(0, v));

function colour(value: unknown): Colour | null {
  const c = numbers(value, ["r", "g", "b", "a"]);
  return c ? { r: clamp01(c[0]), g: clamp01(c[1]), b: clamp01(c[2]), a: clamp01(c[3]) } : null;
}

function list<T>(value: unknown, parse: (v: unknown) => T | null): T[] | null {
  if (value === undefined) return [];
  if (!Array.isArray(value)) return null;
  const out: T[] = [];
  for (const entry of value) {
    const parsed = parse(entry);
    if (parsed === null) return null;
    out.push(parsed);
  }
  return out;
}

function named(value: number, names: readonly string[] | Record<number, string>): string {
  const name = (names as Record<number, string>)[value];
  return name ?? `UNKNOWN_${value}`;
}

// Numbers are milliseconds; a text of digits is nanoseconds.
function lifetimeMs(element: Json): number {
  const key = ["lifetime_ns", "lifetime_ms", "lifetimeMs"].find((k) => element[k] !== undefined);
  if (!key) return 0;
  const value = element[key];
  if (finite(value)) return Math.max(0, value);
  if (typeof value === "string" && /^[0-9]+$/.test(value)) return Number(BigInt(value) / 1_000_000n);
  return 0;
}

function blank(action: string, ns: string, id: number): SceneMarker {
  return {
    ns,
    id,
    type: "",
    action,
    pose: { position: { x: 0, y: 0, z: 0 }, orientation: { x: 0, y: 0, z: 0, w: 1 } },
    scale: { x: 1, y: 1, z: 1 },
    color: { r: 1, g: 1, b: 1, a: 1 },
    points: [],
    colors: [],
    text: "",
    lifetimeMs: 0,
    meshResource: "",
  };
}

export function parseMarker(element: unknown): SceneMarker | null {
  if (!isObject(element)) return null;
  const rawAction = element.action;
  let action: string;
  if (typeof rawAction === "number") action = named(rawAction, ACTION_NAMES);
  else if (typeof rawAction === "string") action = rawAction;
  else return null;
  if (action === "DELETEALL") return blank(action, "", 0);

  const ns = typeof element.namespace === "string" ? element.namespace : typeof element.ns === "string" ? element.ns : null;
  const id = element.id;
  if (ns === null || typeof id !== "number" || !Number.isInteger(id)) return null;
  if (action === "DELETE") return blank(action, ns, id);

  const pose = isObject(element.pose) ? element.pose : null;
  const position = pose ? vector(pose.position) : null;
  const rotation = pose ? orientation(pose.orientation) : null;
  const scale = vector(element.scale);
  const color = colour(element.color);
  const rawType = element.type;
  const type = typeof rawType === "number" && Number.isInteger(rawType) ? named(rawType, TYPE_NAMES) : typeof rawType === "string" ? rawType : null;
  if (!position || !rotation || !scale || !color || type === null) return null;
  const points = list(element.points, vector);
  const colors = list(element.colors, colour);
  if (!points || !colors) return null;
  return {
    ns,
    id,
    type,
    action,
    pose: { position, orientation: rotation },
    scale,
    color,
    points,
    colors,
    text: typeof element.text === "string" ? element.text : "",
    lifetimeMs: lifetimeMs(element),
    meshResource: "",
  };
}
