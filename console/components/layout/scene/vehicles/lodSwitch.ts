// Switches the small UAV's levels by their projected size on screen.
import { type Camera, Group, Matrix4, type Object3D, type OrthographicCamera, type PerspectiveCamera, Sphere, Vector3, Box3 } from "three";
import { updatePartsOnlyWhenMoved } from "./partsUpdate";
import { budgetedLevel, DetailBudget, desiredLevel, type DetailLevel, LOD_NODE_PREFIX, measuredLevel, projectedSizePx, shownLevel } from "./levelOfDetail";

// One budget per renderer: each view ranks its own vehicles.
const budgets = new WeakMap<object, DetailBudget>();
export function detailBudgetOf(renderer: object): DetailBudget {
  let budget = budgets.get(renderer);
  if (budget === undefined) {
    budget = new DetailBudget();
    budgets.set(renderer, budget);
  }
  return budget;
}

const sphere = new Sphere();
const centre = new Vector3();
const part = new Box3();
const toLevel = new Matrix4();
const toWorld = new Matrix4();

// A level's bounds in its own frame (a model's parts never move within it), from its geometry
// whether shown or hidden.
function levelBounds(node: Object3D): Box3 {
  // Forced: the parts keep their matrices, and only their place relative to the level counts.
  node.updateWorldMatrix(true, true, true);
  toLevel.copy(node.matrixWorld).invert();
  const bounds = new Box3();
  node.traverse((o) => {
    const g = (o as { geometry?: { boundingBox: Box3 | null; computeBoundingBox(): void } }).geometry;
    if (g === undefined || o.name === "vehicle-pick-proxy") return;
    if (g.boundingBox === null) g.computeBoundingBox();
    bounds.union(part.copy(g.boundingBox!).applyMatrix4(o.matrixWorld).applyMatrix4(toLevel));
  });
  return bounds;
}

// A node's world matrix from the local matrices up its chain. The model's nodes keep their
// matrices and are brought up to date only when their vehicle moves, so a partial update of
// world matrices (which follows flags, not moves) could leave this placement behind.
function placementOf(node: Object3D, out: Matrix4): Matrix4 {
  if (node.matrixAutoUpdate) node.updateMatrix();
  out.copy(node.matrix);
  for (let o = node.parent; o !== null; o = o.parent) {
    if (o.matrixAutoUpdate) o.updateMatrix();
    out.premultiply(o.matrix);
  }
  return out;
}

export class QuadLodSwitch {
  readonly group = new Group();
  private readonly levels = new Map<DetailLevel, Object3D>();
  // Measured every frame for every vehicle: the loaded set and each level's bounds are kept, so
  // a frame walks no model and allocates nothing.
  private loadedLevels: ReadonlySet<DetailLevel> = new Set();
  private readonly bounds = new Map<DetailLevel, Box3>();
  private previous: DetailLevel | null = null;
  shown: DetailLevel | null = null;

  constructor() {
    this.group.name = "vantor-quad-s";
  }

  get loaded(): ReadonlySet<DetailLevel> {
    return this.loadedLevels;
  }

  addLevel(level: DetailLevel, node: Object3D): void {
    node.name = LOD_NODE_PREFIX + level;
    node.visible = false;
    // Only the shown level is drawn: the hidden ones' parts catch up with their vehicle once
    // shown, instead of following every move (with a fleet, two thirds of all the parts).
    updatePartsOnlyWhenMoved(node);
    this.levels.set(level, node);
    this.bounds.delete(level);
    this.loadedLevels = new Set(this.levels.keys());
    this.group.add(node);
  }

  // Projected size in pixels of the coarsest loaded level's bounds, in its world placement.
  measure(camera: Camera, canvasHeightPx: number): number | null {
    const level = measuredLevel(this.loaded);
    if (level === null) return null;
    const node = this.levels.get(level)!;
    let local = this.bounds.get(level);
    if (local === undefined) {
      local = levelBounds(node);
      this.bounds.set(level, local);
    }
    if (local.isEmpty()) return 0;
    // Only the level's own placement in the world is worked out, not its parts'; the sphere
    // around its bounds turns with it, so a turn of the vehicle does not change its size.
    local.getBoundingSphere(sphere).applyMatrix4(placementOf(node, toWorld));
    const ortho = (camera as OrthographicCamera).isOrthographicCamera === true;
    camera.updateMatrixWorld();
    centre.copy(sphere.center).applyMatrix4(camera.matrixWorldInverse);
    return projectedSizePx({
      orthographic: ortho,
      radius: sphere.radius,
      m: (camera as PerspectiveCamera).projectionMatrix.elements[5],
      canvasHeightPx,
      depth: -centre.z,
    });
  }

  // `fullAllowed` answers whether the view's budget lets this vehicle draw the full level,
  // given its projected size; without one every vehicle may.
  update(camera: Camera, canvasHeightPx: number, fullAllowed?: (sizePx: number) => boolean): DetailLevel | null {
    const size = this.measure(camera, canvasHeightPx);
    if (size === null) {
      this.shown = null;
      return null;
    }
    // The hysteresis follows the size alone, so a vehicle given the budget back shows its level at once.
    const desired = desiredLevel(size, this.previous);
    this.previous = desired;
    this.shown = shownLevel(fullAllowed ? budgetedLevel(desired, fullAllowed(size)) : desired, this.loaded);
    for (const [level, node] of this.levels) node.visible = level === this.shown;
    return this.shown;
  }
}
