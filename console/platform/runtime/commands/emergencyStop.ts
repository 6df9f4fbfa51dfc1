// The emergency stop: opened, confirmed once, and then locked for the rest of the console's
// run; only a restart of the vehicle's system and of the console brings control back.

import type { JsonObject, TessnetMonitorCommandAck } from "../../bridge/records";
import type { NotificationSink } from "./notifications";
import { rawText, textKey } from "./textRef";

export type EmergencyStopStatus = "idle" | "command-sent" | "rejected";

export interface EmergencyStopState {
  open: boolean;
  status: EmergencyStopStatus;
}

export const EMERGENCY_IDLE: EmergencyStopState = { open: false, status: "idle" };

export function emergencyLocked(state: EmergencyStopState): boolean {
  return state.open || state.status !== "idle";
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

// Flight controls are locked by this console's own stop or by the vehicle's report of one.
export function flightControlLocked(state: EmergencyStopState, vehicle: JsonObject | null | undefined): boolean {
  return emergencyLocked(state) || vehicleReportsEmergencyStop(vehicle);
}

export function openEmergencyStop(state: EmergencyStopState): EmergencyStopState {
  return !state.open && state.status === "idle" ? { open: true, status: "idle" } : state;
}

export function cancelEmergencyStop(state: EmergencyStopState): EmergencyStopState {
  return state.status === "idle" ? { open: false, status: "idle" } : state;
}

export interface EmergencyStopHost {
  get(): EmergencyStopState;
  set(state: EmergencyStopState): void;
  sendForVehicle(vehicleKey: string, command: { kind: "emergencyKill"; confirmed: true }): Promise<TessnetMonitorCommandAck>;
  notifications: NotificationSink;
}

export async function confirmEmergencyStop(host: EmergencyStopHost, vehicleKey: string): Promise<void> {
  const state = host.get();
  if (!state.open || state.status !== "idle" || !vehicleKey) return;
  host.set({ open: false, status: "command-sent" });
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
    host.set({ open: false, status: "rejected" });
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
