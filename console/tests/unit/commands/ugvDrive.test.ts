import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { JsonObject, TessnetMonitorCommand } from "../../../platform/bridge/records";
import { systemClock } from "../../../platform/runtime/commands/clock";
import { textIn } from "../../../platform/runtime/commands/screenTexts";
import { currentActionText, UgvDrivePad } from "../../../platform/runtime/commands/ugvDrive";
import { PlannerRefusal, plannerAccepted } from "../../../platform/runtime/commands/ugvMovePoint";
import { returnUgvHome, stopUgvPlanning } from "../../../platform/runtime/commands/ugvPlanning";
import { NOW, RecordingSink, UGV, snapshotWith, ugvVehicle, withPath } from "./snapshots";

const OPEN = { velocityOpen: true, movePointBusy: false };

function pad(vehicle: JsonObject = ugvVehicle()) {
  let snapshot = snapshotWith([vehicle]);
  const listeners = new Set<() => void>();
  const sent: TessnetMonitorCommand[] = [];
  const events: [string, JsonObject][] = [];
  const sink = new RecordingSink();
  let counter = 0;
  const drive = new UgvDrivePad({
    clock: systemClock,
    snapshot: () => snapshot,
    subscribe: (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    sendForVehicle: async (vehicleKey, command) => {
      sent.push(command);
      counter += 1;
      return { rootActionId: `act-${counter}`, connectionId: "conn-1", sessionId: 42, vehicleKey };
    },
    recordSessionEvent: (event, fields) => events.push([event, fields]),
    notifications: sink,
  });
  // The vehicle reporting an action phase, as a snapshot intake would bring it.
  const report = async (rootActionId: string, phase: string, commandKind = "UgvVelocity") => {
    const states = [...((snapshot.vehicles as JsonObject[])[0].actionStates as JsonObject[]), { correlationId: rootActionId, commandKind, phase, detail: "" }];
    snapshot = snapshotWith([withPath((snapshot.vehicles as JsonObject[])[0], "actionStates", states)]);
    for (const listener of [...listeners]) listener();
    await vi.advanceTimersByTimeAsync(0);
  };
  const newSession = async () => {
    snapshot = { ...snapshot, connections: [{ ...(snapshot.connections as JsonObject[])[0], sessionId: 43 }] };
    for (const listener of [...listeners]) listener();
    await vi.advanceTimersByTimeAsync(0);
  };
  return { drive, sent, events, sink, report, newSession, kinds: () => sent.map((command) => command.kind) };
}

describe("the UGV drive pad", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(NOW);
  });
  afterEach(() => vi.useRealTimers());

  it("Forward twice sends one velocity action", async () => {
    const { drive, sent } = pad();
    drive.press("forward", UGV, OPEN);
    await vi.advanceTimersByTimeAsync(0);
    drive.press("forward", UGV, OPEN);
    await vi.advanceTimersByTimeAsync(0);
    expect(sent).toEqual([
      { kind: "ugvVelocity", target: { kind: "body", xMps: 0.3, yMps: 0, yawRateRadps: 0 }, leaseMs: 750, expectedControllerFrameId: "odom" },
    ]);
    expect(drive.current()).toMatchObject({ activeDirection: "forward", activeActionId: "act-1", switching: false });
  });

  it("a running direction is renewed every 250 ms, naming its action, until Park; then only the hold goes out", async () => {
    const { drive, sent, kinds } = pad();
    drive.press("forward", UGV, OPEN);
    await vi.advanceTimersByTimeAsync(1000);
    expect(kinds()).toEqual(["ugvVelocity", "ugvVelocity", "ugvVelocity", "ugvVelocity", "ugvVelocity"]);
    for (const renewal of sent.slice(1)) expect(renewal).toEqual({ ...sent[0], correlationId: "act-1" });
    await drive.park(UGV);
    const atPark = sent.length;
    expect(sent[atPark - 1]).toEqual({ kind: "ugvHold" });
    await vi.advanceTimersByTimeAsync(1000);
    expect(sent).toHaveLength(atPark);
  });

  it("letting go of a direction parks only that direction", async () => {
    const { drive, kinds } = pad();
    drive.press("forward", UGV, OPEN);
    await vi.advanceTimersByTimeAsync(0);
    await drive.release("turnLeft");
    expect(kinds()).toEqual(["ugvVelocity"]);
    await drive.release("forward");
    expect(kinds()).toEqual(["ugvVelocity", "ugvHold"]);
  });

  it("a renewal the station refuses because the control ended empties the pad with the operator's text", async () => {
    let renewals = 0;
    const { drive, sink } = pad();
    const send = (drive as unknown as { host: { sendForVehicle: (k: string, c: TessnetMonitorCommand) => Promise<unknown> } }).host;
    const original = send.sendForVehicle;
    send.sendForVehicle = async (key, command) => {
      if (command.correlationId !== undefined) {
        renewals += 1;
        throw new Error("continuous control #1 is no longer active; start it again");
      }
      return original(key, command);
    };
    drive.press("forward", UGV, OPEN);
    await vi.advanceTimersByTimeAsync(3000);
    expect(renewals).toBe(1);
    expect(drive.current()).toMatchObject({ activeDirection: null, error: { key: "shell.objectPanel.commandBay.directControl.feedbackDetails.renewalEnded" } });
    expect(sink.history.at(-1)?.severity).toBe("error");
  });

  it("Forward then Turn left cancels, shows the switch until the vehicle reports cancelled, then turns", async () => {
    const { drive, kinds, report, sent, events } = pad();
    drive.press("forward", UGV, OPEN);
    await vi.advanceTimersByTimeAsync(0);
    drive.press("turnLeft", UGV, OPEN);
    await vi.advanceTimersByTimeAsync(0);
    expect(kinds()).toEqual(["ugvVelocity", "cancelUgvAction"]);
    expect(sent[1]).toEqual({ kind: "cancelUgvAction", actionKind: "velocity", correlationId: "act-1" });
    expect(textIn("en-US", currentActionText(drive.current()))).toBe("Switching to Turn left");
    await vi.advanceTimersByTimeAsync(5000);
    expect(kinds()).toHaveLength(2);
    await report("act-1", "cancelled");
    expect(kinds()).toEqual(["ugvVelocity", "cancelUgvAction", "ugvVelocity"]);
    expect(sent[2]).toMatchObject({ target: { yawRateRadps: 0.6 } });
    expect(textIn("en-US", currentActionText(drive.current()))).toBe("Turn left");
    expect(events.filter(([name]) => name === "ugv.direction.switch").map(([, fields]) => fields.phase)).toEqual(["cancel", "confirmed"]);
  });

  it("no report within 11 s shows the time-out, holds the vehicle at once and sends nothing more", async () => {
    const { drive, kinds, sink } = pad();
    drive.press("forward", UGV, OPEN);
    await vi.advanceTimersByTimeAsync(0);
    drive.press("turnLeft", UGV, OPEN);
    await vi.advanceTimersByTimeAsync(11_000);
    // The unconfirmed cancel may have been lost: the console gives the drive up with a hold.
    expect(kinds()).toEqual(["ugvVelocity", "cancelUgvAction", "ugvHold"]);
    expect(textIn("en-US", drive.current().error)).toBe("Timed out waiting for the previous direction to end. Check the vehicle before retrying.");
    expect(drive.current().activeDirection).toBeNull();
    expect(sink.shown.get(`action:ugv-velocity:${UGV}`)).toMatchObject({ severity: "error", dismissPolicy: "persistent" });
    await vi.advanceTimersByTimeAsync(30_000);
    expect(kinds()).toHaveLength(3);
  });

  it("a renewal that fails for another reason holds the vehicle at once and says so", async () => {
    const { drive, sink, kinds } = pad();
    const send = (drive as unknown as { host: { sendForVehicle: (k: string, c: TessnetMonitorCommand) => Promise<unknown> } }).host;
    const original = send.sendForVehicle;
    send.sendForVehicle = async (key, command) => {
      if (command.correlationId !== undefined) {
        await original(key, command);
        throw new Error("gateway answered 502");
      }
      return original(key, command);
    };
    drive.press("forward", UGV, OPEN);
    await vi.advanceTimersByTimeAsync(250);
    expect(kinds()).toEqual(["ugvVelocity", "ugvVelocity", "ugvHold"]);
    expect(drive.current().activeDirection).toBeNull();
    expect(textIn("en-US", drive.current().error)).toBe("Renewal failed (gateway answered 502). The console gave up driving and sent a hold to the vehicle.");
    expect(sink.history.at(-1)?.severity).toBe("error");
    await vi.advanceTimersByTimeAsync(2000);
    expect(kinds()).toHaveLength(3);
  });

  it("Park during a switch sends ugvHold and drops the pending direction", async () => {
    const { drive, kinds, report } = pad();
    drive.press("forward", UGV, OPEN);
    await vi.advanceTimersByTimeAsync(0);
    drive.press("turnLeft", UGV, OPEN);
    await vi.advanceTimersByTimeAsync(0);
    await drive.park(UGV);
    await vi.advanceTimersByTimeAsync(0);
    expect(kinds()).toEqual(["ugvVelocity", "cancelUgvAction", "ugvHold"]);
    expect(drive.current().activeDirection).toBeNull();
    await report("act-1", "cancelled");
    await vi.advanceTimersByTimeAsync(12_000);
    expect(kinds()).toEqual(["ugvVelocity", "cancelUgvAction", "ugvHold"]);
  });

  it("a differential UGV ignores strafing", async () => {
    const { drive, sent } = pad(withPath(ugvVehicle(), "ugvControlState.driveType", 0));
    drive.press("strafeLeft", UGV, OPEN);
    await vi.advanceTimersByTimeAsync(0);
    expect(sent).toEqual([]);
  });

  it("a closed velocity gate or a busy move point ignores presses", async () => {
    const { drive, sent } = pad();
    drive.press("forward", UGV, { velocityOpen: false, movePointBusy: false });
    drive.press("forward", UGV, { velocityOpen: true, movePointBusy: true });
    await vi.advanceTimersByTimeAsync(0);
    expect(sent).toEqual([]);
  });

  it("a session change while waiting ends the switch with the session text", async () => {
    const { drive, newSession, kinds, events } = pad();
    drive.press("forward", UGV, OPEN);
    await vi.advanceTimersByTimeAsync(0);
    drive.press("backward", UGV, OPEN);
    await vi.advanceTimersByTimeAsync(0);
    await newSession();
    expect(textIn("en-US", drive.current().error)).toBe("The control session changed. Check the connection and retry the direction.");
    // Whatever still drives the vehicle in the new session is told to hold.
    expect(kinds()).toEqual(["ugvVelocity", "cancelUgvAction", "ugvHold"]);
    expect(events.filter(([name]) => name === "ugv.direction.switch").at(-1)?.[1]).toMatchObject({ phase: "failed" });
  });
});

