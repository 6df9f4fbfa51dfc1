// The gates, the protocol monitor's readings, the navigation goal and the drawn bay over
// snapshots the real program sent with a simulated UAV (complete contract) and a simulated UGV,
// each attached and holding its lease (tools/record-command-bay-testdata.mjs). Each case
// changes one thing of what the program sent.

import { act } from "react";
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import type { JsonObject } from "../../../platform/bridge/records";
import { navGoalCommand, sceneToLocal } from "../../../platform/runtime/commands/navGoal";
import { entityReadiness } from "../../../platform/runtime/commands/protocolMonitor";
import { quickActions } from "../../../platform/runtime/commands/quickActions";
import { evaluateReadiness, type ControlFamily } from "../../../platform/runtime/commands/readinessGates";
import { textIn } from "../../../platform/runtime/commands/screenTexts";
import { waypointEditorStore } from "../../../platform/runtime/commands/waypointEditorStore";
import { shellStore } from "../../../platform/runtime/store/shellStore";
import { CommandBay } from "../../../components/layout/commandBay/CommandBay";
import { bayRootPerCase } from "./bayRoot";
import { withPath } from "./snapshots";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

function recorded(name: string): JsonObject {
  return JSON.parse(readFileSync(resolve(__dirname, "../../../testdata", name), "utf8")) as JsonObject;
}

const UAV = recorded("commandbay-uav.json");
const UGV = recorded("commandbay-ugv.json");
const keyOf = (snapshot: JsonObject) => String(snapshot.selectedVehicleKey);
// A recording's own moment: its last confirmed probe.
const atOf = (snapshot: JsonObject) => Number(((snapshot.connections as JsonObject[])[0] as JsonObject).lastProbeConfirmedAtMs) + 200;
const vehicleOf = (snapshot: JsonObject) => (snapshot.vehicles as JsonObject[]).find((v) => (v.descriptor as JsonObject).vehicleKey === keyOf(snapshot))!;
const leases = (snapshot: JsonObject) => vehicleOf(snapshot).authorityLeases as JsonObject[];

// The recorded snapshot with its selected vehicle changed.
function changed(snapshot: JsonObject, change: (vehicle: JsonObject) => JsonObject): JsonObject {
  const vehicles = (snapshot.vehicles as JsonObject[]).map((v) => ((v.descriptor as JsonObject).vehicleKey === keyOf(snapshot) ? change(v) : v));
  return { ...snapshot, vehicles };
}

function withLease(snapshot: JsonObject, scope: string, field: string, value: number | string | null): JsonObject {
  return changed(snapshot, (v) => ({
    ...v,
    authorityLeases: leases(snapshot).flatMap((lease) => (lease.scope !== scope ? [lease] : value === null ? [] : [{ ...lease, [field]: value }])),
  }));
}

const MOBILITY = "org.tessnet.mobility";
const AUTHORITY = "This session does not hold Mobility Authority.";
const ON = "on";

// What the bay and the protocol monitor read from one snapshot: each own family ("on", its
// reason, or "off" without one), the issue codes, take-off for a UAV and the monitor's
// authority gate.
function readings(snapshot: JsonObject) {
  const key = keyOf(snapshot);
  const at = atOf(snapshot);
  const readiness = evaluateReadiness(snapshot, key, at);
  const own = Object.entries(readiness.families).filter(([family]) => family.startsWith(readiness.kind ?? "-"));
  const families = Object.fromEntries(own.map(([family, gate]) => [family, gate.available ? ON : textIn("en-US", gate.reason) || "off"]));
  const takeoff =
    readiness.kind === "uav"
      ? quickActions({ card: null, snapshot, vehicleKey: key, nowMs: at, emergencyLocked: false, sessionStage: "live" }).find((a) => a.kind === "takeoff")!
      : null;
  const authority = entityReadiness(snapshot, vehicleOf(snapshot), at).gates.find((gate) => gate.gate === "authority")!;
  return {
    families: families as Partial<Record<ControlFamily, string>>,
    codes: readiness.issues.map((issue) => issue.code),
    takeoff: takeoff ? (takeoff.enabled ? ON : textIn("en-US", takeoff.reason)) : null,
    authority: `${authority.state}${authority.reason ? ` ${textIn("zh-CN", authority.reason)}` : ""}`,
  };
}

