// The route editor's table: one row per waypoint, shared by the UAV and UGV planning tabs.
// Yaw and wait inputs appear only where the row's arrival action uses them.

import { useEffect, useRef } from "react";
import { useStore } from "zustand";
import { Button, OverflowMenu, OverflowMenuItem, Select, SelectItem, TextInput } from "@carbon/react";
import { Add, OverflowMenuVertical } from "@carbon/icons-react";
import { waypointEditorStore, type ArrivalAction, type Waypoint, type WaypointField } from "../../../platform/runtime/commands/waypointEditorStore";
import { shellStore } from "../../../platform/runtime/store/shellStore";

const W = "shell.objectPanel.commandBay.waypointMission";
const ACTIONS: ArrivalAction[] = ["next", "holdCurrentYaw", "holdSetYaw"];

type Translate = (key: string, params?: Record<string, unknown>) => string;


export function RouteTable({ vehicleKey, ground, t }: { vehicleKey: string; ground: boolean; t: Translate }) {
  const route = useStore(waypointEditorStore, (state) => state.contexts[vehicleKey]);
  const editor = waypointEditorStore.getState();
  const rows = useRef(new Map<number, HTMLTableRowElement>());
  const selectedId = route?.selectedWaypointId ?? null;
  useEffect(() => {
    if (selectedId === null) return;
    rows.current.get(selectedId)?.scrollIntoView?.({ block: "nearest", inline: "start" });
  }, [selectedId]);
  if (!route) return null;
  // A row's tool: one entry of the row's action menu, locked with the route. The menu keeps
  // the table narrow enough for the object panel.
  const tool = (id: string, label: string, run: () => void, disabled = false, danger = false) => (
    <OverflowMenuItem key={id} itemText={label} data-tool={id} disabled={route.locked || disabled} isDelete={danger} hasDivider={danger} onClick={run} />
  );
  const select = (point: Waypoint) => {
    shellStore.getState().setCameraFollowEnabled(false);
    editor.selectWaypoint(vehicleKey, point.id);
  };
  const positions: WaypointField[] = ground ? ["x", "y"] : ["x", "y", "z"];
  const input = (point: Waypoint, index: number, field: WaypointField, label: string) => (
    <TextInput
      id={`route-${vehicleKey}-${point.id}-${field}`}
      labelText={`${label} ${index + 1}`}
      hideLabel
      size="sm"
      className="bay-route__input"
      inputMode="decimal"
      data-field={field}
      disabled={route.locked}
      value={point[field]}
      onClick={(event) => event.stopPropagation()}
      onKeyDown={(event) => event.stopPropagation()}
      onChange={(event) => editor.updateField(vehicleKey, point.id, field, event.target.value)}
    />
  );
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
  const last = route.waypoints.length - 1;
  return (
    <div className="bay-route-frame">
      <table className="bay-route cds--data-table cds--data-table--xs" data-testid="route-table">
        <thead>
          <tr>
            {/* Narrow columns may cut their heading; the whole text is its tooltip. */}
            <th title={t(`${W}.fields.sequence`)}>{t(`${W}.fields.sequence`)}</th>
            <th className="bay-route__arrival" title={t(`${W}.arrival.label`)}>{t(`${W}.arrival.label`)}</th>
            {positions.map((column) => (
              <th key={column} className="gcs-num-col">
                {t(`${W}.fields.${column}`)}
                <span className="gcs-unit"> (m)</span>
              </th>
            ))}
            <th className="gcs-num-col" title={t(`${W}.fields.yawWithUnit`)}>{t(`${W}.fields.yawWithUnit`)}</th>
            <th className="gcs-num-col" title={t(`${W}.fields.holdWithUnit`)}>{t(`${W}.fields.holdWithUnit`)}</th>
            <th title={t(`${W}.actions`)}>{t(`${W}.actions`)}</th>
          </tr>
        </thead>
        <tbody>
          {route.waypoints.map((point, index) => (
            <tr
              key={point.id}
              ref={(row) => {
                if (row) rows.current.set(point.id, row);
                else rows.current.delete(point.id);
              }}
              tabIndex={0}
              data-waypoint={point.id}
              aria-selected={route.selectedWaypointId === point.id}
              onClick={() => select(point)}
              onKeyDown={(event) => {
                if (event.target !== event.currentTarget || (event.key !== "Enter" && event.key !== " ")) return;
                event.preventDefault();
                select(point);
              }}
            >
              <td className="gcs-num">{index + 1}</td>
              <td>
                <Select
                  id={`route-${vehicleKey}-${point.id}-arrival`}
                  labelText={`${t(`${W}.arrival.label`)} ${index + 1}`}
                  hideLabel
                  size="sm"
                  className="bay-route__select"
                  // A narrow column cuts the chosen action short: its whole text on hover.
                  title={t(`${W}.arrival.${point.arrivalAction}`)}
                  data-field="arrivalAction"
                  disabled={route.locked}
                  value={point.arrivalAction}
                  onClick={(event) => event.stopPropagation()}
                  onKeyDown={(event) => event.stopPropagation()}
                  onChange={(event) => editor.setArrivalAction(vehicleKey, point.id, event.target.value as ArrivalAction)}
                >
                  {ACTIONS.map((action) => (
                    <SelectItem key={action} value={action} text={t(`${W}.arrival.${action}`)} />
                  ))}
                </Select>
              </td>
              {positions.map((column) => (
                <td key={column}>{input(point, index, column, t(`${W}.fields.${column}`))}</td>
              ))}
              <td>{point.arrivalAction === "holdSetYaw" && input(point, index, "yaw", t(`${W}.fields.yawWithUnit`))}</td>
              <td>{point.arrivalAction !== "next" && input(point, index, "hold", t(`${W}.fields.holdWithUnit`))}</td>
              <td className="bay-route__tools" onClick={(event) => event.stopPropagation()} onKeyDown={(event) => event.stopPropagation()}>
                {route.locked ? (
                  // A locked route takes no edits: the menu stays in place, disabled.
                  <Button kind="ghost" size="sm" hasIconOnly disabled renderIcon={OverflowMenuVertical} iconDescription={`${t(`${W}.actions`)} ${index + 1}`} />
                ) : (
                <OverflowMenu size="sm" flipped aria-label={`${t(`${W}.actions`)} ${index + 1}`} iconDescription={`${t(`${W}.actions`)} ${index + 1}`} data-tools={index + 1}>
                  {tool("insertBefore", t(`${W}.insertBefore`, { index: index + 1 }), () => editor.insertWaypoint(vehicleKey, index))}
                  {tool("insertAfter", t(`${W}.insertAfter`, { index: index + 1 }), () => editor.insertWaypoint(vehicleKey, index + 1))}
                  {tool("moveUp", t(`${W}.moveUp`), () => editor.moveWaypoint(vehicleKey, index, -1), index === 0)}
                  {tool("moveDown", t(`${W}.moveDown`), () => editor.moveWaypoint(vehicleKey, index, 1), index === last)}
                  {tool("delete", t(`${W}.deleteWaypoint`), () => editor.deleteWaypoint(vehicleKey, point.id), false, true)}
                </OverflowMenu>
                )}
              </td>
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}
