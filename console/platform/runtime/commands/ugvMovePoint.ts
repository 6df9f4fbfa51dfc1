// Move to point on a UGV: the submission, its progress from the vehicle's action states and
// its cancellation. Only the newest submission may change what the panel shows.

import type { JsonObject, OperationResult, TessnetMonitorCommand, TessnetMonitorCommandAck } from "../../bridge/records";
import type { NotificationSink } from "./notifications";
import { actionStatesOf, asNumber, asObject, asText, type ActionState, idText, wireId } from "./snapshotView";
import { rawText, textKey, type TextRef } from "./textRef";

export type MovePointPhase =
  | "idle"
  | "submitting"
  | "accepted"
  | "running"
  | "succeeded"
  | "failed"
  | "cancelled"
  | "expired"
  | "cancelling";

export interface MovePointRequest {
  frame: "local" | "body";
  yawMode: "keep" | "set";
  xM: number;
  yM: number;
  yawRad: number;
}

export interface MovePointState {
  phase: MovePointPhase;
  detail: string;
  progressPercent: number | null;
  rootActionId: string;
  request: MovePointRequest | null;
  // The UGV control state seen while the action ran: a return to state 1 after leaving it
  // confirms a stop the vehicle did not report as an action phase.
  leftControlStateOne: boolean;
}

export const MOVE_POINT_IDLE: MovePointState = {
  phase: "idle",
  detail: "",
  progressPercent: null,
  rootActionId: "",
  request: null,
  leftControlStateOne: false,
};

export function movePointBusy(phase: MovePointPhase): boolean {
  return phase === "submitting" || phase === "accepted" || phase === "running" || phase === "cancelling";
}

export function movePointCommand(request: MovePointRequest, controllerFrame: string): TessnetMonitorCommand {
  const command: TessnetMonitorCommand = {
    kind: "ugvMovePoint",
    target: { kind: request.frame, xM: request.xM, yM: request.yM },
    yaw: { mode: request.yawMode, valueRad: request.yawMode === "keep" ? 0 : request.yawRad },
  };
  if (request.frame === "local") command.expectedControllerFrameId = controllerFrame;
  return command;
}

function movePointStates(vehicle: JsonObject | null): ActionState[] {
  return actionStatesOf(vehicle).filter((state) => state.commandKind.toLowerCase().includes("movepoint"));
}

// The panel's state after the vehicle's latest snapshot.
export function followMovePoint(state: MovePointState, vehicle: JsonObject | null): MovePointState {
  const states = movePointStates(vehicle);
  if (state.phase === "idle" || state.phase === "succeeded" || state.phase === "failed" || state.phase === "cancelled" || state.phase === "expired") {
    if (state.phase !== "idle") return state;
    const adopted = states.find((entry) => ["sent", "received", "accepted", "running"].includes(entry.phase));
    if (!adopted) return state;
    return {
      ...MOVE_POINT_IDLE,
      phase: adopted.phase === "running" ? "running" : adopted.phase === "sent" ? "submitting" : "accepted",
      rootActionId: adopted.correlationId,
      progressPercent: adopted.progressPercent,
      detail: adopted.detail,
    };
  }
  if (!state.rootActionId) return state;
  const action = states.find((entry) => entry.correlationId === state.rootActionId);
  const controlState = asNumber(asObject(vehicle?.ugvControlState)?.controlState);
  const left = state.leftControlStateOne || (controlState !== null && controlState !== 1);
  if (state.phase === "cancelling") {
    if (action?.phase === "cancelled") return { ...state, phase: "cancelled", detail: action.detail };
    if (action && (action.phase === "failed" || action.phase === "expired")) return { ...state, phase: action.phase, detail: action.detail };
    const stillRunning = action !== undefined && ["sent", "received", "accepted", "running"].includes(action.phase);
    if (left && controlState === 1 && !stillRunning) return { ...state, phase: "cancelled", leftControlStateOne: left };
    return left !== state.leftControlStateOne ? { ...state, leftControlStateOne: left } : state;
  }
  if (!action) return left !== state.leftControlStateOne ? { ...state, leftControlStateOne: left } : state;
  const phase: MovePointPhase =
    action.phase === "received" || action.phase === "accepted"
      ? "accepted"
      : action.phase === "running"
        ? "running"
        : (["succeeded", "failed", "cancelled", "expired"] as const).find((p) => p === action.phase) ?? state.phase;
  if (phase === state.phase && action.detail === state.detail && action.progressPercent === state.progressPercent && left === state.leftControlStateOne) return state;
  return { ...state, phase, detail: action.detail, progressPercent: action.progressPercent, leftControlStateOne: left };
}

