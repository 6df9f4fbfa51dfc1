import { describe, expect, it, vi } from "vitest";
import { firstVehicle, recorded, recordedNow, recordedTelemetry, testStore } from "./storeRecords";
import { TelemetryBatcher, TELEMETRY_BATCH_INTERVAL_MS as TELEMETRY_BATCH_MS } from "../../platform/runtime/telemetryIntake";
import type { TelemetryUpdate } from "../../platform/runtime/store/snapshotTypes";
import type { TessnetTelemetrySnapshotEvent } from "../../platform/bridge/records";

// A store holding the recorded attached vehicle with a telemetry block received at `at`.
function withTelemetryAt(at: number) {
  const snapshot = recorded("later");
  const vehicle = firstVehicle(snapshot);
  vehicle.telemetry = { receivedAtMs: at };
  vehicle.telemetryFresh = true;
  vehicle.telemetryAgeMs = 3;
  const t = testStore(undefined, recordedNow(snapshot));
  t.store.getState().ingestTessnetSnapshot(snapshot, false);
  const { connectionId, vehicleKey } = vehicle.descriptor;
  const sessionId = snapshot.connections![0].sessionId!;
  return { ...t, connectionId, vehicleKey, sessionId, localization: vehicle.localization! };
}

describe("telemetry batches", () => {
  it.each<[string, number, { telemetry: unknown; fresh: boolean; age: number | null }]>([
    ["a newer block is taken, fresh", 1500, { telemetry: { receivedAtMs: 1500 }, fresh: true, age: 0 }],
    ["the same receive time is taken", 1000, { telemetry: { receivedAtMs: 1000 }, fresh: true, age: 0 }],
    ["an older block leaves telemetry null and not fresh", 999, { telemetry: null, fresh: false, age: null }],
  ])("%s", (_name, incoming, expected) => {
    const t = withTelemetryAt(1000);
    t.store.getState().applyTessnetTelemetryBatch([{ connectionId: t.connectionId, vehicleKey: t.vehicleKey, sessionId: t.sessionId, telemetry: { receivedAtMs: incoming, batteryPercent: 77 } }]);
    const vehicle = t.store.getState().tessnetMonitor.vehiclesById[t.vehicleKey];
    expect(vehicle.telemetry === null ? null : { receivedAtMs: vehicle.telemetry?.receivedAtMs }).toEqual(expected.telemetry);
    expect(vehicle.telemetryFresh).toBe(expected.fresh);
    expect(vehicle.telemetryAgeMs).toBe(expected.age);
    if (expected.fresh) {
      const snapshot = t.store.getState().tessnetMonitor.snapshot!;
      expect(snapshot.vehicleTelemetry?.receivedAtMs).toBe(incoming);
      expect(snapshot.telemetryFresh).toBe(true);
      expect(snapshot.telemetryAgeMs).toBe(0);
    }
  });

  it.each<[string, (t: ReturnType<typeof withTelemetryAt>) => TelemetryUpdate[]]>([
    ["an empty batch", () => []],
    ["an unknown connection", (t) => [{ connectionId: "nobody@127.0.0.1:1", vehicleKey: t.vehicleKey, telemetry: { receivedAtMs: 5000 } }]],
    ["another session", (t) => [{ connectionId: t.connectionId, vehicleKey: t.vehicleKey, sessionId: t.sessionId + 1, telemetry: { receivedAtMs: 5000 } }]],
    ["an unknown vehicle", (t) => [{ connectionId: t.connectionId, vehicleKey: `${t.connectionId}::uav-9`, sessionId: t.sessionId, telemetry: { receivedAtMs: 5000 } }]],
    ["the block already held", (t) => [{ connectionId: t.connectionId, vehicleKey: t.vehicleKey, sessionId: t.sessionId, telemetry: { receivedAtMs: 1000 } }]],
    ["the localization already held", (t) => [{ connectionId: t.connectionId, vehicleKey: t.vehicleKey, sessionId: t.sessionId, localization: t.localization }]],
  ])("a batch that changes nothing returns the same state object: %s", (_name, updates) => {
    const t = withTelemetryAt(1000);
    // Held once through a batch, so that the flags are those a batch sets.
    t.store.getState().applyTessnetTelemetryBatch([{ connectionId: t.connectionId, vehicleKey: t.vehicleKey, sessionId: t.sessionId, telemetry: { receivedAtMs: 1000 } }]);
    const before = t.store.getState();
    t.store.getState().applyTessnetTelemetryBatch(updates(t));
    expect(t.store.getState()).toBe(before);
  });

  it("a silent connection takes no telemetry", () => {
    const snapshot = recorded("later");
    snapshot.connections![0].lastInboundAgeMs = 2600;
    const t = testStore(undefined, recordedNow(snapshot));
    t.store.getState().ingestTessnetSnapshot(snapshot, false);
    const { connectionId, vehicleKey } = firstVehicle(snapshot).descriptor;
    const before = t.store.getState();
    t.store.getState().applyTessnetTelemetryBatch([{ connectionId, vehicleKey, telemetry: { receivedAtMs: 5000 } }]);
    expect(t.store.getState()).toBe(before);
  });

  it("a localization merges by revision and renews the selected vehicle's odometry", () => {
    const t = withTelemetryAt(1000);
    const newer = { ...t.localization, revision: "10", valid: true, scenePose: { xM: 1, yM: 2, zM: 3 } };
    const older = { ...t.localization, revision: "9", valid: true, scenePose: { xM: 9, yM: 9, zM: 9 } };
    t.store.getState().applyTessnetTelemetryBatch([{ connectionId: t.connectionId, vehicleKey: t.vehicleKey, sessionId: t.sessionId, localization: newer }]);
    t.store.getState().applyTessnetTelemetryBatch([{ connectionId: t.connectionId, vehicleKey: t.vehicleKey, sessionId: t.sessionId, localization: older }]);
    const state = t.store.getState();
    expect(state.tessnetMonitor.vehiclesById[t.vehicleKey].localization?.revision).toBe("10");
    expect(state.tessnetMonitor.snapshot?.localOdom).toEqual({ xM: 1, yM: 2, zM: 3 });
    expect(state.tessnetMonitor.snapshot?.localOdomFresh).toBe(true);
    const card = state.fleet.find((c) => c.id === t.vehicleKey)!;
    expect(card.spatial.position).toEqual({ x: 1, y: 2, z: 3 });
    expect(card.spatial.hasTrustedPose).toBe(true);
  });

  it("untouched vehicles and branches keep their identity through a changing batch", () => {
    const t = withTelemetryAt(1000);
    const before = t.store.getState();
    t.store.getState().applyTessnetTelemetryBatch([{ connectionId: t.connectionId, vehicleKey: t.vehicleKey, sessionId: t.sessionId, telemetry: { receivedAtMs: 2000 } }]);
    const after = t.store.getState();
    expect(after).not.toBe(before);
    expect(after.tessnetMonitor.connectionsById).toBe(before.tessnetMonitor.connectionsById);
    expect(after.tessnetMonitor.snapshot?.connections).toBe(before.tessnetMonitor.snapshot?.connections);
    expect(after.sceneLayerVisibility).toBe(before.sceneLayerVisibility);
  });

  it("a localization before any snapshot waits in the cache for the vehicle's first intake", () => {
    const snapshot = recorded("later");
    const vehicle = firstVehicle(snapshot);
    const { connectionId, vehicleKey } = vehicle.descriptor;
    const sessionId = snapshot.connections![0].sessionId!;
    const t = testStore(undefined, recordedNow(snapshot));
    t.store.getState().applyTessnetTelemetryBatch([{ connectionId, vehicleKey, sessionId, localization: { ...vehicle.localization!, revision: "99" } }]);
    expect(t.store.getState().tessnetMonitor.snapshot).toBeNull();
    t.store.getState().ingestTessnetSnapshot(snapshot, false);
    expect(t.store.getState().tessnetMonitor.vehiclesById[vehicleKey].localization?.revision).toBe("99");
  });
});

