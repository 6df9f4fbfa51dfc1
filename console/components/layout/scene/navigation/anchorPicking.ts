// The world point under a screen point: vehicle surfaces through their navigation index,
// point clouds through their blocks, then the ground plane, then the orbit target.
import { DoubleSide, type Camera, type Mesh, type Object3D, type OrthographicCamera, type PerspectiveCamera, Ray, Raycaster, Sphere, Vector2, Vector3, Matrix4, Box3, type Points } from "three";
import { NAVIGATION_SURFACE } from "../vehicles/modelPreparation";
import { LOD_NODE_PREFIX } from "../vehicles/levelOfDetail";
import { lookupNavigationIndex, navigationIndexer } from "./navigationIndex";
import { ensurePointIndex, NAVIGATION_POINTS, pointIndexBlocks } from "./pointCloudIndex";

export interface AnchorPickOptions {
  scene: Object3D;
  camera: Camera;
  // The canvas rectangle in client pixels.
  rect: { left: number; top: number; width: number; height: number };
  clientX: number;
  clientY: number;
  fallback: Vector3;
}

const raycaster = new Raycaster();
const ndc = new Vector2();
const localRay = new Ray();
const inverse = new Matrix4();
const sphere = new Sphere();
const hitPoint = new Vector3();
const tmp = new Vector3();
const box = new Box3();

function visibleInScene(object: Object3D): boolean {
  for (let o: Object3D | null = object; o !== null; o = o.parent) if (!o.visible) return false;
  return true;
}

function lodNode(object: Object3D): Object3D | null {
  for (let o: Object3D | null = object; o !== null; o = o.parent) if (o.name.startsWith(LOD_NODE_PREFIX)) return o;
  return null;
}

function nearFar(camera: Camera): { near: number; far: number } {
  const c = camera as PerspectiveCamera;
  return { near: c.near ?? 0, far: c.far ?? Infinity };
}

function meshHit(mesh: Mesh, ray: Ray, near: number, far: number): number | null {
  const bvh = lookupNavigationIndex(mesh.geometry);
  if (bvh === null) return null;
  inverse.copy(mesh.matrixWorld).invert();
  localRay.copy(ray).applyMatrix4(inverse);
  const hit = bvh.raycastFirst(localRay, DoubleSide);
  if (hit === null) return null;
  hitPoint.copy(hit.point).applyMatrix4(mesh.matrixWorld);
  const distance = hitPoint.distanceTo(ray.origin);
  return distance >= near && distance <= far ? distance : null;
}

function pointThreshold(camera: Camera, points: Points, canvasHeight: number): number {
  const ortho = camera as OrthographicCamera;
  if (ortho.isOrthographicCamera) return (8 * (ortho.top - ortho.bottom)) / (ortho.zoom * canvasHeight);
  const persp = camera as PerspectiveCamera;
  const bs = points.geometry.boundingSphere;
  const centre = bs !== null ? tmp.copy(bs.center).applyMatrix4(points.matrixWorld) : tmp.setFromMatrixPosition(points.matrixWorld);
  const distance = Math.max(0.1, centre.distanceTo(camera.getWorldPosition(new Vector3())));
  return (16 * distance * Math.tan(((persp.fov ?? 40) * Math.PI) / 360)) / canvasHeight;
}

function pointsHit(points: Points, ray: Ray, threshold: number, near: number, far: number): number | null {
  const geometry = points.geometry;
  ensurePointIndex(geometry);
  const blocks = pointIndexBlocks(geometry);
  if (blocks.length === 0) return null;
  inverse.copy(points.matrixWorld).invert();
  localRay.copy(ray).applyMatrix4(inverse);
  const scale = points.matrixWorld.getMaxScaleOnAxis() || 1;
  const localThreshold = threshold / scale;
  const thresholdSq = localThreshold * localThreshold;
  const drawStart = geometry.drawRange.start;
  const drawEnd = Number.isFinite(geometry.drawRange.count) ? drawStart + geometry.drawRange.count : Infinity;
  let best: number | null = null;
  for (const block of blocks) {
    if (block.start + block.count <= drawStart || block.start >= drawEnd) continue;
    block.bvh.shapecast({
      intersectsBounds: (b: Box3) => localRay.intersectsBox(box.copy(b).expandByScalar(localThreshold)),
      intersectsPoint: (point: Vector3, index: number) => {
        const global = block.start + index;
        if (global < drawStart || global >= drawEnd) return false;
        if (localRay.distanceSqToPoint(point) > thresholdSq) return false;
        localRay.closestPointToPoint(point, hitPoint);
        hitPoint.applyMatrix4(points.matrixWorld);
        const distance = hitPoint.distanceTo(ray.origin);
        if (distance >= near && distance <= far && (best === null || distance < best)) best = distance;
        return false;
      },
    } as Parameters<typeof block.bvh.shapecast>[0]);
  }
  return best;
}

