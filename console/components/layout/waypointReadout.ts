// The selected waypoint's readout over the 3-D view: its number, position, and the leg from
// the previous waypoint with the leg's direction from the scene's +X axis.

import type { Route } from "../../platform/runtime/commands/waypointEditorStore";

export interface WaypointReadout {
  number: number;
  x: string;
  y: string;
  z: string;
  leg: string;
  angle: string;
}

// Magnitudes below half a centimetre read 0.00 rather than -0.00.
const metres = (v: number) => `${(Math.abs(v) < 0.005 ? 0 : v).toFixed(2)} m`;

export function waypointReadout(route: Route | undefined): WaypointReadout | null {
  if (!route || route.selectedWaypointId === null) return null;
  const index = route.waypoints.findIndex((w) => w.id === route.selectedWaypointId);
  if (index < 0) return null;
  const [x, y, z] = route.waypoints[index].scenePosition;
  let leg = "—";
  let angle = "—";
  if (index > 0) {
    const [px, py] = route.waypoints[index - 1].scenePosition;
    const dx = x - px;
    const dy = y - py;
    const length = Math.hypot(dx, dy);
    leg = `${length.toFixed(2)} m`;
    if (length > 0) {
      let degrees = (Math.atan2(dy, dx) * 180) / Math.PI;
      if (degrees < 0) degrees += 360;
      // Rounding may reach 360.0; the range is 0 to below 360.
      const shown = Number(degrees.toFixed(1)) >= 360 ? 0 : degrees;
      angle = `${shown.toFixed(1)}°`;
    }
  }
  return { number: index + 1, x: metres(x), y: metres(y), z: metres(z), leg, angle };
}