export interface MovePointHost {
  sendForVehicle(vehicleKey: string, command: TessnetMonitorCommand): Promise<TessnetMonitorCommandAck>;
  parkDrive(): Promise<void>;
  notifications: NotificationSink;
}

export class UgvMovePoint {
  private state: MovePointState = MOVE_POINT_IDLE;
  private submission = 0;
  private readonly listeners = new Set<() => void>();

  constructor(private readonly host: MovePointHost) {}

  current(): MovePointState {
    return this.state;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  reset(): void {
    this.submission += 1;
    this.set(MOVE_POINT_IDLE, "");
  }

  async submit(vehicleKey: string, request: MovePointRequest, controllerFrame: string): Promise<void> {
    const submission = ++this.submission;
    await this.host.parkDrive();
    if (submission !== this.submission) return;
    this.set({ ...MOVE_POINT_IDLE, phase: "submitting", request }, vehicleKey);
    try {
      const ack = await this.host.sendForVehicle(vehicleKey, movePointCommand(request, controllerFrame));
      if (submission !== this.submission) return;
      // Only sent: the vehicle's own update turns it accepted (or failed, or expired unanswered).
      this.set({ ...this.state, rootActionId: idText(ack.rootActionId) || idText(ack.correlationId) }, vehicleKey);
    } catch (error) {
      if (submission !== this.submission) return;
      this.set({ ...this.state, phase: "failed", detail: error instanceof Error ? error.message : String(error) }, vehicleKey);
    }
  }

  async cancel(vehicleKey: string): Promise<void> {
    const { rootActionId } = this.state;
    if (!rootActionId || !movePointBusy(this.state.phase)) return;
    const submission = this.submission;
    this.set({ ...this.state, phase: "cancelling" }, vehicleKey);
    try {
      await this.host.sendForVehicle(vehicleKey, { kind: "cancelUgvAction", actionKind: "movePoint", correlationId: wireId(rootActionId) });
    } catch (error) {
      if (submission === this.submission) this.set({ ...this.state, phase: "failed", detail: error instanceof Error ? error.message : String(error) }, vehicleKey);
    }
  }

  snapshotChanged(vehicleKey: string, vehicle: JsonObject | null): void {
    const next = followMovePoint(this.state, vehicle);
    if (next !== this.state) this.set(next, vehicleKey);
  }

  private set(state: MovePointState, vehicleKey: string): void {
    const wasFailed = this.state.phase === "failed";
    this.state = state;
    const id = `action:ugv-movePoint:${vehicleKey}`;
    if (state.phase === "failed" && vehicleKey) {
      this.host.notifications.upsert({
        id,
        source: "action",
        title: textKey("shell.objectPanel.commandBay.ugv.notifications.movePoint"),
        detail: state.detail ? rawText(state.detail) : textKey("shell.objectPanel.commandBay.ugv.movePoint.failed"),
        severity: "error",
        phase: "failed",
        dismissPolicy: "persistent",
        vehicleKey,
        correlationId: state.rootActionId || null,
      });
    } else if (wasFailed && vehicleKey) this.host.notifications.dismiss(id);
    for (const listener of this.listeners) listener();
  }
}

export function movePointExecutable(input: {
  gateOpen: boolean;
  phase: MovePointPhase;
  frame: "local" | "body";
  controllerFrame: string;
}): { enabled: boolean; reason: TextRef | null } {
  if (input.frame === "local" && !input.controllerFrame) {
    return { enabled: false, reason: textKey("shell.objectPanel.commandBay.ugv.movePoint.localNeedsFrame") };
  }
  return { enabled: input.gateOpen && !movePointBusy(input.phase), reason: null };
}

// A planner answer that is not an acceptance is an error with the planner's own words.
// The planner said no; `reason` is its own words, empty when it gave none.
export class PlannerRefusal extends Error {
  constructor(readonly reason: string) {
    super(reason || "the planner refused the request");
  }
}

export function plannerAccepted(result: OperationResult): void {
  if (result.accepted === true) return;
  throw new PlannerRefusal(asText(result.message));
}
