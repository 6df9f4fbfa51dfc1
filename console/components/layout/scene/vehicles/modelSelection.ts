// Which model a vehicle is drawn with, from its kind and hardware id.
export const VEHICLE_MODEL_NAMES = ["vantor-quad-s", "vantor-quad-l", "vantor-rover"] as const;
export type VehicleModelName = (typeof VEHICLE_MODEL_NAMES)[number];

const PREFIX_MODELS: Record<string, VehicleModelName> = {
  VQS1: "vantor-quad-s",
  VQL1: "vantor-quad-l",
  VROV: "vantor-rover",
};

export function normaliseHardwareId(hardwareId: string | null | undefined): string {
  return typeof hardwareId === "string" ? hardwareId.trim().toUpperCase() : "";
}

export function selectVehicleModel(kind: string | null | undefined, hardwareId: string | null | undefined): VehicleModelName {
  const id = normaliseHardwareId(hardwareId);
  if (id.startsWith("SIM-UGV")) return "vantor-rover";
  if (id.startsWith("SIM-UAV")) return "vantor-quad-s";
  const byPrefix = PREFIX_MODELS[id.slice(0, 4)];
  if (byPrefix !== undefined && id.length >= 4) return byPrefix;
  return kind === "UGV" ? "vantor-rover" : "vantor-quad-s";
}

// Levels of the small UAV: 0 full, 1 medium, 2 low.
export const QUAD_S_LEVEL_FILES = ["vantor-quad-s.glb", "vantor-quad-s-medium.glb", "vantor-quad-s-low.glb"] as const;

export function modelFiles(name: VehicleModelName): readonly string[] {
  return name === "vantor-quad-s" ? QUAD_S_LEVEL_FILES : [`${name}.glb`];
}
