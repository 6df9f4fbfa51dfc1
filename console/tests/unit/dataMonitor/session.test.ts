import { describe, expect, it } from "vitest";
import type { DesktopBridge } from "../../../platform/bridge/desktopBridge";
import type { JsonObject, OperationRequest, TessnetMonitorSnapshot } from "../../../platform/bridge/records";
import { createDataMonitorOps } from "../../../platform/runtime/store/dataMonitorOps";
import { scopeOf, newestSamples } from "../../../components/workspaces/diagnostics/dataMonitorModel";
import { TopicHolds } from "../../../platform/runtime/topicHolds";
import { DATA_MONITOR_HOLDER, DataMonitorSession, FAST_REFRESH_MS, SLOW_REFRESH_MS, SnapshotPoller, type PollClock } from "../../../components/workspaces/diagnostics/dataMonitorSession";
import { StreamRates, TOTALS_WINDOW_MS } from "../../../components/workspaces/diagnostics/streamRates";
import { testStore } from "../storeRecords";
import { connectionOf, listOf, recordedMonitor } from "./records";

// A bridge over the in-page fixture whose topic calls answer with a recording (or fail), and
// which keeps every request it was given.
function topicBridge(answer: JsonObject, fail: (request: OperationRequest) => string | null = () => null) {
  const sent: OperationRequest[] = [];
  const lists: string[] = [];
  const { bridge, store } = testStore();
  const overridden: DesktopBridge = Object.create(bridge);
  overridden.requestTessnetTopicSubscription = async (request) => {
    sent.push(request);
    const error = fail(request);
    if (error) throw new Error(error);
    return answer as unknown as TessnetMonitorSnapshot;
  };
  overridden.requestTessnetTopicList = async (connectionId) => {
    lists.push(connectionId);
    const error = fail({ connectionId });
    if (error) throw new Error(error);
    return answer as unknown as TessnetMonitorSnapshot;
  };
  return { sent, lists, store, ops: createDataMonitorOps(store, () => overridden) };
}

// A second connection carrying another vehicle, so that selecting it moves the scope.
function withSecondConnection(snapshot: JsonObject, select: "first" | "second"): JsonObject {
  const first = connectionOf(snapshot);
  const vehicles = snapshot.vehicles as JsonObject[];
  const other = { ...first, connectionId: "OTHER@127.0.0.1:1", sessionId: 7, topicSubscriptions: [], topicSamples: [], visualSamples: [] };
  const vehicle = vehicles[0];
  const otherVehicle = { ...vehicle, descriptor: { ...(vehicle.descriptor as JsonObject), vehicleKey: "OTHER@127.0.0.1:1::uav-2", connectionId: "OTHER@127.0.0.1:1" } };
  return {
    ...snapshot,
    connections: [first, other],
    vehicles: [vehicle, otherVehicle],
    selectedVehicleKey: select === "first" ? (vehicle.descriptor as JsonObject).vehicleKey : "OTHER@127.0.0.1:1::uav-2",
  };
}

describe("the streams the page holds for the operator", () => {
  // Each step: inspect (with the stream already subscribed or not) or stop, the endpoint's
  // answer, and whether the page holds the stream afterwards.
  it.each<[string, { step: "inspect" | "inspect subscribed" | "stop"; fails?: boolean; holds: boolean }[]]>([
    ["an inspected stream is held until stopped", [{ step: "inspect", holds: true }, { step: "stop", holds: false }]],
    ["a stream another consumer subscribed is held once inspected", [{ step: "inspect subscribed", holds: true }, { step: "stop", holds: false }]],
    ["a refused subscribe holds nothing", [{ step: "inspect", fails: true, holds: false }]],
    ["a stop that fails still lets go", [{ step: "inspect", holds: true }, { step: "stop", fails: true, holds: false }]],
  ])("%s", async (_name, steps) => {
    const listed = recordedMonitor("listed");
    let failing = false;
    const { ops } = topicBridge(recordedMonitor("receiving"), () => (failing ? "refused" : null));
    const holds = new TopicHolds();
    const session = new DataMonitorSession(ops, holds);
    const scope = scopeOf(listed);
    session.setScope(scope, 0);
    const topic = scope.topics!.find((x) => x.name === "/lidar/points")!;
    for (const { step, fails, holds: expected } of steps) {
      failing = fails === true;
      const run = step === "stop" ? session.stop(topic) : session.inspect(topic, step === "inspect subscribed");
      await run.catch(() => undefined);
      expect(holds.heldByOthers("scene", scope.connectionId!, topic.name)).toBe(expected);
      // A holder never counts against itself.
      expect(holds.heldByOthers(DATA_MONITOR_HOLDER, scope.connectionId!, topic.name)).toBe(false);
    }
  });
});

