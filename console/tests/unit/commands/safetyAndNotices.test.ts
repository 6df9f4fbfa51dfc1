import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { JsonObject } from "../../../platform/bridge/records";
import { systemClock } from "../../../platform/runtime/commands/clock";
import {
  awaitingConfirmation,
  cancelEmergencyStop,
  confirmEmergencyStop,
  EMERGENCY_IDLE,
  emergencyLocked,
  openEmergencyStop,
  settleStops,
  stopAvailable,
  stopStatus,
  vehicleStopped,
  type EmergencyStopState,
  type VehicleStop,
} from "../../../platform/runtime/commands/emergencyStop";
import { quickActions } from "../../../platform/runtime/commands/quickActions";
import { evaluateReadiness } from "../../../platform/runtime/commands/readinessGates";
import { GATE_DEADLINE_MS, ReadinessNoticePublisher } from "../../../platform/runtime/commands/readinessNotices";
import { textIn } from "../../../platform/runtime/commands/screenTexts";
import { followMovePoint, MOVE_POINT_IDLE, movePointExecutable, UgvMovePoint } from "../../../platform/runtime/commands/ugvMovePoint";
import { NOW, RecordingSink, UAV, UGV, connection, snapshotWith, ugvVehicle, uavVehicle, withPath } from "./snapshots";

