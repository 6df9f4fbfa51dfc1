// The ground projections of a view's vehicles: a bar from the ground up to each vehicle and a
// ring on the ground under it, all the bars one draw and all the rings another. A fleet of a
// hundred drew two hundred meshes a frame for them, each one culled, sorted and drawn alone.
import { CylinderGeometry, DoubleSide, Group, InstancedMesh, Matrix4, MeshBasicMaterial, Quaternion, RingGeometry, Vector3 } from "three";

// Lower than this a vehicle stands on the ground: no bar.
export const BAR_MIN_HEIGHT = 0.02;
export const RING_LIFT = 0.015;
export const GROUND_MARKS_NAME = "vehicle-ground-marks";

const barGeometry = new CylinderGeometry(0.006, 0.006, 1, 8);
const ringGeometry = new RingGeometry(0.1, 0.15, 32);
// The bar's cylinder stands along its own y; the scene's up is z.
const upright = new Quaternion().setFromAxisAngle(new Vector3(1, 0, 0), Math.PI / 2);
const level = new Quaternion();
const at = new Vector3();
const size = new Vector3();
const matrix = new Matrix4();

function instanced(geometry: CylinderGeometry | RingGeometry, material: MeshBasicMaterial, capacity: number, name: string): InstancedMesh {
  const mesh = new InstancedMesh(geometry, material, capacity);
  mesh.name = name;
  mesh.count = 0;
  // The instances move every frame: one bound for all would be stale, and two draws are cheap.
  mesh.frustumCulled = false;
  mesh.raycast = () => {};
  return mesh;
}

export class GroundMarks {
  readonly group = new Group();
  private readonly barMaterial: MeshBasicMaterial;
  private readonly ringMaterial: MeshBasicMaterial;
  private bars: InstancedMesh;
  private rings: InstancedMesh;
  private capacity: number;
  // Each vehicle's slot, and the slots' vehicles in order: a removed slot takes the last one.
  private readonly slots = new Map<string, number>();
  private readonly ids: string[] = [];
  // Where each slot's marks stand, so that an unmoved vehicle writes nothing.
  private placed = new Float64Array(0);

  constructor(barColour: string, ringColour: string, capacity = 16) {
    this.group.name = GROUND_MARKS_NAME;
    this.barMaterial = new MeshBasicMaterial({ color: barColour });
    this.ringMaterial = new MeshBasicMaterial({ color: ringColour, side: DoubleSide, depthWrite: false, transparent: true });
    this.capacity = Math.max(1, capacity);
    this.bars = instanced(barGeometry, this.barMaterial, this.capacity, "vehicle-ground-bars");
    this.rings = instanced(ringGeometry, this.ringMaterial, this.capacity, "vehicle-ground-rings");
    this.placed = new Float64Array(this.capacity * 3);
    this.group.add(this.bars, this.rings);
  }

  get count(): number {
    return this.ids.length;
  }

  // What is drawn, for tests and diagnosis: the two instanced meshes.
  get meshes(): readonly [InstancedMesh, InstancedMesh] {
    return [this.bars, this.rings];
  }

  setColours(barColour: string, ringColour: string): void {
    this.barMaterial.color.set(barColour);
    this.ringMaterial.color.set(ringColour);
  }

  // Puts the vehicle's marks under `position`; a vehicle already there writes nothing.
  place(id: string, position: { x: number; y: number; z: number }): void {
    let slot = this.slots.get(id);
    const fresh = slot === undefined;
    if (slot === undefined) {
      if (this.ids.length === this.capacity) this.grow();
      slot = this.ids.length;
      this.ids.push(id);
      this.slots.set(id, slot);
      this.bars.count = this.rings.count = this.ids.length;
    }
    const p = this.placed;
    const o = slot * 3;
    if (!fresh && p[o] === position.x && p[o + 1] === position.y && p[o + 2] === position.z) return;
    p[o] = position.x;
    p[o + 1] = position.y;
    p[o + 2] = position.z;
    this.write(slot);
  }

  remove(id: string): void {
    const slot = this.slots.get(id);
    if (slot === undefined) return;
    this.slots.delete(id);
    const last = this.ids.length - 1;
    const moved = this.ids.pop()!;
    if (slot !== last) {
      this.ids[slot] = moved;
      this.slots.set(moved, slot);
      this.placed.copyWithin(slot * 3, last * 3, last * 3 + 3);
      this.write(slot);
    }
    this.bars.count = this.rings.count = this.ids.length;
  }

  dispose(): void {
    this.bars.dispose();
    this.rings.dispose();
    this.barMaterial.dispose();
    this.ringMaterial.dispose();
  }

  private write(slot: number): void {
    const o = slot * 3;
    const x = this.placed[o], y = this.placed[o + 1], height = this.placed[o + 2];
    // A vehicle on the ground has a bar of no size: nothing is drawn for it.
    const shown = height > BAR_MIN_HEIGHT;
    at.set(x, y, height / 2);
    size.set(shown ? 1 : 0, shown ? Math.max(height, 1e-6) : 0, shown ? 1 : 0);
    this.bars.setMatrixAt(slot, matrix.compose(at, upright, size));
    at.set(x, y, RING_LIFT);
    size.set(1, 1, 1);
    this.rings.setMatrixAt(slot, matrix.compose(at, level, size));
    this.bars.instanceMatrix.needsUpdate = true;
    this.rings.instanceMatrix.needsUpdate = true;
  }

  // Twice the room: the instance buffers are made anew and the marks copied over.
  private grow(): void {
    const capacity = this.capacity * 2;
    const bars = instanced(barGeometry, this.barMaterial, capacity, this.bars.name);
    const rings = instanced(ringGeometry, this.ringMaterial, capacity, this.rings.name);
    bars.instanceMatrix.array.set(this.bars.instanceMatrix.array);
    rings.instanceMatrix.array.set(this.rings.instanceMatrix.array);
    bars.count = rings.count = this.ids.length;
    bars.instanceMatrix.needsUpdate = rings.instanceMatrix.needsUpdate = true;
    const placed = new Float64Array(capacity * 3);
    placed.set(this.placed);
    this.placed = placed;
    this.group.remove(this.bars, this.rings);
    this.bars.dispose();
    this.rings.dispose();
    this.bars = bars;
    this.rings = rings;
    this.capacity = capacity;
    this.group.add(bars, rings);
  }
}
