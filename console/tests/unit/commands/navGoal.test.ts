import { describe, expect, it } from "vitest";
import type { JsonObject } from "../../../platform/bridge/records";
import { headingFromPick, navGoalAvailability, navGoalCommand, navGoalDetail, sceneToLocal } from "../../../platform/runtime/commands/navGoal";
import { textIn } from "../../../platform/runtime/commands/screenTexts";
import { createNavGoalModeStore } from "../../../components/layout/scene/sceneStores";
import { NOW, UAV, UGV, snapshotWith, ugvVehicle, uavVehicle, withPath } from "./snapshots";

// A recorded alignment: the controller frame sits at (10, -4, 0.5) in the scene, turned 90°
// about z (quaternion [0, 0, sin 45°, cos 45°]).
const S = Math.SQRT1_2;
const ALIGNED: JsonObject = {
  valid: true,
  localValid: true,
  sceneFromLocal: { translation: [10, -4, 0.5], rotation: [0, 0, S, S] },
  localPose: { frameId: "odom", xM: 0, yM: 0, zM: 0 },
  scenePose: { xM: 10, yM: -4, zM: 0.5 },
};

describe("the navigation goal", () => {
  it.each<[string, [number, number], [number, number, number], number, number, number]>([
    ["the frame origin", [10, -4], [0, 0, 0], 0, 0, -Math.PI / 2],
    ["one metre along scene +y is local +x", [10, -3], [1, 0, 0], Math.PI / 2, 0, 0],
    ["one metre along scene +x is local -y", [11, -4], [0, -1, 0], 0, 0, -Math.PI / 2],
    ["z is carried through the translation", [10, -4], [0, 0, 1.5], Math.PI, 2, Math.PI / 2],
  ])("scene to local: %s", (_name, [x, y], expected, sceneYaw, sceneZ, localYaw) => {
    const goal = sceneToLocal(ALIGNED, { x, y, z: sceneZ === 0 ? 0.5 : sceneZ }, sceneYaw);
    expect([goal.xM, goal.yM, goal.zM].map((v) => Math.round(v * 1e9) / 1e9 + 0)).toEqual(expected);
    expect(goal.yawRad).toBeCloseTo(localYaw, 9);
    expect(goal.frameId).toBe("odom");
  });

  it("a UGV goal is sent in the controller frame without z", () => {
    const vehicle = withPath(ugvVehicle(), "localization", ALIGNED);
    expect(navGoalCommand(vehicle, { x: 10, y: -3 }, Math.PI / 2)).toEqual({
      kind: "ugvNavGoal",
      xM: expect.closeTo(1, 9),
      yM: expect.closeTo(0, 9),
      yawRad: expect.closeTo(0, 9),
      expectedControllerFrameId: "odom",
    });
  });

  it("without a transform the goal fails with the localization text", () => {
    expect(() => sceneToLocal(withPath(ALIGNED, "sceneFromLocal", null), { x: 0, y: 0, z: 0 }, 0)).toThrow("定位或场景变换不可用");
    expect(() => sceneToLocal(withPath(ALIGNED, "valid", false), { x: 0, y: 0, z: 0 }, 0)).toThrow("定位或场景变换不可用");
  });

  // The scene's picking mode: a position press, then heading presses until one is far enough.
  it.each<[string, number, boolean]>([
    ["0.1 m does nothing", 0.1, false],
    ["0.2 m opens the confirmation", 0.2, true],
  ])("a heading point %s", (_name, distance, picked) => {
    const picking = createNavGoalModeStore();
    picking.getState().start(UGV);
    picking.getState().press({ x: 1, y: 1, z: 0 });
    picking.getState().press({ x: 1, y: 1 + distance, z: 0 });
    const { mode, confirm } = picking.getState();
    expect([mode, confirm !== null]).toEqual(picked ? ["idle", true] : ["heading", false]);
    if (confirm) {
      expect(confirm.position).toEqual({ x: 1, y: 1, z: 0 });
      expect(confirm.yaw).toBeCloseTo(Math.PI / 2, 9);
    }
    expect(headingFromPick({ x: 1, y: 1 }, { x: 1, y: 1 + distance }) !== null).toBe(picked);
  });

  it.each<[string, JsonObject, string, string]>([
    ["ready UAV", uavVehicle(), UAV, "available"],
    ["ready UGV", ugvVehicle(), UGV, "available"],
    ["no nav-goal capability", withPath(uavVehicle(), "descriptor.capabilities", []), UAV, "The Bridge does not support the 2D goal protocol"],
    ["not attached", withPath(ugvVehicle(), "descriptor.attached", false), UGV, "The vehicle is not attached"],
    ["stale odometry", withPath(uavVehicle(), "controllerOdomFresh", false), UAV, "Controller odometry is unavailable"],
    ["no transform", withPath(uavVehicle(), "localization.sceneFromLocal", null), UAV, "The controller frame is unavailable"],
    ["other kind", withPath(uavVehicle(), "descriptor.vehicleKind", "boat"), UAV, "This vehicle type does not support 2D navigation goals"],
  ])("availability: %s", (_name, vehicle, key, expected) => {
    const reason = navGoalAvailability(snapshotWith([vehicle]), key, NOW);
    expect(reason ? textIn("en-US", reason) : "available").toBe(expected);
  });

  it.each<[string, string]>([
    ["no ROS navigation goal consumer on /goal", "No planner is listening for 2D goals"],
    ["cannot apply frame transform", "The goal coordinates cannot be transformed"],
    ["navigation goal published to /move_base", "Goal delivered to the ROS planner"],
    ["something else", "something else"],
  ])("follow detail %s", (detail, expected) => {
    expect(textIn("en-US", navGoalDetail(detail))).toBe(expected);
  });
});

describe("following a published goal", () => {
  it("publishes in the controller frame and notifies each change of the action once", async () => {
    const { NavGoalFollower } = await import("../../../platform/runtime/commands/navGoal");
    const { RecordingSink } = await import("./snapshots");
    let vehicle = withPath(ugvVehicle(), "localization", ALIGNED);
    const sent: JsonObject[] = [];
    const sink = new RecordingSink();
    const follower = new NavGoalFollower({
      snapshot: () => snapshotWith([vehicle]),
      sendForVehicle: async (_key, command) => (sent.push(command), { rootActionId: "goal-1" }),
      notifications: sink,
    });
    await follower.publish(UGV, { x: 10, y: -3 }, Math.PI / 2);
    expect(sent[0]).toMatchObject({ kind: "ugvNavGoal", expectedControllerFrameId: "odom" });
    vehicle = withPath(vehicle, "actionStates", [{ correlationId: "goal-1", phase: "running", detail: "navigation goal published to /move_base", updatedAtMs: 1 }]);
    follower.snapshotChanged();
    follower.snapshotChanged();
    expect(sink.history).toHaveLength(1);
    expect(textIn("en-US", sink.history[0].title)).toBe("2D navigation goal");
    expect(textIn("en-US", sink.history[0].detail)).toBe("Goal delivered to the ROS planner");
    vehicle = withPath(vehicle, "actionStates.0.phase", "failed");
    vehicle = withPath(vehicle, "actionStates.0.detail", "no ROS navigation goal consumer");
    follower.snapshotChanged();
    expect(sink.shown.get(`action:${UGV}:goal-1`)).toMatchObject({ severity: "error", dismissPolicy: "persistent" });
  });
});
