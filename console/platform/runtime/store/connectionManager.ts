// The connection manager's model: what its views do with the monitor operations. Closing a
// header card, opening and closing the manager, the ticked candidates, the hand-over that makes
// the attached vehicles the open cards, connecting ticked entities, giving up occupied ones,
// and a vehicle's label.

import type { JsonObject, TessnetMonitorSnapshot } from "../../bridge/records";
import { objectList, type DiscoveryCandidate } from "../connections/candidates";
import { targetOfflineText, RunFailure, candidateGoneText, directoryMissingText, attachUnconfirmedText, ConnectRunGuard, ConnectRunStopped, connectionAt, connectionClass, isTargetMissing, textOf, type Address } from "../connections/monitorWaits";
import { entityLabel } from "../connections/labels";
import { backendErrorText } from "../connections/backendErrors";
import { descriptorOf, isAttached, vehicleConnectionOf as vehicleConnectionId, vehicleKeyOf } from "../connections/snapshotView";
import { evaluateReadinessGate } from "../connections/readinessGate";
import { reportFrontendBridgeFailure } from "../frontendDiagnostics";
import { shellStore } from "./shellStore";
import { buildCards, followTemplateIds, templateCards, type TemplateSubject } from "./cards";
import type { MonitorSnapshot, ShellState } from "./types";
import { attachedSubjects, newConnectionSession, operationModeFor, sessionOf, setSession, type ConnectionSession } from "./connectionsSession";
import {
  activateTessnetManagedVehicle,
  attachTessnetEntity,
  bridge,
  configuredAddress,
  connectTessnetDiscoveredDevice,
  connectTessnetMonitor,
  detachTessnetEntity,
  disconnectTessnetConnection,
  intakeSnapshot,
  loadTessnetMonitorDefaults,
  messageOf,
  monitor,
  monitorClock,
  monitorDefaultsLoaded,
  record,
  refreshTessnetMonitorSnapshot,
  setMonitor,
  snapshotNow,
  startTessnetDiscovery,
  startTessnetMonitor,
} from "./connectionsOps";

// ---- header cards --------------------------------------------------------------------------

export async function removeConnectedDrone(key: string): Promise<void> {
  record("closeCard", { droneId: key });
  shellStore.getState().retireTessnetVehicle(key);
  const snapshot = snapshotNow();
  const vehicle = objectList(snapshot?.vehicles).find((v) => vehicleKeyOf(v) === key);
  const connectionId = vehicle ? vehicleConnectionId(vehicle) : "";
  const connection = objectList(snapshot?.connections).find((c) => c.connectionId === connectionId);
  const dropCard = () =>
    shellStore.setState((s) => {
      const cards = s.connectedDroneIds.filter((id) => id !== key);
      return { connectedDroneIds: cards, selectedDroneId: s.selectedDroneId === key ? cards[0] ?? s.selectedDroneId : s.selectedDroneId };
    });
  if (!vehicle || !connection || connectionClass(connection) === "terminal") {
    if (snapshot && vehicle) {
      const vehicles = objectList(snapshot.vehicles).filter((v) => vehicleConnectionId(v) !== connectionId);
      const connections = objectList(snapshot.connections).filter((c) => c.connectionId !== connectionId);
      const next: TessnetMonitorSnapshot = { ...snapshot, vehicles, connections, lastNote: `已移除已断联设备 ${key}；不会自动重连` };
      if (!vehicles.some((v) => vehicleKeyOf(v) === snapshot.selectedVehicleKey)) {
        Object.assign(next, { selectedVehicleKey: null, vehicleTelemetry: null, localOdom: null, hostSystem: null, authorityState: "WAIT", canSendCommands: false, peerReady: connections.length > 0 });
      }
      intakeSnapshot(next, monitor().busy, { preserveVehicleDirectory: false });
    } else if (snapshot && snapshot.selectedVehicleKey === key) {
      intakeSnapshot({ ...snapshot, selectedVehicleKey: null, sessionState: "WAITING_SELECTION", authorityState: "WAIT", linkState: "WAIT" }, monitor().busy);
    }
    dropCard();
    return;
  }
  const retiredKeys = monitor().retiredVehicleKeys;
  const others = shellStore
    .getState()
    .connectedDroneIds.filter((id) => id !== key && !retiredKeys.has(id))
    .filter((id) => objectList(snapshot?.vehicles).some((v) => vehicleKeyOf(v) === id && vehicleConnectionId(v) === connectionId));
  dropCard();
  if (others.length === 0) await disconnectTessnetConnection(connectionId);
  else await detachTessnetEntity(key);
}

// ---- selection and session -----------------------------------------------------------------

