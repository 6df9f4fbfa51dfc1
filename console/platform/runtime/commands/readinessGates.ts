// One evaluation of what the selected vehicle may be told to do, shared by the bay's panels,
// the shell's readiness notices and the protocol monitor's gate reasons, so that the three
// never disagree about why a control is locked.

import type { JsonObject, TessnetMonitorSnapshot } from "../../bridge/records";
import { connectionEvidence, type ConnectionEvidence } from "./connectionEvidence";
import {
  actionStatesOf,
  asFlag,
  asNumber,
  asObject,
  connectionOfVehicle,
  controllerFrameOf,
  descriptorOf,
  findVehicle,
  flightCapabilitiesOf,
  leaseHeld,
  leaseHeldElsewhere,
  leasesOf,
  ugvCapabilitiesOf,
  UGV_PRIMARY_SCOPE,
  vehicleKindOf,
  type FlightCapabilities,
  type FlightOperation,
  type VehicleKind,
} from "./snapshotView";
import { rawText, textKey, type TextRef } from "./textRef";

export const UAV_FAMILIES = ["uavDirectControl", "uavWaypointMission", "uavNavGoal"] as const;
export const UGV_FAMILIES = ["ugvVelocity", "ugvMovePoint", "ugvHold", "ugvPlanning"] as const;
export type ControlFamily = (typeof UAV_FAMILIES)[number] | (typeof UGV_FAMILIES)[number];
export const ALL_FAMILIES: readonly ControlFamily[] = [...UAV_FAMILIES, ...UGV_FAMILIES];

export type IssueSeverity = "error" | "warning";

export interface ReadinessIssue {
  id: string;
  vehicleKey: string;
  code: string;
  severity: IssueSeverity;
  blocks: ControlFamily[];
  reason: TextRef;
  ageMs: number | null;
}

export interface FamilyGate {
  available: boolean;
  reason: TextRef | null;
}

export interface Readiness {
  vehicleKey: string;
  kind: VehicleKind | null;
  families: Record<ControlFamily, FamilyGate>;
  issues: ReadinessIssue[];
  evidence: ConnectionEvidence | null;
}

const L = "shell.objectPanel.commandBay.directControl.lockReasons";
const U = "shell.objectPanel.commandBay.ugv.lockReasons";
export const SELECT_DEVICE: TextRef = textKey(`${L}.selectDevice`);

function allFamilies(gate: FamilyGate): Record<ControlFamily, FamilyGate> {
  return Object.fromEntries(ALL_FAMILIES.map((family) => [family, gate])) as Record<ControlFamily, FamilyGate>;
}

function ownFamilies(kind: VehicleKind): ControlFamily[] {
  if (kind === "uav") return [...UAV_FAMILIES];
  if (kind === "ugv") return [...UGV_FAMILIES];
  return [];
}

export function localizationLocallyValid(vehicle: JsonObject): boolean {
  const localization = asObject(vehicle.localization);
  if (!localization) return false;
  return typeof localization.localValid === "boolean" ? localization.localValid : asFlag(localization.valid);
}

export function sceneAligned(vehicle: JsonObject): boolean {
  const localization = asObject(vehicle.localization);
  return asFlag(localization?.valid) && asObject(localization?.sceneFromLocal) !== null;
}

// A move point that is still under way, started here or elsewhere.
export function movePointRunning(vehicle: JsonObject): boolean {
  return actionStatesOf(vehicle).some(
    (state) =>
      state.commandKind.toLowerCase().includes("movepoint") &&
      (state.phase === "sent" || state.phase === "received" || state.phase === "accepted" || state.phase === "running"),
  );
}

export function ugvPlannerBusy(vehicle: JsonObject): boolean {
  const taskState = asNumber(asObject(vehicle.ugvPlanningState)?.taskState);
  return taskState !== null && taskState >= 1 && taskState <= 6;
}

