import { describe, expect, it } from "vitest";
import {
  buildFormationRequest,
  defaultDraft,
  defaultLayout,
  leaderIdCheck,
  leaderTargetRequest,
  placeToken,
  previewTargets,
  unplacedTokens,
  unplaceToken,
  validateDraft,
  type FormationDraft,
} from "../../platform/runtime/fleet/formation";
import { clickTarget, drop, moveGesture, startGesture } from "../../components/workspaces/fleet/slotGrid";
import {
  fleetView,
  freezeBlocker,
  leaderFrame,
  leaderTargetBlocker,
  memberErrors,
  resultFeedback,
  submitBlocker,
  thrownFeedback,
  SET_CAPABILITY,
  LEADER_TARGET_CAPABILITY,
  STOP_DYNAMIC_CAPABILITY,
} from "../../components/workspaces/fleet/fleetGroup";
import { createFleetOpsStore } from "../../platform/runtime/store/fleetOps";
import type { TessnetVehicleSnapshot } from "../../platform/runtime/store/snapshotTypes";
import type { FleetGroup } from "../../platform/runtime/store/types";
import { TEXT_TABLES, textAt, type TextTable } from "../../platform/runtime/texts/registry";

const en = (key: string) => textAt(TEXT_TABLES["en-US"], `shell.fleetWorkspace.formation.${key}`);
const draft = (change: Partial<FormationDraft>, ids: number[] = [1, 2]): FormationDraft => ({ ...defaultDraft(ids), ...change });

describe("formation drafts are checked before anything is sent", () => {
  const cases: { name: string; ids: number[]; change: Partial<FormationDraft>; error: string | null }[] = [
    { name: "a ring of one member", ids: [1], change: { type: "dynamicRing" }, error: "ring" },
    { name: "a ring of two members", ids: [1, 2], change: { type: "dynamicRing" }, error: null },
    { name: "a ring of radius 0", ids: [1, 2], change: { type: "dynamicRing", ringRadius: 0 }, error: "ring" },
    { name: "a polygon of two members", ids: [1, 2], change: { type: "staticPolygon" }, error: "polygon" },
    { name: "a dynamic polygon of three", ids: [1, 2, 3], change: { type: "dynamicPolygon" }, error: null },
    { name: "a line with no spacing", ids: [1, 2], change: { type: "staticLine", lineSpacing: 0 }, error: "line" },
    { name: "a line with an unreadable angle", ids: [1, 2], change: { type: "staticLine", lineAngle: Number.NaN }, error: "line" },
    { name: "a figure eight with no Y scale", ids: [1, 2], change: { type: "dynamicLemniscate", lemniscateY: 0 }, error: "lemniscate" },
    { name: "a dynamic ring without speed", ids: [1, 2], change: { type: "dynamicRing", moveSpeed: 0 }, error: "speed" },
    { name: "no members at all", ids: [], change: {}, error: "empty" },
    { name: "a leader layout with agent id 300", ids: [1, 300], change: { workflow: "leader" }, error: "leaderIdRange" },
    { name: "a leader layout with agent id 0", ids: [0, 2], change: { workflow: "leader" }, error: "leaderIdRange" },
    { name: "a leader layout with a repeated id", ids: [4, 4], change: { workflow: "leader" }, error: "leaderIdUnique" },
    { name: "a leader layout missing a member", ids: [1, 2], change: { workflow: "leader", layout: unplaceToken(defaultLayout([1, 2]), 2) }, error: "leaderMembers" },
    { name: "a leader layout without the leader", ids: [1, 2], change: { workflow: "leader", layout: unplaceToken(defaultLayout([1, 2]), "leader") }, error: "virtualLeader" },
    { name: "a leader grid of 0", ids: [1, 2], change: { workflow: "leader", leaderSpacing: 0 }, error: "leaderSpacing" },
    { name: "a default leader layout", ids: [1, 2], change: { workflow: "leader" }, error: null },
  ];
  it.each(cases)("$name", ({ ids, change, error }) => {
    expect(validateDraft(draft(change, ids), ids)).toBe(error);
  });

  it("the texts are the operator's words", () => {
    expect(en("errors.ring")).toBe("A ring needs at least 2 members and a radius > 0.");
    expect(en("errors.leaderIdRange")).toBe("Leader member IDs must be integers from 1 to 255.");
  });

  // A hint or a field label that borrows another label's words shows the operator the wrong
  // thing: in every language these texts are their own.
  it.each(["zh-CN", "en-US", "uk-UA"] as const)("in %s the hints and the pose fields share no other label's text", (locale) => {
    const formation = ["shell", "fleetWorkspace", "formation"].reduce((node, name) => node[name] as TextTable, TEXT_TABLES[locale]);
    const texts = Object.entries(formation).filter((e): e is [string, string] => typeof e[1] === "string");
    const own = ["freezeHint", "resetLayoutHint", "sendLeaderTargetHint", "mapDragHint", "targetX", "targetY", "targetYaw", "mapSlots", "unknownMember"];
    for (const key of own) {
      const text = formation[key];
      expect(typeof text).toBe("string");
      expect({ key, sharedWith: texts.filter(([other, t]) => other !== key && t === text).map(([other]) => other) }).toEqual({ key, sharedWith: [] });
    }
    // The busy words of the buttons are not their idle words.
    for (const [busy, idle] of [["submitting", "submit"], ["takeoff", "takeoff"], ["land", "land"]]) {
      expect(textAt(TEXT_TABLES[locale], `shell.wait.${busy}`)).not.toBe(formation[idle]);
    }
  });
});