// Without any open card the session is back at its connection stage while discovery runs;
// the hand-over takes it live, leaving discovery without one returns to the workbench.
export function openAddConnection(): void {
  if (!monitorDefaultsLoaded()) void loadTessnetMonitorDefaults();
  if (!sessionOf(shellStore)) setSession(shellStore, newConnectionSession(snapshotNow()));
  const s = shellStore.getState();
  if (s.connectedDroneIds.length === 0 && s.sessionStage === "live") s.setSessionStage("connection");
  s.setConnectionManagerOpen(true, "discover");
}

export function openConnectionManager(): void {
  shellStore.getState().setConnectionManagerOpen(true, "manage");
}

export function closeConnectionManager(): void {
  const stage = shellStore.getState().sessionStage;
  shellStore.setState({ connectionManagerOpen: false, connectionManagerView: "manage", connectionSession: null, ...(stage === "connection" ? { sessionStage: "live" as const } : {}) });
}

export function toggleConnectionCandidate(id: string): void {
  const session = sessionOf(shellStore);
  if (!session) return;
  const has = session.selectedIds.includes(id);
  const selectedIds = has ? session.selectedIds.filter((x) => x !== id) : [...session.selectedIds, id];
  setSession(shellStore, { ...session, selectedIds, groupDraft: selectedIds, primaryId: selectedIds[0] ?? "" });
}

const HAND_OVER_PARALLEL = 4;

function chosenCandidates(session: ConnectionSession | null): DiscoveryCandidate[] {
  if (!session) return [];
  return session.selectedIds.map((id) => session.candidates.find((c) => c.id === id)).filter((c): c is DiscoveryCandidate => c !== undefined);
}

// A live (not terminal) connection to the candidate, by endpoint, connection id or address.
function connectionFor(snapshot: TessnetMonitorSnapshot | null, candidate: DiscoveryCandidate): JsonObject | undefined {
  return objectList(snapshot?.connections).find(
    (c) =>
      connectionClass(c) !== "terminal" &&
      ((candidate.endpointId !== undefined && candidate.endpointId !== "" && c.endpointUid === candidate.endpointId) ||
        c.connectionId === candidate.id ||
        (candidate.ip !== "" && c.remoteIp === candidate.ip && Number(c.remoteTcpPort) === candidate.tcpPort)),
  );
}

// The manual entry: start the monitor, connect to the configured address and read what the
// endpoint runs. A failed feature list does not undo the connection.
async function connectManual(): Promise<string | null> {
  if (snapshotNow()?.runtimeStarted !== true) {
    await startTessnetMonitor();
    const failed = monitor().error;
    if (failed) return failed;
  }
  try {
    await connectTessnetMonitor();
  } catch (error) {
    return messageOf(error);
  }
  const snapshot = snapshotNow();
  const connectionId = snapshot ? textOf(connectionAt(snapshot, configuredAddress(snapshot))?.connectionId) : null;
  if (connectionId) {
    try {
      intakeSnapshot(await bridge().requestTessnetFeatureList(connectionId), monitor().busy);
    } catch (error) {
      reportFrontendBridgeFailure(bridge(), "feature.list", error);
    }
  }
  return null;
}

// Every chosen discovered device with an address and no connection yet, four at a time.
async function connectDiscovered(candidates: DiscoveryCandidate[]): Promise<string[]> {
  const pending = candidates.filter((c) => c.source === "tessnet" && c.ip !== "" && !connectionFor(snapshotNow(), c));
  const failures: string[] = [];
  const worker = async () => {
    for (let next = pending.shift(); next; next = pending.shift()) {
      try {
        await connectTessnetDiscoveredDevice(next.id);
      } catch (error) {
        failures.push(messageOf(error));
      }
    }
  };
  await Promise.all(Array.from({ length: Math.min(HAND_OVER_PARALLEL, pending.length) }, worker));
  return failures;
}

// The hand-over: the chosen candidates are connected, then the attached vehicles (or, with
// none yet, cards made from the built-in templates for the chosen candidates) become the
// open cards and the workbench goes live. When connecting failed and no vehicle is attached,
// the session stays in discovery and the failure is thrown to the caller.
export async function connectSelectedDevices(options: { preserveConnectionManagerView?: boolean } = {}): Promise<void> {
  const chosen = chosenCandidates(sessionOf(shellStore));
  let failures: string[] = [];
  if (chosen.length > 0 && shellStore.getState().developerScenario !== "single-uav-demo") {
    if (chosen[0].source === "manual" && snapshotNow()?.peerReady !== true) {
      const failure = await connectManual();
      if (failure) failures = [failure];
    } else failures = await connectDiscovered(chosen);
  }
  const handedOver = handOver(chosen, failures.length > 0, options);
  if (!handedOver && failures.length > 0) throw new Error(failures.join("; "));
}

