// The discovery session beside the store (its candidate list follows every snapshot intake,
// see readinessGate.ts), and the first snapshot with attached vehicles restores the live
// session.

import type { JsonObject, TessnetMonitorSnapshot } from "../../bridge/records";
import type { ShellStore } from "./shellStore";
import { freshCandidates, objectList, type DiscoveryCandidate } from "../connections/candidates";
import { evaluateReadinessGate } from "../connections/readinessGate";
import type { MonitorSnapshot } from "./snapshotTypes";
import { descriptorOf, isAttached, vehicleKeyOf } from "../connections/snapshotView";

export interface ConnectionSession {
  mode: "single-uav" | "multi-uav" | "ugv";
  discoveryStarted: boolean;
  scanState: "idle" | "scanning" | "complete";
  manualQueryState: "idle";
  candidates: DiscoveryCandidate[];
  selectedIds: string[];
  primaryId: string;
  groupDraft: string[];
  connectionAttempts: number;
  lastScanAt: string | null;
  // The last scan failed, whether the bridge threw or the snapshot carried its error.
  scanFailed?: boolean;
}

export function snapshotJson(store: ShellStore): TessnetMonitorSnapshot | null {
  return store.getState().tessnetMonitor.snapshot as unknown as TessnetMonitorSnapshot | null;
}

export function sessionOf(store: ShellStore): ConnectionSession | null {
  return store.getState().connectionSession as unknown as ConnectionSession | null;
}

export function setSession(store: ShellStore, session: ConnectionSession | null): void {
  store.setState({ connectionSession: session as unknown as JsonObject | null });
}

export function patchSession(store: ShellStore, patch: Partial<ConnectionSession>): void {
  const session = sessionOf(store);
  if (session) setSession(store, { ...session, ...patch });
}

export function newConnectionSession(snapshot: TessnetMonitorSnapshot | null): ConnectionSession {
  return {
    mode: "single-uav",
    discoveryStarted: false,
    scanState: "idle",
    manualQueryState: "idle",
    candidates: freshCandidates(objectList(snapshot?.discoveredDevices)),
    selectedIds: [],
    primaryId: "",
    groupDraft: [],
    connectionAttempts: 0,
    lastScanAt: null,
  };
}

export function attachedSubjects(snapshot: TessnetMonitorSnapshot | null): string[] {
  return objectList(snapshot?.vehicles)
    .filter((v) => isAttached(v) && descriptorOf(v).availability !== "offline")
    .map((v) => vehicleKeyOf(v));
}

export function operationModeFor(snapshot: TessnetMonitorSnapshot | null, subjects: string[]): "ugv" | "multi-uav" | "single-uav" {
  const kinds = subjects.map((k) => String(descriptorOf(objectList(snapshot?.vehicles).find((v) => vehicleKeyOf(v) === k)).vehicleKind ?? "").toLowerCase());
  if (kinds.length > 0 && kinds.every((k) => k === "ugv")) return "ugv";
  return subjects.length > 1 ? "multi-uav" : "single-uav";
}

// A peer-ready first snapshot with attached vehicles puts the console into their live session.
export function restoreLiveSession(store: ShellStore): void {
  const snapshot = snapshotJson(store);
  if (!snapshot || snapshot.peerReady !== true) return;
  const subjects = attachedSubjects(snapshot);
  if (subjects.length === 0) return;
  const state = store.getState();
  const selected = subjects.includes(state.selectedDroneId) ? state.selectedDroneId : subjects[0];
  const mode = operationModeFor(snapshot, subjects);
  store.setState({
    operationMode: mode,
    sessionStage: "live",
    connectionSession: null,
    readinessGate: evaluateReadinessGate(snapshot as unknown as MonitorSnapshot, mode, subjects, Date.now()),
    connectedDroneIds: subjects,
    selectedDroneId: selected,
    focusKind: "drone",
    focusId: selected,
  });
  // The station selects it too, unless it holds a vehicle of its own.
  store.getState().offerTessnetSelection();
}
