import { describe, expect, it } from "vitest";
import type { JsonObject } from "../../../platform/bridge/records";
import { debugSnapshot, entityReadiness, formatAge, gateAge, MonitorEntry } from "../../../platform/runtime/commands/protocolMonitor";
import { textIn } from "../../../platform/runtime/commands/screenTexts";
import { NOW, connection, snapshotWith, ugvVehicle, uavVehicle, withPath } from "./snapshots";

function gate(vehicle: JsonObject, name: string, extra: JsonObject = {}) {
  const snapshot = snapshotWith([vehicle], extra);
  const reading = entityReadiness(snapshot, vehicle, NOW).gates.find((entry) => entry.gate === name)!;
  return { state: reading.state, reason: reading.reason ? textIn("zh-CN", reading.reason) : null, value: textIn("zh-CN", reading.value) };
}

describe("the protocol monitor", () => {
  it.each<[number | null, string]>([
    [999, "999 ms"],
    [1000, "1.0 s"],
    [12_345, "12.3 s"],
    [null, "未提供"],
  ])("an age of %s reads %s", (age, text) => {
    expect(textIn("zh-CN", formatAge(age))).toBe(text);
  });

  it.each<[string, JsonObject, string, string, string | null]>([
    ["UGV lease CONTROLLER with 14 s left", withPath(ugvVehicle(), "authorityLeases.0.remainingMs", 14_000), "authority", "fail", "租约状态：CONTROLLER"],
    ["UGV lease held", ugvVehicle(), "authority", "pass", null],
    ["lease pending", withPath(withPath(ugvVehicle(), "authorityLeases.0.pending", true), "authorityLeases.0.state", "NONE"), "authority", "wait", "正在获取控制权"],
    ["lease carries a detail", withPath(withPath(ugvVehicle(), "authorityLeases.0.state", "REVOKED"), "authorityLeases.0.detail", "taken over"), "authority", "fail", "taken over"],
    ["no lease", withPath(uavVehicle(), "authorityLeases", []), "authority", "wait", "尚未收到实体租约"],
    ["UAV contract incomplete", withPath(withPath(uavVehicle(), "descriptor.flightCapabilities.contractComplete", false), "descriptor.flightCapabilities.missing", ["navGoal", "land"]), "capability", "fail", "缺少：navGoal, land"],
    ["UGV missing hold", withPath(ugvVehicle(), "descriptor.ugvCapabilities.hold", false), "capability", "fail", "缺少：hold"],
    ["no frame uses the readiness reason", withPath(uavVehicle(), "controllerNavigationFrameId", undefined), "frame", "wait", "等待 LocalizationState 提供控制坐标系。"],
    ["stale odometry uses the readiness reason", withPath(uavVehicle(), "controllerOdomFresh", false), "odom", "stale", "定位或场景变换不可用，运动已阻止。停止仍可用。"],
    ["no odometry flag", withPath(uavVehicle(), "controllerOdomFresh", undefined), "odom", "missing", "尚未收到控制里程计"],
    ["not attached", withPath(uavVehicle(), "descriptor.attached", false), "attached", "fail", "实体尚未附着"],
    ["UGV control state stale", withPath(ugvVehicle(), "ugvControlStateFresh", false), "controlState", "stale", "UGV 控制状态已过期"],
  ])("%s", (_name, vehicle, name, state, reason) => {
    expect(gate(vehicle, name)).toMatchObject({ state, reason });
  });

  it("gate values and ages read in the operator's language, the monitor's states as they come", () => {
    const vehicle = withPath(ugvVehicle(), "authorityLeases.0.remainingMs", 14_000);
    const reading = entityReadiness(snapshotWith([vehicle]), vehicle, NOW);
    const authority = reading.gates.find((entry) => entry.gate === "authority")!;
    const attached = reading.gates.find((entry) => entry.gate === "attached")!;
    const session = reading.gates.find((entry) => entry.gate === "session")!;
    expect([textIn("zh-CN", authority.value), textIn("en-US", authority.value), textIn("uk-UA", authority.value)]).toEqual(["CONTROLLER · 14.0 s 剩余", "CONTROLLER · 14.0 s left", "CONTROLLER · залишилося 14.0 s"]);
    expect([textIn("zh-CN", attached.value), textIn("en-US", attached.value)]).toEqual(["已附着", "Attached"]);
    expect([textIn("zh-CN", gateAge(session)), textIn("en-US", gateAge(session)), textIn("en-US", formatAge(null))]).toEqual(["实时快照", "Live snapshot", "Not provided"]);
  });

  it("link and session follow the connection", () => {
    const interrupted = snapshotWith([uavVehicle()], { connections: [withPath(connection(), "state", "INTERRUPTED")] });
    const readings = entityReadiness(interrupted, uavVehicle(), NOW);
    const read = (index: number, locale: "zh-CN" | "en-US") => [readings.gates[index].gate, readings.gates[index].state, textIn(locale, readings.gates[index].reason)];
    expect(read(0, "zh-CN")).toEqual(["link", "fail", "连接状态：INTERRUPTED"]);
    expect(read(1, "zh-CN")).toEqual(["session", "wait", "会话尚未 ACTIVE"]);
    expect(read(0, "en-US")).toEqual(["link", "fail", "Connection state: INTERRUPTED"]);
    expect(readings.overall).toBe("fail");
    expect(entityReadiness(snapshotWith([uavVehicle()]), uavVehicle(), NOW).overall).toBe("pass");
  });

  it("entering starts a stopped monitor and scans once; a later stop restarts it without a scan", async () => {
    let started = false;
    const calls: string[] = [];
    const entry = new MonitorEntry({
      runtimeStarted: () => started,
      busy: () => false,
      start: async () => {
        calls.push("start");
        started = true;
      },
      scan: async () => {
        calls.push("scan");
      },
    });
    await entry.storeChanged();
    await entry.storeChanged();
    started = false;
    await entry.storeChanged();
    await entry.storeChanged();
    expect(calls).toEqual(["start", "scan", "start"]);
  });

  it("a failing start is retried after 1 s, doubling to 30 s, not on every change of the store", async () => {
    let nowMs = 0;
    const timers: { at: number; run: () => void }[] = [];
    const clock = {
      now: () => nowMs,
      setTimeout: (run: () => void, delayMs: number) => {
        const timer = { at: nowMs + delayMs, run };
        timers.push(timer);
        return () => void timers.splice(timers.indexOf(timer), 1);
      },
      setInterval: () => () => {},
    };
    const starts: number[] = [];
    let started = false;
    let failing = true;
    const entry = new MonitorEntry(
      {
        runtimeStarted: () => started,
        busy: () => false,
        start: async () => {
          starts.push(nowMs);
          if (failing) throw new Error("runtime start failed");
          started = true;
        },
        scan: async () => {},
      },
      clock,
    );
    const advance = async (toMs: number) => {
      for (;;) {
        timers.sort((a, b) => a.at - b.at);
        const due = timers[0];
        if (!due || due.at > toMs) break;
        timers.shift();
        nowMs = due.at;
        due.run();
        await Promise.resolve();
        await Promise.resolve();
      }
      nowMs = toMs;
    };
    await entry.storeChanged();
    // Each failed start changes the store: the page calls again at once, many times.
    for (let i = 0; i < 50; i += 1) await entry.storeChanged();
    expect(starts).toEqual([0]);
    expect(entry.nextRetryAtMs).toBe(1000);
    await advance(100000);
    expect(starts).toEqual([0, 1000, 3000, 7000, 15000, 31000, 61000, 91000]);
    failing = false;
    await advance(121000);
    expect(started).toBe(true);
    expect(entry.nextRetryAtMs).toBeNull();
    expect(timers).toEqual([]);
  });

  it("the debug snapshot keeps only the listed fields", () => {
    const snapshot = snapshotWith([uavVehicle()], { config: { sharedSecret: "never" }, runtimeStatus: "RUNNING" });
    const copy = debugSnapshot(snapshot)!;
    expect(Object.keys(copy)).toEqual(["runtime", "session", "discoveredDevices", "connections", "entities"]);
    expect(JSON.stringify(copy)).not.toContain("never");
    expect(Object.keys((copy.connections as JsonObject[])[0])).not.toContain("featureDetails");
    expect((copy.entities as JsonObject[])[0].vehicleKey).toBe("conn-1::uav-1");
  });
});
