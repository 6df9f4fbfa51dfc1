// The UGV planning tab's requests: route, stop-and-hold, set home and return home. Each
// outcome becomes one notification per vehicle; a planner that does not accept is an error.

import type { DesktopBridge } from "../../bridge/desktopBridge";
import type { JsonObject, TessnetMonitorCommand, TessnetMonitorCommandAck, TessnetMonitorSnapshot } from "../../bridge/records";
import { connectionEvidence } from "./connectionEvidence";
import type { NotificationSink } from "./notifications";
import { PlannerRefusal, plannerAccepted } from "./ugvMovePoint";
import { advertises, connectionOfVehicle, controllerFrameOf, controllerOdomPosition, descriptorOf, findVehicle } from "./snapshotView";
import { rawText, textKey, type TextRef } from "./textRef";
import { missionWaypoints, type Route } from "./waypointEditorStore";

export const UGV_PLANNER_CAPABILITIES = {
  cancelCurrent: "com.kestrane.vantor.ugv.planner.cancel-current.v1",
  navGoal: "com.kestrane.vantor.ugv.nav-goal.v1",
  returnHome: "com.kestrane.vantor.ugv.return-home.v1",
  setHome: "com.kestrane.vantor.ugv.planner.set-home.v1",
  waypointMission: "com.kestrane.vantor.ugv.waypoint-mission.v1",
} as const;

export type UgvPlannerAction = keyof typeof UGV_PLANNER_CAPABILITIES;

export function ugvPlannerAvailable(
  snapshot: TessnetMonitorSnapshot | null,
  vehicleKey: string,
  action: UgvPlannerAction,
  nowMs: number,
): boolean {
  const vehicle = findVehicle(snapshot, vehicleKey);
  if (!vehicle || descriptorOf(vehicle).attached !== true) return false;
  if (!connectionEvidence(connectionOfVehicle(snapshot, vehicle), nowMs).allowsRealtime) return false;
  return advertises(vehicle, UGV_PLANNER_CAPABILITIES[action]);
}

export type UgvCompletion = "hold" | "returnHomeAndHold";

export function ugvMissionCommand(route: Route, completion: UgvCompletion, controllerFrame: string): TessnetMonitorCommand | null {
  if (route.waypoints.length === 0) return null;
  const points = missionWaypoints({ ...route, groundConstrained: true });
  if (!points) return null;
  return {
    kind: "ugvWaypointMission",
    waypoints: points.map(({ arrivalAction, holdTimeS, xM, yM, yawRad }) => ({ arrivalAction, holdTimeS, xM, yM, yawRad })),
    taskName: "GCS Waypoints Task",
    completionAction: completion,
    expectedControllerFrameId: controllerFrame,
  };
}

export interface UgvPlanningHost {
  bridge: Pick<DesktopBridge, "cancelUgvPlanning" | "requestTessnetPlannerSetHome">;
  sendForVehicle(vehicleKey: string, command: TessnetMonitorCommand): Promise<TessnetMonitorCommandAck>;
  snapshot(): TessnetMonitorSnapshot | null;
  notifications: NotificationSink;
}

function notify(host: UgvPlanningHost, vehicleKey: string, outcome: { ok: boolean; text: TextRef }): void {
  const detail: TextRef = outcome.text;
  host.notifications.upsert({
    id: `action:ugv-planning:${vehicleKey}`,
    source: "action",
    title: textKey("shell.objectPanel.commandBay.ugvPlanningFeedback"),
    detail,
    severity: outcome.ok ? "info" : "error",
    phase: outcome.ok ? "accepted" : "failed",
    dismissPolicy: outcome.ok ? "auto" : "persistent",
    vehicleKey,
    correlationId: null,
  });
}

const P = "shell.objectPanel.commandBay.ugv.planning";

// A refusal without the planner's own words is the console's text; anything else is the back
// end's words after the lead-in.
function failureText(error: unknown): TextRef {
  if (error instanceof PlannerRefusal && !error.reason) return textKey(`${P}.rejected`);
  const message = error instanceof PlannerRefusal ? error.reason : error instanceof Error ? error.message : String(error);
  return textKey("shell.entry.connection.accessModal.errors.backend", { reason: rawText(message) });
}

async function run(host: UgvPlanningHost, vehicleKey: string, success: string, request: () => Promise<void>): Promise<boolean> {
  try {
    await request();
    notify(host, vehicleKey, { ok: true, text: textKey(`${P}.${success}`) });
    return true;
  } catch (error) {
    notify(host, vehicleKey, { ok: false, text: failureText(error) });
    return false;
  }
}

export function executeUgvRoute(host: UgvPlanningHost, vehicleKey: string, route: Route, completion: UgvCompletion): Promise<boolean> {
  const vehicle = findVehicle(host.snapshot(), vehicleKey);
  const command = ugvMissionCommand(route, completion, controllerFrameOf(vehicle));
  if (!command) return Promise.resolve(false);
  return run(host, vehicleKey, "routeSubmitted", async () => {
    await host.sendForVehicle(vehicleKey, command);
  });
}

export function stopUgvPlanning(host: UgvPlanningHost, vehicleKey: string): Promise<boolean> {
  return run(host, vehicleKey, "cancelAccepted", async () => {
    plannerAccepted(await host.bridge.cancelUgvPlanning({ vehicleKey }));
  });
}

export function setUgvHome(host: UgvPlanningHost, vehicleKey: string): Promise<boolean> {
  const vehicle: JsonObject | null = findVehicle(host.snapshot(), vehicleKey);
  const odometry = controllerOdomPosition(vehicle);
  if (!odometry) return Promise.resolve(false);
  return run(host, vehicleKey, "setHomeAccepted", async () => {
    plannerAccepted(
      await host.bridge.requestTessnetPlannerSetHome({
        vehicleKey,
        frameId: controllerFrameOf(vehicle),
        homeM: { x: odometry.x, y: odometry.y, z: 0 },
      }),
    );
  });
}

export function returnUgvHome(host: UgvPlanningHost, vehicleKey: string): Promise<boolean> {
  return run(host, vehicleKey, "returnSubmitted", async () => {
    await host.sendForVehicle(vehicleKey, { kind: "ugvReturnHome" });
  });
}
