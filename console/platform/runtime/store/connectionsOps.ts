// The monitor operations behind the connection manager: start, connect, discover, attach,
// detach and disconnect, each folding the returned snapshot into the state. Disconnect and
// detach complete locally at once, whatever the back end does. What the manager's views do
// with them (cards, the hand-over, the ticked entities) is in connectionManager.

import { getDesktopBridge, type DesktopBridge } from "../../bridge/desktopBridge";
import type { JsonObject, TessnetMonitorSnapshot } from "../../bridge/records";
import { objectList } from "../connections/candidates";
import { ACTIVATION_WAIT, detachTimedOutText, DIRECTORY_WAIT, DISCONNECT_LIMIT_MS, disconnectTimedOutText, isTimeout, vehicleNotFoundText, RETIRED_TEXT, attachUnconfirmedText, connectionAt, connectionClass, pageWaitClock, textOf, waitForConnection, withTimeout, type Address, type WaitClock } from "../connections/monitorWaits";
import { isAttached, vehicleConnectionOf as vehicleConnectionId, vehicleKeyOf, withDescriptor } from "../connections/snapshotView";
import { shellStore } from "./shellStore";
import type { MonitorSnapshot, TessnetMonitorState } from "./types";
import { patchSession, sessionOf, setSession, snapshotJson } from "./connectionsSession";
let clock: WaitClock = pageWaitClock;
export const monitorClock = (): WaitClock => clock;
export function setMonitorClock(next: WaitClock): void {
  clock = next;
}

export const bridge = (): DesktopBridge => getDesktopBridge();
export const monitor = (): TessnetMonitorState => shellStore.getState().tessnetMonitor;
export const snapshotNow = (): TessnetMonitorSnapshot | null => snapshotJson(shellStore);
export const record = (name: string, fields: JsonObject = {}) => shellStore.getState().recordOperatorAction(name, fields);

export function setMonitor(patch: Partial<TessnetMonitorState>): void {
  shellStore.setState((s) => ({ tessnetMonitor: { ...s.tessnetMonitor, ...patch } }));
}

export function intakeSnapshot(snapshot: TessnetMonitorSnapshot, busy: boolean, options: { preserveVehicleDirectory?: boolean } = {}): TessnetMonitorSnapshot {
  return shellStore.getState().ingestTessnetSnapshot(snapshot as unknown as MonitorSnapshot, busy, options) as unknown as TessnetMonitorSnapshot;
}
export const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

function busy(): void {
  setMonitor({ busy: true, error: null });
}
function fail(error: unknown): string {
  const text = messageOf(error);
  setMonitor({ busy: false, error: text });
  return text;
}

// ---- refresh --------------------------------------------------------------------------

export function refreshTessnetMonitorSnapshot(): Promise<TessnetMonitorSnapshot | null> {
  return shellStore.getState().refreshTessnetSnapshot() as unknown as Promise<TessnetMonitorSnapshot | null>;
}

// ---- retirement ------------------------------------------------------------------------

function retiredAt(address: Address) {
  return (connection: JsonObject | undefined) =>
    connection !== undefined && monitor().retiredConnections.has(String(connection.connectionId));
}

function clearRetiredFor(connectionId: string | null, endpointUid: string | null, address: Address | null): void {
  shellStore.getState().clearRetiredTessnetConnections({
    ...(connectionId ? { connectionId } : {}),
    ...(endpointUid ? { endpointId: endpointUid } : {}),
    ...(address ? { remoteIp: address.ip, remoteTcpPort: address.port } : {}),
  });
}

function clearRetiredForSnapshot(snapshot: TessnetMonitorSnapshot): void {
  for (const c of objectList(snapshot.connections)) {
    clearRetiredFor(String(c.connectionId), textOf(c.endpointUid), typeof c.remoteIp === "string" ? { ip: c.remoteIp, port: Number(c.remoteTcpPort) } : null);
  }
}

