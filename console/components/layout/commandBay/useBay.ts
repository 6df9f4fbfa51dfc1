// What every panel of the bay reads: the selected vehicle, the one readiness evaluation, the
// translator and a re-render when the bay's own modules change.

import { useEffect, useMemo, useReducer } from "react";
import type { JsonObject, TessnetMonitorSnapshot } from "../../../platform/bridge/records";
import { bayOperations } from "../../../platform/runtime/commands/bayOperations";
import { awaitingConfirmation, flightControlLocked, vehicleStopped } from "../../../platform/runtime/commands/emergencyStop";
import { evaluateReadiness } from "../../../platform/runtime/commands/readinessGates";
import { findVehicle } from "../../../platform/runtime/commands/snapshotView";
import { renderText, type TextRef } from "../../../platform/runtime/commands/textRef";
import { useShellStore } from "../../../platform/runtime/store/shellStore";
import { useTexts } from "../../../platform/runtime/texts";

export function useBay() {
  const ops = bayOperations();
  const snapshot = useShellStore((state) => state.tessnetMonitor.snapshot) as unknown as TessnetMonitorSnapshot | null;
  const emergency = useShellStore((state) => state.emergencyStop);
  const vehicleKey = typeof snapshot?.selectedVehicleKey === "string" ? snapshot.selectedVehicleKey : "";
  const { t } = useTexts();
  const [, bump] = useReducer((n: number) => n + 1, 0);
  useEffect(() => ops.actions.subscribe(bump), [ops]);
  const now = Date.now();
  const vehicle: JsonObject | null = findVehicle(snapshot, vehicleKey);
  const readiness = useMemo(() => evaluateReadiness(snapshot, vehicleKey, now), [snapshot, vehicleKey, now]);
  const text = (ref: TextRef | null | undefined) => renderText(ref, (key, params) => t(key, params));
  return {
    ops,
    snapshot,
    vehicleKey,
    vehicle,
    now,
    readiness,
    t,
    text,
    emergency,
    // Flight controls of this vehicle are held: its stop, or the stop dialog open for it.
    locked: flightControlLocked(emergency, vehicleKey, vehicle),
    // The vehicle stands stopped (this console's stop or its own report); else, with `locked`,
    // the operator is still deciding in the dialog.
    stopped: vehicleStopped(emergency, vehicleKey, vehicle),
    awaitingStop: awaitingConfirmation(emergency, vehicleKey),
  };
}

export type Bay = ReturnType<typeof useBay>;
