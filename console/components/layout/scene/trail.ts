// A flight trail: a ring buffer of 4096 points behind a smoothed head. A point is appended
// when the head moved 0.06 m from the last one; a larger gap is filled every 0.08 m, at most
// 12 points a frame, so a jump never floods the buffer in one frame.

import { smoothingFactor, type Vec3 } from "./sceneRules";

export const TRAIL_CAPACITY = 4096;
export const TRAIL_MIN_STEP_M = 0.06;
export const TRAIL_FILL_STEP_M = 0.08;
export const TRAIL_MAX_POINTS_PER_FRAME = 12;

export class TrailBuffer {
  // Preallocated: x, y, z per slot.
  readonly positions = new Float32Array(TRAIL_CAPACITY * 3);
  private start = 0;
  private count = 0;
  private head: Vec3 | null = null;
  private epoch: string | null = null;

  get size(): number {
    return this.count;
  }

  reset(): void {
    this.start = 0;
    this.count = 0;
    this.head = null;
  }

  // The points oldest first, as a fresh array (for drawing and tests).
  points(): Vec3[] {
    const out: Vec3[] = [];
    for (let i = 0; i < this.count; i += 1) {
      const k = ((this.start + i) % TRAIL_CAPACITY) * 3;
      out.push({ x: this.positions[k], y: this.positions[k + 1], z: this.positions[k + 2] });
    }
    return out;
  }

  // Copies the points oldest first into `out` (length ≥ size × 3); returns the count.
  copyOrdered(out: Float32Array): number {
    for (let i = 0; i < this.count; i += 1) {
      const k = ((this.start + i) % TRAIL_CAPACITY) * 3;
      out[i * 3] = this.positions[k];
      out[i * 3 + 1] = this.positions[k + 1];
      out[i * 3 + 2] = this.positions[k + 2];
    }
    return this.count;
  }

  private last(): Vec3 | null {
    if (!this.count) return null;
    const k = ((this.start + this.count - 1) % TRAIL_CAPACITY) * 3;
    return { x: this.positions[k], y: this.positions[k + 1], z: this.positions[k + 2] };
  }

  private push(p: Vec3): void {
    let slot: number;
    if (this.count < TRAIL_CAPACITY) {
      slot = (this.start + this.count) % TRAIL_CAPACITY;
      this.count += 1;
    } else {
      slot = this.start;
      this.start = (this.start + 1) % TRAIL_CAPACITY;
    }
    this.positions[slot * 3] = p.x;
    this.positions[slot * 3 + 1] = p.y;
    this.positions[slot * 3 + 2] = p.z;
  }

  // One frame: the card's position, its localization epoch and the frame time. Returns the
  // number of points appended.
  step(target: Vec3, epoch: string, dtSeconds: number): number {
    if (this.epoch !== epoch) {
      this.reset();
      this.epoch = epoch;
    }
    if (!this.head) {
      this.head = { ...target };
      this.push(this.head);
      return 1;
    }
    const f = smoothingFactor(dtSeconds);
    this.head = {
      x: this.head.x + (target.x - this.head.x) * f,
      y: this.head.y + (target.y - this.head.y) * f,
      z: this.head.z + (target.z - this.head.z) * f,
    };
    const last = this.last() as Vec3;
    const dx = this.head.x - last.x;
    const dy = this.head.y - last.y;
    const dz = this.head.z - last.z;
    const gap = Math.hypot(dx, dy, dz);
    if (!(gap >= TRAIL_MIN_STEP_M)) return 0;
    const steps = Math.min(TRAIL_MAX_POINTS_PER_FRAME, Math.max(1, Math.ceil(gap / TRAIL_FILL_STEP_M)));
    for (let i = 1; i <= steps; i += 1) {
      const t = i === steps ? 1 : (i * TRAIL_FILL_STEP_M) / gap;
      this.push({ x: last.x + dx * t, y: last.y + dy * t, z: last.z + dz * t });
    }
    return steps;
  }
}
