import { describe, expect, it } from "vitest";
import { firstVehicle, recorded, recordedNow, testStore } from "./storeRecords";
import type { MonitorSnapshot, VisualSampleView } from "../../platform/runtime/store/snapshotTypes";

const STREAM = "uav-1.points";

// The recorded attached vehicle, its connection listing one visual stream it owns.
function withVisualTopic(change: (s: MonitorSnapshot) => void = () => {}): MonitorSnapshot {
  const snapshot = recorded("later");
  snapshot.connections![0].topicList!.topics = [{ name: "/points", streamUid: STREAM, visualKind: "point_cloud", visualRole: "scene.points", ownerEntityUid: firstVehicle(snapshot).descriptor.entityUid }];
  change(snapshot);
  return snapshot;
}

function setup() {
  const snapshot = withVisualTopic();
  const t = testStore(undefined, recordedNow(snapshot));
  t.store.getState().ingestTessnetSnapshot(snapshot, false);
  const { connectionId, vehicleKey } = firstVehicle(snapshot).descriptor;
  const sessionId = snapshot.connections![0].sessionId!;
  const sample = (sequence: number, fields: Partial<VisualSampleView> = {}) => ({ connectionId, vehicleKey, sessionId, sample: { streamUid: STREAM, visualKind: "point_cloud", sequence, ...fields } });
  return { ...t, snapshot, connectionId, vehicleKey, sessionId, sample };
}

describe("live visual samples", () => {
  it("the newest sequence per stream wins in the registry and in the store", () => {
    const t = setup();
    let notified = 0;
    t.registry.subscribe(t.vehicleKey, () => (notified += 1));
    t.store.getState().applyTessnetVisualSample(t.sample(5));
    t.store.getState().applyTessnetVisualSample(t.sample(4));
    t.store.getState().applyTessnetVisualSample(t.sample(5));
    expect(t.registry.sampleList(t.vehicleKey).map((s) => s.sequence)).toEqual([5]);
    expect(t.store.getState().liveVisualSamples[t.vehicleKey][STREAM].sequence).toBe(5);
    expect(notified).toBe(1);
  });

  it("an unknown vehicle gives the one shared empty list", () => {
    const t = setup();
    expect(t.registry.sampleList("nobody")).toBe(t.registry.sampleList("nobody too"));
    expect(t.registry.sampleList("nobody")).toEqual([]);
  });

  type Setup = ReturnType<typeof setup>;
  it.each<[string, (t: Setup) => ReturnType<Setup["sample"]>]>([
    ["another session of the same connection", (t) => ({ ...t.sample(9), sessionId: t.sessionId + 1 })],
    ["another connection in the store", (t) => ({ ...t.sample(9), connectionId: "other@127.0.0.1:1" })],
  ])("a sample from %s is not taken into the store", (_name, make) => {
    const t = setup();
    t.store.getState().applyTessnetVisualSample(make(t));
    expect(t.store.getState().liveVisualSamples[t.vehicleKey]?.[STREAM]).toBeUndefined();
  });

  it("an interrupted link keeps what it holds and takes nothing new; a new session starts over", () => {
    const t = setup();
    t.store.getState().applyTessnetVisualSample(t.sample(1));
    const silent = withVisualTopic((s) => (s.connections![0].lastInboundAgeMs = 2600));
    t.store.getState().ingestTessnetSnapshot(silent, false);
    expect(t.registry.entry(t.vehicleKey)?.linkState).toBe("interrupted");
    t.store.getState().applyTessnetVisualSample(t.sample(2));
    expect(t.registry.sampleList(t.vehicleKey).map((s) => s.sequence)).toEqual([1]);
    expect(t.store.getState().liveVisualSamples[t.vehicleKey][STREAM].sequence).toBe(1);

    const reconnected = withVisualTopic((s) => (s.connections![0].sessionId = t.sessionId + 1));
    t.store.getState().ingestTessnetSnapshot(reconnected, false);
    expect(t.registry.entry(t.vehicleKey)?.linkState).toBe("active");
    expect(t.registry.sampleList(t.vehicleKey)).toEqual([]);
    expect(t.store.getState().liveVisualSamples[t.vehicleKey]).toBeUndefined();
  });

  it("a stream the connection no longer lists goes; the list keeps its identity while unchanged", () => {
    const t = setup();
    t.store.getState().applyTessnetVisualSample(t.sample(1));
    const list = t.registry.sampleList(t.vehicleKey);
    t.store.getState().ingestTessnetSnapshot(withVisualTopic(), false);
    expect(t.registry.sampleList(t.vehicleKey)).toBe(list);
    const gone = withVisualTopic((s) => (s.connections![0].topicList!.topics = [{ name: "/other", streamUid: "uav-1.other", visualRole: "scene.points", ownerEntityUid: "uav-1" }]));
    t.store.getState().ingestTessnetSnapshot(gone, false);
    expect(t.registry.sampleList(t.vehicleKey)).toEqual([]);
    expect(t.store.getState().liveVisualSamples[t.vehicleKey]?.[STREAM]).toBeUndefined();
  });

  it("a detached vehicle leaves both", () => {
    const t = setup();
    t.store.getState().applyTessnetVisualSample(t.sample(1));
    t.store.getState().ingestTessnetSnapshot(withVisualTopic((s) => (firstVehicle(s).descriptor.attached = false)), false);
    expect(t.registry.entry(t.vehicleKey)).toBeUndefined();
    expect(t.store.getState().liveVisualSamples[t.vehicleKey]).toBeUndefined();
  });
});
