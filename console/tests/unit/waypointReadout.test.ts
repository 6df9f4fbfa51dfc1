// The selected waypoint's readout: position, the leg from the previous waypoint and its angle.
import { describe, expect, it } from "vitest";
import { defaultRoute } from "../../platform/runtime/commands/waypointEditorStore";
import { waypointReadout } from "../../components/layout/waypointReadout";

describe("selected waypoint readout", () => {
  const route = defaultRoute(false);
  it.each([
    [1, { number: 1, x: "0.00 m", y: "0.00 m", z: "1.50 m", leg: "—", angle: "—" }],
    [2, { number: 2, x: "5.00 m", y: "0.00 m", z: "1.50 m", leg: "5.00 m", angle: "0.0°" }],
    [3, { number: 3, x: "5.00 m", y: "4.00 m", z: "1.50 m", leg: "4.00 m", angle: "90.0°" }],
  ])("waypoint %d", (number, expected) => {
    expect(waypointReadout({ ...route, selectedWaypointId: route.waypoints[number - 1].id })).toEqual(expected);
  });
  it("a leg backwards reads below 360°; coinciding points and tiny values read — and 0.00", () => {
    const points = route.waypoints.map((w) => ({ ...w }));
    points[1] = { ...points[1], scenePosition: [-1, -0.001, 1.5] };
    expect(waypointReadout({ ...route, waypoints: points, selectedWaypointId: points[1].id })).toMatchObject({ y: "0.00 m", angle: "180.1°" });
    points[1] = { ...points[1], scenePosition: [0, 0, 1.5] };
    expect(waypointReadout({ ...route, waypoints: points, selectedWaypointId: points[1].id })).toMatchObject({ leg: "0.00 m", angle: "—" });
    expect(waypointReadout({ ...route, selectedWaypointId: null })).toBeNull();
  });
});