// A back end's failure in a connect run, in the operator's words: a target gone or gone stale
// is the console's own text, and discovery is refreshed for the next try.
function runFailureText(raw: string): string {
  if (!isTargetMissing(raw)) return backendErrorText(raw);
  void refreshTessnetMonitorSnapshot().catch(() => {});
  void startTessnetDiscovery(true);
  return targetOfflineText();
}

function handOver(chosen: DiscoveryCandidate[], connectFailed: boolean, options: { preserveConnectionManagerView?: boolean }): boolean {
  const snapshot = snapshotNow();
  const s = shellStore.getState();
  const session = sessionOf(shellStore);
  const attempts: Partial<ShellState> = session ? { connectionSession: { ...session, connectionAttempts: session.connectionAttempts + 1 } as unknown as JsonObject } : {};
  let subjects = attachedSubjects(snapshot);
  let fleet = s.fleet;
  let mode = operationModeFor(snapshot, subjects);
  let cards = s.connectedDroneIds;
  if (subjects.length > 0) {
    // The attached vehicles get their cards now, as the next snapshot would draw them.
    cards = [...cards, ...subjects.filter((k) => !cards.includes(k))];
    const m = s.tessnetMonitor;
    const open = new Set(cards);
    const takeovers = new Map<string, string>();
    const scenario = s.developerScenario;
    fleet = buildCards(
      s.fleet,
      (m.snapshot?.vehicles ?? []).filter((v) => open.has(v.descriptor.vehicleKey)),
      { snapshot: m.snapshot ?? {}, connectionsById: m.connectionsById, entityLabels: s.entityLabels, nowMs: Date.now(), project: !scenario || scenario === "single-uav-demo" },
      takeovers,
    );
    cards = followTemplateIds(cards, s.fleet, takeovers, new Set(Object.keys(m.vehiclesById)));
  } else {
    const titled = new Map<string, TemplateSubject>();
    // A blank title would give a card without an id, which reads as "nothing selected".
    for (const c of chosen) {
      const title = c.title.trim() !== "" ? c.title : c.id;
      if (!titled.has(title)) titled.set(title, { title, kind: c.kind });
    }
    // Placeholder cards for endpoints that could not be reached would read as a success.
    if (titled.size === 0 || connectFailed) {
      shellStore.setState(attempts);
      return false;
    }
    const made = templateCards(s.fleet, [...titled.values()]);
    subjects = made.map((c) => c.id);
    const open = new Set(cards);
    fleet = [...s.fleet.filter((c) => open.has(c.id) && !subjects.includes(c.id)), ...made];
    cards = [...cards, ...subjects.filter((k) => !cards.includes(k))];
    mode = made.every((c) => c.kind === "UGV") ? "ugv" : made.length > 1 ? "multi-uav" : "single-uav";
  }
  const hasCard = (id: string) => fleet.some((c) => c.id === id);
  const selected = subjects.includes(s.selectedDroneId) ? s.selectedDroneId : subjects.find(hasCard) ?? fleet.find((c) => cards.includes(c.id))?.id ?? subjects[0];
  shellStore.setState({
    ...attempts,
    fleet,
    connectedDroneIds: cards,
    operationMode: mode,
    readinessGate: evaluateReadinessGate(snapshot as unknown as MonitorSnapshot, mode, subjects, Date.now()),
    sessionStage: "live",
    activeWorkspace: s.connectedDroneIds.length > 0 ? s.activeWorkspace : "operations",
    selectedDroneId: selected,
    focusKind: "drone",
    focusId: selected,
    connectionManagerView: options.preserveConnectionManagerView ? s.connectionManagerView : "manage",
    activeSceneSelection: { kind: "none", id: null, title: null, position: null, detail: null },
    sceneCameraState: { ...s.sceneCameraState, preset: "iso", projection: "perspective", orthographicZoom: 36, target: { x: 0, y: 0, z: 0 }, distance: 5, position: null },
  });
  return true;
}

export interface SelectedEntity {
  deviceId: string;
  address: Address;
  entityUid: string;
  label: string;
}

export interface ConnectRunResult {
  failures: string[];
  // Set when the run ended early: cancelled, or a session it relied on went away.
  stopped: string | null;
  // The vehicle keys it attached, in order.
  attached: string[];
}