describe("the gates over recorded snapshots", () => {
  it.each<[string, JsonObject, ReturnType<typeof readings>]>([
    [
      "the recorded UGV",
      UGV,
      { families: { ugvVelocity: ON, ugvMovePoint: ON, ugvHold: ON, ugvPlanning: ON }, codes: [], takeoff: null, authority: "pass" },
    ],
    [
      "a UGV without a mobility lease",
      withLease(UGV, MOBILITY, "remainingMs", null),
      {
        families: { ugvVelocity: AUTHORITY, ugvMovePoint: AUTHORITY, ugvHold: AUTHORITY, ugvPlanning: ON },
        codes: ["ugv-authority"],
        takeoff: null,
        authority: "wait 尚未收到实体租约",
      },
    ],
    [
      "a UGV lease CONTROLLER with 14,000 ms left and no detail",
      withLease(withLease(UGV, MOBILITY, "remainingMs", 14_000), MOBILITY, "detail", ""),
      {
        families: { ugvVelocity: AUTHORITY, ugvMovePoint: AUTHORITY, ugvHold: AUTHORITY, ugvPlanning: ON },
        codes: ["ugv-authority"],
        takeoff: null,
        authority: "fail 租约状态：CONTROLLER",
      },
    ],
    [
      "a UGV with a running move point",
      changed(UGV, (v) => withPath(v, "actionStates", [{ correlationId: 5, commandKind: "ugvMovePoint", phase: "running", detail: "" }])),
      { families: { ugvVelocity: "off", ugvMovePoint: "off", ugvHold: ON, ugvPlanning: ON }, codes: [], takeoff: null, authority: "pass" },
    ],
    [
      "the recorded UAV",
      UAV,
      { families: { uavDirectControl: ON, uavWaypointMission: ON, uavNavGoal: ON }, codes: [], takeoff: ON, authority: "pass" },
    ],
    [
      "a UAV whose contract is incomplete",
      changed(UAV, (v) => withPath(v, "descriptor.flightCapabilities.contractComplete", false)),
      {
        families: { uavDirectControl: ON, uavWaypointMission: ON, uavNavGoal: ON },
        codes: [],
        takeoff: "The control contract version does not match.",
        authority: "pass",
      },
    ],
    [
      "a UAV without its controller frame",
      changed(UAV, (v) => withPath(v, "controllerNavigationFrameId", undefined)),
      {
        families: {
          uavDirectControl: "Waiting for LocalizationState to provide the control frame.",
          uavWaypointMission: "Waiting for LocalizationState to provide the control frame.",
          uavNavGoal: "Waiting for LocalizationState to provide the control frame.",
        },
        codes: ["controller-frame"],
        takeoff: ON,
        authority: "pass",
      },
    ],
  ])("%s", (_name, snapshot, expected) => {
    expect(readings(snapshot)).toEqual(expected);
  });
});

describe("the navigation goal over the recorded UGV", () => {
  const vehicle = vehicleOf(UGV);
  const localization = vehicle.localization as JsonObject;
  const scenePose = localization.scenePose as JsonObject;
  const localPose = localization.localPose as JsonObject;

  it("the recorded local frame is placed and turned in the scene", () => {
    const transform = localization.sceneFromLocal as JsonObject;
    expect(transform.translation).toEqual([10, -4, 0.5]);
    expect((transform.rotation as number[]).map((v) => Math.round(v * 1e6) / 1e6)).toEqual([0, 0, 0.707107, 0.707107]);
  });

  // The local frame sits at (10, -4, 0.5) turned 90° left: scene +y is local +x, scene +x local -y.
  it.each<[string, [number, number], number, [number, number], number]>([
    ["the frame's origin", [10, -4], 0, [0, 0], -Math.PI / 2],
    ["a metre along scene +y", [10, -3], Math.PI / 2, [1, 0], 0],
    ["a metre along scene +x", [11, -4], Math.PI, [0, -1], Math.PI / 2],
    ["two metres back along scene -y", [10, -6], -Math.PI / 2, [-2, 0], Math.PI],
  ])("scene to local: %s", (_name, [x, y], sceneYaw, [lx, ly], localYaw) => {
    const command = navGoalCommand(vehicle, { x, y }, sceneYaw);
    expect(command).toMatchObject({ kind: "ugvNavGoal", expectedControllerFrameId: localPose.frameId });
    expect(Object.keys(command).sort()).toEqual(["expectedControllerFrameId", "kind", "xM", "yM", "yawRad"]);
    expect([Number(command.xM), Number(command.yM)].map((v) => Math.round(v * 1e9) / 1e9 + 0)).toEqual([lx, ly]);
    expect(Math.cos(Number(command.yawRad) - localYaw)).toBeCloseTo(1, 9);
  });

  it("the vehicle's recorded scene pose converts back to its recorded local pose", () => {
    const local = sceneToLocal(localization, { x: Number(scenePose.xM), y: Number(scenePose.yM), z: Number(scenePose.zM) }, 0);
    expect(local.xM).toBeCloseTo(Number(localPose.xM), 6);
    expect(local.yM).toBeCloseTo(Number(localPose.yM), 6);
    expect(local.zM).toBeCloseTo(Number(localPose.zM), 6);
  });
});

