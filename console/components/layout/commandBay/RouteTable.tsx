// The route editor's table: one row per waypoint, shared by the UAV and UGV planning tabs.

import { useStore } from "zustand";
import { Button } from "@carbon/react";
import { Add, RowInsert, TrashCan, type CarbonIconType } from "@carbon/icons-react";
import { waypointEditorStore, type ArrivalAction, type WaypointField } from "../../../platform/runtime/commands/waypointEditorStore";
import { shellStore } from "../../../platform/runtime/store/shellStore";

const W = "shell.objectPanel.commandBay.waypointMission";
const UNITS: Partial<Record<WaypointField, string>> = { x: "m", y: "m", z: "m", yaw: "°", hold: "s" };

export function RouteTable({ vehicleKey, ground, t }: { vehicleKey: string; ground: boolean; t: (key: string) => string }) {
  const route = useStore(waypointEditorStore, (state) => state.contexts[vehicleKey]);
  const editor = waypointEditorStore.getState();
  if (!route) return null;
  // A row's tool: an icon button named by its text, locked with the route.
  const tool = (icon: CarbonIconType, label: string, run: () => void) => (
    <Button kind="ghost" size="sm" hasIconOnly renderIcon={icon} iconDescription={label} tooltipPosition="left" disabled={route.locked} onClick={run} />
  );
  const columns: WaypointField[] = ground ? ["x", "y"] : ["x", "y", "z", "yaw", "hold"];
  if (route.waypoints.length === 0) {
    return (
      <div className="bay-route-empty">
        <p>{t(`${W}.empty`)}</p>
        <Button kind="tertiary" size="sm" renderIcon={Add} disabled={route.locked} onClick={() => editor.insertWaypoint(vehicleKey, 0)}>
          {t(`${W}.addWaypoint`)}
        </Button>
      </div>
    );
  }
  return (
    <div className="bay-route-frame">
    <table className="bay-route cds--data-table cds--data-table--xs" data-testid="route-table">
      <thead>
        <tr>
          <th>{t(`${W}.fields.sequence`)}</th>
          {columns.map((column) => (
            <th key={column} className="gcs-num-col">
              {t(`${W}.fields.${column}`)}
              {UNITS[column] && <span className="gcs-unit"> ({UNITS[column]})</span>}
            </th>
          ))}
          {!ground && <th className="bay-route__arrival">{t(`${W}.arrival.label`)}</th>}
          <th />
        </tr>
      </thead>
      <tbody>
        {route.waypoints.map((point, index) => (
          <tr
            key={point.id}
            aria-selected={route.selectedWaypointId === point.id}
            onClick={() => {
              shellStore.getState().setCameraFollowEnabled(false);
              editor.selectWaypoint(vehicleKey, point.id);
            }}
          >
            <td className="gcs-num">{index + 1}</td>
            {columns.map((column) => (
              <td key={column}>
                <input
                  className="cds--text-input cds--text-input--sm bay-route__input"
                  inputMode="decimal"
                  aria-label={`${t(`${W}.fields.${column}`)} ${index + 1}`}
                  disabled={route.locked}
                  value={point[column]}
                  onChange={(event) => editor.updateField(vehicleKey, point.id, column, event.target.value)}
                />
              </td>
            ))}
            {!ground && (
              <td>
                <select
                  className="cds--select-input cds--select-input--sm bay-route__select"
                  aria-label={`${t(`${W}.arrival.label`)} ${index + 1}`}
                  disabled={route.locked}
                  value={point.arrivalAction}
                  onChange={(event) => editor.setArrivalAction(vehicleKey, point.id, event.target.value as ArrivalAction)}
                >
                  {(["next", "holdCurrentYaw", "holdSetYaw"] as const).map((action) => (
                    <option key={action} value={action}>{t(`${W}.arrival.${action}`)}</option>
                  ))}
                </select>
              </td>
            )}
            <td className="bay-route__tools">
              {tool(RowInsert, t(`${W}.insertAfter`), () => editor.insertWaypoint(vehicleKey, index + 1))}
              {tool(TrashCan, t(`${W}.deleteWaypoint`), () => editor.deleteWaypoint(vehicleKey, point.id))}
            </td>
          </tr>
        ))}
      </tbody>
    </table>
    </div>
  );
}
