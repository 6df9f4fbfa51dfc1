import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { JsonObject, TessnetMonitorCommand } from "../../../platform/bridge/records";
import { ActionLifecycle, mapActionDetail } from "../../../platform/runtime/commands/actionLifecycle";
import { systemClock } from "../../../platform/runtime/commands/clock";
import {
  DEFAULT_DIRECT_CONTROL_FORM,
  directControlStart,
  planDirectControl,
  switchVerticalControl,
} from "../../../platform/runtime/commands/directControl";
import { textIn } from "../../../platform/runtime/commands/screenTexts";
import { NOW, RecordingSink, UAV, snapshotWith, uavVehicle } from "./snapshots";

// A life cycle whose every command is answered by `answer`; what it sent is kept in order.
function lifecycleAnswering(answer: (command: TessnetMonitorCommand) => Promise<JsonObject>) {
  let snapshot: JsonObject = snapshotWith([uavVehicle()]);
  const sent: TessnetMonitorCommand[] = [];
  const sink = new RecordingSink();
  const actions = new ActionLifecycle({
    clock: systemClock,
    snapshot: () => snapshot,
    controllerFrame: () => "odom",
    sendForVehicle: (_key, command) => {
      sent.push(command);
      return answer(command);
    },
    plannerCancelForVehicle: async () => undefined,
    notifications: sink,
  });
  return { actions, sent, sink, setSnapshot: (next: JsonObject) => (snapshot = next) };
}

function lifecycle(
  ack: (counter: number) => JsonObject = (counter) => ({ rootActionId: `root-${counter}`, correlationId: `c-${counter}` }),
  refuse: (command: TessnetMonitorCommand) => Error | null = () => null,
) {
  let counter = 0;
  return lifecycleAnswering(async (command) => {
    const refused = refuse(command);
    if (refused) throw refused;
    counter += 1;
    return ack(counter);
  });
}

describe("direct control commands", () => {
  it.each<[string, Partial<typeof DEFAULT_DIRECT_CONTROL_FORM>, JsonObject | null]>([
    ["height lock with height 0 sends nothing", { height: "0" }, null],
    ["height lock with an empty height sends nothing", { height: "" }, null],
    [
      "height lock with 1.5",
      { height: "1.5" },
      { kind: "uavDirectControl", target: { kind: "worldVelocity", vxMps: 0.5, vyMps: 0, vzMps: 0, fixedHeightM: 1.5 }, yaw: { mode: "keep", valueRad: 0 }, leaseMs: 750 },
    ],
    [
      "vertical velocity has no fixed height",
      { verticalControl: "verticalVelocity", vz: "0.2", yawMode: "rate", yaw: "90" },
      { kind: "uavDirectControl", target: { kind: "worldVelocity", vxMps: 0.5, vyMps: 0, vzMps: 0.2 }, yaw: { mode: "rate", valueRad: Math.PI / 2 }, leaseMs: 750 },
    ],
  ])("%s", (_name, change, expected) => {
    const plan = planDirectControl("worldVelocity", { ...DEFAULT_DIRECT_CONTROL_FORM, ...change }, null);
    expect(plan ? plan.command : null).toEqual(expected);
  });

  it("switching the vertical control clears the height or zeroes vz", () => {
    expect(switchVerticalControl(DEFAULT_DIRECT_CONTROL_FORM, "verticalVelocity").height).toBe("");
    expect(switchVerticalControl({ ...DEFAULT_DIRECT_CONTROL_FORM, vz: "1" }, "heightLock").vz).toBe("0");
  });

  it("position targets have no lease and body position needs a positive height", () => {
    expect(planDirectControl("worldPosition", DEFAULT_DIRECT_CONTROL_FORM, null)?.command).toMatchObject({
      target: { kind: "worldPosition", xM: 0, yM: 0, zM: 1.5 },
      yaw: { mode: "angle", valueRad: 0 },
      leaseMs: 0,
    });
    expect(planDirectControl("bodyPosition", { ...DEFAULT_DIRECT_CONTROL_FORM, height: "-1" }, null)).toBeNull();
  });

  it("a trajectory of radius 1 over 12 s starts at the odometry and circles (1, 3)", () => {
    const plan = planDirectControl("trajectory", { ...DEFAULT_DIRECT_CONTROL_FORM, radius: "1", duration: "12" }, { x: 2, y: 3, z: 1 });
    const first = plan!.command.target as JsonObject;
    expect(first.xM).toBeCloseTo(2, 9);
    expect(first.yM).toBeCloseTo(3, 9);
    expect(first.vxMps).toBeCloseTo(0, 9);
    expect(first.vyMps).toBeCloseTo(0.524, 3);
    const half = plan!.trajectory!.factory(6000).target as JsonObject;
    expect([half.xM, half.yM].map((v) => Math.round(Number(v) * 1e6) / 1e6)).toEqual([0, 3]);
    expect(plan!.trajectory!.durationMs).toBe(12_000);
  });
});

