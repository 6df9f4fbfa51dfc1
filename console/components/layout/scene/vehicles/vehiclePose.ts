// Where a vehicle model stands: the card's pose made safe, and the smoothing that snaps on a
// new localization epoch and holds still while localization is invalid.
import type { CardSpatial, Quaternion, Vector3 } from "../../../../platform/runtime/store/types";

export interface TargetPose {
  position: Vector3;
  orientation: Quaternion;
}

const finiteOr = (v: unknown, fallback: number): number => (typeof v === "number" && Number.isFinite(v) ? v : fallback);

export function targetPose(spatial: Pick<CardSpatial, "position" | "orientation">): TargetPose {
  const p = spatial.position ?? { x: 0, y: 0, z: 0 };
  const q = spatial.orientation ?? { x: 0, y: 0, z: 0, w: 1 };
  const position = { x: finiteOr(p.x, 0), y: finiteOr(p.y, 0), z: finiteOr(p.z, 0) };
  const x = finiteOr(q.x, 0), y = finiteOr(q.y, 0), z = finiteOr(q.z, 0), w = finiteOr(q.w, 1);
  const norm = Math.hypot(x, y, z, w);
  const orientation = Number.isFinite(norm) && norm >= 1e-4 ? { x: x / norm, y: y / norm, z: z / norm, w: w / norm } : { x: 0, y: 0, z: 0, w: 1 };
  return { position, orientation };
}

// Exactly the same numbers: a follower that reached its target returns equal poses.
export function samePose(a: TargetPose, b: TargetPose): boolean {
  const p = a.position, q = b.position, r = a.orientation, o = b.orientation;
  return p.x === q.x && p.y === q.y && p.z === q.z && r.x === o.x && r.y === o.y && r.z === o.z && r.w === o.w;
}

export interface PoseFollowerInput {
  hasTrustedPose: boolean;
  localizationValid: boolean;
  localizationEpoch: string;
  target: TargetPose;
}

function slerp(a: Quaternion, b: Quaternion, t: number): Quaternion {
  let dot = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
  let bx = b.x, by = b.y, bz = b.z, bw = b.w;
  if (dot < 0) {
    dot = -dot; bx = -bx; by = -by; bz = -bz; bw = -bw;
  }
  let s0: number, s1: number;
  if (dot > 0.9995) {
    s0 = 1 - t; s1 = t;
  } else {
    const theta = Math.acos(dot);
    const sin = Math.sin(theta);
    s0 = Math.sin((1 - t) * theta) / sin;
    s1 = Math.sin(t * theta) / sin;
  }
  const r = { x: s0 * a.x + s1 * bx, y: s0 * a.y + s1 * by, z: s0 * a.z + s1 * bz, w: s0 * a.w + s1 * bw };
  const n = Math.hypot(r.x, r.y, r.z, r.w) || 1;
  return { x: r.x / n, y: r.y / n, z: r.z / n, w: r.w / n };
}

// Follows the card's pose frame by frame; `pose` is null until there is something to draw.
export class PoseFollower {
  pose: TargetPose | null = null;
  private epoch: string | null = null;
  private hadTrusted = false;

  step(input: PoseFollowerInput, dtSeconds: number): TargetPose | null {
    if (!input.hasTrustedPose) {
      // Losing the trusted pose draws nothing and makes the next pose a snap.
      this.hadTrusted = false;
      this.pose = null;
      return null;
    }
    const snap = this.pose === null || !this.hadTrusted || input.localizationEpoch !== this.epoch;
    const wasTrusted = this.hadTrusted;
    this.hadTrusted = true;
    if (!input.localizationValid && this.pose !== null && wasTrusted) return this.pose;
    this.epoch = input.localizationEpoch;
    if (snap) {
      // First pose, a new localization epoch or a regained trusted pose: jump, do not glide.
      this.pose = { position: { ...input.target.position }, orientation: { ...input.target.orientation } };
      return this.pose;
    }
    const dt = dtSeconds > 0 ? dtSeconds : 0;
    const kp = 1 - Math.exp(-12 * dt);
    const kq = 1 - Math.exp(-15 * dt);
    const from = this.pose!;
    const to = input.target;
    this.pose = {
      position: {
        x: from.position.x + (to.position.x - from.position.x) * kp,
        y: from.position.y + (to.position.y - from.position.y) * kp,
        z: from.position.z + (to.position.z - from.position.z) * kp,
      },
      orientation: slerp(from.orientation, to.orientation, kq),
    };
    return this.pose;
  }
}