describe("the emergency stop", () => {
  const OTHER = `${UAV}-2`;
  const host = (get: () => EmergencyStopState, set: (next: EmergencyStopState) => void, sink: RecordingSink, sent: JsonObject[], fail = false) => ({
    get,
    set,
    snapshot: () => snapshotWith([uavVehicle()]),
    sendForVehicle: async (_key: string, command: JsonObject) => {
      if (fail) throw new Error("link down");
      sent.push(command);
      return {};
    },
    notifications: sink,
  });

  it("opens for one vehicle, cancels while open and, once confirmed, locks that vehicle alone", async () => {
    let state: EmergencyStopState = EMERGENCY_IDLE;
    const sink = new RecordingSink();
    const sent: JsonObject[] = [];
    state = openEmergencyStop(state, UAV);
    expect(state).toEqual({ open: true, vehicleKey: UAV, stops: {} });
    // While the dialog is open its vehicle waits: locked, but not stopped.
    expect([emergencyLocked(state, UAV), awaitingConfirmation(state, UAV), vehicleStopped(state, UAV, uavVehicle())]).toEqual([true, true, false]);
    expect(emergencyLocked(state, OTHER)).toBe(false);
    expect(cancelEmergencyStop(state)).toEqual(EMERGENCY_IDLE);
    await confirmEmergencyStop(host(() => state, (next) => (state = next), sink, sent));
    expect(sent).toEqual([{ kind: "emergencyKill", confirmed: true }]);
    expect(stopStatus(state, UAV)).toBe("command-sent");
    expect(state.open).toBe(false);
    expect(openEmergencyStop(state, UAV)).toBe(state);
    expect([emergencyLocked(state, UAV), vehicleStopped(state, UAV, uavVehicle()), stopAvailable(state, UAV, uavVehicle())]).toEqual([true, true, false]);
    // Every other vehicle keeps its controls and its own stop.
    expect([emergencyLocked(state, OTHER), stopAvailable(state, OTHER, uavVehicle())]).toEqual([false, true]);
    expect(openEmergencyStop(state, OTHER)).toMatchObject({ open: true, vehicleKey: OTHER });
    expect(sink.shown.get(`safety:emergency:${UAV}`)).toMatchObject({ severity: "warning", source: "safety", dismissPolicy: "auto" });

    const actions = quickActions({ card: null, snapshot: snapshotWith([uavVehicle()]), vehicleKey: UAV, nowMs: NOW, emergencyLocked: true, sessionStage: "live" });
    expect(actions.map((action) => [action.kind, action.enabled])).toEqual([["takeoff", false], ["hover", false], ["land", false]]);
    expect(textIn("en-US", actions[0].reason)).toBe("Emergency stop is active. Restart the system to restore control.");
  });

  it("a refused stop shows a persistent error, keeps the lock and may be sent again", async () => {
    let state: EmergencyStopState = openEmergencyStop(EMERGENCY_IDLE, UAV);
    const sink = new RecordingSink();
    await confirmEmergencyStop(host(() => state, (next) => (state = next), sink, [], true));
    expect(stopStatus(state, UAV)).toBe("rejected");
    expect(emergencyLocked(state, UAV)).toBe(true);
    expect(stopAvailable(state, UAV, uavVehicle())).toBe(true);
    expect(sink.shown.get(`safety:emergency:${UAV}:rejected`)).toMatchObject({ severity: "error", dismissPolicy: "persistent", detail: { raw: "link down" } });
  });

  // The vehicle's session, its flight state's receive time and control state, as the store holds them.
  const seen = (sessionId: number, receivedAtMs: number, controlState: number) => {
    const vehicle: JsonObject = { ...uavVehicle(), flightControlState: { armed: false, landed: true, controlState, receivedAtMs } };
    const snapshot = snapshotWith([vehicle]);
    for (const connection of (snapshot.connections ?? []) as JsonObject[]) connection.sessionId = sessionId;
    return snapshot;
  };

  it.each<[string, [number, number, number][], boolean]>([
    ["the same session, reporting no stop", [[1, 200, 0], [1, 300, 0]], true],
    ["a new session still reporting the stop", [[2, 200, 6], [2, 300, 6]], true],
    ["a new session, no later report yet", [[2, 200, 0]], true],
    ["a new session whose later report has no stop", [[2, 200, 0], [2, 300, 0]], false],
  ])("the lock after %s: %s", (_name, snapshots, locked) => {
    let state: EmergencyStopState = { open: false, vehicleKey: "", stops: { [UAV]: stoppedIn("conn-1", "1") } };
    for (const [session, at, control] of snapshots) state = settleStops(state, seen(session, at, control));
    expect(emergencyLocked(state, UAV)).toBe(locked);
  });

  // The stop as this console records it: the vehicle seen in session 1 of connection conn-1.
  const stoppedIn = (connectionId: string, sessionId: string, identity = "endpoint-1/uav-1"): VehicleStop => ({
    status: "command-sent",
    connectionId,
    sessionId,
    newSessionBaselineMs: null,
    identity,
  });
  const MOVED = "conn-2::uav-1";
  // The same vehicle under another key (its endpoint reached at another port): a new
  // connection whose session id happens to be the old one's number.
  const elsewhere = (receivedAtMs: number, controlState: number, patch: (vehicle: JsonObject) => JsonObject = (v) => v) => {
    const vehicle = patch(withPath(withPath((seen(1, receivedAtMs, controlState).vehicles as JsonObject[])[0], "descriptor.vehicleKey", MOVED), "descriptor.connectionId", "conn-2"));
    return snapshotWith([vehicle], { connections: [{ ...connection(), connectionId: "conn-2", sessionId: 1, primaryVehicleKey: MOVED, vehicleKeys: [MOVED], attachedVehicleKeys: [MOVED] }] });
  };

  it.each<[string, string[], boolean, JsonObject[]]>([
    ["back under a new key whose later report has no stop", [], false, [elsewhere(200, 0), elsewhere(300, 0)]],
    ["back under a new key still reporting the stop", [MOVED], true, [elsewhere(200, 6), elsewhere(300, 6)]],
    ["back under a new key, no later report yet", [MOVED], true, [elsewhere(200, 0)]],
    ["gone from every connection", [UAV], false, [snapshotWith([]), snapshotWith([])]],
    ["gone, with another entity under the new key", [UAV], false, [200, 300].map((at) => elsewhere(at, 0, (v) => withPath(v, "descriptor.entityUid", "uav-2")))],
    ["gone, with the same entity and airframe id on another endpoint", [UAV], false, [200, 300].map((at) => {
      const snapshot = elsewhere(at, 0, (v) => withPath(v, "descriptor.hardwareId", "sim-hw-0001"));
      (snapshot.connections as JsonObject[])[0].endpointUid = "endpoint-2";
      return snapshot;
    })],
  ])("a stopped vehicle %s: its stops are held under %j, the new key locked: %s", (_name, keys, movedLocked, snapshots) => {
    let state: EmergencyStopState = { open: false, vehicleKey: "", stops: { [UAV]: stoppedIn("conn-1", "1") } };
    for (const snapshot of snapshots) state = settleStops(state, snapshot);
    expect(Object.keys(state.stops)).toEqual(keys);
    expect(emergencyLocked(state, MOVED)).toBe(movedLocked);
  });

  it("a stop records who the vehicle is: its entity on its endpoint", async () => {
    let state: EmergencyStopState = openEmergencyStop(EMERGENCY_IDLE, UAV);
    await confirmEmergencyStop({ ...host(() => state, (next) => (state = next), new RecordingSink(), []), snapshot: () => snapshotWith([withPath(uavVehicle(), "descriptor.hardwareId", "sn-0042")]) });
    expect(state.stops[UAV]).toEqual({ status: "command-sent", connectionId: "conn-1", sessionId: "42", newSessionBaselineMs: null, identity: "endpoint-1/uav-1" });
  });
});

