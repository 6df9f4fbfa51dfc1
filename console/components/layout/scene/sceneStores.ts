// Small stores of the scene beside the shell store: the navigation-goal picking mode and the
// formation leader target the Fleet workspace publishes for the scene.

import { createStore } from "zustand/vanilla";
import type { Vec3 } from "./sceneRules";
import { fleetOpsStore } from "../../../platform/runtime/store/fleetOps";
import { headingFromPick } from "../../../platform/runtime/commands/navGoal";

export interface NavGoalDraft {
  position: Vec3;
  headingPoint: Vec3 | null;
  yaw: number;
}

export interface NavGoalModeState {
  // "position": the next press picks the goal; "heading": the next press picks its heading.
  mode: "idle" | "position" | "heading";
  vehicleKey: string | null;
  draft: NavGoalDraft | null;
  hover: Vec3 | null;
  // The picked goal waiting for the operator's confirmation.
  confirm: { position: Vec3; yaw: number } | null;
  start(vehicleKey: string): void;
  cancel(): void;
  setHover(point: Vec3 | null): void;
  press(point: Vec3): void;
  closeConfirm(): void;
}

export function createNavGoalModeStore() {
  return createStore<NavGoalModeState>((set, get) => ({
    mode: "idle",
    vehicleKey: null,
    draft: null,
    hover: null,
    confirm: null,
    start: (vehicleKey) => set({ mode: "position", vehicleKey, draft: null, hover: null, confirm: null }),
    cancel: () => set({ mode: "idle", draft: null, hover: null }),
    setHover: (point) => {
      const { draft, mode } = get();
      if (mode === "heading" && draft && point) {
        const dx = point.x - draft.position.x;
        const dy = point.y - draft.position.y;
        set({ hover: point, draft: { ...draft, headingPoint: point, yaw: Math.hypot(dx, dy) >= 0.05 ? Math.atan2(dy, dx) : draft.yaw } });
      } else set({ hover: point });
    },
    press: (point) => {
      const { mode, draft } = get();
      if (mode === "position") set({ mode: "heading", draft: { position: point, headingPoint: null, yaw: 0 } });
      else if (mode === "heading" && draft) {
        // Too close to the goal to give a direction: wait for another press.
        const yaw = headingFromPick(draft.position, point);
        if (yaw === null) return;
        set({ mode: "idle", draft: null, hover: null, confirm: { position: draft.position, yaw } });
      }
    },
    closeConfirm: () => set({ confirm: null }),
  }));
}

export const navGoalMode = createNavGoalModeStore();

export interface LeaderTargetState {
  // The resolved leader target of the selected fleet group, or null while none resolves.
  target: { groupId: string; position: Vec3 } | null;
  setTarget(target: { groupId: string; position: Vec3 } | null): void;
}

export const formationLeaderTarget = createStore<LeaderTargetState>((set) => ({
  target: null,
  setTarget: (target) => set({ target }),
}));

// The Fleet workspace keeps its group's resolved leader target; the scene follows it.
fleetOpsStore.subscribe((state, previous) => {
  if (state.leaderMarker === previous.leaderMarker) return;
  const marker = state.leaderMarker;
  formationLeaderTarget.getState().setTarget(marker ? { groupId: marker.groupId, position: { x: marker.x, y: marker.y, z: 0 } } : null);
});
