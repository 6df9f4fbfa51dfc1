import { describe, expect, it } from "vitest";
import { firstVehicle, recorded, recordedNow, testStore } from "./storeRecords";
import { createInPageFixture } from "../../platform/bridge/webFixture";
import type { DesktopBridge } from "../../platform/bridge/desktopBridge";
import type { MonitorSnapshot } from "../../platform/runtime/store/snapshotTypes";

// Ingests a recording so that its one vehicle gets an open card, then the case's snapshot.
function openedWith(base: MonitorSnapshot) {
  const t = testStore(undefined, recordedNow(base));
  t.store.getState().ingestTessnetSnapshot(base, false);
  return t;
}

describe("snapshot intake", () => {
  it.each<[string, (s: MonitorSnapshot) => void, string | null]>([
    ["one vehicle lacking its connection id", (s) => s.vehicles!.push({ ...firstVehicle(s), descriptor: { ...firstVehicle(s).descriptor, connectionId: "" } }), "Ignored 1 invalid TessNet vehicle snapshot entry"],
    ["two bad vehicle entries", (s) => {
      const { connectionId: _gone, ...descriptor } = firstVehicle(s).descriptor;
      s.vehicles!.push({ ...firstVehicle(s), descriptor: descriptor as never }, { ...firstVehicle(s), descriptor: { ...firstVehicle(s).descriptor, vehicleKey: "" } });
    }, "Ignored 2 invalid TessNet vehicle snapshot entries"],
    ["a vehicle list that is no list", (s) => ((s as Record<string, unknown>).vehicles = "none"), "Ignored 1 invalid TessNet vehicle snapshot entry"],
    ["the back end's own error is kept", (s) => {
      s.lastError = "peer refused";
      s.vehicles!.push({ ...firstVehicle(s), descriptor: { ...firstVehicle(s).descriptor, connectionId: "" } });
    }, "peer refused"],
    ["a clean recording", () => {}, null],
  ])("%s", (_name, change, lastError) => {
    const snapshot = recorded("connected");
    change(snapshot);
    const { store } = testStore(undefined, recordedNow(snapshot));
    const merged = store.getState().ingestTessnetSnapshot(snapshot, false);
    expect(merged.lastError).toBe(lastError);
    const valid = (merged.vehicles ?? []).every((v) => v.descriptor.connectionId && v.descriptor.vehicleKey);
    expect(valid).toBe(true);
    expect(store.getState().tessnetMonitor.error).toBeNull();
  });

  it("an interrupted connection hides real-time data at once and keeps the scene until 5 s after its last evidence", () => {
    const live = recorded("authority");
    const now = recordedNow(live);
    const vehicle = firstVehicle(live);
    vehicle.telemetry = { receivedAtMs: now };
    vehicle.telemetryFresh = true;
    const t = openedWith(live);
    const key = vehicle.descriptor.vehicleKey;
    let monitor = t.store.getState().tessnetMonitor;
    expect(monitor.snapshot?.vehicleTelemetry).toEqual({ receivedAtMs: now });
    expect(monitor.snapshot?.canSendCommands).toBe(true);
    expect(t.store.getState().fleet.find((c) => c.id === key)?.linkState).toBe("connected");

    const silent = recorded("authority");
    silent.connections![0].lastInboundAgeMs = 2600;
    silent.connections![0].lastProbeConfirmedAtMs = 0;
    t.store.getState().ingestTessnetSnapshot(silent, false);
    monitor = t.store.getState().tessnetMonitor;
    expect(monitor.snapshot?.vehicleTelemetry).toBeNull();
    expect(monitor.snapshot?.telemetryFresh).toBe(false);
    expect(monitor.snapshot?.canSendCommands).toBe(false);
    expect(monitor.snapshot?.authorityState).toBe("WAIT");
    expect(monitor.snapshot?.activeAuthorityVehicleKey).toBeNull();
    expect(t.store.getState().fleet.find((c) => c.id === key)?.linkState).toBe("degraded");
    expect(t.registry.entry(key)?.linkState).toBe("interrupted");

    // Last evidence: now - 2600; later snapshots report the silence grown by the time passed.
    const later = (elapsed: number) => {
      const next = recorded("authority");
      next.connections![0].lastInboundAgeMs = 2600 + elapsed;
      next.connections![0].lastProbeConfirmedAtMs = 0;
      t.clock.now = now + elapsed;
      t.store.getState().ingestTessnetSnapshot(next, false);
      return t.store.getState().fleet.find((c) => c.id === key)?.linkState;
    };
    expect(later(2399)).toBe("degraded");
    expect(t.registry.entry(key)?.linkState).toBe("interrupted");
    expect(later(2400)).toBe("lost");
    expect(t.registry.entry(key)).toBeUndefined();
  });

  it("a planned reconnect sets the scene's deadline", () => {
    const snapshot = recorded("authority");
    const now = recordedNow(snapshot);
    snapshot.connections![0].state = "INTERRUPTED";
    snapshot.connections![0].nextReconnectAtMs = now + 8000;
    const t = openedWith(recorded("authority"));
    t.clock.now = now + 7999;
    t.store.getState().ingestTessnetSnapshot(snapshot, false);
    const key = firstVehicle(snapshot).descriptor.vehicleKey;
    expect(t.store.getState().fleet.find((c) => c.id === key)?.linkState).toBe("degraded");
    t.clock.now = now + 8000;
    t.store.getState().ingestTessnetSnapshot(snapshot, false);
    expect(t.store.getState().fleet.find((c) => c.id === key)?.linkState).toBe("lost");
  });

  it.each([
    ["9 after 10", "10", "9", "10"],
    ["10 after 9", "9", "10", "10"],
    ["beyond a double", "90071992547409930", "90071992547409929", "90071992547409930"],
  ])("localization revision %s", (_name, first, second, kept) => {
    const a = recorded("attached");
    firstVehicle(a).localization!.revision = first;
    const b = recorded("attached");
    firstVehicle(b).localization!.revision = second;
    const t = openedWith(a);
    t.store.getState().ingestTessnetSnapshot(b, false);
    const key = firstVehicle(a).descriptor.vehicleKey;
    expect(t.store.getState().tessnetMonitor.vehiclesById[key].localization?.revision).toBe(kept);
  });

  it("a retired connection stays hidden until a connect to its address clears it", () => {
    const snapshot = recorded("later");
    const t = openedWith(snapshot);
    const connection = snapshot.connections![0];
    t.store.getState().retireTessnetConnection(connection.connectionId);
    let merged = t.store.getState().ingestTessnetSnapshot(recorded("later"), false);
    expect(merged.connections).toEqual([]);
    expect(merged.vehicles).toEqual([]);
    expect(merged.selectedVehicleKey).toBeNull();
    expect(merged.canSendCommands).toBe(false);
    expect(merged.peerReady).toBe(false);
    expect(merged.activeAuthorityVehicleKey).toBeNull();
    expect(t.store.getState().fleet).toEqual([]);

    t.store.getState().clearRetiredTessnetConnections({ remoteIp: "127.0.0.2", remoteTcpPort: connection.remoteTcpPort });
    expect(t.store.getState().tessnetMonitor.retiredConnections.has(connection.connectionId)).toBe(true);
    t.store.getState().clearRetiredTessnetConnections({ remoteIp: connection.remoteIp, remoteTcpPort: connection.remoteTcpPort });
    merged = t.store.getState().ingestTessnetSnapshot(recorded("later"), false);
    expect(merged.connections?.map((c) => c.connectionId)).toEqual([connection.connectionId]);
    expect(merged.vehicles?.length).toBe(1);
  });

  // The match is made from the recorded connection, whose port differs from run to run.
  it.each<[string, (c: { connectionId: string; endpointUid: string }) => { connectionId?: string; endpointId?: string }, boolean]>([
    ["its id", (c) => ({ connectionId: c.connectionId }), true],
    ["its endpoint", (c) => ({ endpointId: c.endpointUid }), true],
    ["another endpoint", (c) => ({ endpointId: c.endpointUid.slice(0, -1) }), false],
  ])("retirement is cleared by %s", (_name, match, cleared) => {
    const snapshot = recorded("later");
    const t = openedWith(snapshot);
    const connection = snapshot.connections![0] as { connectionId: string; endpointUid: string };
    const id = connection.connectionId;
    t.store.getState().retireTessnetConnection(id);
    t.store.getState().clearRetiredTessnetConnections(match(connection));
    expect(t.store.getState().tessnetMonitor.retiredConnections.has(id)).toBe(!cleared);
  });

  it("a closed vehicle is shown detached and leaves the connection's attached list", () => {
    const snapshot = recorded("later");
    const t = openedWith(snapshot);
    const key = firstVehicle(snapshot).descriptor.vehicleKey;
    t.store.getState().retireTessnetVehicle(key);
    const merged = t.store.getState().ingestTessnetSnapshot(recorded("later"), false);
    expect(merged.vehicles?.[0].descriptor.attached).toBe(false);
    expect(merged.connections?.[0].attachedVehicleKeys).toEqual([]);
  });

  it("the first peer-ready snapshot opens a card for the attached vehicle and selects it", () => {
    const snapshot = recorded("later");
    const t = openedWith(snapshot);
    const key = firstVehicle(snapshot).descriptor.vehicleKey;
    const state = t.store.getState();
    expect(state.connectedDroneIds).toEqual([key]);
    expect(state.selectedDroneId).toBe(key);
    expect(state.fleet.map((c) => [c.id, c.title, c.kind, c.linkState])).toEqual([[key, "Simulated UAV 1", "UAV", "connected"]]);
    expect(state.tessnetMonitor.restoreAttachedSessionPending).toBe(false);
    expect(state.selectedConnectionId()).toBe(firstVehicle(snapshot).descriptor.connectionId);
  });

  it("an empty vehicle list on the same live session keeps the directory unless told otherwise", () => {
    const snapshot = recorded("later");
    const t = openedWith(snapshot);
    const empty = recorded("later");
    empty.vehicles = [];
    empty.selectedVehicleKey = null;
    expect(t.store.getState().ingestTessnetSnapshot(empty, false).vehicles?.length).toBe(1);
    expect(t.store.getState().ingestTessnetSnapshot(empty, false, { preserveVehicleDirectory: false }).vehicles).toEqual([]);
  });

  it("unchanged topic lists keep their identity", () => {
    const t = openedWith(recorded("later"));
    const before = t.store.getState().tessnetMonitor.snapshot?.connections?.[0].topicList;
    t.store.getState().ingestTessnetSnapshot(recorded("later"), false);
    expect(t.store.getState().tessnetMonitor.snapshot?.connections?.[0].topicList).toBe(before);
    const changed = recorded("later");
    changed.connections![0].topicList!.revision = "other";
    t.store.getState().ingestTessnetSnapshot(changed, false);
    expect(t.store.getState().tessnetMonitor.snapshot?.connections?.[0].topicList).not.toBe(before);
  });

  it("the console keeps its unsent config while nothing is connected and takes the back end's once peer-ready", () => {
    const { store } = testStore(undefined, 0);
    store.getState().setTessnetMonitorConfig({ remoteIp: "127.0.0.9" });
    store.getState().ingestTessnetSnapshot(recorded("idle"), false);
    expect(store.getState().tessnetMonitor.config.remoteIp).toBe("127.0.0.9");
    store.getState().ingestTessnetSnapshot(recorded("connected"), false);
    expect(store.getState().tessnetMonitor.config.remoteIp).toBe("127.0.0.1");
    expect(store.getState().tessnetMonitor.config.sharedSecret).toBe("");
  });

  it("an intake clears the last error and sets busy from the caller; untouched branches keep their identity", () => {
    const t = openedWith(recorded("later"));
    t.store.getState().setTessnetMonitorBusy(true, "boom");
    const before = t.store.getState();
    t.store.getState().ingestTessnetSnapshot(recorded("later"), true);
    const after = t.store.getState();
    expect(after.tessnetMonitor.error).toBeNull();
    expect(after.tessnetMonitor.busy).toBe(true);
    expect(after.sceneCameraState).toBe(before.sceneCameraState);
    expect(after.glassStrengths).toBe(before.glassStrengths);
    expect(after.logs).toBe(before.logs);
  });
});

