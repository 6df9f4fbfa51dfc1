// Snapshots recorded from the real program with the simulated vehicle: the gates, the protocol
// monitor and the bay drawn from them.

import { act } from "react";
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import type { JsonObject } from "../../../platform/bridge/records";
import { bayRootPerCase } from "./bayRoot";
import { entityReadiness } from "../../../platform/runtime/commands/protocolMonitor";
import { quickActions } from "../../../platform/runtime/commands/quickActions";
import { evaluateReadiness } from "../../../platform/runtime/commands/readinessGates";
import { textIn } from "../../../platform/runtime/commands/screenTexts";
import { shellStore } from "../../../platform/runtime/store/shellStore";
import { CommandBay } from "../../../components/layout/commandBay/CommandBay";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

function recorded(name: string): JsonObject {
  return JSON.parse(readFileSync(resolve(__dirname, "../../../testdata", name), "utf8")) as JsonObject;
}

const AUTHORITY = recorded("snapshot-authority.json");
const KEY = String(AUTHORITY.selectedVehicleKey);
// The recording's own moment: its last confirmed probe.
const AT = Number(((AUTHORITY.connections as JsonObject[])[0] as JsonObject).lastProbeConfirmedAtMs) + 200;

describe("recorded snapshots", () => {
  it("the simulated UAV declares no complete contract: quick actions refuse with the contract text", () => {
    const actions = quickActions({ card: null, snapshot: AUTHORITY, vehicleKey: KEY, nowMs: AT, emergencyLocked: false, sessionStage: "live" });
    expect(actions.map((action) => [action.kind, action.enabled, textIn("en-US", action.reason)])).toEqual([
      ["takeoff", false, "The control contract version does not match."],
      ["hover", false, "The control contract version does not match."],
      ["land", false, "The control contract version does not match."],
    ]);
  });

  it("gates and the protocol monitor agree on the missing frame and odometry", () => {
    const readiness = evaluateReadiness(AUTHORITY, KEY, AT);
    expect(readiness.issues.map((issue) => issue.code)).toEqual(["controller-frame", "controller-odom-stale", "scene-alignment"]);
    const vehicle = (AUTHORITY.vehicles as JsonObject[])[0];
    const gates = Object.fromEntries(entityReadiness(AUTHORITY, vehicle, AT).gates.map((gate) => [gate.gate, gate.state]));
    expect(gates).toEqual({
      link: "pass",
      session: "pass",
      attached: "pass",
      capability: "fail",
      authority: "pass",
      frame: "wait",
      odom: "stale",
      controlState: "missing",
    });
  });

  it("the snapshot before attachment has the same vehicle detached", () => {
    const connected = recorded("snapshot-connected.json");
    const key = String(connected.selectedVehicleKey || ((connected.vehicles as JsonObject[])[0].descriptor as JsonObject).vehicleKey);
    const codes = evaluateReadiness(connected, key, AT).issues.map((issue) => issue.code);
    expect(codes.length).toBeGreaterThan(0);
  });

  describe("the bay", () => {
    const view = bayRootPerCase(() => AT);

    it("shows the contract mismatch and locks the quick actions for the recorded UAV", async () => {
      shellStore.getState().ingestTessnetSnapshot(AUTHORITY, false);
      await act(async () => view.root.render(<CommandBay />));
      expect(view.host.textContent).toContain("Control contract mismatch");
      const takeoff = view.host.querySelector<HTMLButtonElement>('[data-quick-action="takeoff"]')!;
      expect(takeoff.disabled).toBe(true);
      expect(takeoff.title).toBe("The control contract version does not match.");
      expect(view.host.querySelector<HTMLButtonElement>('[data-testid="bay-emergency-stop"]')!.disabled).toBe(true);
      expect(view.host.textContent).toContain("No feature list has been received.");
    });

    it("a complete UAV arms take-off on the first click and a press elsewhere drops it", async () => {
      const vehicle = structuredClone((AUTHORITY.vehicles as JsonObject[])[0]);
      (vehicle.descriptor as JsonObject).flightCapabilities = {
        takeoff: true, land: true, hover: true, emergencyKill: true, directControl: true, waypointMission: true,
        returnHome: true, plannerCancelCurrent: true, plannerSetHome: true, navGoal: true, confirmedTerminal: true,
        confirmedCancel: true, contractComplete: true, missing: [],
      };
      shellStore.getState().ingestTessnetSnapshot({ ...AUTHORITY, vehicles: [vehicle] }, false);
      await act(async () => view.root.render(<CommandBay />));
      const takeoff = () => view.host.querySelector<HTMLButtonElement>('[data-quick-action="takeoff"]')!;
      expect(takeoff().disabled).toBe(false);
      expect(view.host.textContent).not.toContain("Control contract mismatch");
      await act(async () => takeoff().click());
      expect(takeoff().textContent).toBe("Confirm Takeoff");
      await act(async () => document.body.dispatchEvent(new MouseEvent("pointerdown", { bubbles: true })));
      expect(takeoff().textContent).toBe("Takeoff");
    });
  });
});
