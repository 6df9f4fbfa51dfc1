// The selected waypoint's readout over the 3-D view, while the route editor is shown.
import { useStore } from "zustand";
import { waypointEditorStore } from "../../platform/runtime/commands/waypointEditorStore";
import { useTexts } from "../../platform/runtime/texts";
import { waypointReadout } from "./waypointReadout";

export function WaypointReadout() {
  const { t } = useTexts();
  const route = useStore(waypointEditorStore, (s) => (s.visible && s.activeVehicleKey ? s.contexts[s.activeVehicleKey] : undefined));
  const readout = waypointReadout(route);
  if (!readout) return null;
  const title = [
    t("routeEditing.waypointNumber", { number: readout.number }),
    `X ${readout.x}`,
    `Y ${readout.y}`,
    `Z ${readout.z}`,
    `${t("routeEditing.previousLeg")} ${readout.leg}`,
    `${t("routeEditing.angleFromSceneX")} ${readout.angle}`,
  ].join(" · ");
  return (
    <div className="gcs-waypoint-readout" data-testid="waypoint-readout" title={title}>
      <strong>#{readout.number}</strong>
      <span>X <span className="gcs-waypoint-readout__value">{readout.x}</span></span>
      <span>Y <span className="gcs-waypoint-readout__value">{readout.y}</span></span>
      <span>Z <span className="gcs-waypoint-readout__value">{readout.z}</span></span>
      <span>{t("routeEditing.leg")} <span className="gcs-waypoint-readout__value">{readout.leg}</span></span>
      <span>{t("routeEditing.angle")} <span className="gcs-waypoint-readout__value">{readout.angle}</span></span>
    </div>
  );
}