describe("viewport notifications", () => {
  it("the 25th auto notification drops the oldest auto one; persistent ones stay", () => {
    const { store, clock } = testStore(undefined, 1000);
    store.getState().upsertViewportNotification({ id: "keep-1", title: "kept", source: "safety", dismissPolicy: "persistent" });
    for (let i = 1; i <= 24; i += 1) {
      clock.now += 1;
      store.getState().upsertViewportNotification({ id: `auto-${i}`, title: `n${i}`, source: "scene" });
    }
    const ids = store.getState().viewportNotifications.map((n) => n.id);
    expect(ids.length).toBe(24);
    expect(ids).not.toContain("auto-1");
    expect(ids).toContain("auto-2");
    expect(ids).toContain("keep-1");
    expect(ids[0]).toBe("auto-24");

    for (let i = 2; i <= 30; i += 1) store.getState().upsertViewportNotification({ id: `p-${i}`, title: "p", source: "safety", dismissPolicy: "persistent" });
    const after = store.getState().viewportNotifications;
    expect(after.filter((n) => n.dismissPolicy === "auto")).toEqual([]);
    expect(after.length).toBe(30);
  });

  it("an upsert keeps its creation time, moves first and writes one log entry per phase", () => {
    const { store, clock } = testStore(undefined, 5000);
    store.getState().upsertViewportNotification({ id: "cmd", title: "Take-off", source: "command", phase: "sent" });
    store.getState().upsertViewportNotification({ id: "other", title: "x", source: "scene" });
    store.getState().upsertViewportNotification({ id: "cmd", title: "Take-off", detail: "accepted", source: "command", phase: "accepted" });
    const [first] = store.getState().viewportNotifications;
    expect([first.id, first.createdAtMs, first.updatedAtMs]).toEqual(["cmd", 5000, 5001]);
    expect(store.getState().logs.map((l) => [l.id, l.code, l.lane, l.message])).toEqual([
      ["cmd:accepted", "COMMAND", "audit", "accepted"],
      ["other", "SCENE", "diagnostic", "x"],
      ["cmd:sent", "COMMAND", "audit", "Take-off"],
    ]);
    clock.now = 9000;
    store.getState().openConsoleLog("cmd");
    expect(store.getState().focusedConsoleLogId).toBe("cmd:accepted");
    expect(store.getState().consoleExpanded).toBe(true);
  });
});

