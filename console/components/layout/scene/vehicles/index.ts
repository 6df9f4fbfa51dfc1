// What a scene mounts to draw vehicles and to navigate: the model node per vehicle card,
// the model rules, and the cursor-anchored camera controls with their picking.
export { VehicleModelNode, type VehicleModelNodeProps, type VehicleScenePalette, type VehicleScenePick } from "./VehicleModelNode";
export { VehicleModel, type VehicleModelProps, type VehicleAppearance } from "./VehicleModel";
export { selectVehicleModel, VEHICLE_MODEL_NAMES, type VehicleModelName } from "./modelSelection";
export { preloadVehicleModels } from "./modelCache";
export { CursorAnchoredControls, type CursorAnchoredControlsProps, type OrbitControlsSettings } from "../navigation/CursorAnchoredControls";
export { pickAnchor, type AnchorPickOptions } from "../navigation/anchorPicking";
export { markNavigationPoints } from "../navigation/pointCloudIndex";
