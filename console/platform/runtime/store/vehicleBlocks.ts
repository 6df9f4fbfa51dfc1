// The per-vehicle rules shared by snapshot intake and telemetry batches: block merge by
// receive time, odometry from the localization, and the selected vehicle's projection onto
// the snapshot's top-level fields.

import { connectionEvidence } from "./connectionEvidence";
import { mergeLocalization } from "./localizationCache";
import type { MonitorSnapshot, TessnetConnectionSnapshot, TessnetVehicleSnapshot, TimedBlock } from "./snapshotTypes";

// Blocks whose Fresh flag and age travel with the block that wins the merge.
export const WINNER_FLAG_BLOCKS = ["telemetry", "uavControlState", "ugvControlState", "gimbalState", "planningState", "ugvPlanningState"] as const;
// Blocks whose Fresh flag is either side's and whose age is the newer entry's.
export const EITHER_FLAG_BLOCKS = ["statusSummary", "flightControlState"] as const;

type Loose = Record<string, unknown>;

const receivedAt = (block: TimedBlock | null | undefined): number =>
  block && typeof block.receivedAtMs === "number" && Number.isFinite(block.receivedAtMs) ? block.receivedAtMs : -Infinity;

// The vehicle entry of a new snapshot merged with the same vehicle of the previous one.
export function mergeVehicle(previous: TessnetVehicleSnapshot, next: TessnetVehicleSnapshot): TessnetVehicleSnapshot {
  const out: Loose = { ...next };
  const prev = previous as Loose;
  const nextLoose = next as Loose;
  for (const block of WINNER_FLAG_BLOCKS) {
    const oldBlock = prev[block] as TimedBlock | null | undefined;
    const newBlock = nextLoose[block] as TimedBlock | null | undefined;
    const oldWins = newBlock == null ? oldBlock != null : oldBlock != null && receivedAt(oldBlock) > receivedAt(newBlock);
    if (oldWins) {
      out[block] = oldBlock;
      out[`${block}Fresh`] = prev[`${block}Fresh`];
      out[`${block}AgeMs`] = prev[`${block}AgeMs`];
    }
  }
  for (const block of EITHER_FLAG_BLOCKS) {
    const oldBlock = prev[block] as TimedBlock | null | undefined;
    const newBlock = nextLoose[block] as TimedBlock | null | undefined;
    const oldWins = newBlock == null ? oldBlock != null : oldBlock != null && receivedAt(oldBlock) > receivedAt(newBlock);
    const winner = oldWins ? oldBlock : newBlock;
    out[block] = winner;
    out[`${block}Fresh`] = winner == null ? false : prev[`${block}Fresh`] === true || nextLoose[`${block}Fresh`] === true;
    const newAge = nextLoose[`${block}AgeMs`];
    out[`${block}AgeMs`] = newAge !== undefined && newAge !== null ? newAge : (prev[`${block}AgeMs`] ?? null);
  }
  out.localization = mergeLocalization(previous.localization, next.localization) ?? null;
  return out as TessnetVehicleSnapshot;
}

// Odometry from the localization; the same object back when nothing changes.
export function withOdometry(vehicle: TessnetVehicleSnapshot, live: boolean): TessnetVehicleSnapshot {
  const localization = vehicle.localization;
  if (!localization) return vehicle;
  const attached = vehicle.descriptor.attached === true;
  const ugv = vehicle.descriptor.vehicleKind === "ugv";
  const localValid = typeof localization.localValid === "boolean" ? localization.localValid : localization.valid === true;
  const odomReady = !ugv || (vehicle.ugvControlState as Loose | null | undefined)?.odomReady === true;
  const age = typeof localization.inputAgeMs === "number" ? localization.inputAgeMs : null;
  const next = {
    localOdom: localization.scenePose ?? null,
    localOdomFresh: live && attached && localization.valid === true,
    localOdomAgeMs: age,
    controllerOdom: localization.localPose ?? null,
    controllerNavigationFrameId: localization.localPose?.frameId ?? null,
    controllerOdomFresh: live && attached && localValid && odomReady,
    controllerOdomAgeMs: age,
  };
  const loose = vehicle as Loose;
  if ((Object.keys(next) as (keyof typeof next)[]).every((key) => loose[key] === next[key])) return vehicle;
  return { ...vehicle, ...next };
}

const SELECTED_BLOCKS = ["uavControlState", "ugvControlState", "flightControlState", "planningState", "ugvPlanningState"] as const;

export interface ProjectionContext {
  vehiclesById: Record<string, TessnetVehicleSnapshot>;
  connectionsById: Record<string, TessnetConnectionSnapshot>;
  nowMs: number;
}

export function allowsRealtime(snapshot: MonitorSnapshot, connectionId: string, context: ProjectionContext): boolean {
  if (!(snapshot.connections ?? []).length) return snapshot.peerReady === true;
  return connectionEvidence(context.connectionsById[connectionId], context.nowMs).allowsRealtime;
}

// The selected vehicle's blocks shown at the snapshot's top level, or cleared when its
// connection gives no real-time evidence: stale data disappears from every screen this way.
export function projectSelection(snapshot: MonitorSnapshot, context: ProjectionContext): MonitorSnapshot {
  const key = snapshot.selectedVehicleKey;
  const vehicle = key ? context.vehiclesById[key] : undefined;
  if (!vehicle) return snapshot;
  const out: Loose = { ...snapshot };
  const localization = vehicle.localization ?? null;
  out.selectedVehicleKey = key;
  out.localization = localization;
  out.localOdom = localization?.scenePose ?? vehicle.localOdom ?? null;
  out.localOdomFresh = vehicle.localOdomFresh === true && localization?.valid === true;
  out.localOdomAgeMs = typeof localization?.inputAgeMs === "number" ? localization.inputAgeMs : (vehicle.localOdomAgeMs ?? null);
  const connectionId = vehicle.descriptor.connectionId;
  const live = vehicle.descriptor.attached === true && allowsRealtime(snapshot, connectionId, context);
  const v = vehicle as Loose;
  if (live) {
    out.vehicleTelemetry = vehicle.telemetry ?? null;
    out.telemetryFresh = vehicle.telemetryFresh === true;
    out.telemetryAgeMs = vehicle.telemetryAgeMs ?? null;
    for (const block of SELECTED_BLOCKS) {
      out[block] = v[block] ?? null;
      out[`${block}Fresh`] = v[`${block}Fresh`] === true;
      out[`${block}AgeMs`] = v[`${block}AgeMs`] ?? null;
    }
    return out as MonitorSnapshot;
  }
  out.vehicleTelemetry = null;
  out.telemetryFresh = false;
  out.telemetryAgeMs = null;
  for (const block of SELECTED_BLOCKS) {
    out[block] = null;
    out[`${block}Fresh`] = false;
    out[`${block}AgeMs`] = null;
  }
  out.hostSystem = null;
  out.canSendCommands = false;
  out.authorityState = "WAIT";
  out.activeAuthorityVehicleKey = null;
  const connection = context.connectionsById[connectionId];
  if (connection) out.sessionState = "WAITING_SELECTION";
  out.linkState = connection?.state ?? "WAIT";
  return out as MonitorSnapshot;
}