describe("snapshot polls", () => {
  it("a poll answered after another snapshot came in is dropped: a stopped monitor's poll does not undo the start", async () => {
    const stopped = { ...recorded("connected"), runtimeStarted: false, connections: [], vehicles: [] };
    const started = { ...recorded("connected"), runtimeStarted: true };
    const answers: ((snapshot: MonitorSnapshot) => void)[] = [];
    const bridge: DesktopBridge = {
      ...createInPageFixture({ scenario: null }),
      getTessnetMonitorSnapshot: () => new Promise((resolve) => answers.push(resolve as (snapshot: MonitorSnapshot) => void)),
    };
    const { store } = testStore(bridge, recordedNow(started));
    const cases: { name: string; between: boolean; runtimeStarted: boolean }[] = [
      { name: "the start's snapshot came in while the poll was out", between: true, runtimeStarted: true },
      { name: "nothing came in meanwhile", between: false, runtimeStarted: false },
    ];
    for (const entry of cases) {
      store.getState().ingestTessnetSnapshot(started, false);
      const poll = store.getState().refreshTessnetSnapshot();
      if (entry.between) store.getState().ingestTessnetSnapshot(started, false);
      answers.shift()!(stopped);
      await poll;
      expect(store.getState().tessnetMonitor.snapshot?.runtimeStarted, entry.name).toBe(entry.runtimeStarted);
    }
  });
});