describe("requests built from the draft", () => {
  it.each([
    { direction: 1 as const, speed: 0.15 },
    { direction: -1 as const, speed: -0.15 },
  ])("a dynamic ring in direction $direction carries radiusM and moveSpeedMps $speed", ({ direction, speed }) => {
    const request = buildFormationRequest("v1", draft({ type: "dynamicRing", ringRadius: 2.5, direction }));
    expect(request).toEqual({ vehicleKey: "v1", formationType: "dynamicRing", alignYawWithTrajectory: false, radiusM: 2.5, moveSpeedMps: speed });
  });

  it("a static line carries spacing and angle only, and never aligns yaw", () => {
    expect(buildFormationRequest("v1", draft({ type: "staticLine", alignYaw: true, lineSpacing: 2, lineAngle: 45 }))).toEqual({
      vehicleKey: "v1",
      formationType: "staticLine",
      alignYawWithTrajectory: false,
      spacingM: 2,
      angleDeg: 45,
    });
  });

  it("a leader formation carries 25 agent slots and 25 leader flags", () => {
    const request = buildFormationRequest("v1", draft({ workflow: "leader", leaderSpacing: 1.5 }, [7, 9]));
    const slots = Array(25).fill(0);
    slots[13] = 7;
    slots[6] = 9;
    const flags = Array(25).fill(false);
    flags[12] = true;
    expect(request).toEqual({ vehicleKey: "v1", formationType: "leader", alignYawWithTrajectory: false, spacingM: 1.5, agentSlots: slots, virtualLeaderSlots: flags });
  });

  it("a fixed leader target turns the yaw in degrees into a quaternion about z", () => {
    const request = leaderTargetRequest("v1", { mode: "fixed", topic: "", x: 8, y: 4, yaw: 90 }, "map", "");
    const pose = (request.target as { pose: Record<string, number> }).pose;
    expect(request.target).toMatchObject({ kind: "fixedPose", sourceStampNs: 0, frameId: "map" });
    expect(pose.xM).toBe(8);
    expect(pose.yM).toBe(4);
    expect(pose.qz).toBeCloseTo(Math.SQRT1_2, 12);
    expect(pose.qw).toBeCloseTo(Math.SQRT1_2, 12);
    expect(leaderTargetRequest("v1", { mode: "topic", topic: "", x: 0, y: 0, yaw: 0 }, "map", "/odom").target).toEqual({ kind: "odomTopic", sourceStampNs: 0, odomTopic: "/odom" });
  });
});

