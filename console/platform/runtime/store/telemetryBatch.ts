// Streamed telemetry folded into the stored snapshot, one batch every 50 ms. A batch that
// changes nothing leaves the state untouched, so that no screen redraws for it.

import { projectCard } from "./cards";
import { connectionEvidence } from "./connectionEvidence";
import { mergeLocalization, type LocalizationCache } from "./localizationCache";
import type { MonitorSnapshot, TelemetryUpdate, TessnetVehicleSnapshot, TimedBlock } from "./snapshotTypes";
import type { ShellData, VehicleCard } from "./types";
import { projectSelection, withOdometry } from "./vehicleBlocks";

type Loose = Record<string, unknown>;

const has = (update: TelemetryUpdate, key: string) => Object.prototype.hasOwnProperty.call(update, key) && (update as Loose)[key] !== undefined;
const receivedAt = (block: TimedBlock | null | undefined): number =>
  block && typeof block.receivedAtMs === "number" && Number.isFinite(block.receivedAtMs) ? block.receivedAtMs : -Infinity;

const plainObject = (v: object) => Object.getPrototypeOf(v) === Object.prototype && typeof (v as Loose).toJSON !== "function";

// Whether two values surely write different JSON texts: a number, text or flag that differs at
// the same place of like-shaped plain objects and arrays. False where it cannot tell (the full
// comparison decides then). A block without a receive time (a pose) differs from the one held
// in its first numbers, which this finds without writing either block out.
export function surelyDifferentJson(a: unknown, b: unknown, depth = 0): boolean {
  if (a === b) return false;
  const type = typeof a;
  if (type !== typeof b) return false;
  if (type === "number") return Number.isFinite(a) && Number.isFinite(b);
  if (type === "string" || type === "boolean") return true;
  if (type !== "object" || a === null || b === null || depth > 16) return false;
  if (Array.isArray(a) || Array.isArray(b)) {
    if (!Array.isArray(a) || !Array.isArray(b)) return false;
    if (a.length !== b.length) return true;
    for (let i = 0; i < a.length; i++) if (surelyDifferentJson(a[i], b[i], depth + 1)) return true;
    return false;
  }
  if (!plainObject(a as object) || !plainObject(b as object)) return false;
  const keys = Object.keys(a as object);
  const others = Object.keys(b as object);
  if (keys.length !== others.length) return false;
  for (let i = 0; i < keys.length; i++) if (keys[i] !== others[i]) return false;
  for (const key of keys) if (surelyDifferentJson((a as Loose)[key], (b as Loose)[key], depth + 1)) return true;
  return false;
}

// Equal content: the same receive time decides cheaply before the full comparison.
export function sameBlock(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (!a || !b) return false;
  if (receivedAt(a as TimedBlock) !== receivedAt(b as TimedBlock)) return false;
  if (surelyDifferentJson(a, b)) return false;
  return JSON.stringify(a) === JSON.stringify(b);
}

function put(out: Loose, vehicle: Loose, key: string, value: unknown): void {
  if (vehicle[key] === value) return;
  if (typeof value === "object" && value !== null && sameBlock(vehicle[key], value)) return;
  out[key] = value;
}

export interface BatchHooks {
  // The connection manager re-evaluates its UGV readiness gate after a changing batch.
  onUgvReadiness?: (state: ShellData, patch: Partial<ShellData>) => Partial<ShellData> | void;
}

