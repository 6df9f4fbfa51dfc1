// The UGV readiness gate of the hand-over, and what the connection manager does on each
// intake of the store: the discovery session's candidate list follows every snapshot, and
// the gate is evaluated again on every snapshot and every telemetry batch while a UGV
// session is live. A gate whose outcome did not change is kept as it was, so that screens
// subscribed to it do not redraw every 50 ms.

import type { JsonObject } from "../../bridge/records";
import type { MonitorSnapshot, TessnetVehicleSnapshot } from "../store/snapshotTypes";
import type { BatchHooks } from "../store/telemetryBatch";
import type { OperationMode, ReadinessGate, ShellData } from "../store/types";
import { maintainCandidates, objectList, type DiscoveryCandidate } from "./candidates";

export const UGV_HOLD_CAPABILITY = "com.kestrane.vantor.ugv.hold.v1";
export const UGV_CONTROL_STATE_CAPABILITY = "com.kestrane.vantor.ugv.control-state.v1";
export const UGV_MOVE_POINT_CAPABILITY = "com.kestrane.vantor.ugv.move-point.v1";
export const UGV_VELOCITY_LEASE_CAPABILITY = "com.kestrane.vantor.ugv.velocity-lease.v1";

export type ReadinessCheckId = "identity" | "link" | "odometry" | "battery" | "holdPath" | "routeGoal";
export const READINESS_CHECK_IDS: readonly ReadinessCheckId[] = ["identity", "link", "odometry", "battery", "holdPath", "routeGoal"];

export interface ReadinessCheck {
  id: ReadinessCheckId;
  status: "pass" | "warning" | "fail";
  blocking: boolean;
}

type Loose = Record<string, unknown>;

function vehicleOf(snapshot: MonitorSnapshot | null, key: string): TessnetVehicleSnapshot | undefined {
  return (snapshot?.vehicles ?? []).find((v) => v?.descriptor?.vehicleKey === key);
}

function connectionStateOf(snapshot: MonitorSnapshot | null, connectionId: string): string {
  const connection = (snapshot?.connections ?? []).find((c) => c?.connectionId === connectionId) as Loose | undefined;
  return typeof connection?.state === "string" ? connection.state.toUpperCase() : "";
}

const finite = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);

// The six checks for the first subject; for UAV modes every check passes.
export function readinessChecks(snapshot: MonitorSnapshot | null, mode: OperationMode | null, subjects: string[]): ReadinessCheck[] {
  if (mode !== "ugv") return READINESS_CHECK_IDS.map((id) => ({ id, status: "pass", blocking: false }));
  const vehicle = subjects.length ? vehicleOf(snapshot, subjects[0]) : undefined;
  const descriptor = (vehicle?.descriptor ?? {}) as Loose;
  const caps = new Set(Array.isArray(descriptor.capabilities) ? descriptor.capabilities.filter((c): c is string => typeof c === "string") : []);
  const control = (vehicle?.ugvControlState ?? null) as Loose | null;
  const passed: Record<ReadinessCheckId, boolean> = {
    identity: descriptor.attached === true,
    link: typeof descriptor.connectionId === "string" && connectionStateOf(snapshot, descriptor.connectionId) === "ACTIVE",
    odometry: control?.odomReady === true && vehicle?.controllerOdomFresh === true,
    battery: finite(control?.batteryVoltageV),
    holdPath: caps.has(UGV_HOLD_CAPABILITY) && caps.has(UGV_CONTROL_STATE_CAPABILITY) && control !== null && typeof control === "object",
    routeGoal: caps.has(UGV_MOVE_POINT_CAPABILITY) && caps.has(UGV_VELOCITY_LEASE_CAPABILITY),
  };
  return READINESS_CHECK_IDS.map((id) => {
    if (passed[id]) return { id, status: "pass", blocking: false };
    // An unknown battery voltage is worth a warning, never a stop.
    return id === "battery" ? { id, status: "warning", blocking: false } : { id, status: "fail", blocking: true };
  });
}

export function evaluateReadinessGate(snapshot: MonitorSnapshot | null, mode: OperationMode, subjects: string[], nowMs: number): ReadinessGate {
  const checks = readinessChecks(snapshot, mode, subjects);
  const blockingCount = checks.filter((c) => c.blocking).length;
  return {
    mode,
    subjects: [...subjects],
    subjectIds: [...subjects],
    checks: checks as unknown as JsonObject[],
    blockingCount,
    allRequiredPassed: blockingCount === 0,
    lastEvaluatedAt: new Date(nowMs).toISOString(),
  };
}

function sameGate(a: ReadinessGate | null, b: ReadinessGate): boolean {
  if (!a) return false;
  return a.mode === b.mode && JSON.stringify(a.subjects) === JSON.stringify(b.subjects) && JSON.stringify(a.checks) === JSON.stringify(b.checks);
}

// The gate again, on the state as it will be; null when nothing changes.
function gateAgain(state: ShellData, snapshot: MonitorSnapshot | null, nowMs: number): Partial<ShellData> | null {
  const gate = state.readinessGate;
  if (state.operationMode !== "ugv" || !gate || gate.subjects.length === 0) return null;
  const next = evaluateReadinessGate(snapshot, "ugv", gate.subjects, nowMs);
  return sameGate(gate, next) ? null : { readinessGate: next };
}

// The store's telemetry batch calls this after a batch that changed the snapshot.
export function connectionBatchHooks(now: () => number): BatchHooks {
  return {
    onUgvReadiness: (state, patch) => gateAgain(state, patch.tessnetMonitor?.snapshot ?? state.tessnetMonitor.snapshot, now()) ?? undefined,
  };
}

interface SessionWithCandidates {
  candidates: DiscoveryCandidate[];
  [key: string]: unknown;
}

// What follows one snapshot intake: the session's candidates and the UGV gate; null when
// neither changes.
export function afterSnapshotIntake(state: ShellData, nowMs: number): Partial<ShellData> | null {
  let patch: Partial<ShellData> | null = null;
  const session = state.connectionSession as unknown as SessionWithCandidates | null;
  const snapshot = state.tessnetMonitor.snapshot;
  if (session && Array.isArray(session.candidates)) {
    const candidates = maintainCandidates(session.candidates, objectList((snapshot as unknown as JsonObject | null)?.discoveredDevices));
    if (JSON.stringify(candidates) !== JSON.stringify(session.candidates)) {
      patch = { connectionSession: { ...session, candidates } as unknown as JsonObject };
    }
  }
  const gate = gateAgain(state, snapshot, nowMs);
  return gate ? { ...(patch ?? {}), ...gate } : patch;
}

// The store's intake in one call: reads the state after the intake and sets what follows.
export function followSnapshotIntake(get: () => ShellData, set: (patch: Partial<ShellData>) => void, nowMs: number): void {
  const patch = afterSnapshotIntake(get(), nowMs);
  if (patch) set(patch);
}