function quietWhenRetired(error: unknown): void {
  if (messageOf(error).includes(RETIRED_TEXT)) {
    setMonitor({ busy: false });
    return;
  }
  throw new Error(fail(error));
}

async function ensureStarted(): Promise<void> {
  if (snapshotNow()?.runtimeStarted === true) return;
  const started = await bridge().startTessnetMonitor(monitor().config);
  intakeSnapshot(started, true);
}

// ---- connect ----------------------------------------------------------------------------

let defaultsLoaded = false;
// Whether the defaults were read once, so the manager opens without asking again.
export const monitorDefaultsLoaded = (): boolean => defaultsLoaded;

export async function loadTessnetMonitorDefaults(): Promise<void> {
  busy();
  try {
    const defaults = await bridge().getTessnetMonitorDefaults();
    defaultsLoaded = true;
    setMonitor({ config: { ...monitor().config, ...defaults }, busy: false });
  } catch (error) {
    fail(error);
  }
}

export async function startTessnetMonitor(): Promise<void> {
  busy();
  try {
    intakeSnapshot(await bridge().startTessnetMonitor(monitor().config), false);
  } catch (error) {
    fail(error);
  }
}

function configDiffers(snapshot: TessnetMonitorSnapshot): boolean {
  const given = snapshot.config;
  if (!given || typeof given !== "object" || Array.isArray(given)) return false;
  const mine = monitor().config as unknown as JsonObject;
  return Object.keys(given).some((key) => key !== "sharedSecret" && JSON.stringify(given[key]) !== JSON.stringify(mine[key]));
}

export function configuredAddress(snapshot: TessnetMonitorSnapshot): Address {
  const config = (snapshot.config && typeof snapshot.config === "object" && !Array.isArray(snapshot.config) ? snapshot.config : {}) as JsonObject;
  return { ip: String(config.remoteIp ?? monitor().config.remoteIp), port: Number(config.remoteTcpPort ?? monitor().config.remoteTcpPort) };
}

// Connects to the configured address. A started monitor that is not yet talking to anyone
// and runs another configuration than the operator's is restarted with the operator's first.
// Follows the connection at `target` on fresh snapshots by `wait`'s rule and takes the last in.
async function settleConnection(snapshot: TessnetMonitorSnapshot, target: Address, wait: typeof ACTIVATION_WAIT | typeof DIRECTORY_WAIT): Promise<void> {
  const final = await waitForConnection(snapshot, target, { ...wait, isRetired: retiredAt(target), fetch: () => bridge().getTessnetMonitorSnapshot(), clock });
  intakeSnapshot(final, false);
}

export async function connectTessnetMonitor(): Promise<void> {
  busy();
  try {
    const current = snapshotNow();
    if (current?.runtimeStarted === true && current.peerReady !== true && configDiffers(current)) {
      intakeSnapshot(await bridge().stopTessnetMonitor(), true);
      intakeSnapshot(await bridge().startTessnetMonitor(monitor().config), true);
    }
    const wanted: Address = { ip: monitor().config.remoteIp, port: monitor().config.remoteTcpPort };
    clearRetiredFor(null, null, wanted);
    const snapshot = await bridge().connectTessnetMonitor();
    clearRetiredForSnapshot(snapshot);
    intakeSnapshot(snapshot, true);
    const target = configuredAddress(snapshot);
    await settleConnection(snapshot, target, ACTIVATION_WAIT);
  } catch (error) {
    quietWhenRetired(error);
  }
}

export async function connectTessnetEndpoint(address: { remoteIp: string; remoteTcpPort: number }): Promise<void> {
  const target: Address = { ip: address.remoteIp, port: address.remoteTcpPort };
  busy();
  try {
    await ensureStarted();
    let snapshot = snapshotNow()!;
    if (connectionClass(connectionAt(snapshot, target)) !== "active") {
      clearRetiredFor(null, null, target);
      snapshot = await bridge().connectTessnetEndpoint(address);
      clearRetiredForSnapshot(snapshot);
    }
    intakeSnapshot(snapshot, true);
    await settleConnection(snapshot, target, DIRECTORY_WAIT);
  } catch (error) {
    quietWhenRetired(error);
  }
}