export function foldTelemetryBatch(state: ShellData, updates: TelemetryUpdate[], nowMs: number, localizations: LocalizationCache, hooks: BatchHooks = {}): Partial<ShellData> | null {
  const monitor = state.tessnetMonitor;
  const snapshot = monitor.snapshot;
  if (!snapshot) {
    for (const update of updates) {
      if (update?.localization && typeof update.sessionId === "number" && update.connectionId && update.vehicleKey) {
        localizations.put(update.connectionId, update.sessionId, update.vehicleKey, update.localization);
      }
    }
    return null;
  }
  const listsConnections = (snapshot.connections ?? []).length > 0;
  let vehiclesById = monitor.vehiclesById;
  let top: Loose | null = null;
  const selectedKey = snapshot.selectedVehicleKey ?? "";

  for (const update of updates) {
    if (!update || typeof update !== "object") continue;
    const key = update.vehicleKey || selectedKey;
    const connection = update.connectionId ? monitor.connectionsById[update.connectionId] : undefined;
    if (update.connectionId && listsConnections && !connectionEvidence(connection, nowMs).allowsRealtime) continue;
    const vehicle = key ? vehiclesById[key] : undefined;
    if (!vehicle) {
      if (update.localization && typeof update.sessionId === "number" && update.connectionId && key) localizations.put(update.connectionId, update.sessionId, key, update.localization);
      continue;
    }
    const ownConnection = monitor.connectionsById[vehicle.descriptor.connectionId];
    if (typeof update.sessionId === "number" && ownConnection && typeof ownConnection.sessionId === "number" && update.sessionId !== ownConnection.sessionId) continue;

    const v = vehicle as Loose;
    const out: Loose = {};
    let acceptedTelemetry = false;
    for (const block of ["telemetry", "statusSummary"] as const) {
      if (!has(update, block)) continue;
      const incoming = update[block] as TimedBlock | null;
      const current = v[block] as TimedBlock | null | undefined;
      if (incoming && (!current || receivedAt(incoming) >= receivedAt(current))) {
        put(out, v, block, incoming);
        put(out, v, `${block}Fresh`, true);
        put(out, v, `${block}AgeMs`, 0);
        if (block === "telemetry") acceptedTelemetry = true;
      } else {
        put(out, v, block, null);
        put(out, v, `${block}Fresh`, false);
        put(out, v, `${block}AgeMs`, null);
      }
    }
    for (const block of ["flightControlState", "planningState", "gimbalState"] as const) {
      if (!has(update, block)) continue;
      const incoming = update[block] ?? null;
      put(out, v, block, incoming);
      put(out, v, `${block}Fresh`, incoming !== null);
      put(out, v, `${block}AgeMs`, incoming === null ? null : 0);
    }
    for (const block of ["uavControlState", "ugvControlState", "ugvPlanningState", "localOdom", "controllerNavigationFrameId", "controllerOdom", "controllerOdomFresh", "controllerOdomAgeMs"] as const) {
      if (has(update, block)) put(out, v, block, update[block] ?? null);
    }
    let localizationChanged = false;
    if (has(update, "localization")) {
      const merged = mergeLocalization(vehicle.localization, update.localization) ?? null;
      if (merged !== vehicle.localization && !sameBlock(merged, vehicle.localization)) {
        out.localization = merged;
        localizationChanged = true;
      }
    }
    if (!Object.keys(out).length) continue;
    const live = listsConnections ? ownConnection?.state === "ACTIVE" : snapshot.peerReady === true;
    const next = withOdometry({ ...vehicle, ...out } as TessnetVehicleSnapshot, live);
    if (vehiclesById === monitor.vehiclesById) vehiclesById = { ...vehiclesById };
    vehiclesById[key] = next;

    if (key === selectedKey) {
      top = top ?? {};
      if (acceptedTelemetry) {
        top.vehicleTelemetry = next.telemetry;
        top.telemetryFresh = true;
        top.telemetryAgeMs = 0;
      }
      if (localizationChanged) {
        top.localOdom = next.localization?.scenePose ?? null;
        top.localOdomFresh = next.localization?.valid === true;
        top.localOdomAgeMs = next.localization?.inputAgeMs ?? null;
      }
    }
  }
  if (vehiclesById === monitor.vehiclesById) return null;

  const vehicles = (snapshot.vehicles ?? []).map((v) => vehiclesById[v.descriptor.vehicleKey] ?? v);
  const context = { vehiclesById, connectionsById: monitor.connectionsById, nowMs };
  const merged: MonitorSnapshot = projectSelection({ ...snapshot, ...(top ?? {}), vehicles }, context);

  // Cards: each known vehicle from its own projection; a card with no vehicle only when it
  // is the selected one (else the first open, else the first).
  let fleet = state.fleet;
  const fallback = state.fleet.find((c) => c.id === state.selectedDroneId) ?? state.fleet.find((c) => state.connectedDroneIds.includes(c.id)) ?? state.fleet[0];
  fleet = state.fleet.map((card): VehicleCard => {
    const vehicle = vehiclesById[card.id];
    if (vehicle) {
      if (vehicle === monitor.vehiclesById[card.id]) return card;
      return projectCard(card, vehicle, monitor.connectionsById[vehicle.descriptor.connectionId]?.sessionId);
    }
    if (card !== fallback || !selectedKey || !vehiclesById[selectedKey] || vehiclesById[selectedKey] === monitor.vehiclesById[selectedKey]) return card;
    const selected = vehiclesById[selectedKey];
    return projectCard(card, selected, monitor.connectionsById[selected.descriptor.connectionId]?.sessionId);
  });
  let patch: Partial<ShellData> = { fleet, tessnetMonitor: { ...monitor, snapshot: merged, vehiclesById } };
  if (state.operationMode === "ugv" && (state.readinessGate?.subjects ?? []).length && hooks.onUgvReadiness) {
    patch = { ...patch, ...(hooks.onUgvReadiness(state, patch) ?? {}) };
  }
  return patch;
}
