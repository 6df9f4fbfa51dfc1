// The Fleet workspace's per-group preferences (in memory only, keyed by group id) and the
// virtual leader target it shows. The main scene reads `leaderMarker` for its formation-leader
// marker: a point in the group's frame, or null when there is nothing to draw.
//
// A group's preferences start over from the defaults when its topology (the agent ids in
// order, joined by ",") changes, so a membership change resets the draft and the layout.

import { createStore } from "zustand/vanilla";
import { useStore } from "zustand";
import {
  defaultDraft,
  defaultLeaderTarget,
  type FormationDraft,
  type LeaderTargetDraft,
} from "../fleet/formation";

export interface FleetGroupPreferences {
  topologyKey: string;
  coordinatorKey: string;
  draft: FormationDraft;
  leaderTarget: LeaderTargetDraft;
}

export interface LeaderMarker {
  groupId: string;
  frameId: string;
  x: number;
  y: number;
  source: "fixed" | "topic" | "reported";
}

export interface FleetOpsState {
  preferences: Record<string, FleetGroupPreferences>;
  leaderMarker: LeaderMarker | null;
  // The group's preferences for this topology: the stored ones, or fresh defaults.
  preferencesFor(groupId: string, topologyKey: string, agentIds: readonly number[]): FleetGroupPreferences;
  // Creates or resets the group's preferences when the topology changed; idempotent.
  syncTopology(groupId: string, topologyKey: string, agentIds: readonly number[]): void;
  setDraft(groupId: string, change: (draft: FormationDraft) => FormationDraft): void;
  setLeaderTarget(groupId: string, change: (target: LeaderTargetDraft) => LeaderTargetDraft): void;
  setCoordinator(groupId: string, vehicleKey: string): void;
  setLeaderMarker(marker: LeaderMarker | null): void;
}

export const freshPreferences = (topologyKey: string, agentIds: readonly number[]): FleetGroupPreferences => ({
  topologyKey,
  coordinatorKey: "",
  draft: defaultDraft(agentIds),
  leaderTarget: defaultLeaderTarget(),
});

const sameMarker = (a: LeaderMarker | null, b: LeaderMarker | null) =>
  a === b || (a !== null && b !== null && a.groupId === b.groupId && a.frameId === b.frameId && a.x === b.x && a.y === b.y && a.source === b.source);

export function createFleetOpsStore() {
  return createStore<FleetOpsState>()((set, get) => {
    const update = (groupId: string, change: (p: FleetGroupPreferences) => FleetGroupPreferences) => {
      const current = get().preferences[groupId];
      if (!current) return;
      set({ preferences: { ...get().preferences, [groupId]: change(current) } });
    };
    return {
      preferences: {},
      leaderMarker: null,
      preferencesFor: (groupId, key, agentIds) => {
        const stored = get().preferences[groupId];
        return stored && stored.topologyKey === key ? stored : freshPreferences(key, agentIds);
      },
      syncTopology: (groupId, key, agentIds) => {
        const stored = get().preferences[groupId];
        if (stored && stored.topologyKey === key) return;
        set({ preferences: { ...get().preferences, [groupId]: freshPreferences(key, agentIds) } });
      },
      setDraft: (groupId, change) => update(groupId, (p) => ({ ...p, draft: change(p.draft) })),
      setLeaderTarget: (groupId, change) => update(groupId, (p) => ({ ...p, leaderTarget: change(p.leaderTarget) })),
      setCoordinator: (groupId, vehicleKey) => update(groupId, (p) => ({ ...p, coordinatorKey: vehicleKey })),
      setLeaderMarker: (marker) => {
        if (!sameMarker(get().leaderMarker, marker)) set({ leaderMarker: marker });
      },
    };
  });
}

export const fleetOpsStore = createFleetOpsStore();

export function useFleetOps<T>(selector: (state: FleetOpsState) => T): T {
  return useStore(fleetOpsStore, selector);
}