export async function connectTessnetDiscoveredDevice(deviceId: string): Promise<void> {
  busy();
  try {
    await ensureStarted();
    const device = objectList(snapshotNow()?.discoveredDevices).find((d) => d.id === deviceId);
    const address: Address | null = device ? { ip: String(device.sourceIp), port: Number(device.tcpListenPort) } : null;
    clearRetiredFor(deviceId, device ? textOf(device.endpointId) : null, address);
    const snapshot = await bridge().connectTessnetDiscoveredDevice(deviceId);
    clearRetiredForSnapshot(snapshot);
    intakeSnapshot(snapshot, true);
    const target = address ?? { ip: String(snapshot.config && (snapshot.config as JsonObject).remoteIp), port: Number((snapshot.config as JsonObject | undefined)?.remoteTcpPort) };
    await settleConnection(snapshot, target, ACTIVATION_WAIT);
  } catch (error) {
    quietWhenRetired(error);
  }
}

// ---- discovery ----------------------------------------------------------------------------

let scanning: Promise<boolean> | null = null;

export function startTessnetDiscovery(force: boolean): Promise<boolean> {
  if (scanning) return scanning;
  const session = sessionOf(shellStore);
  if (!force && session?.discoveryStarted) return Promise.resolve(true);
  const setScan = (patch: Parameters<typeof patchSession>[1]) => patchSession(shellStore, patch);
  setScan({ discoveryStarted: true, scanState: "scanning" });
  scanning = (async () => {
    try {
      const snapshot = intakeSnapshot(await bridge().startTessnetDiscovery(), monitor().busy);
      const ok = !textOf(snapshot.lastError);
      setScan(ok ? { scanState: "complete", lastScanAt: new Date().toISOString(), scanFailed: false } : { scanState: "complete", scanFailed: true });
      return ok;
    } catch (error) {
      setScan({ scanState: "complete", scanFailed: true });
      if (!sessionOf(shellStore)) setMonitor({ error: messageOf(error) });
      return false;
    } finally {
      scanning = null;
    }
  })();
  return scanning;
}

// ---- disconnect -----------------------------------------------------------------------------

const disconnecting = new Map<string, Promise<void>>();

function retireLocally(connectionId: string): void {
  const snapshot = snapshotNow();
  if (!snapshot) return;
  const connections = objectList(snapshot.connections).map((c) =>
    c.connectionId === connectionId ? { ...c, state: "DISCONNECTED" } : c,
  );
  const vehicles = objectList(snapshot.vehicles).filter((v) => vehicleConnectionId(v) !== connectionId);
  const selected = typeof snapshot.selectedVehicleKey === "string" ? snapshot.selectedVehicleKey : null;
  const selectedGone = selected !== null && !vehicles.some((v) => vehicleKeyOf(v) === selected);
  const retained = connections.some((c) => c.connectionId !== connectionId && (connectionClass(c) === "active" || connectionClass(c) === "interrupted"));
  const next: TessnetMonitorSnapshot = {
    ...snapshot,
    connections,
    vehicles,
    lastNote: `TessNet connection retired locally: ${connectionId}`,
  };
  if (selectedGone) {
    Object.assign(next, {
      selectedVehicleKey: null,
      vehicleTelemetry: null,
      localOdom: null,
      hostSystem: null,
      canSendCommands: false,
      sessionState: "WAITING_SELECTION",
      authorityState: "WAIT",
      linkState: "WAIT",
      peerReady: retained,
    });
  }
  if (typeof snapshot.activeAuthorityVehicleKey === "string" && !vehicles.some((v) => vehicleKeyOf(v) === snapshot.activeAuthorityVehicleKey)) {
    next.activeAuthorityVehicleKey = null;
  }
  // Without the retired vehicles the list may be empty: another live connection must not
  // bring them back as the directory it keeps.
  intakeSnapshot(next, monitor().busy, { preserveVehicleDirectory: false });
  // Selections of this endpoint leave the discovery session.
  const gone = objectList(snapshot.connections).find((c) => c.connectionId === connectionId);
  const session = sessionOf(shellStore);
  if (session && gone) {
    const endpoint = textOf(gone.endpointUid);
    const keep = (id: string) => {
      const c = session.candidates.find((x) => x.id === id);
      if (!c) return true;
      return !(c.id === connectionId || (endpoint && c.endpointId === endpoint) || (c.ip === gone.remoteIp && c.tcpPort === Number(gone.remoteTcpPort)));
    };
    const selectedIds = session.selectedIds.filter(keep);
    setSession(shellStore, { ...session, selectedIds, groupDraft: selectedIds, primaryId: selectedIds[0] ?? "" });
  }
}

