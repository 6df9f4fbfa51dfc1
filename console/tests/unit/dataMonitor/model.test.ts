import { beforeAll, describe, expect, it } from "vitest";
import type { JsonObject } from "../../../platform/bridge/records";
import { changeLocale, t } from "../../../platform/runtime/texts";
import {
  INITIAL_SORT,
  ageText,
  bandwidthText,
  bridgeCounters,
  childPath,
  dataSizeText,
  limitsFor,
  nextSort,
  publisherText,
  rateText,
  readTopic,
  receivedText,
  rowOf,
  scopeOf,
  sortTopics,
  matchesSearch,
  typeText,
  type SortState,
  type TopicRecord,
} from "../../../components/workspaces/diagnostics/dataMonitorModel";
import { connectionOf, listOf, recordedMonitor, topicNamed } from "./records";

beforeAll(async () => {
  await changeLocale("en-US");
});

const LIDAR = "/lidar/points";
const CHATTER = "/chatter";

function topic(fields: Partial<TopicRecord>): TopicRecord {
  return { ...readTopic({}), ...fields };
}

describe("scope", () => {
  it.each<[string, (s: JsonObject) => void, { connectionId: string | null; connected: boolean; topics: number | null }]>([
    ["the selected vehicle's connection", () => {}, { connectionId: "BROWSER1@127.0.0.1", connected: true, topics: 2 }],
    ["without a selection, the first connection", (s) => (s.selectedVehicleKey = null), { connectionId: "BROWSER1@127.0.0.1", connected: true, topics: 2 }],
    ["a selection the snapshot does not know: none", (s) => (s.selectedVehicleKey = "elsewhere::uav-9"), { connectionId: null, connected: false, topics: null }],
    ["a connection that is not active is not connected", (s) => (connectionOf(s).state = "RECONNECTING"), { connectionId: "BROWSER1@127.0.0.1", connected: false, topics: 2 }],
    ["no connections: the snapshot's own fields while peer-ready", (s) => (s.connections = []), { connectionId: null, connected: true, topics: 2 }],
    ["no connections and not peer-ready", (s) => ((s.connections = []), (s.peerReady = false)), { connectionId: null, connected: false, topics: 2 }],
  ])("%s", (_name, change, expected) => {
    const snapshot = recordedMonitor("receiving");
    change(snapshot);
    const scope = scopeOf(snapshot);
    expect(scope.connectionId === null ? null : scope.connectionId.split(":")[0]).toBe(expected.connectionId);
    expect(scope.connected).toBe(expected.connected);
    expect(scope.topics?.length ?? null).toBe(expected.topics);
  });

  it("the key is connection, session and selected vehicle", () => {
    const snapshot = recordedMonitor("receiving");
    const before = scopeOf(snapshot).key;
    connectionOf(snapshot).sessionId = 99;
    expect(scopeOf(snapshot).key).not.toBe(before);
    expect(scopeOf(recordedMonitor("later")).key).toBe(before);
  });
});

describe("catalog texts", () => {
  it.each<[string, string]>([
    ["dynamic.json", "Unknown ROS type"],
    ["stream.sample", "Unknown ROS type"],
    ["unknown", "Unknown ROS type"],
    ["", "Unknown ROS type"],
    ["std_msgs/String", "std_msgs/String"],
  ])("type %j reads %j", (typeName, text) => {
    const recorded = readTopic(topicNamed(recordedMonitor("listed"), CHATTER));
    expect(typeText({ ...recorded, typeName }, t)).toBe(text);
  });

  it.each<[string, string[] | null, string, string]>([
    ["no list from a ROS 1 bridge", null, "ros1", "Unknown"],
    ["no list elsewhere", null, "", "—"],
    ["an empty list", [], "", "None"],
    ["names trimmed, de-duplicated and sorted", [" /b ", "/a", "/b", "  "], "", "/a, /b"],
  ])("publisher: %s", (_name, publisherNodes, sourceSystem, text) => {
    expect(publisherText(topic({ name: "/x", publisherNodes, sourceSystem }), t)).toBe(text);
  });

  it("the recorded catalog reads as the endpoint sent it", () => {
    const scope = scopeOf(recordedMonitor("listed"));
    const read = scope.topics!.map((x) => [x.name, publisherText(x, t), typeText(x, t)]);
    expect(read).toEqual([
      [CHATTER, "—", "std_msgs/String"],
      [LIDAR, "/lidar_driver", "sensor_msgs/PointCloud2"],
    ]);
  });
});

