// The emergency stop: opened, confirmed once, and then locked for the rest of the console's
// run; only a restart of the vehicle's system and of the console brings control back.

import type { TessnetMonitorCommandAck } from "../../bridge/records";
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