export function evaluateReadiness(
  snapshot: TessnetMonitorSnapshot | null,
  vehicleKey: string,
  nowMs: number,
): Readiness {
  const vehicle = snapshot && vehicleKey ? findVehicle(snapshot, vehicleKey) : null;
  if (!snapshot || !vehicle || !vehicleKey) {
    return { vehicleKey, kind: null, families: allFamilies({ available: false, reason: SELECT_DEVICE }), issues: [], evidence: null };
  }
  const kind = vehicleKindOf(vehicle);
  const own = ownFamilies(kind);
  const connection = connectionOfVehicle(snapshot, vehicle);
  const evidence = connectionEvidence(connection, nowMs);
  // Another kind's families are not this vehicle's to lock; a vehicle of no known kind has none.
  const families = allFamilies({ available: kind !== "other", reason: null });

  if (evidence.terminal || (evidence.interrupted && !evidence.retainsScene)) {
    for (const family of own) families[family] = { available: false, reason: null };
    return { vehicleKey, kind, families, issues: [], evidence };
  }

  const issues: ReadinessIssue[] = [];
  const add = (code: string, severity: IssueSeverity, blocks: ControlFamily[], reason: TextRef, ageMs: number | null = null) => {
    if (issues.some((issue) => issue.code === code)) return;
    issues.push({ id: `readiness:${vehicleKey}:${code}`, vehicleKey, code, severity, blocks, reason, ageMs });
  };

  if (!evidence.allowsRealtime) {
    add("connection", "error", own, textKey(evidence.stationLost ? `${L}.stationUnreachable` : evidence.interrupted ? `${L}.bridgeUnresponsive` : `${L}.sessionNotReady`));
  }
  if (descriptorOf(vehicle).attached !== true) {
    add("attached", "error", own, textKey(`${L}.vehicleNotAttached`));
  }

  if (kind === "uav" || kind === "ugv") {
    const moving = own.filter((family) => family !== "ugvHold");
    const odomAge = asNumber(vehicle.controllerOdomAgeMs);
    if (!controllerFrameOf(vehicle)) {
      add("controller-frame", "error", moving, textKey(kind === "ugv" ? `${L}.frameNotReady` : `${L}.waitingFrame`));
    }
    if (!localizationLocallyValid(vehicle) || vehicle.controllerOdomFresh !== true) {
      add("controller-odom-stale", "error", moving, textKey(`${L}.staleOdom`), odomAge);
    }
    if (!sceneAligned(vehicle)) {
      add("scene-alignment", "error", ["uavWaypointMission", "uavNavGoal", "ugvPlanning"].filter((f) =>
        own.includes(f as ControlFamily),
      ) as ControlFamily[], textKey(`${L}.sceneUnaligned`));
    }
  }

  if (kind === "uav") {
    const caps = flightCapabilitiesOf(vehicle);
    if ((caps.directControl || caps.waypointMission || caps.navGoal) && vehicle.uavControlStateFresh === false) {
      add("uav-control-state-stale", "warning", [], textKey(`${L}.controlStateUnavailable`), asNumber(vehicle.uavControlStateAgeMs));
    }
  }

  if (kind === "ugv") {
    const caps = ugvCapabilitiesOf(vehicle);
    const driving: ControlFamily[] = ["ugvVelocity", "ugvMovePoint", "ugvHold"];
    if (!caps.velocityLease) add("ugv-capability-velocityLease", "error", ["ugvVelocity"], textKey(`${U}.capabilities.velocityLease`));
    if (!caps.hold) add("ugv-capability-hold", "error", driving, textKey(`${U}.capabilities.hold`));
    if (!caps.controlState) add("ugv-capability-controlState", "error", driving, textKey(`${U}.capabilities.controlState`));
    if (!caps.movePoint) add("ugv-capability-movePoint", "error", ["ugvMovePoint"], textKey(`${U}.capabilities.movePoint`));
    if (!controllerFrameOf(vehicle)) add("ugv-frame-missing", "error", ["ugvVelocity"], textKey(`${U}.frame`));
    const controlState = asObject(vehicle.ugvControlState);
    if (vehicle.controllerOdomFresh !== true || controlState?.odomReady === false) {
      add("ugv-odom-unready", "error", ["ugvVelocity", "ugvMovePoint"], textKey(`${U}.odom`), asNumber(vehicle.controllerOdomAgeMs));
    }
    if (vehicle.ugvControlStateFresh !== true) {
      add("ugv-control-state-unready", "error", driving, textKey(`${U}.controlState`), asNumber(vehicle.ugvControlStateAgeMs));
    }
    const lease = leasesOf(vehicle).find((entry) => entry.scope === UGV_PRIMARY_SCOPE);
    if (!leaseHeld(lease)) add("ugv-authority", "error", driving, textKey(`${U}.authority`));
  }

  for (const family of own) {
    const blocking = issues.find((issue) => issue.severity === "error" && issue.blocks.includes(family));
    families[family] = blocking ? { available: false, reason: blocking.reason } : { available: true, reason: null };
  }
  if (kind === "ugv" && (movePointRunning(vehicle) || ugvPlannerBusy(vehicle))) {
    for (const family of ["ugvVelocity", "ugvMovePoint"] as const) {
      if (families[family].available) families[family] = { available: false, reason: null };
    }
  }
  return { vehicleKey, kind, families, issues, evidence };
}

export interface Availability {
  available: boolean;
  reason: TextRef | null;
}


// Whether flight commands can reach the vehicle at all, before any capability is asked.
export function flightAvailability(
  snapshot: TessnetMonitorSnapshot | null,
  vehicleKey: string,
  nowMs: number,
  emergencyLocked: boolean,
): Availability {
  if (emergencyLocked) return { available: false, reason: textKey(`${L}.emergencyStop`) };
  const vehicle = snapshot && vehicleKey ? findVehicle(snapshot, vehicleKey) : null;
  if (!vehicle) return { available: false, reason: SELECT_DEVICE };
  const evidence = connectionEvidence(connectionOfVehicle(snapshot, vehicle), nowMs);
  if (evidence.allowsRealtime) {
    if (descriptorOf(vehicle).attached !== true) return { available: false, reason: textKey(`${L}.vehicleNotAttached`) };
    // Another station holds the vehicle's control lease: every command would be refused, so
    // the bay says so before one is tried.
    if (leaseHeldElsewhere(vehicle)) return { available: false, reason: textKey(`${L}.authorityConflict`) };
    return { available: true, reason: null };
  }
  if (evidence.stationLost) return { available: false, reason: textKey(`${L}.stationUnreachable`) };
  if (evidence.interrupted) return { available: false, reason: textKey(`${L}.bridgeUnresponsive`) };
  if (evidence.terminal) return { available: false, reason: textKey(`${L}.bridgeDisconnected`) };
  return { available: false, reason: textKey(`${L}.sessionNotReady`) };
}

export function checkFlightCapability(caps: FlightCapabilities, operation: FlightOperation): TextRef | null {
  if (!caps.contractComplete) return textKey(`${L}.contractMismatch`);
  if (!caps.confirmedTerminal || !caps[operation]) return textKey(`${L}.bridgeUnsupported`);
  return null;
}
