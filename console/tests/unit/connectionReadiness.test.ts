// The UGV readiness gate of the hand-over and what the store's intake does for the connection
// manager: the gate's checks as a table, its re-evaluation on snapshots and telemetry
// batches, and the discovery session's candidates following every snapshot.
import { describe, expect, it } from "vitest";
import {
  UGV_CONTROL_STATE_CAPABILITY,
  UGV_HOLD_CAPABILITY,
  UGV_MOVE_POINT_CAPABILITY,
  UGV_VELOCITY_LEASE_CAPABILITY,
  evaluateReadinessGate,
  readinessChecks,
} from "../../platform/runtime/connections/readinessGate";
import { MANUAL_CANDIDATE, type DiscoveryCandidate } from "../../platform/runtime/connections/candidates";
import { newConnectionSession } from "../../platform/runtime/store/connectionsSession";
import type { JsonObject } from "../../platform/bridge/records";
import type { MonitorSnapshot, TessnetVehicleSnapshot } from "../../platform/runtime/store/snapshotTypes";
import type { OperationMode } from "../../platform/runtime/store/types";
import { firstVehicle, recorded, recordedNow, testStore } from "./storeRecords";

const ALL_CAPS = [UGV_HOLD_CAPABILITY, UGV_CONTROL_STATE_CAPABILITY, UGV_MOVE_POINT_CAPABILITY, UGV_VELOCITY_LEASE_CAPABILITY];

interface Case {
  name: string;
  connectionState?: string;
  attached?: boolean;
  capabilities?: string[];
  control?: JsonObject | null;
  controllerOdomFresh?: boolean;
  mode?: OperationMode;
  want: Record<string, "pass" | "warning" | "fail">;
  blocking: number;
}

const PASS = { identity: "pass", link: "pass", odometry: "pass", battery: "pass", holdPath: "pass", routeGoal: "pass" } as const;

function snapshotFor(c: Case): MonitorSnapshot {
  return {
    connections: [{ connectionId: "c1", state: c.connectionState ?? "ACTIVE" }],
    vehicles: [
      {
        descriptor: { vehicleKey: "k1", connectionId: "c1", entityUid: "ugv-1", vehicleKind: "ugv", attached: c.attached ?? true, capabilities: c.capabilities ?? ALL_CAPS },
        ugvControlState: c.control === undefined ? { odomReady: true, controlState: 4, batteryVoltageV: 24, receivedAtMs: 1 } : c.control,
        controllerOdomFresh: c.controllerOdomFresh ?? true,
      },
    ],
  } as unknown as MonitorSnapshot;
}

describe("the UGV readiness gate", () => {
  const cases: Case[] = [
    { name: "everything in place", want: PASS, blocking: 0 },
    { name: "no battery voltage is only a warning", control: { odomReady: true, controlState: 4, batteryVoltageV: null }, want: { ...PASS, battery: "warning" }, blocking: 0 },
    { name: "a detached vehicle", attached: false, want: { ...PASS, identity: "fail" }, blocking: 1 },
    { name: "a link still connecting", connectionState: "CONNECTING", want: { ...PASS, link: "fail" }, blocking: 1 },
    { name: "odometry not ready", control: { odomReady: false, controlState: 4, batteryVoltageV: 24 }, want: { ...PASS, odometry: "fail" }, blocking: 1 },
    { name: "controller odometry stale", controllerOdomFresh: false, want: { ...PASS, odometry: "fail" }, blocking: 1 },
    { name: "no control state yet", control: null, want: { ...PASS, odometry: "fail", battery: "warning", holdPath: "fail" }, blocking: 2 },
    { name: "no hold capability", capabilities: ALL_CAPS.filter((c) => c !== UGV_HOLD_CAPABILITY), want: { ...PASS, holdPath: "fail" }, blocking: 1 },
    { name: "no control-state capability", capabilities: ALL_CAPS.filter((c) => c !== UGV_CONTROL_STATE_CAPABILITY), want: { ...PASS, holdPath: "fail" }, blocking: 1 },
    { name: "no velocity lease", capabilities: ALL_CAPS.filter((c) => c !== UGV_VELOCITY_LEASE_CAPABILITY), want: { ...PASS, routeGoal: "fail" }, blocking: 1 },
    { name: "no move-point", capabilities: ALL_CAPS.filter((c) => c !== UGV_MOVE_POINT_CAPABILITY), want: { ...PASS, routeGoal: "fail" }, blocking: 1 },
    { name: "a UAV mode passes whatever the vehicle shows", mode: "single-uav", attached: false, control: null, capabilities: [], want: PASS, blocking: 0 },
    { name: "multi-UAV likewise", mode: "multi-uav", connectionState: "LOST", want: PASS, blocking: 0 },
  ];
  it.each(cases)("$name", (c) => {
    const gate = evaluateReadinessGate(snapshotFor(c), c.mode ?? "ugv", ["k1"], Date.UTC(2026, 0, 2, 3, 4, 5));
    const checks = gate.checks as unknown as { id: string; status: string; blocking: boolean }[];
    expect(Object.fromEntries(checks.map((x) => [x.id, x.status]))).toEqual(c.want);
    expect(gate.blockingCount).toBe(c.blocking);
    expect(gate.allRequiredPassed).toBe(c.blocking === 0);
    // Only the battery may fail without blocking.
    for (const x of checks) expect(x.blocking).toBe(x.status === "fail");
    expect(gate.subjects).toEqual(["k1"]);
    expect(gate.subjectIds).toEqual(["k1"]);
    expect(gate.lastEvaluatedAt).toBe("2026-01-02T03:04:05.000Z");
  });

  it("judges the first subject only, and an unknown one blocks", () => {
    const snapshot = snapshotFor({ name: "", want: PASS, blocking: 0 });
    expect(readinessChecks(snapshot, "ugv", ["k1", "missing"]).every((c) => c.status !== "fail")).toBe(true);
    expect(readinessChecks(snapshot, "ugv", ["missing", "k1"]).filter((c) => c.blocking).map((c) => c.id)).toEqual(["identity", "link", "odometry", "holdPath", "routeGoal"]);
  });
});

