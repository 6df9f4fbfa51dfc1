import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { JsonObject, JsonValue, TessnetMonitorCommandAck } from "../../../platform/bridge/records";
import { systemClock } from "../../../platform/runtime/commands/clock";
import {
  QuickCommandTracker,
  resolveAcknowledged,
  type RecentCommandStatus,
} from "../../../platform/runtime/commands/commandStatus";
import { TwoStepConfirmation } from "../../../platform/runtime/commands/confirmation";
import { textIn } from "../../../platform/runtime/commands/screenTexts";
import { NOW, RecordingSink, UAV, snapshotWith, uavVehicle, withPath } from "./snapshots";

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((ok, fail) => ((resolve = ok), (reject = fail)));
  return { promise, resolve, reject };
}

function tracker(snapshot: () => JsonObject) {
  const sent: JsonObject[] = [];
  const pending: ReturnType<typeof deferred<TessnetMonitorCommandAck>>[] = [];
  const statuses: (RecentCommandStatus | null)[] = [];
  const sink = new RecordingSink();
  const quick = new QuickCommandTracker({
    clock: systemClock,
    selectedVehicleKey: () => UAV,
    snapshot,
    send: (command) => {
      sent.push(command);
      const answer = deferred<TessnetMonitorCommandAck>();
      pending.push(answer);
      return answer.promise;
    },
    setStatus: (status) => statuses.push(status),
    notifications: sink,
  });
  return { quick, sent, pending, statuses, sink };
}

describe("quick command tracking", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(NOW);
  });
  afterEach(() => vi.useRealTimers());

  it("take-off sends the vehicle's own defaults and is executed by telemetry received after dispatch", async () => {
    let snapshot = snapshotWith([uavVehicle()]);
    const { quick, sent, pending, sink } = tracker(() => snapshot);
    const run = quick.dispatch("takeoff");
    expect(sent).toEqual([{ kind: "takeoff", takeoffRelativeHeightM: 0, takeoffMaxVelocityMps: 0 }]);
    pending[0].resolve({ rootActionId: "root-1", correlationId: "c-1" });
    await run;
    expect(quick.current()?.state).toBe("ack");

    // Airborne values stamped before the dispatch do not count.
    snapshot = snapshotWith([withPath(withPath(uavVehicle(), "telemetry.armed", true), "telemetry.landedState", 2)]);
    quick.storeChanged();
    expect(quick.current()?.state).toBe("ack");

    const airborne = withPath(withPath(withPath(uavVehicle(), "telemetry.armed", true), "telemetry.landedState", 2), "telemetry.receivedAtMs", NOW + 50);
    snapshot = snapshotWith([withPath(airborne, "telemetry.zM", 1.5)]);
    quick.storeChanged();
    expect(quick.current()).toMatchObject({ state: "executed", correlationId: "root-1", resultSummary: "POSCTL / 2.00, 3.00, 1.50 m" });
    const notices = [...sink.shown.values()];
    expect(notices).toHaveLength(1);
    expect(notices[0]).toMatchObject({ source: "command", severity: "success" });
    expect(textIn("en-US", notices[0].title)).toBe("Takeoff");
  });

  it("an acknowledgement after 5.1 s reads timed out and the late answer is not shown", async () => {
    const { quick, pending, sink } = tracker(() => snapshotWith([uavVehicle()]));
    const run = quick.dispatch("takeoff");
    await vi.advanceTimersByTimeAsync(5100);
    await run;
    expect(quick.current()).toMatchObject({ state: "timed-out" });
    pending[0].resolve({ rootActionId: "late" });
    await vi.advanceTimersByTimeAsync(10);
    expect(quick.current()?.state).toBe("timed-out");
    const [notice] = [...sink.shown.values()];
    expect(notice).toMatchObject({ severity: "error", dismissPolicy: "persistent" });
    expect(textIn("en-US", notice.detail)).toBe("No ACK within 5s. Check the link or retry.");
  });

  it.each<[string, JsonObject, string]>([
    ["failed with code 7 and no detail", { commandPhase: "failed", resultCode: 7, detail: "" }, "failed (code 7)"],
    ["failed without a code", { commandPhase: "failed", detail: "" }, "failed (code -)"],
    ["expired with its detail", { commandPhase: "expired", resultCode: 3, detail: "lease ran out" }, "lease ran out"],
  ])("a terminal event %s", (_name, event, message) => {
    const status: RecentCommandStatus = {
      state: "ack",
      commandId: "q",
      kind: "land",
      correlationId: "root-9",
      telemetryBaselineMs: NOW,
      dispatchedAtMs: NOW,
    };
    const snapshot = snapshotWith([uavVehicle()], {
      events: [{ id: 1, eventType: "commandResult", correlationId: "root-9", timestampMs: NOW + 10, ...event }],
    });
    const next = resolveAcknowledged(status, snapshot, UAV);
    expect(next.state).toBe("rejected");
    expect(next.state === "rejected" ? textIn("en-US", next.message) : "").toBe(message);
  });

  it("events older than the dispatch and hold without events leave the status waiting", () => {
    const status: RecentCommandStatus = { state: "ack", commandId: "q", kind: "hover", correlationId: "r", telemetryBaselineMs: 0, dispatchedAtMs: NOW };
    const old = snapshotWith([uavVehicle()], { events: [{ id: 1, eventType: "action", correlationId: "r", timestampMs: NOW - 1, commandPhase: "succeeded" }] });
    expect(resolveAcknowledged(status, old, UAV)).toBe(status);
    const fresh = snapshotWith([uavVehicle()], { events: [{ id: 2, eventType: "action", correlationId: "r", timestampMs: NOW + 1, commandPhase: "succeeded", summary: "held" }] });
    expect(resolveAcknowledged(status, fresh, UAV)).toMatchObject({ state: "executed", resultSummary: "held" });
  });

  it.each<[string, string, JsonValue, string]>([
    ["a numeric correlation id matches its event", "19", 19, "executed"],
    ["another action's event does not decide", "19", 20, "ack"],
    ["an acknowledgement without an id matches no event, not even one without an id", "", "", "ack"],
  ])("%s", (_name, correlationId, eventCorrelation, state) => {
    const status: RecentCommandStatus = { state: "ack", commandId: "q", kind: "hover", correlationId, telemetryBaselineMs: 0, dispatchedAtMs: NOW };
    const snapshot = snapshotWith([uavVehicle()], {
      events: [{ id: 3, eventType: "action", correlationId: eventCorrelation, timestampMs: NOW + 1, commandPhase: "succeeded" }],
    });
    expect(resolveAcknowledged(status, snapshot, UAV).state).toBe(state);
  });

  it("a send error is a rejection with the error text", async () => {
    const { quick, pending } = tracker(() => snapshotWith([uavVehicle()]));
    const run = quick.dispatch("land");
    pending[0].reject(new Error("session not ready: 请先选择控制设备"));
    await run;
    expect(quick.current()).toMatchObject({ state: "rejected", message: { raw: "session not ready: 请先选择控制设备" } });
  });
});