export function disconnectTessnetConnection(connectionId: string): Promise<void> {
  const running = disconnecting.get(connectionId);
  if (running) return running;
  const run = (async () => {
    record("disconnect", { connectionId });
    const before = snapshotNow();
    const sessionId = objectList(before?.connections).find((c) => c.connectionId === connectionId)?.sessionId;
    const keys = new Set<string>(shellStore.getState().connectedDroneIds.filter((id) => vehicleConnectionId(objectList(before?.vehicles).find((v) => vehicleKeyOf(v) === id)) === connectionId));
    for (const v of objectList(before?.vehicles)) if (vehicleConnectionId(v) === connectionId) keys.add(vehicleKeyOf(v));
    shellStore.getState().retireTessnetConnection(connectionId);
    for (const key of keys) shellStore.getState().retireTessnetVehicle(key);
    shellStore.setState((s) => {
      const cards = s.connectedDroneIds.filter((id) => !keys.has(id));
      return { connectedDroneIds: cards, selectedDroneId: cards.includes(s.selectedDroneId) ? s.selectedDroneId : cards[0] ?? s.selectedDroneId };
    });
    retireLocally(connectionId);
    const stillCurrent = (s: TessnetMonitorSnapshot | null) => {
      const now = objectList(snapshotNow()?.connections).find((c) => c.connectionId === connectionId)?.sessionId;
      return now === sessionId || objectList(s?.connections).some((c) => c.connectionId === connectionId && c.sessionId === sessionId);
    };
    try {
      const result = await withTimeout(bridge().disconnectTessnetConnection(connectionId), DISCONNECT_LIMIT_MS, disconnectTimedOutText(), clock);
      if (stillCurrent(result)) intakeSnapshot(result, monitor().busy);
    } catch (error) {
      if (stillCurrent(null)) retireLocally(connectionId);
      const text = messageOf(error);
      if (isTimeout(error)) {
        setMonitor({ error: text });
        return;
      }
      try {
        const fresh = await withTimeout(bridge().getTessnetMonitorSnapshot(), DISCONNECT_LIMIT_MS, disconnectTimedOutText(), clock);
        if (stillCurrent(fresh)) intakeSnapshot(fresh, monitor().busy);
        const state = objectList(fresh.connections).find((c) => c.connectionId === connectionId)?.state;
        if (state !== undefined && !["DISCONNECTED", "LOST", "INVALID"].includes(String(state))) {
          retireLocally(connectionId);
          setMonitor({ error: text });
        }
      } catch (second) {
        setMonitor({ error: messageOf(second) });
      }
    }
  })().finally(() => disconnecting.delete(connectionId));
  disconnecting.set(connectionId, run);
  return run;
}

// ---- attach, activate, detach (one queue) ------------------------------------------------------

let queue: Promise<unknown> = Promise.resolve();
function queued<T>(work: () => Promise<T>): Promise<T> {
  const next = queue.then(work, work);
  queue = next.catch(() => {});
  return next;
}