// Connect the ticked entities: each endpoint dialled once, its directory awaited, then every
// chosen vehicle attached in turn; the failures are listed, the successes go live. Aborting
// the signal (the view closed) or losing a session the run has seen up ends the whole run.
// With `keepManagerOpen` the hand-over leaves the manager and its view as they are, for a
// dialog that still waits on what the attached vehicles answer.
export async function connectSelectedEntities(selection: SelectedEntity[], options: { signal?: AbortSignal; keepManagerOpen?: boolean } = {}): Promise<ConnectRunResult> {
  const failures: string[] = [];
  const attached: string[] = [];
  let attachedCount = 0;
  let firstAttached: string | null = null;
  const byDevice = new Map<string, SelectedEntity[]>();
  for (const e of selection) byDevice.set(e.deviceId, [...(byDevice.get(e.deviceId) ?? []), e]);
  const guard = new ConnectRunGuard(options.signal);
  const watched = [...byDevice.values()].map((entities) => entities[0].address);
  const checkpoint = () => guard.check(snapshotNow(), watched);
  try {
    checkpoint();
    for (const [deviceId, entities] of byDevice) {
      try {
        const address = entities[0].address;
        if (connectionClass(connectionAt(snapshotNow() ?? {}, address)) !== "active") {
          const device = objectList(snapshotNow()?.discoveredDevices).find((d) => d.id === deviceId);
          if (!device) throw new RunFailure(candidateGoneText());
          if (device.stale === true) throw new RunFailure(targetOfflineText());
          await connectTessnetDiscoveredDevice(deviceId);
          checkpoint();
          const error = monitor().error;
          if (error) throw new Error(error);
        }
        const uids = new Set(entities.map((e) => e.entityUid));
        let keys: Map<string, string> = new Map();
        for (let look = 0; look < 12; look += 1) {
          keys = new Map(
            objectList(snapshotNow()?.vehicles)
              .filter((v) => uids.has(String(descriptorOf(v).entityUid)))
              .map((v) => [String(descriptorOf(v).entityUid), vehicleKeyOf(v)]),
          );
          if (keys.size === uids.size) break;
          await monitorClock().sleep(250);
          await refreshTessnetMonitorSnapshot();
          checkpoint();
        }
        if (keys.size !== uids.size) throw new RunFailure(directoryMissingText());
        for (const entity of entities) {
          const key = keys.get(entity.entityUid)!;
          await attachTessnetEntity(key);
          checkpoint();
          const vehicle = objectList(snapshotNow()?.vehicles).find((v) => vehicleKeyOf(v) === key);
          if (isAttached(vehicle)) {
            attachedCount += 1;
            attached.push(key);
            firstAttached ??= key;
          } else {
            const reason = monitor().error ?? textOf(snapshotNow()?.lastError);
            failures.push(`${entity.label}: ${reason ? runFailureText(reason) : attachUnconfirmedText(key)}`);
          }
        }
      } catch (error) {
        if (error instanceof ConnectRunStopped) throw error;
        const raw = messageOf(error);
        const text = error instanceof RunFailure ? raw : runFailureText(raw);
        for (const entity of entities) failures.push(`${entity.entityUid}: ${text}`);
      }
    }
    if (attachedCount > 0 && firstAttached) {
      try {
        await activateTessnetManagedVehicle(firstAttached);
      } catch (error) {
        failures.push(`${firstAttached}: ${backendErrorText(messageOf(error))}`);
      }
      checkpoint();
      // From here the run hands over; closing the view is part of it, not a cancel.
      await connectSelectedDevices({ preserveConnectionManagerView: failures.length > 0 || options.keepManagerOpen === true });
      if (failures.length === 0 && !options.keepManagerOpen) closeManagerWhenLive();
    }
  } catch (error) {
    if (!(error instanceof ConnectRunStopped)) throw error;
    setMonitor({ busy: false });
    return { failures, stopped: error.message, attached };
  }
  setMonitor({ busy: false });
  return { failures, stopped: null, attached };
}

// The end of a successful connect: the manager closes once the workbench is live.
export function closeManagerWhenLive(): void {
  if (shellStore.getState().sessionStage === "live") closeConnectionManager();
}

// The operator gives up vehicles another station controls: their cards close (the endpoint's
// session with them when no other card is on it) and, without any card left, the session is
// back at its connection stage while discovery stays open.
export async function releaseOccupiedVehicles(keys: string[]): Promise<void> {
  for (const key of keys) {
    if (shellStore.getState().connectedDroneIds.includes(key)) await removeConnectedDrone(key);
  }
  const s = shellStore.getState();
  if (s.connectedDroneIds.length === 0 && s.connectionManagerOpen && s.sessionStage === "live") s.setSessionStage("connection");
}

export function labelOfVehicle(vehicle: JsonObject): string {
  const labels = shellStore.getState().entityLabels;
  const key = vehicleKeyOf(vehicle);
  if (labels[key]) return labels[key];
  const descriptor = descriptorOf(vehicle);
  return entityLabel({
    displayName: textOf(descriptor.displayName),
    agentType: textOf(descriptor.agentType) ?? textOf(descriptor.vehicleKind),
    agentId: Number(descriptor.agentId ?? 0),
    entityUid: textOf(descriptor.entityUid) ?? key,
  });
}
