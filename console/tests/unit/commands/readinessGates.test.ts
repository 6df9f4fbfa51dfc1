import { describe, expect, it } from "vitest";
import type { JsonObject } from "../../../platform/bridge/records";
import {
  checkFlightCapability,
  evaluateReadiness,
  flightAvailability,
  type ControlFamily,
} from "../../../platform/runtime/commands/readinessGates";
import { flightCapabilitiesOf } from "../../../platform/runtime/commands/snapshotView";
import { textIn } from "../../../platform/runtime/commands/screenTexts";
import { NOW, UAV, UGV, connection, snapshotWith, ugvVehicle, uavVehicle, withPath } from "./snapshots";

const en = (ref: Parameters<typeof textIn>[1]) => textIn("en-US", ref);

function gatesOf(snapshot: JsonObject, key: string) {
  const readiness = evaluateReadiness(snapshot, key, NOW);
  const families = Object.fromEntries(
    Object.entries(readiness.families).map(([family, gate]) => [family, gate.available ? "on" : en(gate.reason) || "off"]),
  ) as Record<ControlFamily, string>;
  return { families, codes: readiness.issues.map((issue) => issue.code), issues: readiness.issues };
}

describe("readiness gates", () => {
  it("a ready UAV and a ready UGV have every own family open and no issues", () => {
    const snapshot = snapshotWith([uavVehicle(), ugvVehicle()]);
    for (const key of [UAV, UGV]) {
      const { families, codes } = gatesOf(snapshot, key);
      expect(codes).toEqual([]);
      expect(Object.values(families).every((state) => state === "on")).toBe(true);
    }
  });

  const AUTHORITY = "This session does not hold Mobility Authority.";
  it.each<[string, JsonObject, string, Partial<Record<ControlFamily, string>>, string[]]>([
    [
      "UGV without a mobility lease",
      withPath(ugvVehicle(), "authorityLeases", []),
      UGV,
      { ugvVelocity: AUTHORITY, ugvMovePoint: AUTHORITY, ugvHold: AUTHORITY, ugvPlanning: "on" },
      ["ugv-authority"],
    ],
    [
      "UGV lease held with 14 s left",
      withPath(ugvVehicle(), "authorityLeases.0.remainingMs", 14_000),
      UGV,
      { ugvVelocity: AUTHORITY, ugvHold: AUTHORITY, ugvPlanning: "on" },
      ["ugv-authority"],
    ],
    [
      "UGV with a running move point",
      withPath(ugvVehicle(), "actionStates", [{ correlationId: "a1", commandKind: "UgvMovePoint", phase: "running", detail: "" }]),
      UGV,
      { ugvVelocity: "off", ugvMovePoint: "off", ugvHold: "on", ugvPlanning: "on" },
      [],
    ],
    [
      "UGV planner executing a task",
      withPath(ugvVehicle(), "ugvPlanningState", { taskState: 2 }),
      UGV,
      { ugvVelocity: "off", ugvMovePoint: "off", ugvHold: "on" },
      [],
    ],
    [
      "UGV without hold capability",
      withPath(ugvVehicle(), "descriptor.ugvCapabilities.hold", false),
      UGV,
      { ugvVelocity: "The Bridge does not advertise stop-and-hold control.", ugvHold: "The Bridge does not advertise stop-and-hold control.", ugvPlanning: "on" },
      ["ugv-capability-hold"],
    ],
    [
      "UGV with stale control state",
      withPath(ugvVehicle(), "ugvControlStateFresh", false),
      UGV,
      { ugvVelocity: "UGV control state is unavailable or stale.", ugvHold: "UGV control state is unavailable or stale." },
      ["ugv-control-state-unready"],
    ],
    [
      "UAV without controller frame",
      withPath(uavVehicle(), "controllerNavigationFrameId", undefined),
      UAV,
      { uavDirectControl: "Waiting for LocalizationState to provide the control frame.", uavNavGoal: "Waiting for LocalizationState to provide the control frame." },
      ["controller-frame"],
    ],
    [
      "UAV with stale odometry keeps nothing moving",
      withPath(uavVehicle(), "controllerOdomFresh", false),
      UAV,
      { uavDirectControl: "Localization or scene transform is unavailable; movement is blocked. Stop remains available." },
      ["controller-odom-stale"],
    ],
    [
      "UAV scene unaligned blocks only scene goals",
      withPath(uavVehicle(), "localization.sceneFromLocal", null),
      UAV,
      { uavDirectControl: "on", uavWaypointMission: "Scene unaligned", uavNavGoal: "Scene unaligned" },
      ["scene-alignment"],
    ],
    [
      "UAV with stale control state warns without blocking",
      withPath(uavVehicle(), "uavControlStateFresh", false),
      UAV,
      { uavDirectControl: "on", uavWaypointMission: "on" },
      ["uav-control-state-stale"],
    ],
    [
      "UAV not attached",
      withPath(uavVehicle(), "descriptor.attached", false),
      UAV,
      { uavDirectControl: "The vehicle instance is not attached.", ugvVelocity: "on" },
      ["attached"],
    ],
  ])("%s", (_name, vehicle, key, expected, codes) => {
    const { families, codes: got } = gatesOf(snapshotWith([vehicle]), key);
    expect(got).toEqual(codes);
    for (const [family, state] of Object.entries(expected)) expect([family, families[family as ControlFamily]]).toEqual([family, state]);
  });

  it("a silent connection is reported as not responding; a terminal one locks without a reason", () => {
    const silent = snapshotWith([uavVehicle()], { connections: [withPath(connection(), "lastInboundAgeMs", 2600)] });
    const gates = gatesOf(silent, UAV);
    expect(gates.codes).toContain("connection");
    expect(gates.families.uavDirectControl).toBe("The Bridge is not responding; control is unavailable.");

    const lost = snapshotWith([uavVehicle()], { connections: [withPath(connection(), "state", "LOST")] });
    const terminal = gatesOf(lost, UAV);
    expect(terminal.codes).toEqual([]);
    expect(terminal.families.uavDirectControl).toBe("off");
    expect(terminal.families.ugvVelocity).toBe("on");
  });

  it("without a vehicle every family asks for a device", () => {
    const { families, codes } = gatesOf(snapshotWith([]), UAV);
    expect(codes).toEqual([]);
    expect(new Set(Object.values(families))).toEqual(new Set(["Select and connect a device first."]));
  });

  it("issue ids carry the vehicle key and the code, one per code", () => {
    const vehicle = withPath(withPath(ugvVehicle(), "controllerNavigationFrameId", undefined), "authorityLeases", []);
    const { issues } = gatesOf(snapshotWith([vehicle]), UGV);
    expect(issues.map((issue) => issue.id)).toEqual([
      `readiness:${UGV}:controller-frame`,
      `readiness:${UGV}:ugv-frame-missing`,
      `readiness:${UGV}:ugv-authority`,
    ]);
  });
});

