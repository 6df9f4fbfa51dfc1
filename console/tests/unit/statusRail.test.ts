// The bottom status display's model: field quality, the groups of a recorded simulated UAV,
// source names, planning states, when the display shows, and the pose readout.
import { beforeAll, describe, expect, it } from "vitest";
import uavRecording from "../../testdata/commandbay-uav.json";
import { changeLocale, t as text } from "../../platform/runtime/texts";
import { displayMode, localizationSourceText, poseReadout, statusRailGroups, type StatusGroup } from "../../components/layout/statusRail";
import type { JsonObject, JsonValue } from "../../platform/bridge/records";
import { leaseHeldElsewhere } from "../../platform/runtime/commands/snapshotView";

const t = (key: string, params?: Record<string, unknown>) => text(key, params);
beforeAll(async () => {
  await changeLocale("en-US");
});

const recordedUav = (uavRecording as unknown as { vehicles: JsonObject[] }).vehicles[0];
const withBlocks = (patch: JsonObject): JsonObject => ({ ...recordedUav, ...patch });
const fieldOf = (groups: StatusGroup[], group: string, id: string) => groups.find((g) => g.id === group)?.fields.find((f) => f.id === id);
const metric = (key: string, kind: string, value: JsonValue, quality = "valid"): JsonObject => ({ key, value: { kind, value }, unit: "", quality });

describe("vehicle status rail", () => {
  it("shows the recorded UAV's flight-control state with its numbers", () => {
    const groups = statusRailGroups(recordedUav, "uav", "none", t);
    expect(groups.map((g) => g.id)).toEqual(["localization", "control", "vehicle", "planning"]);
    expect(fieldOf(groups, "control", "controlState")?.value).toBe("Off");
    expect(fieldOf(groups, "control", "controller")?.value).toBe("VANTOR_POS");
    // The recording's mode 44 is no known mode.
    expect(fieldOf(groups, "control", "flightMode")?.value).toBe("Unknown (#44)");
    expect(fieldOf(groups, "vehicle", "voltage")?.value).toBe("22.2 V");
    expect(fieldOf(groups, "vehicle", "armed")?.value).toBe("Disarmed");
    expect(fieldOf(groups, "vehicle", "landed")?.value).toBe("Landed");
    // No status summary: the flight controller's link is not provided, and the group warns.
    expect(fieldOf(groups, "vehicle", "flightController")).toMatchObject({ value: "Not provided", quality: "unavailable" });
    expect(groups.find((g) => g.id === "vehicle")?.tone).toBe("warning");
    expect(groups.find((g) => g.id === "planning")?.fields.map((f) => f.value)).toEqual(["Not running", "Not provided", "None", "Not provided"]);
  });

  it.each([
    ["missing block", { flightControlState: null }, "unavailable", "Not provided", "neutral"],
    ["stale block", { flightControlStateFresh: false }, "stale", "Stale", "warning"],
    ["value of the wrong type", { flightControlState: { ...(recordedUav.flightControlState as JsonObject), batteryVoltageV: "22" } }, "invalid", "Invalid", "error"],
  ] as const)("field quality: %s", (_name, patch, quality, value, severity) => {
    const voltage = fieldOf(statusRailGroups(withBlocks(patch as JsonObject), "uav", "none", t), "vehicle", "voltage");
    expect(voltage).toMatchObject({ quality, value, severity });
  });

  it("a manual override is an error of the control group", () => {
    const groups = statusRailGroups(withBlocks({ flightControlState: { ...(recordedUav.flightControlState as JsonObject), manualOverride: true, controlMode: 2 } }), "uav", "none", t);
    expect(fieldOf(groups, "control", "manualOverride")).toMatchObject({ value: "Overridden", severity: "error" });
    expect(fieldOf(groups, "control", "flightMode")?.value).toBe("OFFBOARD");
    expect(groups.find((g) => g.id === "control")?.tone).toBe("error");
  });

  it.each([
    [1, "legacy", null, "Motion capture"],
    [3, "legacy", null, "VINS"],
    [4, "legacy", null, "Relocalization"],
    [3, "", null, "Unknown (#3)"],
    [10, "current", null, "OpenVINS"],
    [10, "legacy", null, "Unknown (#10)"],
    [8, "current", "viobot", "VIOBOT stereo3"],
    [42, "current", null, "Unknown (#42)"],
    [0, "current", null, "—"],
  ])("localization source %d in table %s", (sourceId, sourceTable, metricValue, text) => {
    expect(localizationSourceText({ sourceId, sourceTable }, metricValue, t)).toBe(text);
  });

  it("a stale status summary makes metric fields read Stale; the GNSS group follows the odometry source", () => {
    const summary = {
      metrics: [
        metric("com.kestrane.vantor.odom.source", "enum", "gnss"),
        metric("com.kestrane.vantor.odom.gnss.gps_status", "enum", "no_fix"),
        metric("com.kestrane.vantor.odom.gnss.satellites", "int", 7),
        metric("com.kestrane.vantor.flight_controller.connected", "bool", true),
      ],
    };
    const fresh = statusRailGroups(withBlocks({ statusSummary: summary, statusSummaryFresh: true }), "uav", "none", t);
    expect(fieldOf(fresh, "external", "gpsStatus")).toMatchObject({ value: "No fix", severity: "error" });
    expect(fieldOf(fresh, "external", "satellites")?.value).toBe("7");
    expect(fieldOf(fresh, "vehicle", "flightController")?.value).toBe("Connected");
    const stale = statusRailGroups(withBlocks({ statusSummary: summary, statusSummaryFresh: false }), "uav", "none", t);
    expect(fieldOf(stale, "vehicle", "flightController")).toMatchObject({ value: "Stale", quality: "stale" });
  });

  it("planning states come from the metrics by their camel-case names", () => {
    const summary = {
      metrics: [
        metric("com.kestrane.vantor.planning.main_state", "enum", "wait_task"),
        metric("com.kestrane.vantor.planning.task_state", "enum", "unknown_9"),
        metric("com.kestrane.vantor.planning.failure_reason", "text", "blocked"),
      ],
    };
    const groups = statusRailGroups(withBlocks({ statusSummary: summary, statusSummaryFresh: true, planningState: { distanceToGoalM: 3.25 }, planningStateFresh: true }), "uav", "vantor", t);
    const planning = groups.find((g) => g.id === "planning")!;
    expect(planning.fields.map((f) => f.value)).toEqual(["Standby", "Unknown (#9)", "blocked", "3.3 m"]);
    expect(planning.tone).toBe("error");
    expect(statusRailGroups(recordedUav, "uav", "ego", t).find((g) => g.id === "planning")?.fields[0].value).toBe("EGO running");
  });
});

