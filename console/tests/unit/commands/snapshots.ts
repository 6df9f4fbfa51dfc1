// Snapshot records shaped like the monitor's own (descriptor, blocks, leases, connection),
// with one ready UAV and one ready UGV; each case changes only what it is about.

import type { JsonObject, JsonValue } from "../../../platform/bridge/records";
import type { NotificationSink, CommandNotification } from "../../../platform/runtime/commands/notifications";

export const NOW = 1_700_000_000_000;
export const UAV = "conn-1::uav-1";
export const UGV = "conn-1::ugv-1";

const FULL_CONTRACT = {
  takeoff: true,
  land: true,
  hover: true,
  emergencyKill: true,
  directControl: true,
  waypointMission: true,
  returnHome: true,
  plannerCancelCurrent: true,
  plannerSetHome: true,
  navGoal: true,
  confirmedTerminal: true,
  confirmedCancel: true,
  contractComplete: true,
  missing: [],
};

function localization(): JsonObject {
  return {
    revision: "10",
    valid: true,
    localValid: true,
    status: "tracking",
    scenePose: { xM: 2, yM: 3, zM: 1.2, orientation: [0, 0, 0, 1] },
    localPose: { frameId: "odom", xM: 2, yM: 3, zM: 1.2, orientation: [0, 0, 0, 1] },
    sceneFromLocal: { translation: [0, 0, 0], rotation: [0, 0, 0, 1] },
    sceneFrameId: "world",
  };
}

export function uavVehicle(): JsonObject {
  return {
    descriptor: {
      vehicleKey: UAV,
      connectionId: "conn-1",
      entityUid: "uav-1",
      displayName: "UAV One",
      agentType: "uav",
      agentId: 7,
      vehicleKind: "uav",
      attached: true,
      availability: "online",
      capabilities: ["com.kestrane.vantor.uav.nav-goal.v1"],
      flightCapabilities: { ...FULL_CONTRACT },
    },
    authorityState: "CONTROLLER",
    authorityLeases: [{ scope: "com.kestrane.vantor", state: "CONTROLLER", requiresRevalidation: false, remainingMs: 30_000, pending: false }],
    controllerNavigationFrameId: "odom",
    controllerOdom: { frameId: "odom", xM: 2, yM: 3, zM: 1.2, receivedAtMs: NOW - 20 },
    controllerOdomFresh: true,
    controllerOdomAgeMs: 20,
    telemetry: { receivedAtMs: NOW - 100, armed: false, landedState: 1, poseSource: "localOdom", xM: 2, yM: 3, zM: 0, flightMode: "POSCTL" },
    telemetryFresh: true,
    localization: localization(),
    uavControlState: { receivedAtMs: NOW - 30, fsmState: 2 },
    uavControlStateFresh: true,
    uavControlStateAgeMs: 30,
    planningState: null,
    planningStateFresh: false,
    actionStates: [],
  };
}

export function ugvVehicle(): JsonObject {
  return {
    descriptor: {
      vehicleKey: UGV,
      connectionId: "conn-1",
      entityUid: "ugv-1",
      displayName: "UGV One",
      agentType: "ugv",
      agentId: 8,
      vehicleKind: "ugv",
      attached: true,
      availability: "online",
      capabilities: ["com.kestrane.vantor.ugv.nav-goal.v1", "com.kestrane.vantor.ugv.planner.cancel-current.v1"],
      ugvCapabilities: { movePoint: true, velocityLease: true, hold: true, controlState: true },
    },
    authorityState: "CONTROLLER",
    authorityLeases: [{ scope: "org.tessnet.mobility", state: "CONTROLLER", requiresRevalidation: false, remainingMs: 30_000, pending: false }],
    controllerNavigationFrameId: "odom",
    controllerOdom: { frameId: "odom", xM: 1, yM: 2, zM: 0, receivedAtMs: NOW - 20 },
    controllerOdomFresh: true,
    controllerOdomAgeMs: 20,
    localization: localization(),
    ugvControlState: { receivedAtMs: NOW - 10, odomReady: true, controlState: 1, driveType: 1 },
    ugvControlStateFresh: true,
    ugvControlStateAgeMs: 10,
    ugvPlanningState: null,
    ugvPlanningStateFresh: false,
    actionStates: [],
  };
}

export function connection(): JsonObject {
  return {
    connectionId: "conn-1",
    endpointUid: "endpoint-1",
    peerId: "peer-1",
    sessionId: 42,
    remoteIp: "127.0.0.1",
    remoteTcpPort: 9696,
    state: "ACTIVE",
    lastInboundAgeMs: 100,
    lastProbeConfirmedAtMs: NOW - 500,
    nextReconnectAtMs: 0,
    primaryVehicleKey: UAV,
    vehicleKeys: [UAV, UGV],
    attachedVehicleKeys: [UAV, UGV],
    featureNames: [],
    featureDetails: {},
    lastError: null,
  };
}

export function snapshotWith(vehicles: JsonObject[], extra: JsonObject = {}): JsonObject {
  return {
    runtimeStarted: true,
    peerReady: true,
    sessionId: 42,
    selectedVehicleKey: vehicles[0] ? (vehicles[0].descriptor as JsonObject).vehicleKey : null,
    connections: [connection()],
    vehicles,
    events: [],
    logs: [],
    nativeDirectControlRenewal: false,
    ...extra,
  };
}

// Sets a value at a dotted path (a copy), for one-line case tables.
export function withPath(record: JsonObject, path: string, value: JsonValue | undefined): JsonObject {
  const copy = structuredClone(record);
  const parts = path.split(".");
  let node = copy as JsonObject;
  for (const part of parts.slice(0, -1)) node = node[part] as JsonObject;
  const last = parts[parts.length - 1];
  if (value === undefined) delete node[last];
  else node[last] = value;
  return copy;
}

// Keeps what was published, as the shell's notification stack would show it.
export class RecordingSink implements NotificationSink {
  readonly shown = new Map<string, CommandNotification>();
  readonly history: CommandNotification[] = [];
  readonly dismissed: string[] = [];
  upsert(notification: CommandNotification): void {
    this.shown.set(notification.id, notification);
    this.history.push(notification);
  }
  dismiss(id: string): void {
    this.shown.delete(id);
    this.dismissed.push(id);
  }
  clearSource(source: string): void {
    for (const [id, notification] of this.shown) if (notification.source === source) this.shown.delete(id);
  }
}
