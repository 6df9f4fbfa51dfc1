// Direct-control commands built from the form's texts. A form value that is not a finite
// number sends nothing. A continuous control lives only while this console renews it: the
// station stops one its starter has not renewed for 1500 ms, and the vehicle's own short goal
// lease (750 ms) then runs out, so a console that goes away stops the vehicle.

import type { TessnetMonitorCommand } from "../../bridge/records";
import type { Vec3 } from "./snapshotView";

export type DirectControlMode = "worldPosition" | "bodyPosition" | "worldVelocity" | "bodyVelocity" | "trajectory";
export const DIRECT_CONTROL_MODES: readonly DirectControlMode[] = ["worldPosition", "bodyPosition", "worldVelocity", "bodyVelocity", "trajectory"];
export type VerticalControl = "heightLock" | "verticalVelocity";
export type YawMode = "keep" | "angle" | "rate";
export type TrajectoryYaw = "tangent" | "fixed";

export interface DirectControlForm {
  x: string;
  y: string;
  z: string;
  yaw: string;
  forward: string;
  lateral: string;
  height: string;
  radius: string;
  duration: string;
  vx: string;
  vy: string;
  vz: string;
  verticalControl: VerticalControl;
  yawMode: YawMode;
  trajectoryYaw: TrajectoryYaw;
}

export const DEFAULT_DIRECT_CONTROL_FORM: DirectControlForm = {
  x: "0",
  y: "0",
  z: "1.5",
  yaw: "0",
  forward: "0.5",
  lateral: "0",
  height: "1.5",
  radius: "1.0",
  duration: "12",
  vx: "0.5",
  vy: "0",
  vz: "0",
  verticalControl: "heightLock",
  yawMode: "keep",
  trajectoryYaw: "tangent",
};

export const VELOCITY_LEASE_MS = 750;

// An empty text is not zero: the operator has not given a value.
export function finite(text: string): number | null {
  if (text.trim() === "") return null;
  const value = Number(text);
  return Number.isFinite(value) ? value : null;
}

const toRad = (degrees: number) => (degrees * Math.PI) / 180;

function yawOf(form: DirectControlForm, mode: "keep" | "angle" | "rate"): { mode: string; valueRad: number } | null {
  if (mode === "keep") return { mode, valueRad: 0 };
  const yaw = finite(form.yaw);
  return yaw === null ? null : { mode, valueRad: toRad(yaw) };
}

export interface DirectControlPlan {
  command: TessnetMonitorCommand;
  repeating: boolean;
  // Trajectories build each setpoint from the elapsed time and end on their own.
  trajectory?: { factory: (elapsedMs: number) => TessnetMonitorCommand; durationMs: number };
}

export function switchVerticalControl(form: DirectControlForm, next: VerticalControl): DirectControlForm {
  return next === "verticalVelocity" ? { ...form, verticalControl: next, height: "" } : { ...form, verticalControl: next, vz: "0" };
}

export function planDirectControl(
  mode: DirectControlMode,
  form: DirectControlForm,
  odometry: Vec3 | null,
): DirectControlPlan | null {
  const command = (target: TessnetMonitorCommand, yaw: { mode: string; valueRad: number }, leaseMs: number) => ({
    kind: "uavDirectControl",
    target,
    yaw,
    leaseMs,
  });
  if (mode === "worldPosition") {
    const [x, y, z] = [finite(form.x), finite(form.y), finite(form.z)];
    const yaw = yawOf(form, "angle");
    if (x === null || y === null || z === null || !yaw) return null;
    return { command: command({ kind: "worldPosition", xM: x, yM: y, zM: z }, yaw, 0), repeating: false };
  }
  if (mode === "bodyPosition") {
    const [forward, lateral, height] = [finite(form.forward), finite(form.lateral), finite(form.height)];
    const yaw = yawOf(form, "angle");
    if (forward === null || lateral === null || height === null || height <= 0 || !yaw) return null;
    return { command: command({ kind: "bodyPosition", xM: forward, yM: lateral, fixedHeightM: height }, yaw, 0), repeating: false };
  }
  if (mode === "worldVelocity") {
    const [vx, vy] = [finite(form.vx), finite(form.vy)];
    const yaw = yawOf(form, form.yawMode);
    if (vx === null || vy === null || !yaw) return null;
    if (form.verticalControl === "verticalVelocity") {
      const vz = finite(form.vz);
      if (vz === null) return null;
      return { command: command({ kind: "worldVelocity", vxMps: vx, vyMps: vy, vzMps: vz }, yaw, VELOCITY_LEASE_MS), repeating: true };
    }
    const height = finite(form.height);
    if (height === null || height <= 0) return null;
    return {
      command: command({ kind: "worldVelocity", vxMps: vx, vyMps: vy, vzMps: 0, fixedHeightM: height }, yaw, VELOCITY_LEASE_MS),
      repeating: true,
    };
  }
  if (mode === "bodyVelocity") {
    const [forward, lateral, height] = [finite(form.forward), finite(form.lateral), finite(form.height)];
    const yaw = yawOf(form, form.yawMode);
    if (forward === null || lateral === null || height === null || height <= 0 || !yaw) return null;
    return {
      command: command({ kind: "bodyVelocity", vxMps: forward, vyMps: lateral, fixedHeightM: height }, yaw, VELOCITY_LEASE_MS),
      repeating: true,
    };
  }
  const [radius, height, duration] = [finite(form.radius), finite(form.height), finite(form.duration)];
  const fixedYaw = form.trajectoryYaw === "fixed" ? finite(form.yaw) : 0;
  if (radius === null || height === null || duration === null || duration <= 0 || fixedYaw === null || !odometry) return null;
  const factory = trajectorySetpoints(odometry, radius, height, duration, form.trajectoryYaw === "tangent" ? null : toRad(fixedYaw));
  return { command: factory(0), repeating: true, trajectory: { factory, durationMs: duration * 1000 } };
}

// A circle through the start point, its centre one radius back along x.
export function trajectorySetpoints(
  start: Vec3,
  radius: number,
  height: number,
  durationS: number,
  fixedYawRad: number | null,
): (elapsedMs: number) => TessnetMonitorCommand {
  const cx = start.x - radius;
  const cy = start.y;
  const omega = (2 * Math.PI) / durationS;
  return (elapsedMs) => {
    const theta = (omega * elapsedMs) / 1000;
    const [c, s] = [Math.cos(theta), Math.sin(theta)];
    return {
      kind: "uavDirectControl",
      target: {
        kind: "trajectorySetpoint",
        xM: cx + radius * c,
        yM: cy + radius * s,
        zM: height,
        vxMps: -radius * omega * s,
        vyMps: radius * omega * c,
        vzMps: 0,
        axMps2: -radius * omega * omega * c,
        ayMps2: -radius * omega * omega * s,
        azMps2: 0,
      },
      yaw: { mode: "angle", valueRad: fixedYawRad ?? theta + Math.PI / 2 },
      leaseMs: VELOCITY_LEASE_MS,
    };
  };
}

// How a plan becomes an action start: a continuous target is renewed, unchanged, for as long
// as the control runs here; a trajectory steps through its setpoints.
export function directControlStart(plan: DirectControlPlan) {
  if (plan.trajectory) return { command: plan.command, repeat: plan.trajectory.factory, durationMs: plan.trajectory.durationMs };
  if (plan.repeating) {
    const command = plan.command;
    return { command, repeat: () => command };
  }
  return { command: plan.command };
}
