// The emergency stop. It belongs to the vehicle it was sent to: that vehicle's flight controls
// lock, every other vehicle keeps its controls and its own stop button. The lock lifts only when
// the vehicle comes back in a new session (its system restarted) that does not report a stop;
// any console, this one after a reload included, also locks a vehicle from its own report.
// A vehicle may come back under another key (its endpoint reached at another address or port):
// its stop follows it there, so no lock stays behind on a key that is gone.

import type { JsonObject, TessnetMonitorCommandAck, TessnetMonitorSnapshot } from "../../bridge/records";
import type { NotificationSink } from "./notifications";
import { asText, connectionOfVehicle, descriptorOf, findVehicle, vehicleKeyOf, vehicles } from "./snapshotView";
import { rawText, textKey } from "./textRef";

// "idle": no stop of this console for the vehicle; "command-sent": confirmed and sent;
// "rejected": the send failed (the lock holds, and the stop may be sent again).
export type EmergencyStopStatus = "idle" | "command-sent" | "rejected";

export interface VehicleStop {
  status: "command-sent" | "rejected";
  // The connection and session the stop went out on, and, once the vehicle is seen in another
  // one, the receive time of its flight-control state then: only a later report counts.
  connectionId: string;
  sessionId: string;
  newSessionBaselineMs: number | null;
  // Who the vehicle is, whatever its key (`vehicleIdentity`); "" when nothing names it.
  identity: string;
}

export interface EmergencyStopState {
  open: boolean;
  // The dialog's vehicle ("" while closed).
  vehicleKey: string;
  stops: Record<string, VehicleStop>;
}

export const EMERGENCY_IDLE: EmergencyStopState = { open: false, vehicleKey: "", stops: {} };

export function stopStatus(state: EmergencyStopState, vehicleKey: string): EmergencyStopStatus {
  return state.stops[vehicleKey]?.status ?? "idle";
}

// The dialog is open for this vehicle: its controls wait for the operator's decision.
export function awaitingConfirmation(state: EmergencyStopState, vehicleKey: string): boolean {
  return state.open && vehicleKey !== "" && state.vehicleKey === vehicleKey;
}

// This console's own stop of the vehicle, or its dialog open for it.
export function emergencyLocked(state: EmergencyStopState, vehicleKey: string): boolean {
  return awaitingConfirmation(state, vehicleKey) || state.stops[vehicleKey] !== undefined;
}

// The flight control state's control state 6: the vehicle itself reports an emergency stop.
export const CONTROL_STATE_EMERGENCY_STOP = 6;

// A stop sent from another console, another browser or before a reload is known only from the
// vehicle's own report, which stays until its system restarts (a new session reports afresh);
// a stale report still locks, since nothing has said the stop is over.
export function vehicleReportsEmergencyStop(vehicle: JsonObject | null | undefined): boolean {
  const state = vehicle?.flightControlState;
  if (!state || typeof state !== "object" || Array.isArray(state)) return false;
  return (state as JsonObject).controlState === CONTROL_STATE_EMERGENCY_STOP;
}

// The vehicle stands stopped: this console's own stop, or the vehicle's report of one. The
// dialog's wait is not a stop.
export function vehicleStopped(state: EmergencyStopState, vehicleKey: string, vehicle: JsonObject | null | undefined): boolean {
  return state.stops[vehicleKey] !== undefined || vehicleReportsEmergencyStop(vehicle);
}

// Flight controls of this vehicle are locked by its stop or while its dialog is open.
export function flightControlLocked(state: EmergencyStopState, vehicleKey: string, vehicle: JsonObject | null | undefined): boolean {
  return emergencyLocked(state, vehicleKey) || vehicleReportsEmergencyStop(vehicle);
}

// The stop button of this vehicle: closed dialog, and no stop of it on its way (one that
// failed to go out may be sent again).
export function stopAvailable(state: EmergencyStopState, vehicleKey: string, vehicle: JsonObject | null | undefined): boolean {
  return !state.open && stopStatus(state, vehicleKey) !== "command-sent" && !vehicleReportsEmergencyStop(vehicle);
}

export function openEmergencyStop(state: EmergencyStopState, vehicleKey: string): EmergencyStopState {
  if (state.open || !vehicleKey || stopStatus(state, vehicleKey) === "command-sent") return state;
  return { ...state, open: true, vehicleKey };
}

export function cancelEmergencyStop(state: EmergencyStopState): EmergencyStopState {
  return state.open ? { ...state, open: false, vehicleKey: "" } : state;
}

function sessionOf(snapshot: TessnetMonitorSnapshot | null, vehicle: JsonObject | null): { connectionId: string; sessionId: string } {
  const connection = connectionOfVehicle(snapshot, vehicle);
  const id = connection?.sessionId;
  return { connectionId: asText(connection?.connectionId), sessionId: id === undefined || id === null ? "" : String(id) };
}

// The vehicle whatever key it is seen under: its entity on its endpoint. A new address or port
// gives the vehicle a new key, never a new endpoint; a hardware id alone does not tell two
// airframes apart (simulated ones share one).
export function vehicleIdentity(snapshot: TessnetMonitorSnapshot | null, vehicle: JsonObject | null): string {
  const entity = asText(descriptorOf(vehicle).entityUid);
  const endpoint = asText(connectionOfVehicle(snapshot, vehicle)?.endpointUid);
  return entity && endpoint ? `${endpoint}/${entity}` : "";
}