// The recorded attached vehicle dressed as a UGV with every capability.
function ugvRecording(): MonitorSnapshot {
  const snapshot = recorded("attached");
  const vehicle = firstVehicle(snapshot) as TessnetVehicleSnapshot;
  vehicle.descriptor = { ...vehicle.descriptor, vehicleKind: "ugv", agentType: "ugv", capabilities: ALL_CAPS };
  vehicle.ugvControlState = { odomReady: true, controlState: 4, batteryVoltageV: 24, receivedAtMs: recordedNow(snapshot) };
  vehicle.controllerOdomFresh = true;
  // The intake judges controller odometry from the localization: a valid local pose.
  if (vehicle.localization) vehicle.localization = { ...vehicle.localization, valid: true, localValid: true };
  return snapshot;
}

const statusOf = (gate: unknown, id: string) => ((gate as { checks: { id: string; status: string }[] }).checks.find((c) => c.id === id) ?? { status: "" }).status;

describe("the store's intake keeps the gate current", () => {
  function liveUgv() {
    const snapshot = ugvRecording();
    const t = testStore(undefined, recordedNow(snapshot));
    t.store.getState().ingestTessnetSnapshot(snapshot, false);
    const key = firstVehicle(snapshot).descriptor.vehicleKey;
    const stored = t.store.getState().tessnetMonitor.snapshot;
    t.store.setState({ operationMode: "ugv", readinessGate: evaluateReadinessGate(stored, "ugv", [key], t.clock.now) });
    return { ...t, snapshot, key };
  }

  it("a telemetry batch that turns odometry unready fails the odometry check; one that changes nothing keeps the gate", () => {
    const { store, snapshot, key } = liveUgv();
    const before = store.getState().readinessGate;
    expect(before?.allRequiredPassed).toBe(true);
    const connectionId = firstVehicle(snapshot).descriptor.connectionId;
    const now = recordedNow(snapshot);
    store.getState().applyTessnetTelemetryBatch([{ connectionId, vehicleKey: key, ugvControlState: { odomReady: true, controlState: 4, batteryVoltageV: 23.5, receivedAtMs: now + 1 } }]);
    expect(store.getState().readinessGate).toBe(before);
    store.getState().applyTessnetTelemetryBatch([{ connectionId, vehicleKey: key, ugvControlState: { odomReady: false, controlState: 4, batteryVoltageV: 23.5, receivedAtMs: now + 2 } }]);
    const after = store.getState().readinessGate;
    expect(statusOf(after, "odometry")).toBe("fail");
    expect(after?.blockingCount).toBe(1);
    expect(after?.allRequiredPassed).toBe(false);
  });

  it("a snapshot that detaches the subject fails identity; outside a UGV session the gate is left alone", () => {
    const { store, snapshot, key } = liveUgv();
    const detached = ugvRecording();
    firstVehicle(detached).descriptor.attached = false;
    store.getState().ingestTessnetSnapshot(detached, false);
    expect(statusOf(store.getState().readinessGate, "identity")).toBe("fail");

    store.setState({ operationMode: "single-uav", readinessGate: evaluateReadinessGate(store.getState().tessnetMonitor.snapshot, "single-uav", [key], 0) });
    const uav = store.getState().readinessGate;
    store.getState().ingestTessnetSnapshot(snapshot, false);
    expect(store.getState().readinessGate).toBe(uav);
  });
});

describe("the store's intake keeps the discovery candidates", () => {
  const device = (id: string, stale = false): JsonObject => ({ id, endpointId: `ep-${id}`, displayName: id, agentType: id.startsWith("g") ? "ugv" : "uav", sourceIp: "127.0.0.1", tcpListenPort: 9696, udpBindPort: 9697, lastSeenMs: 1, stale });
  const withDevices = (devices: JsonObject[]): MonitorSnapshot => ({ ...recorded("idle"), discoveredDevices: devices }) as unknown as MonitorSnapshot;
  const ids = (candidates: DiscoveryCandidate[]) => candidates.map((c) => `${c.id}${c.stale ? "~" : ""}`);

  it.each([
    { name: "new fresh devices join after the manual entry", steps: [["a", "b"]], want: ["manual-single-uav", "a", "b"] },
    { name: "a vanished device stays, stale, in its place", steps: [["a", "b"], ["b", "c"]], want: ["manual-single-uav", "a~", "b", "c"] },
    { name: "a stale newcomer is not added", steps: [["a"], ["a", "x~"]], want: ["manual-single-uav", "a"] },
    { name: "a device back again is fresh again", steps: [["a"], [], ["a"]], want: ["manual-single-uav", "a"] },
  ])("$name", ({ steps, want }) => {
    const { store } = testStore();
    store.setState({ connectionSession: newConnectionSession(null) as unknown as JsonObject });
    for (const step of steps) store.getState().ingestTessnetSnapshot(withDevices(step.map((s) => device(s.replace("~", ""), s.endsWith("~")))), false);
    const session = store.getState().connectionSession as unknown as { candidates: DiscoveryCandidate[] };
    expect(session.candidates[0]).toEqual(MANUAL_CANDIDATE);
    expect(ids(session.candidates)).toEqual(want);
  });

  it("without a session nothing is kept", () => {
    const { store } = testStore();
    store.getState().ingestTessnetSnapshot(withDevices([device("a")]), false);
    expect(store.getState().connectionSession).toBeNull();
  });
});