function unretireKey(key: string): void {
  shellStore.getState().restoreTessnetVehicle(key);
  setMonitor({ restoreAttachedSessionPending: false });
  shellStore.setState((s) => (s.connectedDroneIds.includes(key) ? {} : { connectedDroneIds: [...s.connectedDroneIds, key] }));
}

export function attachTessnetEntity(key: string): Promise<void> {
  record("attach", { vehicleKey: key });
  busy();
  unretireKey(key);
  return queued(async () => {
    try {
      intakeSnapshot(await bridge().attachTessnetEntity(key), false);
    } catch (error) {
      fail(error);
    }
  });
}

export function activateTessnetManagedVehicle(key: string): Promise<void> {
  record("activate", { vehicleKey: key });
  busy();
  unretireKey(key);
  return queued(async () => {
    try {
      let snapshot = snapshotNow();
      const vehicle = objectList(snapshot?.vehicles).find((v) => vehicleKeyOf(v) === key);
      if (!vehicle) throw new Error(vehicleNotFoundText(key));
      if (!isAttached(vehicle)) {
        snapshot = await bridge().attachTessnetEntity(key);
        let attached = isAttached(objectList(snapshot.vehicles).find((v) => vehicleKeyOf(v) === key));
        for (let look = 0; !attached && look < 12; look += 1) {
          await clock.sleep(250);
          snapshot = await bridge().getTessnetMonitorSnapshot();
          attached = isAttached(objectList(snapshot.vehicles).find((v) => vehicleKeyOf(v) === key));
        }
        if (!attached) throw new Error(textOf(snapshot.lastError) ?? attachUnconfirmedText(key));
      }
      if (snapshot?.selectedVehicleKey !== key) snapshot = await bridge().selectTessnetVehicle(key);
      if (snapshot) intakeSnapshot(snapshot, false);
      shellStore.getState().selectDrone(key);
    } catch (error) {
      try {
        intakeSnapshot(await bridge().getTessnetMonitorSnapshot(), true);
      } catch {
        // the failure below is the one to show
      }
      throw new Error(fail(error));
    }
  });
}

function detachLocally(key: string): void {
  const snapshot = snapshotNow();
  if (!snapshot) return;
  const vehicles = objectList(snapshot.vehicles).map((v) =>
    vehicleKeyOf(v) !== key ? v : { ...withDescriptor(v, { attached: false }), authorityState: "RELEASED", authorityLeases: [] },
  );
  const connections = objectList(snapshot.connections).map((c) =>
    Array.isArray(c.attachedVehicleKeys) ? { ...c, attachedVehicleKeys: c.attachedVehicleKeys.filter((k) => k !== key) } : c,
  );
  const next: TessnetMonitorSnapshot = { ...snapshot, vehicles, connections };
  if (snapshot.selectedVehicleKey === key) next.selectedVehicleKey = null;
  if (snapshot.activeAuthorityVehicleKey === key) {
    next.activeAuthorityVehicleKey = null;
    next.canSendCommands = false;
  }
  intakeSnapshot(next, monitor().busy);
}

export function detachTessnetEntity(key: string): Promise<void> {
  record("detach", { vehicleKey: key });
  shellStore.getState().retireTessnetVehicle(key);
  setMonitor({ restoreAttachedSessionPending: false });
  detachLocally(key);
  return queued(async () => {
    try {
      intakeSnapshot(await withTimeout(bridge().detachTessnetEntity(key), DISCONNECT_LIMIT_MS, detachTimedOutText(), clock), false);
    } catch (error) {
      const vehicle = objectList(snapshotNow()?.vehicles).find((v) => vehicleKeyOf(v) === key);
      if (vehicle && !isAttached(vehicle) && !isTimeout(error)) {
        setMonitor({ busy: false });
        return;
      }
      detachLocally(key);
      fail(error);
    }
  });
}