describe("the bay drawn from the recorded UAV", () => {
  const view = bayRootPerCase(() => atOf(UAV));

  it("the vehicle's own report of an emergency stop locks flight control in a console that never sent it", async () => {
    const stopped = changed(UAV, (v) => withPath(v, "flightControlState.controlState", 6));
    shellStore.getState().ingestTessnetSnapshot(stopped, false);
    await act(async () => view.root.render(<CommandBay />));
    expect(view.host.querySelector('[data-testid="bay-safety-lock"]')?.textContent).toContain("Flight control locked");
    const takeoff = [...view.host.querySelectorAll<HTMLButtonElement>("button")].find((b) => b.textContent?.trim() === "Takeoff");
    expect(takeoff?.disabled).toBe(true);
    // The same vehicle hovering again (a new session after its restart) is not locked.
    shellStore.getState().ingestTessnetSnapshot(changed(UAV, (v) => withPath(v, "flightControlState.controlState", 3)), false);
    await act(async () => undefined);
    expect(view.host.querySelector('[data-testid="bay-safety-lock"]')).toBeNull();
  });

  it("a control lease held by another station disables take-off with its reason before any command", async () => {
    const held = changed(UAV, (v) => ({ ...v, authorityState: "CONFLICT" }));
    const takeoff = quickActions({ card: null, snapshot: held, vehicleKey: keyOf(UAV), nowMs: atOf(UAV), emergencyLocked: false, sessionStage: "live" }).find((a) => a.kind === "takeoff")!;
    expect([takeoff.enabled, textIn("en-US", takeoff.reason)]).toEqual([false, "Control authority conflict"]);
  });

  it("refuses route edits while the planner reports task state 3, though this console started no mission", async () => {
    const busy = changed(UAV, (v) => ({ ...v, planningState: { taskName: "elsewhere", taskState: 3, mainState: 2 }, planningStateFresh: true }));
    shellStore.getState().ingestTessnetSnapshot(busy, false);
    await act(async () => view.root.render(<CommandBay />));
    await act(async () => view.host.querySelector<HTMLButtonElement>('[data-tab="planning"]')!.click());
    const key = keyOf(UAV);
    const route = () => waypointEditorStore.getState().contexts[key];
    expect(route().locked).toBe(true);
    const before = route().waypoints;
    const buttons = [...view.host.querySelectorAll<HTMLButtonElement>('[data-testid="route-table"] button')];
    expect(buttons.length).toBeGreaterThan(0);
    expect(buttons.every((button) => button.disabled)).toBe(true);
    waypointEditorStore.getState().insertWaypoint(key, 1);
    waypointEditorStore.getState().updateField(key, before[0].id, "x", "9");
    expect(route().waypoints).toBe(before);

    // The planner idle again: the same route takes edits.
    shellStore.getState().ingestTessnetSnapshot(changed(busy, (v) => withPath(v, "planningState.taskState", 0)), false);
    await act(async () => undefined);
    expect(route().locked).toBe(false);
    waypointEditorStore.getState().insertWaypoint(key, 3);
    expect(route().waypoints.map((p) => p.scenePosition)).toEqual([[0, 0, 1.5], [5, 0, 1.5], [5, 4, 1.5], [6, 4, 1.5]]);
  });
});