describe("the slot grid", () => {
  it("places members in topology order around the leader in slot 12", () => {
    const layout = defaultLayout([1, 2, 3, 4]);
    expect(layout[12]).toBe("leader");
    expect([layout[13], layout[6], layout[16], layout[11]]).toEqual([1, 2, 3, 4]);
    expect(unplacedTokens(layout, [1, 2, 3, 4])).toEqual([]);
  });

  it("dragging slot 13 onto the occupied slot 6 swaps the two members", () => {
    const layout = placeToken(defaultLayout([1, 2]), 1, 6);
    expect([layout[13], layout[6]]).toEqual([2, 1]);
  });

  it("an unplaced member dropped onto slot 6 unplaces its occupant", () => {
    const start = unplaceToken(defaultLayout([1, 2]), 1);
    expect(unplacedTokens(start, [1, 2])).toEqual([1]);
    const layout = placeToken(start, 1, 6);
    expect(layout[6]).toBe(1);
    expect(unplacedTokens(layout, [1, 2])).toEqual([2]);
  });

  it.each([
    { moves: [[3, 0]], dragging: false },
    { moves: [[4, 0]], dragging: false },
    { moves: [[3, 3]], dragging: true },
    { moves: [[5, 0], [0, 0]], dragging: true },
  ])("a press moved by $moves is a drag: $dragging", ({ moves, dragging }) => {
    let g = startGesture(1, 100, 100);
    for (const [dx, dy] of moves) g = moveGesture(g, 100 + dx, 100 + dy);
    expect(g.dragging).toBe(dragging);
  });

  it("dropping on the palette unplaces; a click picks, a second click places", () => {
    expect(drop(defaultLayout([1, 2]), 2, { kind: "palette" })[6]).toBeNull();
    const picked = clickTarget(defaultLayout([1, 2]), null, { kind: "slot", slot: 13 }, 1);
    expect(picked.picked).toBe(1);
    const placed = clickTarget(picked.layout, picked.picked, { kind: "slot", slot: 0 }, null);
    expect(placed.picked).toBeNull();
    expect([placed.layout[0], placed.layout[13]]).toEqual([1, null]);
  });
});

describe("the target preview", () => {
  it("a polygon of 4 members with side 1 lies on radius 0.707", () => {
    const points = previewTargets(draft({ type: "staticPolygon", polygonSide: 1 }, [1, 2, 3, 4]), [1, 2, 3, 4]);
    for (const p of points) expect(Math.hypot(p.x, p.y)).toBeCloseTo(0.7071, 4);
    expect(points[0].x).toBeCloseTo(0, 12);
    expect(points[0].y).toBeCloseTo(0.7071, 4);
  });

  it.each([
    { name: "a line is centred on the reference", change: { type: "staticLine" as const, lineSpacing: 2 }, ids: [1, 2, 3], want: [[-2, 0], [0, 0], [2, 0]] },
    { name: "a polygon of two stays at the origin", change: { type: "staticPolygon" as const }, ids: [1, 2], want: [[0, 0], [0, 0]] },
    { name: "a ring of radius 2", change: { type: "dynamicRing" as const, ringRadius: 2 }, ids: [1, 2], want: [[0, 2], [0, -2]] },
    { name: "a leader layout, one grid step each", change: { workflow: "leader" as const, leaderSpacing: 2 }, ids: [1, 2], want: [[2, 0], [-2, 2]] },
  ])("$name", ({ change, ids, want }) => {
    const points = previewTargets(draft(change, ids), ids);
    points.forEach((p, i) => {
      expect(p.x).toBeCloseTo(want[i][0], 9);
      expect(p.y).toBeCloseTo(want[i][1], 9);
    });
  });
});

