// The 2-D navigation goal picked in the 3-D view: when it may be used, the picking rule, and the
// conversion of the picked scene point into the controller's own frame before it is sent.

import type { JsonObject, TessnetMonitorCommand, TessnetMonitorCommandAck, TessnetMonitorSnapshot } from "../../bridge/records";
import type { NotificationSeverity, NotificationSink } from "./notifications";
import { connectionEvidence } from "./connectionEvidence";
import {
  actionStatesOf,
  advertises,
  asFlag,
  asList,
  asNumber,
  asObject,
  asText,
  connectionOfVehicle,
  descriptorOf,
  findVehicle,
  vehicleKindOf,
  idText,
} from "./snapshotView";
import { rawText, textKey, type TextRef } from "./textRef";

const N = "shell.viewport.navGoal";
export const UAV_NAV_GOAL_CAPABILITY = "com.kestrane.vantor.uav.nav-goal.v1";
export const UGV_NAV_GOAL_CAPABILITY = "com.kestrane.vantor.ugv.nav-goal.v1";
export const MIN_HEADING_DISTANCE_M = 0.15;

export function navGoalAvailability(snapshot: TessnetMonitorSnapshot | null, vehicleKey: string, nowMs: number): TextRef | null {
  const vehicle = findVehicle(snapshot, vehicleKey);
  if (!vehicle) return textKey(`${N}.noVehicle`);
  const kind = vehicleKindOf(vehicle);
  if (kind === "other") return textKey(`${N}.unsupportedVehicle`);
  if (!connectionEvidence(connectionOfVehicle(snapshot, vehicle), nowMs).allowsRealtime) return textKey(`${N}.connectionUnavailable`);
  if (descriptorOf(vehicle).attached !== true) return textKey(`${N}.notAttached`);
  if (!advertises(vehicle, kind === "uav" ? UAV_NAV_GOAL_CAPABILITY : UGV_NAV_GOAL_CAPABILITY)) return textKey(`${N}.unsupported`);
  const localization = asObject(vehicle.localization);
  if (!asFlag(localization?.valid) || vehicle.controllerOdomFresh !== true) return textKey(`${N}.odomUnavailable`);
  if (!asObject(localization?.sceneFromLocal)) return textKey(`${N}.frameUnavailable`);
  // A pose that exists only locally (no scene pose behind it) cannot anchor a scene goal.
  if (!asObject(localization?.scenePose)) return textKey(`${N}.frameUnavailable`);
  return null;
}

export interface PlanePoint {
  x: number;
  y: number;
}

// The heading click: too close to the position it gives no direction and is ignored.
export function headingFromPick(position: PlanePoint, heading: PlanePoint): number | null {
  const dx = heading.x - position.x;
  const dy = heading.y - position.y;
  if (Math.hypot(dx, dy) < MIN_HEADING_DISTANCE_M) return null;
  return Math.atan2(dy, dx);
}

type Quaternion = [number, number, number, number];

function rotate(q: Quaternion, v: [number, number, number]): [number, number, number] {
  const [x, y, z, w] = q;
  // v' = v + 2w(q×v) + 2 q×(q×v)
  const tx = 2 * (y * v[2] - z * v[1]);
  const ty = 2 * (z * v[0] - x * v[2]);
  const tz = 2 * (x * v[1] - y * v[0]);
  return [v[0] + w * tx + (y * tz - z * ty), v[1] + w * ty + (z * tx - x * tz), v[2] + w * tz + (x * ty - y * tx)];
}

function numbers(value: JsonObject[string] | undefined, count: number): number[] | null {
  const list = asList(value);
  if (list.length !== count) return null;
  const out = list.map((entry) => asNumber(entry));
  return out.every((entry) => entry !== null) ? (out as number[]) : null;
}

export interface LocalGoal {
  xM: number;
  yM: number;
  zM: number;
  yawRad: number;
  frameId: string;
}

export class NavGoalError extends Error {
  constructor() {
    super("定位或场景变换不可用");
    this.name = "NavGoalError";
  }
}