describe("the action life cycle", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(NOW);
  });
  afterEach(() => vi.useRealTimers());

  it("a velocity target is renewed, unchanged and naming its action, every 250 ms while it runs", async () => {
    const { actions, sent } = lifecycle();
    const plan = planDirectControl("worldVelocity", { ...DEFAULT_DIRECT_CONTROL_FORM, height: "1.5" }, null)!;
    await actions.start({ vehicleKey: UAV, actionKind: "directControl", ...directControlStart(plan) });
    await vi.advanceTimersByTimeAsync(1000);
    expect(sent).toHaveLength(5);
    expect(sent[0]).toMatchObject({ expectedControllerFrameId: "odom", leaseMs: 750 });
    expect(sent[0].correlationId).toBeUndefined();
    for (const renewal of sent.slice(1)) expect(renewal).toEqual({ ...sent[0], correlationId: "root-1" });
    // Its stop ends the renewals.
    await actions.cancel(UAV);
    const atCancel = sent.length;
    await vi.advanceTimersByTimeAsync(1000);
    expect(sent).toHaveLength(atCancel);
  });

  it("a position target is sent once", async () => {
    const { actions, sent } = lifecycle();
    const plan = planDirectControl("worldPosition", DEFAULT_DIRECT_CONTROL_FORM, null)!;
    await actions.start({ vehicleKey: UAV, actionKind: "directControl", ...directControlStart(plan) });
    await vi.advanceTimersByTimeAsync(1000);
    expect(sent).toHaveLength(1);
  });

  it("a renewal the station refuses because the control ended stops renewing and says so in the operator's words", async () => {
    const { actions, sent, sink } = lifecycle(undefined, (command) =>
      command.correlationId !== undefined ? new Error("continuous control #1 is no longer active; start it again") : null,
    );
    const plan = planDirectControl("worldVelocity", { ...DEFAULT_DIRECT_CONTROL_FORM, height: "1.5" }, null)!;
    await actions.start({ vehicleKey: UAV, actionKind: "directControl", ...directControlStart(plan) });
    await vi.advanceTimersByTimeAsync(1000);
    expect(sent).toHaveLength(2);
    // The vehicle's own end may still be on its way: the station's word waits for it.
    expect(actions.activeFor(UAV)).not.toBeNull();
    await vi.advanceTimersByTimeAsync(2000);
    expect(sent).toHaveLength(2);
    expect(actions.activeFor(UAV)).toBeNull();
    expect(actions.feedbackFor(UAV)).toMatchObject({ phase: "failed", detail: { key: "shell.objectPanel.commandBay.directControl.feedbackDetails.renewalEnded" } });
    expect(sink.history.at(-1)?.severity).toBe("error");
  });

  it("a renewal that fails for another reason gives the control up at once: its cancel goes out and the bay says so", async () => {
    let failing = false;
    const { actions, sent, sink } = lifecycle(undefined, (command) => (failing && command.kind === "uavDirectControl" ? new Error("gateway answered 502") : null));
    const plan = planDirectControl("worldVelocity", { ...DEFAULT_DIRECT_CONTROL_FORM, height: "1.5" }, null)!;
    await actions.start({ vehicleKey: UAV, actionKind: "directControl", ...directControlStart(plan) });
    await vi.advanceTimersByTimeAsync(300);
    failing = true;
    await vi.advanceTimersByTimeAsync(250);
    const renewal = sent.map((command) => command.kind).lastIndexOf("uavDirectControl");
    // The cancel follows the failed renewal at once, naming the action.
    expect(sent.slice(renewal + 1)).toEqual([{ kind: "cancelUavAction", actionKind: "directControl", correlationId: "root-1" }]);
    expect(actions.activeFor(UAV)).toBeNull();
    expect(actions.feedbackFor(UAV)).toMatchObject({ phase: "failed", detail: { key: "shell.objectPanel.commandBay.directControl.feedbackDetails.renewalFailedCancelSent", params: { error: "gateway answered 502" } } });
    expect(textIn("en-US", actions.feedbackFor(UAV)!.detail)).toBe("Renewal failed (gateway answered 502). The console gave up this control and sent its cancel to the vehicle.");
    expect(sink.history.at(-1)?.severity).toBe("error");
    await vi.advanceTimersByTimeAsync(1000);
    expect(sent.slice(renewal + 1)).toHaveLength(1);
  });

  it("a refused renewal followed by the vehicle's own terminal report shows the vehicle's phase", async () => {
    const { actions, setSnapshot } = lifecycle(undefined, (command) =>
      command.correlationId !== undefined ? new Error("continuous control #1 is no longer active; start it again") : null,
    );
    const plan = planDirectControl("worldVelocity", { ...DEFAULT_DIRECT_CONTROL_FORM, height: "1.5" }, null)!;
    await actions.start({ vehicleKey: UAV, actionKind: "directControl", ...directControlStart(plan) });
    await vi.advanceTimersByTimeAsync(300);
    setSnapshot(snapshotWith([uavVehicle()], { events: [{ id: 3, eventType: "action", correlationId: "root-1", timestampMs: NOW, commandPhase: "succeeded", detail: "done" }] }));
    actions.snapshotChanged();
    await vi.advanceTimersByTimeAsync(3000);
    expect(actions.feedbackFor(UAV)?.phase).toBe("succeeded");
  });

  it("a renewal refused after the vehicle's own terminal report came in leaves the vehicle's phase", async () => {
    const refusals: ((error: Error) => void)[] = [];
    const { actions, sent, setSnapshot } = lifecycleAnswering((command) =>
      // The renewal's answer is on its way while the terminal report overtakes it.
      command.correlationId !== undefined
        ? new Promise((_resolve, reject) => refusals.push(reject))
        : Promise.resolve({ rootActionId: "root-1", correlationId: "c-1" }),
    );
    const plan = planDirectControl("worldVelocity", { ...DEFAULT_DIRECT_CONTROL_FORM, height: "1.5" }, null)!;
    await actions.start({ vehicleKey: UAV, actionKind: "directControl", ...directControlStart(plan) });
    await vi.advanceTimersByTimeAsync(300);
    expect(refusals).toHaveLength(1);
    setSnapshot(snapshotWith([uavVehicle()], { events: [{ id: 3, eventType: "action", correlationId: "root-1", timestampMs: NOW, commandPhase: "succeeded", detail: "done" }] }));
    actions.snapshotChanged();
    expect(actions.feedbackFor(UAV)?.phase).toBe("succeeded");
    refusals[0](new Error("continuous control #1 is no longer active; start it again"));
    await vi.advanceTimersByTimeAsync(3000);
    expect(actions.feedbackFor(UAV)?.phase).toBe("succeeded");
    expect(sent.filter((command) => command.correlationId !== undefined)).toHaveLength(1);
  });

  it("a trajectory is cancelled after its duration", async () => {
    const { actions, sent } = lifecycle();
    const plan = planDirectControl("trajectory", { ...DEFAULT_DIRECT_CONTROL_FORM, radius: "1", duration: "12" }, { x: 2, y: 3, z: 1 })!;
    await actions.start({ vehicleKey: UAV, actionKind: "directControl", ...directControlStart(plan) });
    await vi.advanceTimersByTimeAsync(11_999);
    expect(sent.some((command) => command.kind === "cancelUavAction")).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(sent[sent.length - 1]).toEqual({ kind: "cancelUavAction", actionKind: "directControl", correlationId: "root-1" });
    expect(actions.feedbackFor(UAV)?.phase).toBe("cancelling");
  });

  it("a new start while the old action awaits cancellation fails and cancels the old one", async () => {
    const { actions, sent, setSnapshot } = lifecycle();
    await actions.start({ vehicleKey: UAV, actionKind: "directControl", command: { kind: "uavDirectControl" } });
    await expect(actions.start({ vehicleKey: UAV, actionKind: "directControl", command: { kind: "uavDirectControl" } })).rejects.toThrow(
      "The previous action is still awaiting Bridge cancellation confirmation.",
    );
    expect(sent.filter((command) => command.kind === "cancelUavAction")).toHaveLength(1);
    // Only the vehicle's confirmation frees the slot.
    setSnapshot(snapshotWith([uavVehicle()], { events: [{ id: 5, eventType: "action", correlationId: "root-1", timestampMs: NOW, commandPhase: "cancelled", detail: "stopped" }] }));
    actions.snapshotChanged();
    expect(actions.activeFor(UAV)).toBeNull();
    await actions.start({ vehicleKey: UAV, actionKind: "directControl", command: { kind: "uavDirectControl" } });
    expect(actions.activeFor(UAV)?.rootActionId).toBe("root-3");
  });

  it("a start while the previous start is unanswered is refused and that action is cancelled once its id arrives", async () => {
    const answers: ((ack: JsonObject) => void)[] = [];
    const { actions, sent, setSnapshot } = lifecycleAnswering((command) =>
      command.kind === "cancelUavAction" ? Promise.resolve({}) : new Promise((resolve) => answers.push(resolve)),
    );
    const plan = planDirectControl("worldVelocity", { ...DEFAULT_DIRECT_CONTROL_FORM, height: "1.5" }, null)!;
    const first = actions.start({ vehicleKey: UAV, actionKind: "directControl", ...directControlStart(plan) });
    await expect(actions.start({ vehicleKey: UAV, actionKind: "directControl", command: { kind: "uavDirectControl" } })).rejects.toThrow(
      "The previous action is still awaiting Bridge cancellation confirmation.",
    );
    expect(sent.map((command) => command.kind)).toEqual(["uavDirectControl"]);
    answers[0]({ rootActionId: 31 });
    await first;
    expect(sent.at(-1)).toEqual({ kind: "cancelUavAction", actionKind: "directControl", correlationId: 31 });
    // Cancelling, the action renews nothing.
    await vi.advanceTimersByTimeAsync(1000);
    expect(sent.map((command) => command.kind)).toEqual(["uavDirectControl", "cancelUavAction"]);
    setSnapshot(snapshotWith([uavVehicle()], { events: [{ id: 9, eventType: "action", correlationId: 31, timestampMs: NOW, commandPhase: "cancelled", detail: "" }] }));
    actions.snapshotChanged();
    expect(actions.activeFor(UAV)).toBeNull();
  });

  it("the program's numeric ids end the action on its terminal event", async () => {
    const { actions, setSnapshot } = lifecycle((counter) => ({ rootActionId: 18 + counter, correlationId: 100 + counter, sessionId: 7 }));
    await actions.start({ vehicleKey: UAV, actionKind: "directControl", command: { kind: "uavDirectControl" } });
    expect(actions.activeFor(UAV)?.rootActionId).toBe("19");
    setSnapshot(snapshotWith([uavVehicle()], { events: [{ id: 2, eventType: "action", correlationId: 19, timestampMs: NOW, commandPhase: "succeeded", detail: "" }] }));
    actions.snapshotChanged();
    expect(actions.feedbackFor(UAV)?.phase).toBe("succeeded");
    expect(actions.activeFor(UAV)).toBeNull();
  });

  it("a cancel carries the program's numeric id back as a number", async () => {
    const { actions, sent } = lifecycle((counter) => ({ rootActionId: 18 + counter }));
    await actions.start({ vehicleKey: UAV, actionKind: "directControl", command: { kind: "uavDirectControl" } });
    await actions.cancel(UAV);
    expect(sent[sent.length - 1]).toEqual({ kind: "cancelUavAction", actionKind: "directControl", correlationId: 19 });
  });

  it("events drive the feedback once each and notify by phase", async () => {
    const { actions, sink, setSnapshot } = lifecycle();
    await actions.start({ vehicleKey: UAV, actionKind: "waypointMission", command: { kind: "uavWaypointMission" } });
    setSnapshot(snapshotWith([uavVehicle()], { events: [{ id: 1, eventType: "action", correlationId: "root-1", timestampMs: NOW, commandPhase: "failed", detail: "" }] }));
    actions.snapshotChanged();
    const notice = sink.shown.get(`action:${UAV}:root-1`)!;
    expect(notice).toMatchObject({ severity: "error", dismissPolicy: "persistent", phase: "failed" });
    expect(textIn("en-US", notice.title)).toBe("Waypoint mission aborted");
    expect(textIn("en-US", notice.detail)).toBe(
      "Bridge did not provide action details.\nComplete onboard fault snapshot unavailable; original detail preserved.",
    );
    const count = sink.history.length;
    actions.snapshotChanged();
    expect(sink.history.length).toBe(count);
  });

  it.each<[string, string, string]>([
    ["simulation", "actions are simulation-only here", "Bridge supports simulated actions only; no command was sent to a physical controller."],
    ["frames", "rejected expected_controller_frame=map received_frame=odom", "Frame mismatch: sent in odom; Bridge control frame is map."],
    ["plain", "ok source_stamp=12", "ok source_stamp=12"],
  ])("detail mapping: %s", (_name, detail, expected) => {
    expect(textIn("en-US", mapActionDetail(detail, "running"))).toBe(expected);
  });
});
