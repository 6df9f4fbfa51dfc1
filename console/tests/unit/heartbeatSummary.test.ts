// The heartbeat's planner family and topic rates, on the attached vehicle recorded from the
// real program with the planning, feature and sample fields each case sets.
import { describe, expect, it } from "vitest";
import type { JsonObject } from "../../platform/bridge/records";
import { TOPIC_RATE_LIMIT, TopicRates, heartbeatSummary, heartbeatTopics, plannerFamily } from "../../platform/runtime/store/heartbeatSummary";
import { firstVehicle, recorded } from "./storeRecords";

const NOW = 1_000_000;
const vehicle = (patch: JsonObject = {}): JsonObject => ({ ...(firstVehicle(recorded("attached")) as unknown as JsonObject), ...patch });
const connection = (patch: JsonObject = {}): JsonObject => ({ ...(recorded("attached").connections![0] as unknown as JsonObject), ...patch });
const OWNER = String((firstVehicle(recorded("attached")).descriptor as JsonObject).entityUid);

const planning = { planningState: { receivedAtMs: NOW }, planningStateFresh: true, statusSummary: { receivedAtMs: NOW, metrics: [{ key: "com.kestrane.vantor.planning.main_state", value: { kind: "enum", value: "wait_task" } }] } };
const running = (...names: string[]) => ({ featureDetails: names.map((name) => ({ name, healthState: name.endsWith("!") ? "stopped" : "running" })) });
const occupancy = (patch: JsonObject = {}) => ({ visualSamples: [{ streamUid: "occ", topicName: "/map/occupancy_inflate", visualKind: "point_cloud", visualRole: "scene.planner.occupancy_inflate", receivedAtMs: NOW - 100, ...patch }] });

describe("planner family", () => {
  it.each([
    { name: "no vehicle", v: null, c: connection(), family: "none" },
    { name: "fresh planning with a planning metric", v: vehicle(planning), c: connection(), family: "vantor" },
    { name: "stale planning with the metric and no feature", v: vehicle({ ...planning, planningStateFresh: false }), c: connection(), family: "none" },
    { name: "fresh UGV planning and the vantor feature running", v: vehicle({ ugvPlanningState: { receivedAtMs: NOW }, ugvPlanningStateFresh: true }), c: connection(running("vantor_ugv_planner")), family: "vantor" },
    { name: "an ego feature with a live occupancy stream", v: vehicle(), c: connection({ ...running("planning_ego_demo"), ...occupancy() }), family: "ego" },
    { name: "an ego feature without occupancy", v: vehicle(), c: connection(running("planning_ego_demo")), family: "none" },
    { name: "occupancy 3 s old is not live", v: vehicle(), c: connection({ ...running("exploration_fuel_demo"), ...occupancy({ receivedAtMs: NOW - 3000 }) }), family: "none" },
    { name: "occupancy owned by this vehicle", v: vehicle(), c: connection({ ...running("planning_super_demo"), ...occupancy({ ownerEntityUid: OWNER }) }), family: "super" },
    { name: "occupancy owned by another vehicle", v: vehicle(), c: connection({ ...running("planning_super_demo"), ...occupancy({ ownerEntityUid: "uav-9" }) }), family: "none" },
    { name: "two families running are ambiguous", v: vehicle(), c: connection({ ...running("planning_ego_demo", "exploration_fuel_demo"), ...occupancy() }), family: "none" },
    { name: "a stopped planner does not count", v: vehicle(), c: connection({ ...running("planning_ego_demo!"), ...occupancy() }), family: "none" },
    { name: "a vantor feature without fresh planning or occupancy", v: vehicle(), c: connection(running("vantor_planner")), family: "none" },
  ])("$name: $family", ({ v, c, family }) => {
    expect(plannerFamily(v, c, NOW)).toBe(family);
  });
});

describe("heartbeat topics", () => {
  const samples = (count: number): JsonObject => ({
    visualSamples: [
      { streamUid: "cloud", topicName: "/uav1/lidar/points", visualKind: "point_cloud", receiveCount: count, dataSize: 4096, dataTruncated: false, ownerEntityUid: "uav-1" },
      { streamUid: "cam", topicName: "/uav1/camera", visualKind: "image", receiveCount: count, dataSize: 10, dataTruncated: true },
    ],
    topicSamples: [
      { topicName: "/uav1/mavros/imu/data", typeName: "sensor_msgs/Imu", receiveCount: count * 2, dataSize: 64 },
      { topicName: "/uav1/chatter", typeName: "std_msgs/String", receiveCount: count, dataSize: 5 },
    ],
  });

  it("names, kinds and rates over two beats; unwatched topics are left out", () => {
    const rates = new TopicRates();
    const first = heartbeatTopics(connection(samples(10)), rates, NOW);
    expect(first).toEqual([
      { name: "lidar/points", kind: "point_cloud", owner: "uav-1", hz: null, bytes: 4096, n: 10, truncated: false },
      { name: "uav1/camera", kind: "image", owner: null, hz: null, bytes: 10, n: 10, truncated: true },
      { name: "imu/data", kind: "Imu", hz: null, bytes: 64, n: 20 },
    ]);
    const second = heartbeatTopics(connection(samples(30)), rates, NOW + 2000);
    expect(second.map((t) => t.hz)).toEqual([10, 10, 20]);
  });

  it.each([
    { name: "a counter that went backwards", next: 5, afterMs: 2000, hz: null },
    { name: "less than 0.2 s later", next: 12, afterMs: 150, hz: null },
    { name: "rounded to 0.1", next: 11, afterMs: 3000, hz: 0.3 },
  ])("no rate or a rounded one: $name", ({ next, afterMs, hz }) => {
    const rates = new TopicRates();
    expect(rates.rate("k", 10, NOW)).toBeNull();
    expect(rates.rate("k", next, NOW + afterMs)).toBe(hz);
  });

  it("topics of sessions long gone are forgotten, and a flood of stream ids is bounded", () => {
    const rates = new TopicRates();
    for (let session = 0; session < 50; session += 1) {
      for (let i = 0; i < 20; i += 1) rates.rate(`c${session}|visual|s${i}`, 1, NOW + session * 10000);
    }
    // Only the last minute's sessions remain: seven of them, twenty topics each.
    expect(rates.size).toBe(7 * 20);
    for (let i = 0; i < 5000; i += 1) rates.rate(`flood|visual|s${i}`, 1, NOW + 500000);
    expect(rates.size).toBe(TOPIC_RATE_LIMIT);
    // A topic still in use keeps its rate.
    expect(rates.rate("flood|visual|s4999", 21, NOW + 502000)).toBe(10);
  });

  it("at most 12 topics per connection, and the summary carries the link figures", () => {
    const many = { visualSamples: Array.from({ length: 20 }, (_, i) => ({ streamUid: `s${i}`, topicName: `/cloud${i}`, visualKind: "point_cloud", receiveCount: 1 })) };
    const c = connection(many);
    const summary = heartbeatSummary({ cards: 1, selected: "k", vehicle: vehicle(planning), connections: [c], nowMs: NOW }, new TopicRates());
    const [entry] = summary.connections as JsonObject[];
    expect((entry.topics as JsonObject[]).length).toBe(12);
    expect([summary.cards, summary.selected, summary.planner, entry.id, entry.state, entry.sessionId, entry.rttMs]).toEqual([1, "k", "vantor", c.connectionId, "ACTIVE", c.sessionId, c.lastProbeRttMs ?? null]);
  });
});
