// The route editor: one route per vehicle, kept for the page's lifetime in a store of its own
// so the 3-D view and the planning tabs can both edit it without touching the main store.

import { createStore } from "zustand/vanilla";
import type { JsonObject } from "../../bridge/records";
import { finite } from "./directControl";

export type ArrivalAction = "next" | "holdCurrentYaw" | "holdSetYaw";
export type WaypointField = "x" | "y" | "z" | "yaw" | "hold";
export type Triple = [number, number, number];

export interface Waypoint {
  id: number;
  x: string;
  y: string;
  z: string;
  yaw: string;
  hold: string;
  arrivalAction: ArrivalAction;
  scenePosition: Triple;
  sceneYawRad: number;
}

export interface Route {
  completionAction: string;
  groundConstrained: boolean;
  locked: boolean;
  selectedWaypointId: number | null;
  transforming: boolean;
  waypoints: Waypoint[];
}

export interface FocusRequest {
  position: Triple;
  revision: number;
  vehicleKey: string;
  waypointId: number;
}

export interface WaypointEditorState {
  activeVehicleKey: string | null;
  visible: boolean;
  contexts: Record<string, Route>;
  focusRequest: FocusRequest | null;
  focusRevision: number;
  activate(vehicleKey: string | null, visible: boolean, groundConstrained: boolean): void;
  insertWaypoint(key: string, index: number): void;
  deleteWaypoint(key: string, id: number): void;
  moveWaypoint(key: string, index: number, step: -1 | 1): void;
  selectWaypoint(key: string, id: number, focus?: boolean): void;
  clearSelection(key: string): void;
  clearWaypoints(key: string): void;
  setArrivalAction(key: string, id: number, action: ArrivalAction): void;
  setCompletionAction(key: string, action: string): void;
  setLocked(key: string, locked: boolean): void;
  setTransforming(key: string, transforming: boolean): void;
  updateField(key: string, id: number, field: WaypointField, text: string): void;
  updatePosition(key: string, id: number, position: Triple): void;
  cancelFocus(): void;
}

let nextWaypointId = 4;

const toRad = (degrees: number) => (degrees * Math.PI) / 180;

function waypoint(id: number, x: number, y: number, z: number, yaw: string, hold: string, arrivalAction: ArrivalAction): Waypoint {
  return {
    id,
    x: String(x),
    y: String(y),
    z: String(z),
    yaw,
    hold,
    arrivalAction,
    scenePosition: [x, y, z],
    sceneYawRad: toRad(Number(yaw)),
  };
}

export function defaultRoute(groundConstrained: boolean): Route {
  const waypoints = groundConstrained
    ? [waypoint(1, 0, 0, 0, "0", "0", "next")]
    : [
        waypoint(1, 0, 0, 1.5, "0", "0", "next"),
        waypoint(2, 5, 0, 1.5, "0", "3", "holdCurrentYaw"),
        waypoint(3, 5, 4, 1.5, "90", "3", "holdSetYaw"),
      ];
  return {
    completionAction: "hover",
    groundConstrained,
    locked: false,
    selectedWaypointId: waypoints[0].id,
    transforming: false,
    waypoints,
  };
}

const twoDecimals = (value: number) => String(Math.round(value * 100) / 100);

export interface MissionWaypoint extends JsonObject {
  arrivalAction: ArrivalAction;
  holdTimeS: number;
  xM: number;
  yM: number;
  yawRad: number;
  zM: number;
}

// A route is sent only when every waypoint is complete; one bad value keeps the whole route back.
export function missionWaypoints(route: Route): MissionWaypoint[] | null {
  const out: MissionWaypoint[] = [];
  for (const point of route.waypoints) {
    const [x, y, z] = [finite(point.x), finite(point.y), route.groundConstrained ? 0 : finite(point.z)];
    const hold = point.arrivalAction === "next" ? 0 : finite(point.hold);
    const yawDeg = point.arrivalAction === "holdSetYaw" ? finite(point.yaw) : 0;
    if (x === null || y === null || z === null || hold === null || hold < 0 || yawDeg === null) return null;
    out.push({ arrivalAction: point.arrivalAction, holdTimeS: hold, xM: x, yM: y, yawRad: toRad(yawDeg), zM: z });
  }
  return out;
}