describe("quick actions", () => {
  it.each<[string, JsonObject, boolean[]]>([
    ["ready UAV", uavVehicle(), [true, true, true]],
    ["land flag missing", withPath(uavVehicle(), "descriptor.flightCapabilities.land", false), [true, true, false]],
    ["not attached", withPath(uavVehicle(), "descriptor.attached", false), [false, false, false]],
  ])("%s", (_name, vehicle, enabled) => {
    const actions = quickActions({ card: null, snapshot: snapshotWith([vehicle]), vehicleKey: UAV, nowMs: NOW, emergencyLocked: false, sessionStage: "live" });
    expect(actions.map((action) => action.enabled)).toEqual(enabled);
  });

  it("card rules apply to a card without a monitor vehicle", () => {
    const actions = quickActions({
      card: { id: "UAV-01", failsafe: "rtl", linkState: "connected" },
      snapshot: snapshotWith([]),
      vehicleKey: "",
      nowMs: NOW,
      emergencyLocked: false,
      sessionStage: "live",
    });
    expect(actions.map((action) => [action.kind, action.enabled, textIn("en-US", action.reason)])).toEqual([
      ["takeoff", false, "Autonomous return active"],
      ["hover", false, ""],
      ["land", true, ""],
    ]);
  });
});

describe("readiness notices", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("a vehicle switch clears the notices and shows the new vehicle's only once a gate stayed closed past its deadline", async () => {
    const sink = new RecordingSink();
    const publisher = new ReadinessNoticePublisher(systemClock, sink);
    const uav = snapshotWith([withPath(uavVehicle(), "descriptor.attached", false), withPath(ugvVehicle(), "authorityLeases", [])]);
    publisher.update({ vehicleKey: UAV, connectionId: "conn-1", connectionState: "ACTIVE" }, evaluateReadiness(uav, UAV, NOW));
    await vi.advanceTimersByTimeAsync(GATE_DEADLINE_MS);
    expect([...sink.shown.keys()]).toEqual([`readiness:${UAV}:attached`]);

    publisher.update({ vehicleKey: UGV, connectionId: "conn-1", connectionState: "ACTIVE" }, evaluateReadiness(uav, UGV, NOW));
    expect([...sink.shown.keys()]).toEqual([]);
    await vi.advanceTimersByTimeAsync(GATE_DEADLINE_MS - 1);
    expect([...sink.shown.keys()]).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    const notice = sink.shown.get(`readiness:${UGV}:ugv-authority`)!;
    expect(notice).toMatchObject({ source: "readiness", dismissPolicy: "persistent", phase: "blocked" });
    expect(textIn("en-US", notice.title)).toBe("Control readiness limited");
    expect(textIn("en-US", notice.detail)).toBe("This session does not hold Mobility Authority.");

    // The lease arrives: the notice goes half a second later.
    const held = snapshotWith([uavVehicle(), ugvVehicle()]);
    publisher.update({ vehicleKey: UGV, connectionId: "conn-1", connectionState: "ACTIVE" }, evaluateReadiness(held, UGV, NOW));
    expect(sink.shown.has(`readiness:${UGV}:ugv-authority`)).toBe(true);
    await vi.advanceTimersByTimeAsync(500);
    expect(sink.shown.has(`readiness:${UGV}:ugv-authority`)).toBe(false);
  });

  it("gates that open while a vehicle's streams come up leave no notice", async () => {
    const sink = new RecordingSink();
    const publisher = new ReadinessNoticePublisher(systemClock, sink);
    const context = { vehicleKey: UAV, connectionId: "conn-1", connectionState: "ACTIVE" };
    const coming = snapshotWith([withPath(withPath(uavVehicle(), "uavControlStateFresh", false), "flightControlStateFresh", false)]);
    publisher.update(context, evaluateReadiness(coming, UAV, NOW));
    expect(evaluateReadiness(coming, UAV, NOW).issues.length).toBeGreaterThan(0);
    await vi.advanceTimersByTimeAsync(3000);
    publisher.update(context, evaluateReadiness(snapshotWith([uavVehicle()]), UAV, NOW));
    await vi.advanceTimersByTimeAsync(10_000);
    expect(sink.history).toEqual([]);
  });

  it("an unaligned scene with local control open reads as scene-only", async () => {
    const sink = new RecordingSink();
    const publisher = new ReadinessNoticePublisher(systemClock, sink);
    const snapshot = snapshotWith([withPath(uavVehicle(), "localization.sceneFromLocal", null)]);
    publisher.update({ vehicleKey: UAV, connectionId: "conn-1", connectionState: "ACTIVE" }, evaluateReadiness(snapshot, UAV, NOW));
    await vi.advanceTimersByTimeAsync(GATE_DEADLINE_MS);
    const notice = sink.shown.get(`readiness:${UAV}:scene-alignment`)!;
    expect(notice).toMatchObject({ severity: "warning", phase: "sceneBlocked" });
    expect(textIn("en-US", notice.detail)).toBe("Local control available; scene unaligned, scene goals unavailable");
  });
});