describe("inspecting and stopping", () => {
  it.each<[string, string, number]>([
    ["a point-cloud stream", "/lidar/points", 8_388_608],
    ["a status string", "/chatter", 65_536],
  ])("inspecting %s selects it and subscribes at 10 Hz and %#", async (_name, topicName, bytes) => {
    const listed = recordedMonitor("listed");
    const { sent, ops, store } = topicBridge(recordedMonitor("receiving"));
    const session = new DataMonitorSession(ops);
    const scope = scopeOf(listed);
    session.setScope(scope, 0);
    const topic = scope.topics!.find((x) => x.name === topicName)!;
    const running = session.inspect(topic, false);
    expect(session.selected).toBe(topicName);
    expect(session.isPending(topicName)).toBe(true);
    await running;
    expect(session.isPending(topicName)).toBe(false);
    expect(sent).toEqual([{ connectionId: scope.connectionId, topicName, subscribe: true, maxRateHz: 10, maxPayloadBytes: bytes }]);
    // The answer is taken in: the store now holds the subscribed streams.
    const held = scopeOf(store.getState().tessnetMonitor.snapshot as JsonObject);
    expect(held.subscriptions.filter((s) => s.subscribed).map((s) => s.topicName)).toEqual(["/chatter", "/lidar/points"]);
  });

  it("a subscribed stream is selected without a second request; stop asks with the same limits", async () => {
    const receiving = recordedMonitor("receiving");
    const { sent, ops } = topicBridge(receiving);
    const session = new DataMonitorSession(ops);
    const scope = scopeOf(receiving);
    session.setScope(scope, 0);
    const lidar = scope.topics!.find((x) => x.name === "/lidar/points")!;
    await session.inspect(lidar, true);
    expect(sent).toEqual([]);
    await session.stop(lidar);
    expect(sent).toEqual([{ connectionId: scope.connectionId, topicName: "/lidar/points", subscribe: false, maxRateHz: 10, maxPayloadBytes: 8_388_608 }]);
  });

  it("stop all asks for every stream at once and a failure keeps neither the others nor the error back", async () => {
    const receiving = recordedMonitor("receiving");
    const { sent, ops, store } = topicBridge(receiving, (r) => (r.topicName === "/lidar/points" ? "endpoint refused" : null));
    const session = new DataMonitorSession(ops);
    const scope = scopeOf(receiving);
    session.setScope(scope, 0);
    await session.stopAll(scope.topics!);
    expect(sent.map((r) => [r.topicName, r.subscribe])).toEqual([
      ["/chatter", false],
      ["/lidar/points", false],
    ]);
    expect(store.getState().tessnetMonitor.error).toBe("endpoint refused");
    expect(scope.topics!.some((x) => session.isPending(x.name))).toBe(false);
  });

  it("a failed subscription keeps the monitor error and is passed on; a failed list is kept only", async () => {
    const { ops, store, lists } = topicBridge(recordedMonitor("listed"), () => "not connected");
    await expect(ops.requestTessnetTopicSubscription({ connectionId: "c", topicName: "/x", subscribe: true, maxRateHz: 10, maxPayloadBytes: 65_536 })).rejects.toThrow("not connected");
    expect(store.getState().tessnetMonitor.error).toBe("not connected");
    store.setState((s) => ({ tessnetMonitor: { ...s.tessnetMonitor, error: null } }));
    await expect(ops.requestTessnetTopicList("c")).resolves.toBeUndefined();
    expect(lists).toEqual(["c"]);
    expect(store.getState().tessnetMonitor.error).toBe("not connected");
  });

  it("the list defaults to the selected vehicle's connection", async () => {
    const receiving = recordedMonitor("receiving");
    const { ops, store, lists } = topicBridge(receiving);
    store.getState().ingestTessnetSnapshot(receiving, false);
    await ops.requestTessnetTopicList();
    expect(lists).toEqual([connectionOf(receiving).connectionId]);
  });
});

describe("scope changes", () => {
  it("switching to a vehicle on another connection clears the selection and the totals", () => {
    const { ops } = topicBridge(recordedMonitor("receiving"));
    const session = new DataMonitorSession(ops);
    const receiving = withSecondConnection(recordedMonitor("receiving"), "first");
    const later = withSecondConnection(recordedMonitor("later"), "first");
    const now = Number(listOf(connectionOf(later), "visualSamples")[0].receivedAtMs);
    session.setScope(scopeOf(receiving), now - 1);
    session.select("/lidar/points");
    expect(session.setScope(scopeOf(later), now)).toBe(false);
    expect(session.selected).toBe("/lidar/points");
    expect(session.rates.totals(now).bytesPerSecond).toBeGreaterThan(0);

    expect(session.setScope(scopeOf(withSecondConnection(recordedMonitor("later"), "second")), now)).toBe(true);
    expect(session.selected).toBeNull();
    expect(session.rates.totals(now)).toEqual({ bytesPerSecond: 0, messagesPerSecond: 0 });
  });

  it("a request of the earlier scope leaves the new scope's pending marks alone", async () => {
    let release: () => void = () => {};
    const session = new DataMonitorSession({
      requestTessnetTopicSubscription: () => new Promise<void>((resolve) => (release = resolve)),
    });
    const first = scopeOf(withSecondConnection(recordedMonitor("listed"), "first"));
    session.setScope(first, 0);
    const running = session.inspect(first.topics![0], false);
    expect(session.isPending("/chatter")).toBe(true);
    session.setScope(scopeOf(withSecondConnection(recordedMonitor("listed"), "second")), 0);
    expect(session.isPending("/chatter")).toBe(false);
    release();
    await running;
    expect(session.isPending("/chatter")).toBe(false);
  });
});

