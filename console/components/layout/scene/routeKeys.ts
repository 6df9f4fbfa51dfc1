// Keyboard editing of the active route while the scene canvas has the focus: Escape clears the
// selection, Delete/Backspace removes the selected waypoint, arrows move it by 0.1 m.

import type { WaypointEditorStore } from "../../../platform/runtime/commands/waypointEditorStore";

export interface RouteKey {
  key: string;
  shiftKey: boolean;
  altKey: boolean;
  ctrlKey: boolean;
  metaKey: boolean;
  isComposing: boolean;
}

const STEP = 0.1;
const round6 = (v: number) => Math.round(v * 1e6) / 1e6;

// Returns true when the key was handled (the caller stops it there).
export function handleRouteKey(event: RouteKey, editor: WaypointEditorStore, buttonsHeld: boolean, dialogOpen: boolean): boolean {
  if (buttonsHeld || dialogOpen || event.altKey || event.ctrlKey || event.metaKey || event.isComposing) return false;
  const state = editor.getState();
  const key = state.activeVehicleKey;
  const route = key ? state.contexts[key] : undefined;
  if (!state.visible || !key || !route || route.locked || route.transforming || route.selectedWaypointId === null) return false;
  const id = route.selectedWaypointId;
  const waypoint = route.waypoints.find((w) => w.id === id);
  if (!waypoint) return false;
  if (event.key === "Escape") {
    state.clearSelection(key);
    return true;
  }
  if (!event.shiftKey && (event.key === "Delete" || event.key === "Backspace")) {
    state.deleteWaypoint(key, id);
    return true;
  }
  const [x, y, z] = waypoint.scenePosition;
  let next: [number, number, number] | null = null;
  if (event.shiftKey) {
    if (route.groundConstrained) return false;
    if (event.key === "ArrowUp") next = [x, y, round6(z + STEP)];
    else if (event.key === "ArrowDown") next = [x, y, round6(z - STEP)];
  } else if (event.key === "ArrowUp") next = [round6(x + STEP), y, z];
  else if (event.key === "ArrowDown") next = [round6(x - STEP), y, z];
  else if (event.key === "ArrowLeft") next = [x, round6(y + STEP), z];
  else if (event.key === "ArrowRight") next = [x, round6(y - STEP), z];
  if (!next) return false;
  state.cancelFocus();
  state.updatePosition(key, id, next);
  return true;
}
