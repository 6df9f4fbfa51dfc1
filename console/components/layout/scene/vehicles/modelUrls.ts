// The shipped model files; kept as files (never inlined) so the window and the gateway serve
// them under "/assets/".
import quadS0 from "../../../../assets/models/vantor-quad-s.glb?url&no-inline";
import quadS1 from "../../../../assets/models/vantor-quad-s-medium.glb?url&no-inline";
import quadS2 from "../../../../assets/models/vantor-quad-s-low.glb?url&no-inline";
import quadL from "../../../../assets/models/vantor-quad-l.glb?url&no-inline";
import rover from "../../../../assets/models/vantor-rover.glb?url&no-inline";
import type { VehicleModelName } from "./modelSelection";

export const QUAD_S_LEVEL_URLS: readonly [string, string, string] = [quadS0, quadS1, quadS2];

export const MODEL_URLS: Record<Exclude<VehicleModelName, "vantor-quad-s">, string> = {
  "vantor-quad-l": quadL,
  "vantor-rover": rover,
};
