// UAV waypoint missions: the route, its two-click execution, the planner stop and the status.

import { useEffect, useId, useMemo, useReducer, useState } from "react";
import { Button, Select, SelectItem } from "@carbon/react";
import { StateMark } from "../StateMark";
import { useStore } from "zustand";
import { errorText } from "../../../platform/runtime/commands/actionLifecycle";
import { systemClock } from "../../../platform/runtime/commands/clock";
import { TwoStepConfirmation } from "../../../platform/runtime/commands/confirmation";
import { checkFlightCapability } from "../../../platform/runtime/commands/readinessGates";
import { asNumber, asObject, asText, flightCapabilitiesOf } from "../../../platform/runtime/commands/snapshotView";
import { missionWaypoints, uavRouteLocked, waypointEditorStore } from "../../../platform/runtime/commands/waypointEditorStore";
import { RouteTable } from "./RouteTable";
import type { Bay } from "./useBay";
import { usePressOutside } from "./usePressOutside";

const W = "shell.objectPanel.commandBay.waypointMission";

export function UavPlanningPanel({ bay }: { bay: Bay }) {
  const { ops, vehicleKey, vehicle, readiness, t, text } = bay;
  const route = useStore(waypointEditorStore, (state) => state.contexts[vehicleKey]);
  const confirm = useMemo(() => new TwoStepConfirmation<"execute">(systemClock, 3000, "fromArm"), []);
  const [, bump] = useReducer((n: number) => n + 1, 0);
  const [error, setError] = useState("");
  const formId = useId();
  useEffect(() => confirm.subscribe(bump), [confirm]);
  usePressOutside(confirm, "data-confirm");
  useEffect(() => {
    waypointEditorStore.getState().activate(vehicleKey, true, false);
    return () => waypointEditorStore.getState().activate(null, false, false);
  }, [vehicleKey]);

  const planning = asObject(vehicle?.planningState);
  const fresh = vehicle?.planningStateFresh === true;
  const taskState = asNumber(planning?.taskState);
  const active = ops.actions.activeFor(vehicleKey);
  const feedback = ops.actions.feedbackFor(vehicleKey);
  const locked = uavRouteLocked({
    activeActionKind: active?.actionKind ?? null,
    planningTaskState: taskState,
    feedbackPhase: feedback?.actionKind === "waypointMission" ? feedback.phase : null,
  });
  useEffect(() => waypointEditorStore.getState().setLocked(vehicleKey, locked), [vehicleKey, locked]);

  const caps = flightCapabilitiesOf(vehicle);
  const gate = readiness.families.uavWaypointMission;
  const refused = checkFlightCapability(caps, "waypointMission");
  const enabled = gate.available && refused === null && !locked && (route?.waypoints.length ?? 0) > 0;
  const missionRunning = active?.actionKind === "waypointMission" || (taskState !== null && taskState >= 1 && taskState <= 6);

  const execute = async () => {
    if (!route) return;
    const waypoints = missionWaypoints(route);
    if (!waypoints) return;
    setError("");
    try {
      await ops.actions.start({
        vehicleKey,
        actionKind: "waypointMission",
        command: { kind: "uavWaypointMission", waypoints, taskName: "GCS Waypoints Task", completionAction: route.completionAction },
      });
    } catch (failure) {
      setError(errorText(failure));
    }
  };

  const value = (ok: boolean, shown: string) => (fresh ? (ok ? shown : "--") : t(`${W}.status.unavailable`));
  const total = asNumber(planning?.totalWaypoints) ?? 0;
  const index = asNumber(planning?.currentWaypointIndex) ?? 0;
  const distance = asNumber(planning?.distanceToGoalM);
  const main = asNumber(planning?.mainState);
  return (
    <section className="bay-planning" aria-label={t(`${W}.ariaLabel`)}>
      <p className="bay-line">{t(`${W}.routeSummary`, { count: route?.waypoints.length ?? 0 })}</p>
      <RouteTable vehicleKey={vehicleKey} ground={false} t={t} />
      <div className="bay-form">
        <Select
          id={`${formId}-completion`}
          size="sm"
          labelText={t(`${W}.completion.label`)}
          disabled={locked}
          value={route?.completionAction ?? "hover"}
          onChange={(event) => waypointEditorStore.getState().setCompletionAction(vehicleKey, event.target.value)}
        >
          {(["hover", "returnHomeAndLand", "landNow"] as const).map((option) => (
            <SelectItem key={option} value={option} text={t(`${W}.completion.${option}`)} />
          ))}
        </Select>
      </div>
      <div className="bay-actions">
        <Button
          kind={confirm.pendingAction() ? "danger" : "primary"}
          size="md"
          data-confirm="execute"
          disabled={!enabled}
          title={text(gate.reason ?? refused)}
          onClick={() => confirm.click("execute") && void execute()}
        >
          {confirm.pendingAction() ? t(`${W}.confirmExecute`) : t(`${W}.executeRoute`)}
        </Button>
        {missionRunning && (
          <Button kind="secondary" size="md" disabled={!caps.plannerCancelCurrent} onClick={() => void ops.actions.cancel(vehicleKey)}>
            {t(`${W}.stopAndHover`)}
          </Button>
        )}
      </div>
      {!gate.available && <p className="bay-reason"><StateMark tone="warning">{text(gate.reason)}</StateMark></p>}
      {error && <p className="bay-error"><StateMark tone="error">{error}</StateMark></p>}
      <dl className="bay-status">
        <dt>{t(`${W}.status.taskName`)}</dt>
        <dd>{value(asText(planning?.taskName) !== "", asText(planning?.taskName))}</dd>
        <dt>{t(`${W}.status.mainState`)}</dt>
        <dd>{value(main !== null, main !== null && main >= 0 && main <= 3 ? t(`${W}.status.main.${main}`) : String(main))}</dd>
        <dt>{t(`${W}.status.taskState`)}</dt>
        <dd>{value(taskState !== null, taskState !== null && taskState >= 0 && taskState <= 7 ? t(`${W}.status.task.${taskState}`) : String(taskState))}</dd>
        <dt>{t(`${W}.status.progress`)}</dt>
        <dd>{value(total > 0, `${Math.min(index + 1, total)} / ${total}`)}</dd>
        <dt>{t(`${W}.status.distance`)}</dt>
        <dd>{value(distance !== null && distance >= 0, `${(distance ?? 0).toFixed(1)} m`)}</dd>
      </dl>
    </section>
  );
}