export function pickAnchor(options: AnchorPickOptions): Vector3 {
  const { rect, camera } = options;
  if (!(rect.width > 0 && rect.height > 0)) return options.fallback.clone();
  const x = options.clientX - rect.left;
  const y = options.clientY - rect.top;
  if (x < 0 || y < 0 || x > rect.width || y > rect.height) return options.fallback.clone();
  ndc.set((x / rect.width) * 2 - 1, -(y / rect.height) * 2 + 1);
  camera.updateMatrixWorld();
  raycaster.setFromCamera(ndc, camera);
  const { near, far } = nearFar(camera);
  const ray = raycaster.ray;
  let best: number | null = null;
  const missingLevels: Object3D[] = [];
  options.scene.traverseVisible((object) => {
    if (object.userData[NAVIGATION_SURFACE] === true && (object as Mesh).isMesh) {
      const mesh = object as Mesh;
      const geometry = mesh.geometry;
      if (geometry.boundingSphere === null) geometry.computeBoundingSphere();
      sphere.copy(geometry.boundingSphere!).applyMatrix4(mesh.matrixWorld);
      if (!ray.intersectsSphere(sphere)) return;
      if (lookupNavigationIndex(geometry) === null) {
        navigationIndexer.schedule(geometry);
        const node = lodNode(mesh);
        if (node !== null && !missingLevels.includes(node)) missingLevels.push(node);
        return;
      }
      const d = meshHit(mesh, ray, near, far);
      if (d !== null && (best === null || d < best)) best = d;
    } else if (object.userData[NAVIGATION_POINTS] === true && (object as Points).isPoints) {
      const d = pointsHit(object as Points, ray, pointThreshold(camera, object as Points, rect.height), near, far);
      if (d !== null && (best === null || d < best)) best = d;
    }
  });
  if (best === null && missingLevels.length > 0) {
    // A level still being indexed: the coarser levels of the same model answer for it.
    for (const node of missingLevels) {
      const level = Number(node.name.slice(LOD_NODE_PREFIX.length));
      const parent = node.parent;
      if (parent === null) continue;
      for (const sibling of parent.children) {
        if (!sibling.name.startsWith(LOD_NODE_PREFIX) || Number(sibling.name.slice(LOD_NODE_PREFIX.length)) <= level) continue;
        if (!visibleInScene(parent)) continue;
        // A hidden level's parts stand where it was last shown: placed here, whatever its
        // own world-matrix update skips while hidden.
        sibling.updateWorldMatrix(false, true, true);
        sibling.traverse((object) => {
          if (object.userData[NAVIGATION_SURFACE] !== true || !(object as Mesh).isMesh) return;
          const d = meshHit(object as Mesh, ray, near, far);
          if (d !== null && (best === null || d < best)) best = d;
        });
      }
    }
  }
  if (best !== null) return ray.at(best, new Vector3());
  return groundPoint(ray, near, far) ?? options.fallback.clone();
}

export function groundPoint(ray: Ray, near: number, far: number): Vector3 | null {
  if (Math.abs(ray.direction.z) < 1e-6) return null;
  const t = -ray.origin.z / ray.direction.z;
  if (!Number.isFinite(t) || t < near || t > far) return null;
  const p = ray.at(t, new Vector3());
  return Number.isFinite(p.x) && Number.isFinite(p.y) ? p : null;
}
