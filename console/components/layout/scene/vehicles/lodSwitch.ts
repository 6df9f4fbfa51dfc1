// Switches the small UAV's levels by their projected size on screen.
import { type Camera, Group, type Object3D, type OrthographicCamera, type PerspectiveCamera, Sphere, Vector3, Box3 } from "three";
import { desiredLevel, type DetailLevel, LOD_NODE_PREFIX, measuredLevel, projectedSizePx, shownLevel } from "./levelOfDetail";

const sphere = new Sphere();
const centre = new Vector3();
const box = new Box3();

export class QuadLodSwitch {
  readonly group = new Group();
  private readonly levels = new Map<DetailLevel, Object3D>();
  private previous: DetailLevel | null = null;
  shown: DetailLevel | null = null;

  constructor() {
    this.group.name = "vantor-quad-s";
  }

  get loaded(): ReadonlySet<DetailLevel> {
    return new Set(this.levels.keys());
  }

  addLevel(level: DetailLevel, node: Object3D): void {
    node.name = LOD_NODE_PREFIX + level;
    node.visible = false;
    this.levels.set(level, node);
    this.group.add(node);
  }

  // Projected size in pixels of the coarsest loaded level's bounds, in its world placement.
  measure(camera: Camera, canvasHeightPx: number): number | null {
    const level = measuredLevel(this.loaded);
    if (level === null) return null;
    const node = this.levels.get(level)!;
    node.updateWorldMatrix(true, true);
    // Hidden levels still have bounds: measure geometry, not visibility.
    box.makeEmpty();
    node.traverse((o) => {
      const g = (o as { geometry?: { boundingBox: Box3 | null; computeBoundingBox(): void } }).geometry;
      if (g === undefined || o.name === "vehicle-pick-proxy") return;
      if (g.boundingBox === null) g.computeBoundingBox();
      box.union(g.boundingBox!.clone().applyMatrix4(o.matrixWorld));
    });
    if (box.isEmpty()) return 0;
    box.getBoundingSphere(sphere);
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

  update(camera: Camera, canvasHeightPx: number): DetailLevel | null {
    const size = this.measure(camera, canvasHeightPx);
    if (size === null) {
      this.shown = null;
      return null;
    }
    const desired = desiredLevel(size, this.previous);
    this.previous = desired;
    this.shown = shownLevel(desired, this.loaded);
    for (const [level, node] of this.levels) node.visible = level === this.shown;
    return this.shown;
  }
}