// Scene to controller frame: subtract the translation, then apply the inverse rotation.
export function sceneToLocal(localization: JsonObject | null, scene: { x: number; y: number; z: number }, sceneYawRad: number): LocalGoal {
  const transform = asObject(localization?.sceneFromLocal);
  const localPose = asObject(localization?.localPose);
  const translation = numbers(transform?.translation, 3);
  const rotation = numbers(transform?.rotation, 4);
  if (!asFlag(localization?.valid) || !translation || !rotation || !localPose) throw new NavGoalError();
  const norm = Math.hypot(...rotation);
  if (!Number.isFinite(norm) || norm < 1e-9) throw new NavGoalError();
  const inverse: Quaternion = [-rotation[0] / norm, -rotation[1] / norm, -rotation[2] / norm, rotation[3] / norm];
  const local = rotate(inverse, [scene.x - translation[0], scene.y - translation[1], scene.z - translation[2]]);
  const heading = rotate(inverse, [Math.cos(sceneYawRad), Math.sin(sceneYawRad), 0]);
  return { xM: local[0], yM: local[1], zM: local[2], yawRad: Math.atan2(heading[1], heading[0]), frameId: asText(localPose.frameId) };
}

export function navGoalCommand(vehicle: JsonObject, scene: PlanePoint, sceneYawRad: number): TessnetMonitorCommand {
  const localization = asObject(vehicle.localization);
  const sceneZ = asNumber(asObject(localization?.scenePose)?.zM) ?? 0;
  const goal = sceneToLocal(localization, { x: scene.x, y: scene.y, z: sceneZ }, sceneYawRad);
  if (vehicleKindOf(vehicle) === "ugv") {
    return { kind: "ugvNavGoal", xM: goal.xM, yM: goal.yM, yawRad: goal.yawRad, expectedControllerFrameId: goal.frameId };
  }
  return { kind: "uavNavGoal", xM: goal.xM, yM: goal.yM, zM: goal.zM, yawRad: goal.yawRad, expectedControllerFrameId: goal.frameId };
}

export function navGoalDetail(detail: string): TextRef {
  if (detail.startsWith("no ROS navigation goal consumer")) return textKey(`${N}.consumerUnavailable`);
  if (detail.includes("frame transform")) return textKey(`${N}.frameTransformUnavailable`);
  if (detail.startsWith("navigation goal published to")) return textKey(`${N}.delivered`);
  return rawText(detail);
}

export interface NavGoalHost {
  snapshot(): TessnetMonitorSnapshot | null;
  sendForVehicle(vehicleKey: string, command: TessnetMonitorCommand): Promise<TessnetMonitorCommandAck>;
  notifications: NotificationSink;
}

const FOLLOWED_PHASES: Record<string, NotificationSeverity> = {
  succeeded: "success",
  failed: "error",
  cancelled: "warning",
  expired: "warning",
};

// Publishes a goal and follows the action it started until the vehicle reports its end.
export class NavGoalFollower {
  private followed: { vehicleKey: string; correlationId: string; seen: string } | null = null;

  constructor(private readonly host: NavGoalHost) {}

  async publish(vehicleKey: string, scene: PlanePoint, sceneYawRad: number): Promise<void> {
    const vehicle = findVehicle(this.host.snapshot(), vehicleKey);
    if (!vehicle) throw new NavGoalError();
    const command = navGoalCommand(vehicle, scene, sceneYawRad);
    const ack = await this.host.sendForVehicle(vehicleKey, command);
    const correlationId = idText(ack.rootActionId) || idText(ack.correlationId);
    this.followed = correlationId ? { vehicleKey, correlationId, seen: "" } : null;
    this.snapshotChanged();
  }

  snapshotChanged(): void {
    const followed = this.followed;
    if (!followed) return;
    const vehicle = findVehicle(this.host.snapshot(), followed.vehicleKey);
    const state = actionStatesOf(vehicle).find((entry) => entry.correlationId === followed.correlationId);
    if (!state) return;
    const seen = `${state.phase}|${state.updatedAtMs}|${state.detail}`;
    if (seen === followed.seen) return;
    followed.seen = seen;
    const severity = FOLLOWED_PHASES[state.phase] ?? "info";
    this.host.notifications.upsert({
      id: `action:${followed.vehicleKey}:${followed.correlationId}`,
      source: "action",
      title: textKey("shell.viewport.toolbar.navGoal"),
      detail: navGoalDetail(state.detail),
      severity,
      phase: state.phase,
      dismissPolicy: severity === "error" ? "persistent" : "auto",
      vehicleKey: followed.vehicleKey,
      correlationId: followed.correlationId,
    });
    if (severity !== "info") this.followed = null;
  }
}
