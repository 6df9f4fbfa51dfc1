// Take-off, hold and land with their two-step confirmation, and the emergency stop button
// (its confirmation dialog belongs to the object panel: EmergencyStopDialog).

import { useEffect, useMemo, useReducer } from "react";
import { Button } from "@carbon/react";
import { StopFilledAlt } from "@carbon/icons-react";
import type { JsonObject } from "../../../platform/bridge/records";
import { QuickCommandTracker, quickCommandLabel, type QuickCommandKind } from "../../../platform/runtime/commands/commandStatus";
import { TwoStepConfirmation } from "../../../platform/runtime/commands/confirmation";
import { openEmergencyStop, stopAvailable } from "../../../platform/runtime/commands/emergencyStop";
import { checkFlightCapability, flightAvailability } from "../../../platform/runtime/commands/readinessGates";
import { quickActions } from "../../../platform/runtime/commands/quickActions";
import { flightCapabilitiesOf } from "../../../platform/runtime/commands/snapshotView";
import { systemClock } from "../../../platform/runtime/commands/clock";
import { textKey } from "../../../platform/runtime/commands/textRef";
import { shellStore, useShellStore } from "../../../platform/runtime/store/shellStore";
import type { Bay } from "./useBay";
import { usePressOutside } from "./usePressOutside";

const QUICK_CONFIRM_MS = 2000;

export function QuickActions({ bay }: { bay: Bay }) {
  const { ops, vehicleKey, snapshot, now, text, t } = bay;
  const sessionStage = useShellStore((state) => state.sessionStage);
  const workspace = useShellStore((state) => state.activeWorkspace);
  const confirm = useMemo(() => new TwoStepConfirmation<QuickCommandKind>(systemClock, QUICK_CONFIRM_MS, "afterLeave"), []);
  const tracker = useMemo(
    () =>
      new QuickCommandTracker({
        clock: systemClock,
        selectedVehicleKey: () => shellStore.getState().selectedVehicleKey(),
        snapshot: () => ops.snapshot(),
        send: (command) => ops.sendTessnetMonitorCommand(command),
        setStatus: (status) => shellStore.getState().setRecentCommandStatus(status as unknown as JsonObject | null),
        notifications: ops.notifications,
      }),
    [ops],
  );
  const [, bump] = useReducer((n: number) => n + 1, 0);
  useEffect(() => confirm.subscribe(bump), [confirm]);
  useEffect(() => confirm.clear(), [confirm, vehicleKey, workspace]);
  useEffect(() => tracker.storeChanged(), [tracker, snapshot]);
  usePressOutside(confirm, "data-quick-action");

  const actions = quickActions({ card: null, snapshot, vehicleKey, nowMs: now, emergencyLocked: bay.locked, sessionStage });
  useEffect(() => {
    const pending = confirm.pendingAction();
    if (pending && !actions.find((action) => action.kind === pending)?.enabled) confirm.clear();
  });

  // The stop's own availability: the link and attachment as for flight, not this vehicle's
  // lock, so a stop that failed to go out can be sent again; a stop on its way or reported
  // by the vehicle, or the dialog open, holds it.
  const link = flightAvailability(snapshot, vehicleKey, now, false);
  const flight = flightAvailability(snapshot, vehicleKey, now, bay.locked);
  const stopRefused = bay.vehicle ? checkFlightCapability(flightCapabilitiesOf(bay.vehicle), "emergencyKill") : null;
  const stopEnabled = link.available && stopRefused === null && stopAvailable(bay.emergency, vehicleKey, bay.vehicle);
  const stopTip = stopEnabled
    ? t("shell.objectPanel.commandBay.emergencyStopDescription")
    : text(link.reason ?? stopRefused ?? (bay.locked ? flight.reason : null)) || t("shell.objectPanel.commandBay.controlsUnavailable");

  return (
    <div className="bay-quick" data-testid="bay-quick-actions">
      <div className="bay-quick__actions">
        {actions.map((action) => {
          const pending = confirm.pendingAction() === action.kind;
          const label = quickCommandLabel(action.kind);
          return (
            <Button
              key={action.kind}
              kind={pending ? "primary" : "tertiary"}
              size="md"
              data-quick-action={action.kind}
              disabled={!action.enabled}
              title={text(action.reason)}
              className={pending ? "bay-pending" : undefined}
              onPointerLeave={() => confirm.pointerLeave(action.kind)}
              onPointerEnter={() => confirm.pointerEnter(action.kind)}
              onClick={() => {
                if (confirm.click(action.kind)) void tracker.dispatch(action.kind).catch(() => undefined);
              }}
            >
              {pending ? text(textKey("shell.objectPanel.commandBay.confirmCommand", { command: label })) : text(label)}
            </Button>
          );
        })}
      </div>
      {/* The stop keeps its own full-width row: nothing opens above it or moves it. */}
      <Button
        kind="danger"
        size="lg"
        className="bay-emergency"
        data-testid="bay-emergency-stop"
        disabled={!stopEnabled}
        title={stopTip}
        onClick={() => ops.setEmergencyState(openEmergencyStop(ops.emergencyState(), vehicleKey))}
      >
        <StopFilledAlt size={20} className="gcs-btn__lead" aria-hidden="true" />
        {t("widgets.emergency.primaryAction")}
      </Button>
    </div>
  );
}
