// Point clouds become pickable progressively: blocks of 10,000 points, one per idle callback.
import { BufferAttribute, BufferGeometry, type Points } from "three";
import { PointsBVH } from "three-mesh-bvh";

export const POINT_BLOCK_SIZE = 10_000;
export const NAVIGATION_POINTS = "vantorNavigationPoints";

export interface PointIndexBlock {
  bvh: PointsBVH;
  start: number;
  count: number;
}

interface CloudState {
  attribute: BufferAttribute | unknown;
  blocks: PointIndexBlock[];
  built: number;
  scheduled: boolean;
}

const states = new WeakMap<BufferGeometry, CloudState>();

export function markNavigationPoints(points: Points): void {
  points.userData[NAVIGATION_POINTS] = true;
}

function idle(run: () => void): void {
  if (typeof requestIdleCallback === "function") requestIdleCallback(run, { timeout: 1000 });
  else setTimeout(run, 0);
}

function buildBlock(source: BufferAttribute, start: number, count: number): PointIndexBlock {
  const positions = new Float32Array(count * 3);
  for (let i = 0; i < count; i++) {
    positions[i * 3] = source.getX(start + i);
    positions[i * 3 + 1] = source.getY(start + i);
    positions[i * 3 + 2] = source.getZ(start + i);
  }
  const geometry = new BufferGeometry();
  geometry.setAttribute("position", new BufferAttribute(positions, 3));
  return { bvh: new PointsBVH(geometry, { indirect: true }), start, count };
}

function stateFor(geometry: BufferGeometry): CloudState {
  let state = states.get(geometry);
  const attribute = geometry.getAttribute("position");
  if (state === undefined || state.attribute !== attribute) {
    // A new position attribute starts the index over.
    state = { attribute, blocks: [], built: 0, scheduled: false };
    if (!states.has(geometry)) geometry.addEventListener("dispose", () => states.delete(geometry));
    states.set(geometry, state);
  }
  return state;
}

// Builds one block now; exposed so tests and benchmarks need not wait for idle time.
export function buildNextBlock(geometry: BufferGeometry): boolean {
  const state = stateFor(geometry);
  const attribute = geometry.getAttribute("position") as BufferAttribute | undefined;
  if (attribute === undefined || state.built >= attribute.count) return false;
  const count = Math.min(POINT_BLOCK_SIZE, attribute.count - state.built);
  state.blocks.push(buildBlock(attribute, state.built, count));
  state.built += count;
  return state.built < attribute.count;
}

export function ensurePointIndex(geometry: BufferGeometry): void {
  const state = stateFor(geometry);
  if (state.scheduled) return;
  const attribute = geometry.getAttribute("position");
  if (attribute === undefined || state.built >= attribute.count) return;
  state.scheduled = true;
  const step = () => {
    const current = states.get(geometry);
    if (current !== state) return;
    state.scheduled = false;
    if (buildNextBlock(geometry)) {
      state.scheduled = true;
      idle(step);
    }
  };
  idle(step);
}

export function pointIndexBlocks(geometry: BufferGeometry): readonly PointIndexBlock[] {
  const state = states.get(geometry);
  return state !== undefined && state.attribute === geometry.getAttribute("position") ? state.blocks : [];
}
