// Values derived from the store that several screens share.

import type { ShellData, Workspace } from "./types";

export const MAPPING_CAPABILITY = "com.kestrane.vantor.mapping.v1";

// Whether a vehicle's capability list offers the mapping the Point Cloud workspace needs.
export function advertisesMapping(capabilities: unknown): boolean {
  return Array.isArray(capabilities) && capabilities.some((c) => typeof c === "string" && c.trim().toLowerCase() === MAPPING_CAPABILITY);
}

export function visibleWorkspaces(state: ShellData): Workspace[] {
  if (state.sessionStage !== "live" && state.sessionStage !== "maintenance") return [];
  const base: Workspace[] = ["operations", "pointcloud", "video", "diagnostics", "tessnet", "maintenance"];
  const monitor = state.tessnetMonitor;
  const selectedKey = monitor.snapshot?.selectedVehicleKey ?? "";
  const selected = selectedKey ? monitor.vehiclesById[selectedKey] : undefined;
  const mapping = advertisesMapping(selected?.descriptor.capabilities);
  const swarm = Object.values(monitor.vehiclesById).some((v) => {
    const d = v.descriptor;
    return (d.vehicleKind === "uav" || d.vehicleKind === "ugv") && d.attached === true && d.availability !== "offline" && d.swarmMode === true;
  });
  const list = base.filter((w) => w !== "pointcloud" || mapping);
  return swarm ? ["fleet", ...list] : list;
}
