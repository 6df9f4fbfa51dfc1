// The Fleet workspace's group, its members and entry member, the readiness of each action and
// the feedback of a request, read from the store's snapshot. Pure.

import type { JsonObject } from "../../../platform/bridge/records";
import { connectionEvidence } from "../../../platform/runtime/store/connectionEvidence";
import type { TessnetConnectionSnapshot, TessnetVehicleSnapshot } from "../../../platform/runtime/store/snapshotTypes";
import type { FleetGroup } from "../../../platform/runtime/store/types";
import { leaderIdCheck, type FormationErrorKey, type FormationType } from "../../../platform/runtime/fleet/formation";

export const SET_CAPABILITY = "com.kestrane.vantor.formation.set.v1";
export const LEADER_TARGET_CAPABILITY = "com.kestrane.vantor.formation.leader-target.v1";
export const STOP_DYNAMIC_CAPABILITY = "com.kestrane.vantor.formation.stop-dynamic.v1";

export interface FleetMember {
  vehicleKey: string;
  label: string;
  agentId: number;
  vehicle: TessnetVehicleSnapshot;
}

export interface FormationStateView {
  formationEstablished: boolean;
  dynamicRunning: boolean;
  virtualLeaderTargetValid: boolean;
  virtualLeaderTarget: { xM: number; yM: number } | null;
  frameId: string;
  lastError: string;
}

export interface FleetView {
  group: FleetGroup;
  members: FleetMember[];
  topology: FleetMember[];
  entry: FleetMember;
  connected: boolean;
  connection: TessnetConnectionSnapshot | undefined;
  formation: FormationStateView | null;
}

export interface FleetInputs {
  groups: readonly FleetGroup[];
  selectedGroupId: string;
  vehiclesById: Record<string, TessnetVehicleSnapshot>;
  connectionsById: Record<string, TessnetConnectionSnapshot>;
  selectedVehicleKey: string;
  coordinatorKey: string;
  nowMs: number;
}

const text = (value: unknown): string => (typeof value === "string" ? value : "");
const num = (value: unknown): number => (typeof value === "number" ? value : Number.NaN);

export function memberOf(vehicle: TessnetVehicleSnapshot): FleetMember {
  const d = vehicle.descriptor;
  return { vehicleKey: d.vehicleKey, label: text(d.displayName).trim() || d.entityUid, agentId: num(d.agentId), vehicle };
}

export function formationStateOf(vehicle: TessnetVehicleSnapshot | undefined): FormationStateView | null {
  const raw = vehicle?.formationState;
  if (!raw || typeof raw !== "object") return null;
  const s = raw as JsonObject;
  const target = s.virtualLeaderTarget && typeof s.virtualLeaderTarget === "object" ? (s.virtualLeaderTarget as JsonObject) : null;
  const x = num(target?.xM);
  const y = num(target?.yM);
  return {
    formationEstablished: s.formationEstablished === true,
    dynamicRunning: s.dynamicRunning === true,
    virtualLeaderTargetValid: s.virtualLeaderTargetValid === true,
    virtualLeaderTarget: Number.isFinite(x) && Number.isFinite(y) ? { xM: x, yM: y } : null,
    frameId: text(s.frameId),
    lastError: text(s.lastError),
  };
}

export const selectedGroup = (groups: readonly FleetGroup[], id: string): FleetGroup | null => groups.find((g) => g.id === id) ?? groups[0] ?? null;

// Null when there is no controllable group ("No controllable group").
export function fleetView(inputs: FleetInputs): FleetView | null {
  const group = selectedGroup(inputs.groups, inputs.selectedGroupId);
  if (!group) return null;
  const found = (keys: readonly string[]) => keys.map((k) => inputs.vehiclesById[k]).filter((v): v is TessnetVehicleSnapshot => Boolean(v)).map(memberOf);
  const members = found(group.memberIds);
  const topologyFound = found(group.topologyMemberIds);
  const topology = topologyFound.length ? topologyFound : members;
  const entry =
    members.find((m) => m.vehicleKey === inputs.coordinatorKey) ?? members.find((m) => m.vehicleKey === inputs.selectedVehicleKey) ?? members[0];
  if (!entry) return null;
  const connection = inputs.connectionsById[entry.vehicle.descriptor.connectionId];
  const connected = entry.vehicle.descriptor.attached === true && connectionEvidence(connection, inputs.nowMs).allowsRealtime;
  return { group, members, topology, entry, connected, connection, formation: formationStateOf(entry.vehicle) };
}

export const topologyKey = (topology: readonly FleetMember[]): string => topology.map((m) => String(m.agentId)).join(",");

const advertises = (member: FleetMember, capability: string) => (member.vehicle.descriptor.capabilities ?? []).includes(capability);

