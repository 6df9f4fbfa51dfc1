import { describe, expect, it } from "vitest";
import { createWaypointEditorStore, missionWaypoints, uavRouteLocked } from "../../../platform/runtime/commands/waypointEditorStore";

const KEY = "conn::uav";

function editor() {
  const store = createWaypointEditorStore();
  store.getState().activate(KEY, true, false);
  return store;
}

const positions = (store: ReturnType<typeof editor>) => store.getState().contexts[KEY].waypoints.map((p) => p.scenePosition);

describe("the route editor", () => {
  it("starts with the three-point air route and one-point ground route", () => {
    const store = editor();
    expect(positions(store)).toEqual([[0, 0, 1.5], [5, 0, 1.5], [5, 4, 1.5]]);
    store.getState().activate("ground", true, true);
    expect(store.getState().contexts.ground.waypoints.map((p) => [p.scenePosition, p.arrivalAction])).toEqual([[[0, 0, 0], "next"]]);
  });

  it.each<[string, number, number[]]>([
    ["after the last", 3, [6, 4, 1.5]],
    ["between the first two", 1, [2.5, 0, 1.5]],
    ["before the first", 0, [-1, 0, 1.5]],
    ["past the end clamps", 99, [6, 4, 1.5]],
  ])("inserting %s", (_name, index, expected) => {
    const store = editor();
    store.getState().insertWaypoint(KEY, index);
    const route = store.getState().contexts[KEY];
    const inserted = route.waypoints[Math.min(index, 3)];
    expect(inserted.scenePosition).toEqual(expected);
    expect(route.selectedWaypointId).toBe(inserted.id);
  });

  it("a hold of -1 with Wait keeps the route back", () => {
    const store = editor();
    const second = store.getState().contexts[KEY].waypoints[1];
    store.getState().updateField(KEY, second.id, "hold", "-1");
    expect(missionWaypoints(store.getState().contexts[KEY])).toBeNull();
    store.getState().setArrivalAction(KEY, second.id, "next");
    expect(missionWaypoints(store.getState().contexts[KEY])?.[1]).toMatchObject({ holdTimeS: 0, arrivalAction: "next" });
  });

  it("a locked route ignores edits but keeps selection", () => {
    const store = editor();
    store.getState().setLocked(KEY, true);
    const before = store.getState().contexts[KEY].waypoints;
    store.getState().insertWaypoint(KEY, 0);
    store.getState().deleteWaypoint(KEY, before[0].id);
    store.getState().updatePosition(KEY, before[0].id, [9, 9, 9]);
    expect(store.getState().contexts[KEY].waypoints).toBe(before);
    store.getState().selectWaypoint(KEY, before[2].id);
    expect(store.getState().contexts[KEY].selectedWaypointId).toBe(before[2].id);
    expect(store.getState().focusRequest).toMatchObject({ position: [5, 4, 1.5], revision: 1 });
  });

  it("the route is locked while the planner runs a task this console did not start", () => {
    expect(uavRouteLocked({ activeActionKind: null, planningTaskState: 3, feedbackPhase: null })).toBe(true);
    expect(uavRouteLocked({ activeActionKind: null, planningTaskState: 0, feedbackPhase: null })).toBe(false);
    expect(uavRouteLocked({ activeActionKind: null, planningTaskState: null, feedbackPhase: "cancelling" })).toBe(true);
  });

  it("field texts stay as typed; drags round to two decimals and keep ground routes at z 0", () => {
    const store = editor();
    const first = store.getState().contexts[KEY].waypoints[0];
    store.getState().updateField(KEY, first.id, "x", "");
    expect(store.getState().contexts[KEY].waypoints[0]).toMatchObject({ x: "", scenePosition: [0, 0, 1.5] });
    store.getState().updatePosition(KEY, first.id, [1.234, 2.345, 3.456]);
    expect(store.getState().contexts[KEY].waypoints[0]).toMatchObject({ x: "1.23", y: "2.35", z: "3.46" });
    store.getState().activate("ground", true, true);
    const g = store.getState().contexts.ground.waypoints[0];
    store.getState().updatePosition("ground", g.id, [1, 1, 5]);
    store.getState().updateField("ground", g.id, "z", "4");
    expect(store.getState().contexts.ground.waypoints[0]).toMatchObject({ z: "0", scenePosition: [1, 1, 0] });
  });

  it("deleting the selected waypoint selects its successor; moves past the ends are ignored", () => {
    const store = editor();
    const [a, b, c] = store.getState().contexts[KEY].waypoints;
    store.getState().selectWaypoint(KEY, b.id, false);
    store.getState().deleteWaypoint(KEY, b.id);
    expect(store.getState().contexts[KEY].selectedWaypointId).toBe(c.id);
    store.getState().moveWaypoint(KEY, 0, -1);
    store.getState().moveWaypoint(KEY, 0, 1);
    expect(store.getState().contexts[KEY].waypoints.map((p) => p.id)).toEqual([c.id, a.id]);
  });
});
