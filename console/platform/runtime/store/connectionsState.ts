// The connection manager's state and the snapshot intake it relies on: the monitor block, the
// discovery session with its candidate list, the vehicle cards and retirement. It stands in
// until the console-wide store carries these; its action names are that store's.

import { createStore } from "zustand/vanilla";
import type { HostInfo, JsonObject, TessnetMonitorConfig, TessnetMonitorSnapshot } from "../../bridge/records";
import { defaultMonitorConfig } from "../../bridge/webFixture";
import { defaultAppShellSettings, type AppShellSettings } from "../shellSettings";
import { freshCandidates, maintainCandidates, objectList, type DiscoveryCandidate } from "../../../components/workspaces/connections/candidates";
import type { ConsoleEntry } from "../../../components/layout/shellRules";
import type { ViewportNotification } from "../../../components/layout/notificationStack";
import type { Workspace } from "../../../components/layout/shellRules";
import { vehicleConnectionOf, vehicleKeyOf, withDescriptor } from "../../../components/workspaces/connections/snapshotView";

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
}

export interface MonitorBlock {
  config: TessnetMonitorConfig;
  snapshot: TessnetMonitorSnapshot | null;
  restoreAttachedSessionPending: boolean;
  connectionsById: Record<string, JsonObject>;
  vehiclesById: Record<string, JsonObject>;
  retiredConnections: Set<string>;
  retiredVehicleKeys: Set<string>;
  busy: boolean;
  error: string | null;
}

export interface ShellState {
  preferences: AppShellSettings;
  hostInfo: HostInfo;
  runtimeMode: "web" | "desktop";
  resolvedTheme: "light" | "dark";
  operationMode: "single-uav" | "multi-uav" | "ugv" | null;
  sessionStage: "live" | "connection" | "maintenance";
  activeWorkspace: Workspace;
  connectionSession: ConnectionSession | null;
  connectedDroneIds: string[];
  selectedDroneId: string | null;
  connectionManagerOpen: boolean;
  connectionManagerView: "manage" | "discover";
  settingsDialogOpen: boolean;
  viewportNotifications: ViewportNotification[];
  logs: ConsoleEntry[];
  focusedConsoleLogId: string | null;
  tessnetMonitor: MonitorBlock;
}

function initialState(): ShellState {
  return {
    preferences: defaultAppShellSettings(),
    hostInfo: { platform: "web", appVersion: "web", configDir: null, logDir: null, isNative: false },
    runtimeMode: "web",
    resolvedTheme: "dark",
    operationMode: null,
    sessionStage: "live",
    activeWorkspace: "operations",
    connectionSession: null,
    connectedDroneIds: [],
    selectedDroneId: null,
    connectionManagerOpen: false,
    connectionManagerView: "manage",
    settingsDialogOpen: false,
    viewportNotifications: [],
    logs: [],
    focusedConsoleLogId: null,
    tessnetMonitor: {
      config: defaultMonitorConfig(),
      snapshot: null,
      restoreAttachedSessionPending: true,
      connectionsById: {},
      vehiclesById: {},
      retiredConnections: new Set(),
      retiredVehicleKeys: new Set(),
      busy: false,
      error: null,
    },
  };
}

export const shellStore = createStore<ShellState>(() => initialState());

export function resetShellState(): void {
  shellStore.setState(initialState(), true);
}

export function resolveTheme(mode: AppShellSettings["themeMode"]): "light" | "dark" {
  if (mode === "light" || mode === "dark") return mode;
  try {
    return window.matchMedia("(prefers-color-scheme: light)").matches ? "light" : "dark";
  } catch {
    return "dark";
  }
}

export function setMonitor(patch: Partial<MonitorBlock>): void {
  shellStore.setState((s) => ({ tessnetMonitor: { ...s.tessnetMonitor, ...patch } }));
}

export { isAttached, vehicleConnectionOf as vehicleConnectionId } from "../../../components/workspaces/connections/snapshotView";

// Retired connections and their vehicles are hidden; retired vehicle keys show detached.
export function withoutRetired(snapshot: TessnetMonitorSnapshot, retired: Set<string>, retiredKeys: Set<string>): TessnetMonitorSnapshot {
  if (retired.size === 0 && retiredKeys.size === 0) return snapshot;
  const connections = objectList(snapshot.connections).filter((c) => !retired.has(String(c.connectionId)));
  const vehicles = objectList(snapshot.vehicles)
    .filter((v) => !retired.has(vehicleConnectionOf(v)))
    .map((v): JsonObject => (retiredKeys.has(vehicleKeyOf(v)) ? withDescriptor(v, { attached: false }) : v));
  const selected = typeof snapshot.selectedVehicleKey === "string" ? snapshot.selectedVehicleKey : null;
  const selectedGone = selected !== null && !vehicles.some((v) => vehicleKeyOf(v) === selected);
  return {
    ...snapshot,
    connections,
    vehicles,
    ...(selectedGone ? { selectedVehicleKey: null, sessionState: "WAITING_SELECTION", authorityState: "WAIT", linkState: "WAIT" } : {}),
  };
}

// Takes a snapshot in: retirement applied, indexes rebuilt, the discovery list kept.
export function intakeSnapshot(raw: TessnetMonitorSnapshot, busy: boolean): TessnetMonitorSnapshot {
  const monitor = shellStore.getState().tessnetMonitor;
  const snapshot = withoutRetired(raw, monitor.retiredConnections, monitor.retiredVehicleKeys);
  const connectionsById: Record<string, JsonObject> = {};
  for (const c of objectList(snapshot.connections)) connectionsById[String(c.connectionId)] = c;
  const vehiclesById: Record<string, JsonObject> = {};
  for (const v of objectList(snapshot.vehicles)) vehiclesById[vehicleKeyOf(v)] = v;
  shellStore.setState((s) => {
    const session = s.connectionSession
      ? { ...s.connectionSession, candidates: maintainCandidates(s.connectionSession.candidates, objectList(snapshot.discoveredDevices)) }
      : null;
    return {
      connectionSession: session,
      tessnetMonitor: { ...s.tessnetMonitor, snapshot, connectionsById, vehiclesById, busy, error: null },
    };
  });
  return snapshot;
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