export type ReasonKey = "disconnected" | "noSetCapability" | "noLeaderCapability" | "waitingEstablished" | "noStopCapability" | "notDynamic";
export type Blocker = { kind: "reason"; key: ReasonKey } | { kind: "error"; key: FormationErrorKey };

const reason = (key: ReasonKey): Blocker => ({ kind: "reason", key });

export function submitBlocker(view: FleetView, workflow: "regular" | "leader"): Blocker | null {
  if (!view.connected) return reason("disconnected");
  if (!advertises(view.entry, SET_CAPABILITY)) return reason("noSetCapability");
  if (workflow === "leader") {
    const ids = leaderIdCheck(view.topology.map((m) => m.agentId));
    if (ids) return { kind: "error", key: ids };
  }
  return null;
}

export function leaderTargetBlocker(view: FleetView): Blocker | null {
  if (!view.connected) return reason("disconnected");
  if (!advertises(view.entry, LEADER_TARGET_CAPABILITY)) return reason("noLeaderCapability");
  const ids = leaderIdCheck(view.topology.map((m) => m.agentId));
  if (ids) return { kind: "error", key: ids };
  if (!view.formation?.formationEstablished) return reason("waitingEstablished");
  return null;
}

export function freezeBlocker(view: FleetView): Blocker | null {
  if (!view.connected) return reason("disconnected");
  if (!advertises(view.entry, STOP_DYNAMIC_CAPABILITY)) return reason("noStopCapability");
  if (!view.formation?.dynamicRunning) return reason("notDynamic");
  return null;
}

// The frame of a fixed leader target: the formation's, else the controller's navigation frame.
export function leaderFrame(view: FleetView): string {
  return view.formation?.frameId || text(view.entry.vehicle.controllerNavigationFrameId) || "map";
}

// A text reference the page renders: key under the formation texts and its values.
export interface FeedbackText {
  key: string;
  values?: Record<string, string | number>;
}

export interface Feedback {
  kind: "success" | "error" | "warning";
  title: FeedbackText;
  code: FeedbackText | null;
  detail: FeedbackText | string;
}

export const TYPE_KEYS: Record<FormationType, string> = {
  staticLine: "types.staticLine",
  staticPolygon: "types.staticPolygon",
  dynamicPolygon: "types.dynamicPolygon",
  dynamicRing: "types.dynamicRing",
  dynamicLemniscate: "types.dynamicLemniscate",
  leader: "types.leader",
  takeoff: "types.takeoff",
  land: "types.land",
};

export function resultFeedback(operation: string, entryLabel: string, result: JsonObject, accepted: string, refused: string): Feedback {
  const success = result.success === true;
  const code = typeof result.errorCode === "number" && result.errorCode !== 0 ? result.errorCode : null;
  const message = text(result.message).trim() || (success ? accepted : refused);
  return {
    kind: success ? "success" : "error",
    title: { key: success ? "delivered" : "rejected", values: { operation } },
    code: !success && code !== null ? { key: "errorCode", values: { code } } : null,
    detail: { key: "memberDetail", values: { members: entryLabel, message } },
  };
}

export function thrownFeedback(operation: string, error: unknown, fallback: string): Feedback {
  const message = error instanceof Error ? error.message : typeof error === "string" ? error : "";
  return { kind: "error", title: { key: "unsent", values: { operation } }, code: null, detail: message.trim() || fallback };
}

export function incompleteFeedback(operation: string, detail: string): Feedback {
  return { kind: "warning", title: { key: "incomplete", values: { operation } }, code: null, detail };
}

// Members' formation errors grouped by message, labels in member order.
export function memberErrors(members: readonly FleetMember[]): { message: string; labels: string[] }[] {
  const out: { message: string; labels: string[] }[] = [];
  for (const m of members) {
    const message = formationStateOf(m.vehicle)?.lastError.trim();
    if (!message) continue;
    const group = out.find((g) => g.message === message);
    if (group) group.labels.push(m.label);
    else out.push({ message, labels: [m.label] });
  }
  return out;
}

// A member's pose when it is attached and reports fresh local or controller odometry.
export function livePose(member: FleetMember): { x: number; y: number; z: number } | null {
  const v = member.vehicle;
  if (v.descriptor.attached !== true) return null;
  const pose = v.localOdomFresh === true && v.localOdom ? v.localOdom : v.controllerOdomFresh === true && v.controllerOdom ? v.controllerOdom : null;
  if (!pose) return null;
  const x = num(pose.xM);
  const y = num(pose.yM);
  const z = num(pose.zM);
  return Number.isFinite(x) && Number.isFinite(y) ? { x, y, z: Number.isFinite(z) ? z : 0 } : null;
}