function receivedAt(vehicle: JsonObject | null): number | null {
  const state = vehicle?.flightControlState;
  if (!state || typeof state !== "object" || Array.isArray(state)) return null;
  const at = (state as JsonObject).receivedAtMs;
  return typeof at === "number" ? at : null;
}

// Where a stop's vehicle is now: under its own key, else the same vehicle under another key;
// null while it is nowhere to be seen.
function stoppedVehicleNow(snapshot: TessnetMonitorSnapshot | null, vehicleKey: string, stop: VehicleStop): { key: string; vehicle: JsonObject } | null {
  const own = findVehicle(snapshot, vehicleKey);
  if (own) return { key: vehicleKey, vehicle: own };
  if (!stop.identity) return null;
  const moved = vehicles(snapshot).find((vehicle) => vehicleKeyOf(vehicle) !== "" && vehicleIdentity(snapshot, vehicle) === stop.identity);
  return moved ? { key: vehicleKeyOf(moved), vehicle: moved } : null;
}

// Stops whose vehicle is back in a new session that reports no stop are over; a stop whose
// vehicle is back under another key moves to that key (another key is another session). A
// vehicle that is gone, or still in the stop's session, keeps its lock. Unchanged state when
// nothing changes.
export function settleStops(state: EmergencyStopState, snapshot: TessnetMonitorSnapshot | null): EmergencyStopState {
  let stops: Record<string, VehicleStop> | null = null;
  for (const [vehicleKey, held] of Object.entries(state.stops)) {
    const now = stoppedVehicleNow(snapshot, vehicleKey, held);
    if (!now) continue;
    let stop = held;
    if (now.key !== vehicleKey) {
      stops ??= { ...state.stops };
      delete stops[vehicleKey];
      // A stop already held under the new key is the one that counts there.
      if (stops[now.key] !== undefined || state.stops[now.key] !== undefined) continue;
      stop = { ...held, newSessionBaselineMs: null };
      stops[now.key] = stop;
    }
    const session = sessionOf(snapshot, now.vehicle);
    if (session.sessionId === "" || (session.sessionId === stop.sessionId && session.connectionId === stop.connectionId)) continue;
    const at = receivedAt(now.vehicle);
    if (stop.newSessionBaselineMs === null) {
      stops ??= { ...state.stops };
      stops[now.key] = { ...stop, newSessionBaselineMs: at ?? 0 };
      continue;
    }
    if (at === null || at <= stop.newSessionBaselineMs || vehicleReportsEmergencyStop(now.vehicle)) continue;
    stops ??= { ...state.stops };
    delete stops[now.key];
  }
  return stops ? { ...state, stops } : state;
}

export interface EmergencyStopHost {
  get(): EmergencyStopState;
  set(state: EmergencyStopState): void;
  snapshot(): TessnetMonitorSnapshot | null;
  sendForVehicle(vehicleKey: string, command: { kind: "emergencyKill"; confirmed: true }): Promise<TessnetMonitorCommandAck>;
  notifications: NotificationSink;
}

function withStop(state: EmergencyStopState, vehicleKey: string, stop: VehicleStop): EmergencyStopState {
  return { ...state, stops: { ...state.stops, [vehicleKey]: stop } };
}

// Sends the stop to the dialog's vehicle: the one the operator read in it, whatever is
// selected by the time of the press.
export async function confirmEmergencyStop(host: EmergencyStopHost): Promise<void> {
  const state = host.get();
  const vehicleKey = state.vehicleKey;
  if (!state.open || !vehicleKey || stopStatus(state, vehicleKey) === "command-sent") return;
  const snapshot = host.snapshot();
  const vehicle = findVehicle(snapshot, vehicleKey);
  const sent: VehicleStop = { status: "command-sent", ...sessionOf(snapshot, vehicle), newSessionBaselineMs: null, identity: vehicleIdentity(snapshot, vehicle) };
  host.set(withStop({ ...state, open: false, vehicleKey: "" }, vehicleKey, sent));
  const E = "widgets.emergency.modal";
  host.notifications.upsert({
    id: `safety:emergency:${vehicleKey}`,
    source: "safety",
    title: textKey(`${E}.title`),
    detail: textKey("alerts.logs.emergencySent"),
    severity: "warning",
    phase: "command-sent",
    dismissPolicy: "auto",
    vehicleKey,
    correlationId: null,
  });
  try {
    await host.sendForVehicle(vehicleKey, { kind: "emergencyKill", confirmed: true });
  } catch (error) {
    const now = host.get();
    host.set(withStop(now, vehicleKey, { ...(now.stops[vehicleKey] ?? sent), status: "rejected" }));
    host.notifications.upsert({
      id: `safety:emergency:${vehicleKey}:rejected`,
      source: "safety",
      title: textKey(`${E}.title`),
      detail: rawText(error instanceof Error ? error.message : String(error)),
      severity: "error",
      phase: "rejected",
      dismissPolicy: "persistent",
      vehicleKey,
      correlationId: null,
    });
  }
}