const vehicle = (key: string, agentId: number, extra: Partial<TessnetVehicleSnapshot> = {}, capabilities = [SET_CAPABILITY, LEADER_TARGET_CAPABILITY, STOP_DYNAMIC_CAPABILITY]): TessnetVehicleSnapshot => ({
  descriptor: { vehicleKey: key, connectionId: "c1", entityUid: key, displayName: `UAV ${agentId}`, agentId, attached: true, vehicleKind: "uav", swarmMode: true, capabilities },
  ...extra,
});
const group = (members: string[]): FleetGroup => ({ id: "g1", title: "g", connectionId: "c1", vehicleKind: "uav", status: "ready", formation: "leader", commandAck: "idle", memberIds: members, topologyMemberIds: members });
const inputs = (vehicles: TessnetVehicleSnapshot[], state = "ACTIVE") => ({
  groups: [group(vehicles.map((v) => v.descriptor.vehicleKey))],
  selectedGroupId: "",
  vehiclesById: Object.fromEntries(vehicles.map((v) => [v.descriptor.vehicleKey, v])),
  connectionsById: { c1: { connectionId: "c1", state } },
  selectedVehicleKey: "",
  coordinatorKey: "",
  nowMs: 1000,
});

describe("the group, its entry member and the readiness of each action", () => {
  it("without a group there is no controllable group", () => {
    expect(fleetView({ ...inputs([]), groups: [] })).toBeNull();
  });

  it.each([
    { name: "a disconnected entry member", vehicles: [vehicle("a", 1), vehicle("b", 2)], state: "DISCONNECTED", submit: "disconnected", target: "disconnected", freeze: "disconnected" },
    { name: "no formation capabilities", vehicles: [vehicle("a", 1, {}, [])], state: "ACTIVE", submit: "noSetCapability", target: "noLeaderCapability", freeze: "noStopCapability" },
    { name: "agent id 300", vehicles: [vehicle("a", 1), vehicle("b", 300)], state: "ACTIVE", submit: null, leaderSubmit: "leaderIdRange", target: "leaderIdRange", freeze: "notDynamic" },
    { name: "no formation yet", vehicles: [vehicle("a", 1), vehicle("b", 2)], state: "ACTIVE", submit: null, target: "waitingEstablished", freeze: "notDynamic" },
    {
      name: "a running dynamic formation",
      vehicles: [vehicle("a", 1, { formationState: { formationEstablished: true, dynamicRunning: true, frameId: "odom" } }), vehicle("b", 2)],
      state: "ACTIVE",
      submit: null,
      target: null,
      freeze: null,
    },
  ])("$name", ({ vehicles, state, submit, leaderSubmit, target, freeze }) => {
    const view = fleetView(inputs(vehicles, state))!;
    expect(submitBlocker(view, "regular")?.key ?? null).toBe(submit);
    if (leaderSubmit) expect(submitBlocker(view, "leader")?.key).toBe(leaderSubmit);
    expect(leaderTargetBlocker(view)?.key ?? null).toBe(target);
    expect(freezeBlocker(view)?.key ?? null).toBe(freeze);
  });

  it("the entry member is the stored coordinator, else the selected vehicle, else the first member", () => {
    const vehicles = [vehicle("a", 1), vehicle("b", 2), vehicle("c", 3)];
    expect(fleetView(inputs(vehicles))!.entry.vehicleKey).toBe("a");
    expect(fleetView({ ...inputs(vehicles), selectedVehicleKey: "b" })!.entry.vehicleKey).toBe("b");
    expect(fleetView({ ...inputs(vehicles), selectedVehicleKey: "b", coordinatorKey: "c" })!.entry.vehicleKey).toBe("c");
  });

  it("the leader frame is the formation's, else the controller's navigation frame, else map", () => {
    expect(leaderFrame(fleetView(inputs([vehicle("a", 1, { formationState: { frameId: "odom" } })]))!)).toBe("odom");
    expect(leaderFrame(fleetView(inputs([vehicle("a", 1, { controllerNavigationFrameId: "nav" })]))!)).toBe("nav");
    expect(leaderFrame(fleetView(inputs([vehicle("a", 1)]))!)).toBe("map");
  });

  it("member errors are grouped by message", () => {
    const view = fleetView(inputs([vehicle("a", 1, { formationState: { lastError: "no fix" } }), vehicle("b", 2, { formationState: { lastError: "no fix" } }), vehicle("c", 3)]))!;
    expect(memberErrors(view.members)).toEqual([{ message: "no fix", labels: ["UAV 1", "UAV 2"] }]);
  });
});

