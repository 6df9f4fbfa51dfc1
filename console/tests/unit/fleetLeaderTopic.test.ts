import { describe, expect, it } from "vitest";
import { hasUsableSubscription, owesUnsubscribe, readLeaderTopic, subscriptionRequest, topicOwner } from "../../components/workspaces/fleet/leaderTopic";
import { TopicHolds } from "../../platform/runtime/topicHolds";
import type { TessnetConnectionSnapshot, TessnetVehicleSnapshot } from "../../platform/runtime/store/snapshotTypes";

const b64 = (value: unknown) => Buffer.from(typeof value === "string" ? value : JSON.stringify(value)).toString("base64");
const odom = (x: unknown, y: unknown) => ({ pose: { pose: { position: { x, y, z: 0 } } } });
const sample = (over: Record<string, unknown>) => ({ topicName: "/leader/odom", typeName: "nav_msgs/Odometry", encoding: "application/json", dataTruncated: false, receivedAtMs: 1, dataBase64: b64(odom(3, 4)), ...over });
const connection = (extra: Partial<TessnetConnectionSnapshot>): TessnetConnectionSnapshot => ({ connectionId: "c1", state: "ACTIVE", ...extra });

describe("the leader position read from the followed topic", () => {
  it.each([
    { name: "no sample yet", samples: [], want: { kind: "waiting" } },
    { name: "an odometry sample", samples: [sample({})], want: { kind: "position", x: 3, y: 4 } },
    { name: "the newest sample wins", samples: [sample({ receivedAtMs: 5, dataBase64: b64(odom(9, 1)) }), sample({ receivedAtMs: 2 })], want: { kind: "position", x: 9, y: 1 } },
    { name: "another topic's samples are not read", samples: [sample({ topicName: "/other" })], want: { kind: "waiting" } },
  ])("$name", ({ samples, want }) => {
    expect(readLeaderTopic(connection({ topicSamples: samples }), "/leader/odom")).toEqual(want);
  });

  it.each([
    { name: "a wrong type", over: { typeName: "std_msgs/String" } },
    { name: "a truncated sample", over: { dataTruncated: true } },
    { name: "a binary encoding", over: { encoding: "application/x-protobuf" } },
    { name: "broken JSON", over: { dataBase64: b64("{not json") } },
    { name: "no position", over: { dataBase64: b64({ pose: {} }) } },
    { name: "a text coordinate", over: { dataBase64: b64(odom("3", 4)) } },
  ])("$name is a source error naming the topic", ({ over }) => {
    const read = readLeaderTopic(connection({ topicSamples: [sample(over)] }), "/leader/odom");
    expect(read.kind).toBe("error");
    expect(read.kind === "error" && read.message.startsWith("无法读取 /leader/odom：")).toBe(true);
  });
});

describe("following a topic", () => {
  const vehicle = (entityUid: string, attached: boolean): TessnetVehicleSnapshot => ({ descriptor: { vehicleKey: `k-${entityUid}`, connectionId: "c1", entityUid, attached, displayName: `Name ${entityUid}` } });
  const topics = (owner?: string) => ({ topicList: { topics: [{ name: "/leader/odom", typeName: "nav_msgs/Odometry", ...(owner ? { ownerEntityUid: owner } : {}) }] } });

  it.each([
    { name: "a topic without owner", owner: undefined, vehicles: [], want: { kind: "none" } },
    { name: "an owner outside the directory", owner: "uav-9", vehicles: [], want: { kind: "missing", message: "Topic /leader/odom 的所属实体 uav-9 不在当前 Endpoint 目录中。" } },
    { name: "a detached owner", owner: "uav-2", vehicles: [vehicle("uav-2", false)], want: { kind: "detached", vehicleKey: "k-uav-2", name: "Name uav-2" } },
    { name: "an attached owner", owner: "uav-2", vehicles: [vehicle("uav-2", true)], want: { kind: "attached" } },
  ])("$name", ({ owner, vehicles, want }) => {
    const byKey = Object.fromEntries(vehicles.map((v) => [v.descriptor.vehicleKey, v]));
    expect(topicOwner(connection(topics(owner)), byKey, "/leader/odom")).toEqual(want);
  });

  it.each([
    { subs: [], usable: false },
    { subs: [{ topicName: "/leader/odom", subscribed: true, success: true }], usable: true },
    { subs: [{ topicName: "/leader/odom", subscribed: true, success: false, pending: true }], usable: true },
    { subs: [{ topicName: "/leader/odom", subscribed: true, success: false, pending: false }], usable: false },
    { subs: [{ topicName: "/leader/odom", subscribed: false, success: true }], usable: false },
  ])("existing subscriptions $subs are usable: $usable", ({ subs, usable }) => {
    expect(hasUsableSubscription(connection({ topicSubscriptions: subs }), "/leader/odom")).toBe(usable);
  });

  it.each([
    { made: true, heldBy: [] as string[], owes: true },
    { made: false, heldBy: [] as string[], owes: false },
    { made: true, heldBy: ["data-monitor"], owes: false },
    { made: true, heldBy: ["fleet"], owes: true },
    { made: true, heldBy: ["data-monitor@c2"], owes: true },
  ])("made $made, held by $heldBy: stopping unsubscribes $owes", ({ made, heldBy, owes }) => {
    const holds = new TopicHolds();
    for (const h of heldBy) {
      const [holder, at] = h.split("@");
      holds.hold(holder, at ?? "c1", "/leader/odom");
    }
    expect(owesUnsubscribe(made, holds, "c1", "/leader/odom")).toBe(owes);
  });

  it("subscribes at 10 Hz and 65,536 bytes", () => {
    expect(subscriptionRequest("c1", "/leader/odom", true)).toEqual({ connectionId: "c1", topicName: "/leader/odom", subscribe: true, maxRateHz: 10, maxPayloadBytes: 65536 });
  });
});
