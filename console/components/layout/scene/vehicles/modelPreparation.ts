// A model made ready for one scene use: a deep clone with the placement transform, its own
// materials where it changes them, and an invisible pick proxy the size of the model.
import { Box3, BoxGeometry, Color, type Material, Mesh, MeshBasicMaterial, type Object3D, type Raycaster, type Intersection, Vector3 } from "three";
import { scheduleNavigationIndex } from "../navigation/navigationIndex";
import type { VehicleModelName } from "./modelSelection";

export type VehicleAppearance = "standard" | "phantom";

export const PICK_PROXY_NAME = "vehicle-pick-proxy";
export const PHANTOM_BASE_OPACITY = 0.505;

export interface PreparedModel {
  root: Object3D;
  ownedMaterials: Material[];
  dispose(): void;
}

// Marks meshes whose triangles the navigation picks against.
export const NAVIGATION_SURFACE = "vantorNavigationSurface";

const boundsCache = new WeakMap<Object3D, Box3>();

// The source's bounds with its own position, rotation and scale reset, measured once.
export function sourceBounds(source: Object3D): Box3 {
  let box = boundsCache.get(source);
  if (box === undefined) {
    const position = source.position.clone();
    const quaternion = source.quaternion.clone();
    const scale = source.scale.clone();
    source.position.set(0, 0, 0);
    source.quaternion.identity();
    source.scale.set(1, 1, 1);
    source.updateMatrixWorld(true);
    box = new Box3().setFromObject(source, true);
    source.position.copy(position);
    source.quaternion.copy(quaternion);
    source.scale.copy(scale);
    source.updateMatrixWorld(true);
    boundsCache.set(source, box);
  }
  return box;
}

export function applyPlacement(root: Object3D, model: VehicleModelName): void {
  // Models are authored y-up; the scene is z-up.
  root.rotation.set(Math.PI / 2, 0, 0);
  root.updateMatrix();
  if (model !== "vantor-rover") {
    root.rotateOnWorldAxis(new Vector3(0, 0, 1), -Math.PI / 2);
  }
  if (model === "vantor-quad-s") root.position.z += 0.01;
  if (model === "vantor-rover") root.position.z -= 0.08;
}

// A model's parts never move within it: their matrices are kept as computed, so that a frame
// recomputes only the world matrices below a vehicle that moved (a fleet holds thousands of parts).
export function freezeParts(root: Object3D): void {
  root.traverse((object) => {
    object.updateMatrix();
    object.matrixAutoUpdate = false;
  });
  // Its world matrices are made again wherever it is attached.
  root.matrixWorldNeedsUpdate = true;
}

const proxyGeometry = new BoxGeometry(1, 1, 1);
const proxyMaterial = new MeshBasicMaterial({ visible: false });

export function ancestorsVisible(object: Object3D): boolean {
  for (let o: Object3D | null = object; o !== null; o = o.parent) if (!o.visible) return false;
  return true;
}

class PickProxy extends Mesh {
  constructor() {
    super(proxyGeometry, proxyMaterial);
    this.name = PICK_PROXY_NAME;
  }
  override raycast(raycaster: Raycaster, intersects: Intersection[]): void {
    // Hidden levels of detail keep their proxies; only a shown model answers.
    if (this.parent !== null && !ancestorsVisible(this.parent)) return;
    super.raycast(raycaster, intersects);
  }
}

export interface PrepareOptions {
  model: VehicleModelName;
  appearance: VehicleAppearance;
  color?: string | null;
  // Levels of the small UAV are placed by their common parent, not one by one.
  placement?: boolean;
}

export function prepareModel(source: Object3D, options: PrepareOptions): PreparedModel {
  const root = source.clone(true);
  const owned = new Map<Material, Material>();
  const standard = options.appearance === "standard";
  const override = options.color ?? null;
  const own = (m: Material): Material => {
    if (standard && override === null) return m;
    let copy = owned.get(m);
    if (copy === undefined) {
      copy = m.clone();
      const colored = copy as Material & { color?: Color };
      if (override !== null && colored.color instanceof Color) colored.color.set(override);
      if (!standard) {
        copy.transparent = true;
        copy.opacity = PHANTOM_BASE_OPACITY;
        copy.depthWrite = false;
      }
      owned.set(m, copy);
    }
    return copy;
  };
  root.traverse((object) => {
    const flags = object as Object3D & { isLight?: boolean; isCamera?: boolean; isMesh?: boolean };
    if (flags.isLight || flags.isCamera) {
      object.visible = false;
      return;
    }
    if (!flags.isMesh) return;
    const mesh = object as Mesh;
    // Picking goes through the navigation index and the proxy, never three's per-triangle walk.
    mesh.raycast = () => {};
    mesh.castShadow = false;
    mesh.receiveShadow = false;
    if (standard) {
      mesh.userData[NAVIGATION_SURFACE] = true;
      scheduleNavigationIndex(mesh.geometry);
    }
    mesh.material = Array.isArray(mesh.material) ? mesh.material.map(own) : own(mesh.material);
  });
  const box = sourceBounds(source);
  if (!standard || box.isEmpty()) {
    // Phantoms are never picked.
  } else {
    const proxy = new PickProxy();
    const size = box.getSize(new Vector3());
    proxy.scale.set(Math.max(size.x, 0.001), Math.max(size.y, 0.001), Math.max(size.z, 0.001));
    box.getCenter(proxy.position);
    root.add(proxy);
  }
  root.position.set(0, 0, 0);
  root.quaternion.identity();
  root.scale.set(1, 1, 1);
  if (options.placement !== false) applyPlacement(root, options.model);
  root.updateMatrixWorld(true);
  freezeParts(root);
  const ownedMaterials = [...owned.values()];
  return {
    root,
    ownedMaterials,
    dispose: () => {
      for (const m of ownedMaterials) m.dispose();
    },
  };
}

export function phantomOpacity(elapsedSeconds: number): number {
  return PHANTOM_BASE_OPACITY + 0.495 * Math.sin(10 * elapsedSeconds);
}