describe("feedback of a request", () => {
  it.each([
    { result: { success: true, message: "", errorCode: 0 }, title: "delivered", code: null, message: "ok-text" },
    { result: { success: false, message: "busy", errorCode: 7 }, title: "rejected", code: 7, message: "busy" },
    { result: { success: false, message: "", errorCode: 0 }, title: "rejected", code: null, message: "refused-text" },
  ])("$result", ({ result, title, code, message }) => {
    const f = resultFeedback("Dynamic ring", "UAV 1", result, "ok-text", "refused-text");
    expect(f.title).toEqual({ key: title, values: { operation: "Dynamic ring" } });
    expect(f.code?.values?.code ?? null).toBe(code);
    expect(f.detail).toEqual({ key: "memberDetail", values: { members: "UAV 1", message } });
  });

  it("a thrown error is not sent, with its text or the fallback", () => {
    expect(thrownFeedback("Fleet land", new Error("socket closed"), "fallback").detail).toBe("socket closed");
    expect(thrownFeedback("Fleet land", null, "fallback").detail).toBe("fallback");
  });
});

describe("per-group preferences", () => {
  it("a membership change resets the draft and the layout; the same topology keeps them", () => {
    const store = createFleetOpsStore();
    store.getState().syncTopology("g1", "1,2", [1, 2]);
    store.getState().setDraft("g1", (d) => ({ ...d, type: "dynamicRing", ringRadius: 3, layout: placeToken(d.layout, 1, 6) }));
    store.getState().syncTopology("g1", "1,2", [1, 2]);
    expect(store.getState().preferences.g1.draft.ringRadius).toBe(3);
    store.getState().syncTopology("g1", "1,2,3", [1, 2, 3]);
    const reset = store.getState().preferences.g1;
    expect(reset.draft).toEqual(defaultDraft([1, 2, 3]));
    expect(reset.leaderTarget).toEqual({ mode: "fixed", topic: "", x: 8, y: 4, yaw: 0 });
    expect(reset.coordinatorKey).toBe("");
  });

  it("the leader marker for the scene changes only when it moves", () => {
    const store = createFleetOpsStore();
    const seen: unknown[] = [];
    store.subscribe((s) => seen.push(s.leaderMarker));
    const marker = { groupId: "g1", frameId: "map", x: 8, y: 4, source: "fixed" as const };
    store.getState().setLeaderMarker(marker);
    store.getState().setLeaderMarker({ ...marker });
    store.getState().setLeaderMarker(null);
    expect(seen).toEqual([marker, null]);
  });
});

describe("leader ids", () => {
  it.each([
    { ids: [1, 255], want: null },
    { ids: [1, 256], want: "leaderIdRange" },
    { ids: [1.5, 2], want: "leaderIdRange" },
    { ids: [Number.NaN], want: "leaderIdRange" },
    { ids: [3, 3], want: "leaderIdUnique" },
  ])("$ids", ({ ids, want }) => expect(leaderIdCheck(ids)).toBe(want));
});