describe("rates", () => {
  it("the recorded streams between two snapshots: count difference × size over the time between them", () => {
    const receiving = scopeOf(recordedMonitor("receiving"));
    const later = scopeOf(recordedMonitor("later"));
    const a = newestSamples(receiving);
    const b = newestSamples(later);
    const rates = new StreamRates();
    rates.observe(a, 0);
    rates.observe(b, 10);
    let bytes = 0;
    let messages = 0;
    for (const [topic, mark] of b) {
      const before = a.get(topic)!;
      const dt = mark.receivedAtMs - before.receivedAtMs;
      bytes += ((mark.receiveCount - before.receiveCount) * mark.dataSize * 1000) / dt;
      messages += ((mark.receiveCount - before.receiveCount) * 1000) / dt;
    }
    expect(bytes).toBeGreaterThan(0);
    const totals = rates.totals(10);
    expect(totals.bytesPerSecond).toBeCloseTo(bytes, 6);
    expect(totals.messagesPerSecond).toBeCloseTo(messages, 6);
    expect(rates.totals(10 + TOTALS_WINDOW_MS).bytesPerSecond).toBeCloseTo(bytes, 6);
    expect(rates.totals(11 + TOTALS_WINDOW_MS)).toEqual({ bytesPerSecond: 0, messagesPerSecond: 0 });
  });

  it.each<[string, { streamUid: string; receiveCount: number; receivedAtMs: number }, number, number]>([
    ["10 samples of 100 B in a second", { streamUid: "s", receiveCount: 11, receivedAtMs: 2000 }, 1000, 10],
    ["a new stream uid", { streamUid: "t", receiveCount: 11, receivedAtMs: 2000 }, 0, 0],
    ["a count that went back", { streamUid: "s", receiveCount: 0, receivedAtMs: 2000 }, 0, 0],
    ["a time that went back", { streamUid: "s", receiveCount: 11, receivedAtMs: 500 }, 0, 0],
  ])("%s", (_name, next, bytes, messages) => {
    const rates = new StreamRates();
    rates.observe(new Map([["/x", { streamUid: "s", receiveCount: 1, receivedAtMs: 1000, dataSize: 100 }]]), 0);
    rates.observe(new Map([["/x", { ...next, dataSize: 100 }]]), 1);
    expect(rates.totals(1)).toEqual({ bytesPerSecond: bytes, messagesPerSecond: messages });
  });
});

class ManualClock implements PollClock {
  timers: { ms: number; run: () => void }[] = [];
  setTimeout = (run: () => void, ms: number) => {
    const timer = { ms, run };
    this.timers.push(timer);
    return timer;
  };
  clearTimeout = (handle: unknown) => {
    this.timers = this.timers.filter((t) => t !== handle);
  };
  next(): number {
    const timer = this.timers.shift();
    if (!timer) throw new Error("no timer");
    timer.run();
    return timer.ms;
  }
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("snapshot loop", () => {
  it("refreshes 400 ms after the last refresh while a stream is subscribed, else after 1000 ms, and stops", async () => {
    const clock = new ManualClock();
    let refreshes = 0;
    let subscribed = false;
    const poller = new SnapshotPoller(async () => void (refreshes += 1), () => subscribed, clock);
    poller.start();
    await settle();
    expect(refreshes).toBe(1);
    expect(clock.timers.map((t) => t.ms)).toEqual([SLOW_REFRESH_MS]);
    subscribed = true;
    expect(clock.next()).toBe(SLOW_REFRESH_MS);
    await settle();
    expect(refreshes).toBe(2);
    expect(clock.timers.map((t) => t.ms)).toEqual([FAST_REFRESH_MS]);
    poller.stop();
    expect(clock.timers).toEqual([]);
  });

  it("a failed refresh keeps the loop going; a refresh that ends after stop schedules nothing", async () => {
    const clock = new ManualClock();
    let finish: () => void = () => {};
    let calls = 0;
    const poller = new SnapshotPoller(
      () => {
        calls += 1;
        return calls === 1 ? Promise.reject(new Error("gone")) : new Promise<void>((resolve) => (finish = resolve));
      },
      () => false,
      clock,
    );
    poller.start();
    await settle();
    expect(clock.timers.map((t) => t.ms)).toEqual([SLOW_REFRESH_MS]);
    clock.next();
    poller.stop();
    finish();
    await settle();
    expect(clock.timers).toEqual([]);
  });
});