describe("move to point", () => {
  it("a local move needs a controller frame", () => {
    expect(textIn("en-US", movePointExecutable({ gateOpen: true, phase: "idle", frame: "local", controllerFrame: "" }).reason)).toBe(
      "Local move requires a valid control frame.",
    );
    expect(movePointExecutable({ gateOpen: true, phase: "idle", frame: "body", controllerFrame: "" }).enabled).toBe(true);
  });

  it("follows the vehicle's action states and adopts a move started elsewhere", () => {
    const running = withPath(ugvVehicle(), "actionStates", [{ correlationId: "m1", commandKind: "ugvMovePoint", phase: "running", progressPercent: 40, detail: "" }]);
    const adopted = followMovePoint(MOVE_POINT_IDLE, running);
    expect(adopted).toMatchObject({ phase: "running", rootActionId: "m1" });
    const done = withPath(running, "actionStates.0.phase", "succeeded");
    expect(followMovePoint(adopted, done).phase).toBe("succeeded");
    // Cancelling ends when the control state left 1 and came back while nothing runs.
    let cancelling = { ...adopted, phase: "cancelling" as const };
    cancelling = followMovePoint(cancelling, withPath(running, "ugvControlState.controlState", 2)) as typeof cancelling;
    const back = withPath(withPath(running, "actionStates", []), "ugvControlState.controlState", 1);
    expect(followMovePoint(cancelling, back).phase).toBe("cancelled");
  });

  it("a move only sent stays submitting until the vehicle answers, and ends as expired when it never does", () => {
    const sentState = { correlationId: "m2", commandKind: "ugvMovePoint", phase: "sent", progressPercent: 0, detail: "" };
    const sent = withPath(ugvVehicle(), "actionStates", [sentState]);
    const submitted = { ...MOVE_POINT_IDLE, phase: "submitting" as const, rootActionId: "m2" };
    const cases: Array<[string, string, string]> = [
      ["sent", "", "submitting"],
      ["accepted", "", "accepted"],
      ["failed", "goal refused by the simulated vehicle", "failed"],
      ["expired", "action update timed out after 8000 ms", "expired"],
    ];
    for (const [phase, detail, shown] of cases) {
      const next = followMovePoint(submitted, withPath(withPath(sent, "actionStates.0.phase", phase), "actionStates.0.detail", detail));
      expect(next.phase, phase).toBe(shown);
      if (detail) expect(next.detail).toBe(detail);
    }
    expect(followMovePoint(MOVE_POINT_IDLE, sent).phase).toBe("submitting");
  });

  it("the bridge's acknowledgement alone never shows the move as accepted", async () => {
    const move = new UgvMovePoint({
      sendForVehicle: async () => ({ connectionId: "c1", vehicleKey: UGV, sessionId: 1, messageId: 7, correlationId: 0, rootActionId: 7 }),
      parkDrive: async () => {},
      notifications: new RecordingSink(),
    });
    await move.submit(UGV, { frame: "body", yawMode: "keep", xM: 1, yM: 0, yawRad: 0 }, "");
    expect(move.current()).toMatchObject({ phase: "submitting", rootActionId: "7" });
  });
});