describe("flight availability and the control contract", () => {
  it.each<[string, JsonObject, string]>([
    ["complete contract", uavVehicle(), "allowed"],
    ["contract incomplete", withPath(uavVehicle(), "descriptor.flightCapabilities.contractComplete", false), "The control contract version does not match."],
    [
      "terminal confirmation missing",
      withPath(uavVehicle(), "descriptor.flightCapabilities.confirmedTerminal", false),
      "This Bridge version does not declare the required confirmed action-terminal capability.",
    ],
    ["no contract at all", withPath(uavVehicle(), "descriptor.flightCapabilities", undefined), "The control contract version does not match."],
  ])("%s", (_name, vehicle, expected) => {
    const refused = checkFlightCapability(flightCapabilitiesOf(vehicle), "takeoff");
    expect(refused ? en(refused) : "allowed").toBe(expected);
  });

  it("the emergency stop wins over everything else", () => {
    const snapshot = snapshotWith([uavVehicle()]);
    expect(en(flightAvailability(snapshot, UAV, NOW, true).reason)).toBe("Emergency stop is active. Restart the system to restore control.");
    expect(flightAvailability(snapshot, UAV, NOW, false).available).toBe(true);
    const lost = snapshotWith([uavVehicle()], { connections: [withPath(connection(), "state", "DISCONNECTED")] });
    expect(en(flightAvailability(lost, UAV, NOW, false).reason)).toBe("The Bridge is disconnected.");
  });
});
