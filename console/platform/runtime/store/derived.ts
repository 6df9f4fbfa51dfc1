// Values derived from the store that several screens share.

import type { ShellData, Workspace } from "./types";

export const MAPPING_CAPABILITY = "com.kestrane.vantor.mapping.v1";

// Whether a vehicle's capability list offers the mapping the Point Cloud workspace needs.
export function advertisesMapping(capabilities: unknown): boolean {
  return Array.isArray(capabilities) && capabilities.some((c) => typeof c === "string" && c.trim().toLowerCase() === MAPPING_CAPABILITY);
}

// Whether a vehicle can fly or drive in a managed fleet: a UAV or UGV, attached, not offline,
// in swarm mode. The Fleet workspace is shown, and its rail entry enabled, while one is.
export function fleetCapable(descriptor: { vehicleKind?: unknown; attached?: unknown; availability?: unknown; swarmMode?: unknown }): boolean {
  const kind = descriptor.vehicleKind;
  return (kind === "uav" || kind === "ugv") && descriptor.attached === true && descriptor.availability !== "offline" && descriptor.swarmMode === true;
}

export function visibleWorkspaces(state: ShellData): Workspace[] {
  if (state.sessionStage !== "live" && state.sessionStage !== "maintenance") return [];
  const base: Workspace[] = ["operations", "pointcloud", "video", "diagnostics", "tessnet", "maintenance"];
  const monitor = state.tessnetMonitor;
  const selectedKey = monitor.snapshot?.selectedVehicleKey ?? "";
  const selected = selectedKey ? monitor.vehiclesById[selectedKey] : undefined;
  const mapping = advertisesMapping(selected?.descriptor.capabilities);
  const swarm = Object.values(monitor.vehiclesById).some((v) => fleetCapable(v.descriptor));
  const list = base.filter((w) => w !== "pointcloud" || mapping);
  return swarm ? ["fleet", ...list] : list;
}