describe("sorting and search", () => {
  const topics = [
    topic({ name: "/d", publisherNodes: null }),
    topic({ name: "/c", publisherNodes: ["/node_b"] }),
    topic({ name: "/b", publisherNodes: [] }),
    topic({ name: "/a", publisherNodes: ["/node_b"] }),
    topic({ name: "/e", publisherNodes: ["/node_a"] }),
  ];
  const order = (sort: SortState) => sortTopics(topics, sort).map((x) => x.topic.name);

  it("starts by topic name, ascending", () => {
    expect(order(INITIAL_SORT)).toEqual(["/a", "/b", "/c", "/d", "/e"]);
  });

  it("sorting by publisher three times returns to ascending after the grouped view", () => {
    const ascending = nextSort(INITIAL_SORT, "publisher");
    expect(ascending).toEqual({ column: "publisher", mode: "asc" });
    const ascendingOrder = ["/e", "/a", "/c", "/b", "/d"];
    expect(order(ascending)).toEqual(ascendingOrder);
    const seen: SortState[] = [];
    let sort = ascending;
    for (let i = 0; i < 3; i += 1) seen.push((sort = nextSort(sort, "publisher")));
    expect(seen.map((s) => s.mode)).toEqual(["desc", "group", "asc"]);
    expect(order(seen[0])).toEqual([...ascendingOrder].reverse());
    const grouped = sortTopics(topics, seen[1]);
    expect(grouped.map((x) => x.topic.name)).toEqual(ascendingOrder);
    expect(grouped.filter((x) => x.groupStart).map((x) => x.topic.name)).toEqual(["/e", "/a", "/b", "/d"]);
    expect(order(seen[2])).toEqual(ascendingOrder);
  });

  it.each<[SortState, string, string[]]>([
    [{ column: "name", mode: "asc" }, "name", ["name", "desc"]],
    [{ column: "name", mode: "desc" }, "name", ["name", "asc"]],
    [{ column: "name", mode: "desc" }, "typeName", ["typeName", "asc"]],
  ])("from %j a click on %s gives %j", (from, column, [c, m]) => {
    expect(nextSort(from, column as SortState["column"])).toEqual({ column: c, mode: m });
  });

  it.each<[string, string[]]>([
    ["LIDAR", [LIDAR]],
    ["pointcloud2", [LIDAR]],
    ["std_msgs", [CHATTER]],
    ["", [CHATTER, LIDAR]],
    ["nothing", []],
  ])("search %j finds %j", (query, names) => {
    const scope = scopeOf(recordedMonitor("listed"));
    expect(scope.topics!.filter((x) => matchesSearch(x, query)).map((x) => x.name)).toEqual(names);
  });
});

describe("receive state", () => {
  const sampleAt = (snapshot: JsonObject, name: string) =>
    [...listOf(connectionOf(snapshot), "topicSamples"), ...listOf(connectionOf(snapshot), "visualSamples")].find((s) => s.topicName === name)!;

  it.each<[string, string, (s: JsonObject) => void, number, string, string, string]>([
    ["a fresh sample", LIDAR, () => {}, 100, "receiving", "Receiving", "0.1 s"],
    ["a sample 3 s old", LIDAR, () => {}, 3000, "stale", "Stale sample", "3.0 s"],
    ["a topic sample 3 s old", CHATTER, () => {}, 3000, "stale", "Stale sample", "3.0 s"],
    ["subscribed without a sample", CHATTER, (s) => (connectionOf(s).topicSamples = []), 0, "waiting", "Awaiting first frame", "—"],
    ["a pending subscription", LIDAR, (s) => (listOf(connectionOf(s), "topicSubscriptions")[1].pending = true), 0, "pending", "Subscribing", "0.0 s"],
    ["a rejected subscription", LIDAR, (s) => (listOf(connectionOf(s), "topicSubscriptions")[1].success = false), 0, "rejected", "Subscription rejected", "0.0 s"],
    ["an ended subscription", LIDAR, (s) => (listOf(connectionOf(s), "topicSubscriptions")[1].subscribed = false), 0, "idle", "Not subscribed", "0.0 s"],
    ["no subscription", LIDAR, (s) => (connectionOf(s).topicSubscriptions = []), 0, "idle", "Not subscribed", "0.0 s"],
    ["a connection that is not active", LIDAR, (s) => (connectionOf(s).state = "DISCONNECTED"), 0, "offline", "Disconnected", "0.0 s"],
  ])("%s", (_name, name, change, ageMs, state, text, age) => {
    const snapshot = recordedMonitor("receiving");
    const sample = sampleAt(snapshot, name);
    change(snapshot);
    const scope = scopeOf(snapshot);
    const row = rowOf(scope.topics!.find((x) => x.name === name)!, scope, Number(sample.receivedAtMs) + ageMs);
    expect(row.state).toBe(state);
    expect(t(`streamDiagnostics.states.${row.state}`)).toBe(text);
    expect(ageText(row)).toBe(age);
  });

  it.each<[string, (s: JsonObject) => void, string]>([
    ["the sample's receive count", () => {}, "21"],
    ["0 when subscribed without a sample", (s) => (connectionOf(s).visualSamples = []), "0"],
    ["a dash otherwise", (s) => ((connectionOf(s).visualSamples = []), (connectionOf(s).topicSubscriptions = [])), "—"],
    // The last sample of a stopped stream stays; its count is not shown beside "Not subscribed".
    ["a dash for an ended subscription whose sample remains", (s) => (listOf(connectionOf(s), "topicSubscriptions")[1].subscribed = false), "—"],
    ["a dash for a sample without a subscription", (s) => (connectionOf(s).topicSubscriptions = []), "—"],
  ])("received: %s", (_name, change, text) => {
    const snapshot = recordedMonitor("later");
    change(snapshot);
    const scope = scopeOf(snapshot);
    expect(receivedText(rowOf(scope.topics!.find((x) => x.name === LIDAR)!, scope, 0))).toBe(text);
  });

  it("a request in flight marks the stream pending", () => {
    const scope = scopeOf(recordedMonitor("listed"));
    expect(rowOf(scope.topics![0], scope, 0, true).state).toBe("pending");
    expect(rowOf(scope.topics![0], scope, 0, false).state).toBe("idle");
  });

  it("bridge counters: whole numbers under the bridge's keys, the sample's over the topic's", () => {
    const snapshot = recordedMonitor("later");
    const lidar = topicNamed(snapshot, LIDAR);
    lidar.metadata = { ...(lidar.metadata as JsonObject), "bridge.drop.queue": "4", "bridge.drop.rate": "x", "bridge.tf.latest_fallback": "2", "bridge.other": "7" };
    const sample = listOf(connectionOf(snapshot), "visualSamples")[0];
    sample.metadata = { ...(sample.metadata as JsonObject), "bridge.drop.queue": "9" };
    const scope = scopeOf(snapshot);
    expect(bridgeCounters(rowOf(scope.topics!.find((x) => x.name === LIDAR)!, scope, 0))).toEqual(["bridge.drop.queue: 9", "bridge.tf.latest_fallback: 2"]);
  });
});

