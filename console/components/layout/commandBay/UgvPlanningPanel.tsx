// UGV planning: the ground route, stop and hold, set home and return home.

import { useEffect, useId, useState } from "react";
import { Button, Select, SelectItem } from "@carbon/react";
import { useStore } from "zustand";
import { asNumber, asObject, asText } from "../../../platform/runtime/commands/snapshotView";
import {
  executeUgvRoute,
  returnUgvHome,
  setUgvHome,
  stopUgvPlanning,
  ugvMissionCommand,
  ugvPlannerAvailable,
  type UgvCompletion,
  type UgvPlanningHost,
} from "../../../platform/runtime/commands/ugvPlanning";
import { waypointEditorStore } from "../../../platform/runtime/commands/waypointEditorStore";
import { RouteTable } from "./RouteTable";
import type { Bay } from "./useBay";

const P = "shell.objectPanel.commandBay.ugv.planning";
const S = "shell.objectPanel.commandBay.waypointMission.status";
const MAIN_STATES = 4;
const TASK_STATES = 6;
// A state number as its text: "--" when missing, "Unknown (n)" past the known ones.
const named = (t: Bay["t"], group: "main" | "task", count: number, value: number | null) =>
  value === null ? "--" : Number.isInteger(value) && value >= 0 && value < count ? t(`${P}.${group}.${value}`) : t(`${P}.unknownState`, { value });

export function UgvPlanningPanel({ bay }: { bay: Bay }) {
  const { ops, vehicleKey, vehicle, snapshot, now, t } = bay;
  const route = useStore(waypointEditorStore, (state) => state.contexts[vehicleKey]);
  const [running, setRunning] = useState(false);
  const [completion, setCompletion] = useState<UgvCompletion>("hold");
  const [confirmReturn, setConfirmReturn] = useState(false);
  const formId = useId();
  useEffect(() => {
    waypointEditorStore.getState().activate(vehicleKey, true, true);
    return () => waypointEditorStore.getState().activate(null, false, true);
  }, [vehicleKey]);
  useEffect(() => waypointEditorStore.getState().setLocked(vehicleKey, running), [vehicleKey, running]);

  const host: UgvPlanningHost = {
    bridge: ops.bridge(),
    sendForVehicle: (key, command) => ops.sendTessnetMonitorCommandForVehicle(key, command),
    snapshot: () => ops.snapshot(),
    notifications: ops.notifications,
  };
  const can = (action: Parameters<typeof ugvPlannerAvailable>[2]) => ugvPlannerAvailable(snapshot, vehicleKey, action, now);
  const run = async (request: () => Promise<boolean>) => {
    setRunning(true);
    try {
      await request();
    } finally {
      setRunning(false);
    }
  };
  const planning = asObject(vehicle?.ugvPlanningState);
  const total = asNumber(planning?.totalWaypoints) ?? 0;
  const distance = asNumber(planning?.distanceToGoalM);
  const routeValid = route !== undefined && ugvMissionCommand(route, completion, "") !== null;

  return (
    <section className="bay-ugv-planning">
      <RouteTable vehicleKey={vehicleKey} ground t={t} />
      <div className="bay-form">
        <Select
          id={`${formId}-completion`}
          size="sm"
          labelText={t("shell.objectPanel.commandBay.waypointMission.completion.label")}
          value={completion}
          onChange={(event) => setCompletion(event.target.value as UgvCompletion)}
        >
          <SelectItem value="hold" text={t(`${P}.completionHold`)} />
          <SelectItem value="returnHomeAndHold" text={t(`${P}.completionReturnHome`)} />
        </Select>
      </div>
      <div className="bay-actions">
      <Button kind="primary" size="md" data-testid="ugv-route-execute" disabled={running || !can("waypointMission") || !routeValid} onClick={() => route && void run(() => executeUgvRoute(host, vehicleKey, route, completion))}>
        {t("shell.objectPanel.commandBay.waypointMission.executeRoute")}
      </Button>
      <Button kind="secondary" size="md" data-testid="ugv-planner-stop" disabled={!can("cancelCurrent")} onClick={() => void stopUgvPlanning(host, vehicleKey)}>
        {t(`${P}.stop`)}
      </Button>
      <Button kind="tertiary" size="md" disabled={running || !can("setHome") || !asObject(vehicle?.controllerOdom)} onClick={() => void run(() => setUgvHome(host, vehicleKey))}>
        {t(`${P}.setHome`)}
      </Button>
      <Button
        kind={confirmReturn ? "danger" : "tertiary"}
        size="md"
        disabled={running || !can("returnHome")}
        onClick={() => {
          if (!confirmReturn) return setConfirmReturn(true);
          setConfirmReturn(false);
          void run(() => returnUgvHome(host, vehicleKey));
        }}
        onBlur={() => setConfirmReturn(false)}
      >
        {confirmReturn ? t(`${P}.confirmReturnHome`) : t(`${P}.returnHome`)}
      </Button>
      </div>
      <dl className={vehicle?.ugvPlanningStateFresh === true ? "bay-status" : "bay-status bay-stale"}>
        <dt>{t(`${S}.taskName`)}</dt>
        <dd>{asText(planning?.taskName) || "--"}</dd>
        <dt>{t(`${S}.mainState`)}</dt>
        <dd>{named(t, "main", MAIN_STATES, asNumber(planning?.mainState))}</dd>
        <dt>{t(`${S}.taskState`)}</dt>
        <dd>{named(t, "task", TASK_STATES, asNumber(planning?.taskState))}</dd>
        {total > 0 && distance !== null && (
          <>
            <dt>{t(`${S}.distance`)}</dt>
            <dd>{distance.toFixed(1)} m</dd>
          </>
        )}
        {asText(planning?.failureReason) && (
          <>
            <dt>{t(`${S}.failure`)}</dt>
            <dd>{asText(planning?.failureReason)}</dd>
          </>
        )}
      </dl>
    </section>
  );
}
