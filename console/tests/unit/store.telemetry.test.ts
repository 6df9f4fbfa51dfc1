import { describe, expect, it, vi } from "vitest";
import { firstVehicle, recorded, recordedNow, recordedTelemetry, testStore } from "./storeRecords";
import { TelemetryBatcher, TELEMETRY_BATCH_INTERVAL_MS as TELEMETRY_BATCH_MS } from "../../platform/runtime/telemetryIntake";
import type { TelemetryUpdate } from "../../platform/runtime/store/snapshotTypes";
import { sameBlock } from "../../platform/runtime/store/telemetryBatch";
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

describe("telemetry blocks compared", () => {
  const pose = (x: number) => ({ frameId: "map", xM: x, yM: 2, zM: 3, vxMps: 0.5, orientation: { x: 0, y: 0, z: 0.1, w: 0.99 } });
  // What the comparison answers must be what the written texts say, whichever way it decides.
  it.each<[string, unknown, unknown]>([
    ["a moved pose", pose(1), pose(1.5)],
    ["the same pose, other objects", pose(1), pose(1)],
    ["a turned orientation", pose(1), { ...pose(1), orientation: { x: 0, y: 0, z: 0.2, w: 0.98 } }],
    ["members in another order", { xM: 1, yM: 2 }, { yM: 2, xM: 1 }],
    ["a member left undefined", { xM: 1, yM: undefined }, { xM: 1 }],
    ["undefined against a number", { xM: 1, yM: undefined }, { xM: 1, yM: 2 }],
    ["NaN and null write alike", { xM: Number.NaN }, { xM: null }],
    ["NaN and infinity write alike", { xM: Number.NaN }, { xM: Number.POSITIVE_INFINITY }],
    ["zero and minus zero write alike", { xM: 0 }, { xM: -0 }],
    ["a number against its text", { xM: 1 }, { xM: "1" }],
    ["texts", { frameId: "map" }, { frameId: "odom" }],
    ["flags", { valid: true }, { valid: false }],
    ["arrays of other lengths", { m: [1, 2] }, { m: [1, 2, 3] }],
    ["an undefined array item writes null", { m: [1, undefined] }, { m: [1, null] }],
    ["an array against an object", { m: [1] }, { m: { 0: 1 } }],
    ["nested metrics", { metrics: [{ key: "a", value: { kind: "number", value: 1 } }] }, { metrics: [{ key: "a", value: { kind: "number", value: 2 } }] }],
    ["a block written by its own toJSON", { toJSON: () => ({ a: 1 }), b: 2 }, { toJSON: () => ({ a: 1 }), b: 3 }],
  ])("%s", (_name, a, b) => {
    expect(sameBlock(a, b)).toBe(JSON.stringify(a) === JSON.stringify(b));
    expect(sameBlock(b, a)).toBe(JSON.stringify(a) === JSON.stringify(b));
  });

  it("a batch moving a hundred vehicles' poses writes none of their blocks out to compare them", () => {
    const snapshot = recorded("later");
    const template = firstVehicle(snapshot);
    const connectionId = template.descriptor.connectionId;
    const sessionId = snapshot.connections![0].sessionId!;
    snapshot.vehicles = Array.from({ length: 100 }, (_, i) => {
      const vehicleKey = `${connectionId}::uav-${i}`;
      return { ...structuredClone(template), descriptor: { ...template.descriptor, vehicleKey, entityUid: `uav-${i}` } };
    });
    const t = testStore(undefined, recordedNow(snapshot));
    t.store.getState().ingestTessnetSnapshot(snapshot, false);
    const keys = snapshot.vehicles.map((v) => v.descriptor.vehicleKey);
    // Each vehicle's localization of the next revision, with its scene pose moved (no receive
    // time: the comparison has only the contents to go by).
    const batch = (revision: number): TelemetryUpdate[] =>
      keys.map((vehicleKey, i) => ({ connectionId, vehicleKey, sessionId, localization: { ...template.localization!, revision: String(revision), status: "valid", valid: true, scenePose: pose(i + revision) } }));
    t.store.getState().applyTessnetTelemetryBatch(batch(5));
    const stringify = vi.spyOn(JSON, "stringify");
    try {
      t.store.getState().applyTessnetTelemetryBatch(batch(6));
      const blocksWritten = stringify.mock.calls.filter(([value]) => value !== null && typeof value === "object" && !Array.isArray(value)).length;
      expect(blocksWritten).toBe(0);
    } finally {
      stringify.mockRestore();
    }
    const vehicles = t.store.getState().tessnetMonitor.vehiclesById;
    expect(keys.map((k) => vehicles[k].localOdom?.xM)).toEqual(keys.map((_, i) => i + 6));
    // The same localizations again are found the same: nothing changes.
    const after = t.store.getState();
    t.store.getState().applyTessnetTelemetryBatch(batch(6));
    expect(t.store.getState()).toBe(after);
  });
});