describe("what an inspection asks for", () => {
  it.each<[string, Partial<TopicRecord>, number]>([
    ["a marker stream by its class", { streamClass: "visual.marker" }, 8_388_608],
    ["a marker stream by its role", { visualRole: "scene.markers" }, 8_388_608],
    ["a map by its role", { visualRole: "scene.point_cloud.world" }, 8_388_608],
    ["a scan by its role", { visualRole: "scene.planner.scan_hard" }, 8_388_608],
    ["a stream with a visual kind", { visualKind: "image" }, 8_388_608],
    ["a diagnostic stream", { streamClass: "diagnostic" }, 65_536],
    ["a status string", { typeName: "std_msgs/String", streamClass: "state" }, 65_536],
    ["an unknown role", { visualRole: "scene.other" }, 65_536],
  ])("%s", (_name, fields, bytes) => {
    expect(limitsFor(topic({ name: "/x", ...fields }))).toEqual({ maxRateHz: 10, maxPayloadBytes: bytes });
  });

  it("the recorded lidar is visual, the recorded string topic is not", () => {
    const scope = scopeOf(recordedMonitor("listed"));
    expect(scope.topics!.map((x) => [x.name, limitsFor(x).maxPayloadBytes])).toEqual([
      [CHATTER, 65_536],
      [LIDAR, 8_388_608],
    ]);
  });
});

describe("readings", () => {
  it.each<[number, string]>([
    [0, "0 B/s"],
    [999.4, "999 B/s"],
    [1000, "1.0 kB/s"],
    [15_250, "15.3 kB/s"],
    [999_999, "1000.0 kB/s"],
    [1_000_000, "1.0 MB/s"],
    [12_345_678, "12.3 MB/s"],
  ])("bandwidth %d reads %s", (value, text) => {
    expect(bandwidthText(value)).toBe(text);
  });

  it.each<[number, string]>([
    [0, "0.0 Hz"],
    [9.96, "10.0 Hz"],
    [99.9, "99.9 Hz"],
    [100, "100 Hz"],
    [250.6, "251 Hz"],
  ])("rate %d reads %s", (value, text) => {
    expect(rateText(value)).toBe(text);
  });

  it.each<[number, string]>([
    [1040, "1,040 B"],
    [8_388_608, "8,388,608 B"],
    [0, "0 B"],
  ])("data size %d reads %s", (value, text) => {
    expect(dataSizeText(value)).toBe(text);
  });

  it.each<[string, string | number, string]>([
    ["root", "a", "root/a"],
    ["root", "a/b", "root/a~1b"],
    ["root", "~x", "root/~0x"],
    ["root/list", 3, "root/list/3"],
    ["root", "~/", "root/~0~1"],
  ])("node %s / %j is %s", (parent, key, path) => {
    expect(childPath(parent, key)).toBe(path);
  });
});
