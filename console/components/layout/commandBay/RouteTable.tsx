// The route editor's table: one row per waypoint, shared by the UAV and UGV planning tabs.

import { useStore } from "zustand";
import { waypointEditorStore, type ArrivalAction, type WaypointField } from "../../../platform/runtime/commands/waypointEditorStore";
import { shellStore } from "../../../platform/runtime/store/shellStore";

const W = "shell.objectPanel.commandBay.waypointMission";

export function RouteTable({ vehicleKey, ground, t }: { vehicleKey: string; ground: boolean; t: (key: string) => string }) {
  const route = useStore(waypointEditorStore, (state) => state.contexts[vehicleKey]);
  const editor = waypointEditorStore.getState();
  if (!route) return null;
  const columns: WaypointField[] = ground ? ["x", "y"] : ["x", "y", "z", "yaw", "hold"];
  if (route.waypoints.length === 0) {
    return (
      <div className="bay-route-empty">
        <p>{t(`${W}.empty`)}</p>
        <button type="button" disabled={route.locked} onClick={() => editor.insertWaypoint(vehicleKey, 0)}>
          {t(`${W}.addWaypoint`)}
        </button>
      </div>
    );
  }
  return (
    <table className="bay-route" data-testid="route-table">
      <thead>
        <tr>
          <th>{t(`${W}.fields.sequence`)}</th>
          {columns.map((column) => (
            <th key={column}>{t(`${W}.fields.${column}`)}</th>
          ))}
          {!ground && <th>{t(`${W}.arrival.label`)}</th>}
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
            <td>{index + 1}</td>
            {columns.map((column) => (
              <td key={column}>
                <input
                  disabled={route.locked}
                  value={point[column]}
                  onChange={(event) => editor.updateField(vehicleKey, point.id, column, event.target.value)}
                />
              </td>
            ))}
            {!ground && (
              <td>
                <select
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
            <td>
              <button type="button" disabled={route.locked} onClick={() => editor.insertWaypoint(vehicleKey, index + 1)}>
                {t(`${W}.insertAfter`)}
              </button>
              <button type="button" disabled={route.locked} onClick={() => editor.deleteWaypoint(vehicleKey, point.id)}>
                {t(`${W}.deleteWaypoint`)}
              </button>
            </td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}