describe("another station's lease", () => {
  it("is a conflict by the monitor's authority state, or by a refused claim of the vehicle's scope with code 11", () => {
    const lease = (state: string, reasonCode: number, scope = "com.kestrane.vantor") => ({ scope, state, reasonCode, requiresRevalidation: false, pending: false, detail: "" });
    const cases: [string, JsonObject, boolean][] = [
      ["held while revalidating", { authorityState: "CONFLICT", authorityLeases: [lease("CONTROLLER", 11)] }, true],
      ["refused with code 11", { authorityState: "WAIT", authorityLeases: [lease("WAIT", 11)] }, true],
      ["refused for another reason", { authorityState: "RECOVERING", authorityLeases: [lease("RECOVERING", 7)] }, false],
      ["another scope refused", { authorityState: "CONTROLLER", authorityLeases: [lease("CONTROLLER", 0), lease("WAIT", 11, "org.tessnet.mobility")] }, false],
      ["granted", { authorityState: "CONTROLLER", authorityLeases: [lease("CONTROLLER", 0)] }, false],
      ["no leases", {}, false],
    ];
    for (const [name, vehicle, conflict] of cases) expect(leaseHeldElsewhere(vehicle), name).toBe(conflict);
  });
});

describe("when the status display shows", () => {
  const base = { railVisible: true, attached: true, hasConnections: true, peerReady: true };
  it.each([
    ["active link", { ...base, evidence: { kind: "active", retainsScene: true } }, "active"],
    ["interrupted within its deadline", { ...base, evidence: { kind: "interrupted", retainsScene: true } }, "interrupted"],
    ["interrupted past its deadline", { ...base, evidence: { kind: "interrupted", retainsScene: false } }, "hidden"],
    ["terminal link", { ...base, evidence: { kind: "terminal", retainsScene: false } }, "hidden"],
    ["preference off", { ...base, railVisible: false, evidence: { kind: "active", retainsScene: true } }, "hidden"],
    ["detached", { ...base, attached: false, evidence: { kind: "active", retainsScene: true } }, "hidden"],
    ["no connections, peer ready", { ...base, hasConnections: false, evidence: null }, "active"],
  ] as const)("%s", (_name, input, mode) => {
    expect(displayMode(input)).toBe(mode);
  });
});

describe("pose readout", () => {
  const input = {
    position: { x: 4.633436, y: -1.8791677, z: 10 },
    velocity: { x: 0.19678597, y: 0.4852123, z: 0 },
    orientation: { x: 0, y: 0, z: 0.19145861, w: -0.9815007 },
    localFrameId: null,
    live: true,
    digits: 2,
    speedUnit: "mps" as const,
  };
  it("shows the pose with the preferred decimals and attitude in degrees", () => {
    const readout = poseReadout(input, t);
    expect(readout.position).toEqual(["4.63", "-1.88", "10.00"]);
    expect(readout.velocity).toEqual(["0.20", "0.49", "0.00"]);
    expect(readout.attitude).toEqual(["0.0", "0.0", "-22.1"]);
  });
  it("km/h multiplies by 3.6; a local frame is named; not live reads --", () => {
    expect(poseReadout({ ...input, speedUnit: "kmh" }, t).velocity).toEqual(["0.71", "1.75", "0.00"]);
    expect(poseReadout({ ...input, localFrameId: "odom" }, t).frameLabel).toBe("Local coordinates · odom");
    const dashed = poseReadout({ ...input, live: false }, t);
    expect([...dashed.position, ...dashed.velocity, ...dashed.attitude]).toEqual(Array(9).fill("--"));
  });
});