describe("planner answers", () => {
  it.each<[string, JsonObject, string]>([
    ["accepted", { accepted: true, message: "" }, "ok"],
    ["refused without words", { accepted: false, message: "" }, ""],
    ["refused with words", { accepted: false, message: "busy" }, "busy"],
  ])("%s", (_name, answer, expected) => {
    let text = "ok";
    try {
      plannerAccepted(answer);
    } catch (error) {
      text = (error as PlannerRefusal).reason;
    }
    expect(text).toBe(expected);
  });

  it("a refused stop becomes a persistent planning notification", async () => {
    const sink = new RecordingSink();
    const ok = await stopUgvPlanning(
      {
        bridge: { cancelUgvPlanning: async () => ({ accepted: false, message: "" }), requestTessnetPlannerSetHome: async () => ({ accepted: true }) },
        sendForVehicle: async () => ({}),
        snapshot: () => snapshotWith([ugvVehicle()]),
        notifications: sink,
      },
      UGV,
    );
    expect(ok).toBe(false);
    const shown = sink.shown.get(`action:ugv-planning:${UGV}`);
    expect(shown).toMatchObject({ severity: "error", phase: "failed" });
    // The console's own words in every language, not a Chinese literal on an English screen.
    expect(textIn("zh-CN", shown?.detail)).toBe("Bridge 拒绝了 Planner 请求");
    expect(textIn("en-US", shown?.detail)).toBe("Bridge rejected the planner request");
  });

  it("a refusal in the planner's own words is shown after the lead-in, success in the console's words", async () => {
    const sink = new RecordingSink();
    const host = (message: string) => ({
      bridge: { cancelUgvPlanning: async () => ({ accepted: false, message }), requestTessnetPlannerSetHome: async () => ({ accepted: true }) },
      sendForVehicle: async () => ({}),
      snapshot: () => snapshotWith([ugvVehicle()]),
      notifications: sink,
    });
    await stopUgvPlanning(host("planner busy"), UGV);
    expect(textIn("en-US", sink.shown.get(`action:ugv-planning:${UGV}`)?.detail)).toBe("Device message: planner busy");
    await returnUgvHome(host(""), UGV);
    expect(textIn("en-US", sink.shown.get(`action:ugv-planning:${UGV}`)?.detail)).toBe("Return-home task submitted");
    expect(textIn("zh-CN", sink.shown.get(`action:ugv-planning:${UGV}`)?.detail)).toBe("返航任务已提交");
  });
});