describe("two-step confirmation", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it.each<[string, (gate: TwoStepConfirmation<string>) => Promise<void> | void, string | null]>([
    ["second click confirms", () => undefined, "land"],
    ["a press outside drops it", (gate) => gate.pressOutside(), null],
    ["2 s after leaving drops it", async (gate) => { gate.pointerLeave("land"); await vi.advanceTimersByTimeAsync(2000); }, null],
    ["re-entering keeps it", async (gate) => { gate.pointerLeave("land"); await vi.advanceTimersByTimeAsync(1500); gate.pointerEnter("land"); await vi.advanceTimersByTimeAsync(5000); }, "land"],
    ["a context change drops it", (gate) => gate.clear(), null],
  ])("%s", async (_name, between, pendingAfter) => {
    const gate = new TwoStepConfirmation<string>(systemClock, 2000, "afterLeave");
    expect(gate.click("land")).toBe(false);
    expect(gate.pendingAction()).toBe("land");
    await between(gate);
    expect(gate.pendingAction()).toBe(pendingAfter);
    expect(gate.click("land")).toBe(pendingAfter === "land");
  });

  it("form actions expire 3 s after arming", async () => {
    const gate = new TwoStepConfirmation<string>(systemClock, 3000, "fromArm");
    gate.click("send");
    await vi.advanceTimersByTimeAsync(2999);
    expect(gate.pendingAction()).toBe("send");
    await vi.advanceTimersByTimeAsync(1);
    expect(gate.pendingAction()).toBe(null);
  });
});
