// Which quick actions a UAV offers and why a missing one is locked. A vehicle the monitor
// knows is judged by the monitor's evidence and the vehicle's control contract; the card's
// own rules apply only to a card with no monitor vehicle behind it.

import type { TessnetMonitorSnapshot } from "../../bridge/records";
import { stationReachable } from "../../bridge/stationLink";
import type { QuickCommandKind } from "./commandStatus";
import { checkFlightCapability, flightAvailability } from "./readinessGates";
import { findVehicle, flightCapabilitiesOf, vehicleKindOf } from "./snapshotView";
import { textKey, type TextRef } from "./textRef";

export interface QuickActionCard {
  id: string;
  failsafe?: string | null;
  phase?: string | null;
  armState?: string | null;
  linkState?: string | null;
}

export interface QuickAction {
  kind: QuickCommandKind;
  enabled: boolean;
  reason: TextRef | null;
}

const L = "shell.objectPanel.commandBay.lockReasons";

function cardRules(card: QuickActionCard): Map<QuickCommandKind, TextRef | null> {
  const rules = new Map<QuickCommandKind, TextRef | null>();
  if (card.failsafe === "rtl") {
    rules.set("takeoff", textKey(`${L}.returning`));
    rules.set("land", null);
  } else if (card.phase === "obstacle-warning") {
    rules.set("takeoff", textKey(`${L}.obstacleWarning`));
    rules.set("land", null);
  } else {
    const armed = card.armState === "armed";
    rules.set("takeoff", armed && card.phase !== "preflight" ? textKey(`${L}.missionActive`) : null);
    rules.set("hover", null);
    rules.set("land", null);
  }
  if (!stationReachable()) {
    const reason = textKey("shell.objectPanel.commandBay.directControl.lockReasons.stationUnreachable");
    for (const kind of rules.keys()) rules.set(kind, rules.get(kind) ?? reason);
  } else if (card.linkState && card.linkState !== "connected") {
    const reason = textKey(card.linkState === "degraded" ? "shell.objectPanel.commandBay.directControl.lockReasons.bridgeUnresponsive" : `${L}.linkLost`);
    for (const kind of rules.keys()) rules.set(kind, rules.get(kind) ?? reason);
  }
  return rules;
}

export function quickActions(input: {
  card: QuickActionCard | null;
  snapshot: TessnetMonitorSnapshot | null;
  vehicleKey: string;
  nowMs: number;
  emergencyLocked: boolean;
  sessionStage: string;
}): QuickAction[] {
  if (input.sessionStage !== "live" && input.sessionStage !== "maintenance") return [];
  const vehicle = findVehicle(input.snapshot, input.vehicleKey);
  if (vehicle && vehicleKindOf(vehicle) !== "uav") return [];
  const kinds: QuickCommandKind[] = ["takeoff", "hover", "land"];
  const stopLocked = (action: QuickAction): QuickAction =>
    input.emergencyLocked ? { ...action, enabled: false, reason: action.reason ?? textKey("shell.objectPanel.commandBay.directControl.lockReasons.emergencyStop") } : action;

  if (vehicle) {
    const availability = flightAvailability(input.snapshot, input.vehicleKey, input.nowMs, input.emergencyLocked);
    const caps = flightCapabilitiesOf(vehicle);
    return kinds.map((kind) => {
      if (!availability.available) return stopLocked({ kind, enabled: false, reason: availability.reason });
      const refused = checkFlightCapability(caps, kind);
      return stopLocked({ kind, enabled: refused === null, reason: refused });
    });
  }
  if (!input.card) return kinds.map((kind) => ({ kind, enabled: false, reason: textKey("shell.objectPanel.commandBay.directControl.lockReasons.selectDevice") }));
  const rules = cardRules(input.card);
  return kinds.map((kind) => {
    if (!rules.has(kind)) return stopLocked({ kind, enabled: false, reason: null });
    const reason = rules.get(kind) ?? null;
    return stopLocked({ kind, enabled: reason === null, reason });
  });
}