export function createWaypointEditorStore() {
  return createStore<WaypointEditorState>()((set, get) => {
    // Applies an edit to one route unless it is locked (selection is not an edit).
    const edit = (key: string, change: (route: Route) => Route | null) => {
      const route = get().contexts[key];
      if (!route || route.locked) return;
      const next = change(route);
      if (next) set({ contexts: { ...get().contexts, [key]: next } });
    };
    const replace = (key: string, route: Route) => set({ contexts: { ...get().contexts, [key]: route } });

    return {
      activeVehicleKey: null,
      visible: false,
      contexts: {},
      focusRequest: null,
      focusRevision: 0,

      activate(vehicleKey, visible, groundConstrained) {
        const state = get();
        const contexts = { ...state.contexts };
        const previous = state.activeVehicleKey;
        const nextKey = vehicleKey && visible ? vehicleKey : null;
        if (previous && previous !== nextKey && contexts[previous]?.transforming) {
          contexts[previous] = { ...contexts[previous], transforming: false };
        }
        if (nextKey && !contexts[nextKey]) contexts[nextKey] = defaultRoute(groundConstrained);
        const focusRequest = state.focusRequest && state.focusRequest.vehicleKey === nextKey ? state.focusRequest : null;
        set({ activeVehicleKey: nextKey, visible: nextKey !== null, contexts, focusRequest });
      },

      insertWaypoint(key, index) {
        edit(key, (route) => {
          const at = Math.max(0, Math.min(route.waypoints.length, Math.trunc(index)));
          const before = route.waypoints[at - 1];
          const after = route.waypoints[at];
          let position: Triple;
          if (before && after) {
            position = [0, 1, 2].map((i) => (before.scenePosition[i] + after.scenePosition[i]) / 2) as Triple;
          } else if (before) position = [before.scenePosition[0] + 1, before.scenePosition[1], before.scenePosition[2]];
          else if (after) position = [after.scenePosition[0] - 1, after.scenePosition[1], after.scenePosition[2]];
          else position = [0, 0, route.groundConstrained ? 0 : 1.5];
          if (route.groundConstrained) position[2] = 0;
          const id = nextWaypointId++;
          const created = waypoint(id, position[0], position[1], position[2], "0", "0", "next");
          const waypoints = [...route.waypoints.slice(0, at), created, ...route.waypoints.slice(at)];
          return { ...route, waypoints, selectedWaypointId: id };
        });
      },

      deleteWaypoint(key, id) {
        edit(key, (route) => {
          const index = route.waypoints.findIndex((point) => point.id === id);
          if (index < 0) return null;
          const waypoints = route.waypoints.filter((point) => point.id !== id);
          let selected = route.selectedWaypointId;
          if (selected === id) selected = (waypoints[index] ?? waypoints[waypoints.length - 1])?.id ?? null;
          return { ...route, waypoints, selectedWaypointId: selected };
        });
      },

      moveWaypoint(key, index, step) {
        edit(key, (route) => {
          const target = index + step;
          if (index < 0 || index >= route.waypoints.length || target < 0 || target >= route.waypoints.length) return null;
          const waypoints = route.waypoints.slice();
          [waypoints[index], waypoints[target]] = [waypoints[target], waypoints[index]];
          return { ...route, waypoints };
        });
      },

      selectWaypoint(key, id, focus = true) {
        const route = get().contexts[key];
        const point = route?.waypoints.find((entry) => entry.id === id);
        if (!route || !point) return;
        replace(key, { ...route, selectedWaypointId: id });
        if (focus) {
          const revision = get().focusRevision + 1;
          set({ focusRevision: revision, focusRequest: { position: [...point.scenePosition] as Triple, revision, vehicleKey: key, waypointId: id } });
        }
      },

      clearSelection(key) {
        const route = get().contexts[key];
        if (route) replace(key, { ...route, selectedWaypointId: null });
      },

      clearWaypoints(key) {
        edit(key, (route) => ({ ...route, waypoints: [], selectedWaypointId: null }));
      },

      setArrivalAction(key, id, action) {
        edit(key, (route) => ({
          ...route,
          waypoints: route.waypoints.map((point) => {
            if (point.id !== id) return point;
            if (action === "next") return { ...point, arrivalAction: action, hold: "0", yaw: "0", sceneYawRad: 0 };
            if (action === "holdCurrentYaw") return { ...point, arrivalAction: action, yaw: "0", sceneYawRad: 0 };
            return { ...point, arrivalAction: action };
          }),
        }));
      },

      setCompletionAction(key, action) {
        edit(key, (route) => ({ ...route, completionAction: action }));
      },

      setLocked(key, locked) {
        const route = get().contexts[key];
        if (route && route.locked !== locked) replace(key, { ...route, locked });
      },

      setTransforming(key, transforming) {
        const route = get().contexts[key];
        if (route && route.transforming !== transforming) replace(key, { ...route, transforming });
      },

      updateField(key, id, field, text) {
        edit(key, (route) => {
          if (field === "z" && route.groundConstrained) return null;
          return {
            ...route,
            waypoints: route.waypoints.map((point) => {
              if (point.id !== id) return point;
              const next: Waypoint = { ...point, [field]: text };
              const value = finite(text);
              if (value !== null) {
                if (field === "x" || field === "y" || field === "z") {
                  const position = [...point.scenePosition] as Triple;
                  position[field === "x" ? 0 : field === "y" ? 1 : 2] = value;
                  next.scenePosition = position;
                } else if (field === "yaw") next.sceneYawRad = toRad(value);
              }
              return next;
            }),
          };
        });
      },

      updatePosition(key, id, position) {
        edit(key, (route) => ({
          ...route,
          waypoints: route.waypoints.map((point) => {
            if (point.id !== id) return point;
            const [x, y, rawZ] = position;
            const z = route.groundConstrained ? 0 : rawZ;
            return { ...point, x: twoDecimals(x), y: twoDecimals(y), z: twoDecimals(z), scenePosition: [x, y, z] };
          }),
        }));
      },

      cancelFocus() {
        set({ focusRequest: null });
      },
    };
  });
}

export type WaypointEditorStore = ReturnType<typeof createWaypointEditorStore>;

// The page's one route editor.
export const waypointEditorStore: WaypointEditorStore = createWaypointEditorStore();

// Air routes are locked while a mission runs, whoever started it.
export function uavRouteLocked(input: {
  activeActionKind: string | null;
  planningTaskState: number | null;
  feedbackPhase: string | null;
}): boolean {
  if (input.activeActionKind === "waypointMission") return true;
  if (input.planningTaskState !== null && input.planningTaskState >= 1 && input.planningTaskState <= 6) return true;
  return ["sending", "accepted", "running", "cancelling"].includes(input.feedbackPhase ?? "");
}