describe("the 50 ms telemetry batcher", () => {
  // Per batch key, the recorded events merged member by member, the later one winning.
  function merged(events: TessnetTelemetrySnapshotEvent[]): TelemetryUpdate[] {
    const byKey = new Map<string, TelemetryUpdate>();
    for (const event of events) {
      const key = JSON.stringify([event.connectionId, event.sessionId ?? "unknown", event.vehicleKey ?? ""]);
      byKey.set(key, { ...(byKey.get(key) ?? {}), ...event } as TelemetryUpdate);
    }
    return [...byKey.values()];
  }

  it("merges the recorded stream key by key and hands one batch per 50 ms", () => {
    vi.useFakeTimers();
    try {
      const events = recordedTelemetry();
      const batches: TelemetryUpdate[][] = [];
      const batcher = new TelemetryBatcher((updates) => batches.push(updates));
      for (const event of events) batcher.push(event);
      vi.advanceTimersByTime(TELEMETRY_BATCH_MS - 1);
      expect(batches).toEqual([]);
      vi.advanceTimersByTime(1);
      expect(batches).toEqual([merged(events)]);
      vi.advanceTimersByTime(500);
      expect(batches.length).toBe(1);
    } finally {
      vi.useRealTimers();
    }
  });

  it("a member present with null clears the pending value, an absent one keeps it; another vehicle is its own entry", () => {
    vi.useFakeTimers();
    try {
      const [first] = recordedTelemetry();
      const batches: TelemetryUpdate[][] = [];
      const batcher = new TelemetryBatcher((updates) => batches.push(updates));
      const members = Object.keys(first).filter((k) => !["connectionId", "vehicleKey", "sessionId"].includes(k));
      expect(members.length).toBeGreaterThan(0);
      const cleared = members[0];
      batcher.push(first);
      batcher.push({ connectionId: first.connectionId, vehicleKey: `${first.vehicleKey}-other`, sessionId: first.sessionId, [cleared]: first[cleared] });
      batcher.push({ connectionId: first.connectionId, vehicleKey: first.vehicleKey, sessionId: first.sessionId, [cleared]: null });
      vi.advanceTimersByTime(TELEMETRY_BATCH_MS);
      expect(batches).toHaveLength(1);
      expect(batches[0].map((u) => u.vehicleKey)).toEqual([first.vehicleKey, `${first.vehicleKey}-other`]);
      expect(batches[0][0]).toEqual({ ...first, [cleared]: null });
    } finally {
      vi.useRealTimers();
    }
  });

  it("the recorded stream folds into the store holding the attached vehicle", () => {
    const snapshot = recorded("attached");
    const t = testStore(undefined, recordedNow(snapshot));
    t.store.getState().ingestTessnetSnapshot(snapshot, false);
    const events = recordedTelemetry();
    const before = t.store.getState();
    t.store.getState().applyTessnetTelemetryBatch(merged(events));
    const vehicle = t.store.getState().tessnetMonitor.vehiclesById[events[0].vehicleKey];
    expect(vehicle).toBeDefined();
    const flight = events.filter((e) => e.flightControlState !== undefined).at(-1);
    if (flight) expect(vehicle.flightControlState).toEqual(flight.flightControlState);
    // The same batch again changes nothing: the state object stays.
    const after = t.store.getState();
    expect(after).not.toBe(before);
    t.store.getState().applyTessnetTelemetryBatch(merged(events));
    expect(t.store.getState()).toBe(after);
  });
});
