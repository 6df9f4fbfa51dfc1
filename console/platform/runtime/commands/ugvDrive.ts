// The UGV drive pad. At most one velocity action runs per vehicle: a change of direction first
// cancels the running action and waits for the vehicle to confirm its end, and only then
// starts the new one. One pump serialises park, cancel and start; presses made meanwhile only
// replace the pending request. The running action lives only while this pad renews it every
// 250 ms: the station stops a velocity lease its console stopped renewing, so a closed or
// frozen console lets the vehicle's own lease run out.

import type { JsonObject, TessnetMonitorCommand, TessnetMonitorCommandAck, TessnetMonitorSnapshot } from "../../bridge/records";
import type { CancelTimer, Clock } from "./clock";
import type { NotificationSink } from "./notifications";
import { actionStatesOf, asText, connectionOfVehicle, controllerFrameOf, findVehicle, idText, wireId } from "./snapshotView";
import { rawText, textKey, type TextRef } from "./textRef";

export type DriveDirection = "forward" | "backward" | "strafeLeft" | "strafeRight" | "turnLeft" | "turnRight";

export const DRIVE_TARGETS: Record<DriveDirection, { xMps: number; yMps: number; yawRateRadps: number }> = {
  forward: { xMps: 0.3, yMps: 0, yawRateRadps: 0 },
  backward: { xMps: -0.3, yMps: 0, yawRateRadps: 0 },
  strafeLeft: { xMps: 0, yMps: 0.3, yawRateRadps: 0 },
  strafeRight: { xMps: 0, yMps: -0.3, yawRateRadps: 0 },
  turnLeft: { xMps: 0, yMps: 0, yawRateRadps: 0.6 },
  turnRight: { xMps: 0, yMps: 0, yawRateRadps: -0.6 },
};

export const ACTION_END_TIMEOUT_MS = 11_000;
export const RENEWAL_PERIOD_MS = 250;
export const RENEWAL_ENDED_GRACE_MS = 2000;
const TERMINAL = new Set(["failed", "cancelled", "succeeded", "expired"]);
const M = "shell.objectPanel.commandBay.ugv.manual";

export function velocityCommand(direction: DriveDirection, controllerFrame: string): TessnetMonitorCommand {
  return {
    kind: "ugvVelocity",
    target: { kind: "body", ...DRIVE_TARGETS[direction] },
    leaseMs: 750,
    expectedControllerFrameId: controllerFrame,
  };
}

export function strafeAllowed(vehicle: JsonObject | null): boolean {
  const state = vehicle?.ugvControlState;
  return typeof state === "object" && state !== null && !Array.isArray(state) && state.driveType === 1;
}

export type WaitFailure = "session" | "timeout" | "interrupted";

export class ActionWaitError extends Error {
  // `shown` is what the operator reads of an action that ended by itself: the vehicle's
  // detail, else the console's words naming the phase.
  constructor(readonly reason: WaitFailure | "ended", message: string, readonly shown: TextRef | null = null) {
    super(message);
    this.name = "ActionWaitError";
  }
}

export interface DriveHost {
  clock: Clock;
  snapshot(): TessnetMonitorSnapshot | null;
  subscribe(listener: () => void): () => void;
  sendForVehicle(vehicleKey: string, command: TessnetMonitorCommand): Promise<TessnetMonitorCommandAck>;
  recordSessionEvent(event: string, fields: JsonObject): void;
  notifications: NotificationSink;
}

export interface AckScope {
  vehicleKey: string;
  rootActionId: string;
  connectionId: string;
  sessionId: string;
}

export function ackScope(vehicleKey: string, ack: TessnetMonitorCommandAck): AckScope {
  return {
    vehicleKey,
    rootActionId: idText(ack.rootActionId) || idText(ack.correlationId),
    connectionId: asText(ack.connectionId),
    sessionId: ack.sessionId === undefined || ack.sessionId === null ? "" : String(ack.sessionId),
  };
}

// Resolves when the vehicle reports the action in the expected phase; any other end, a change
// of session, silence past the time limit or an abort rejects.
export function waitForActionEnd(
  host: DriveHost,
  scope: AckScope,
  expected: "cancelled" | "succeeded",
  signal: AbortSignal,
): Promise<void> {
  return new Promise<void>((resolve, reject) => {
    let done = false;
    let stopTimer: CancelTimer = () => {};
    let unsubscribe: () => void = () => {};
    const finish = (error: ActionWaitError | null) => {
      if (done) return;
      done = true;
      stopTimer();
      unsubscribe();
      signal.removeEventListener("abort", onAbort);
      if (error) reject(error);
      else resolve();
    };
    const onAbort = () => finish(new ActionWaitError("interrupted", "interrupted"));
    const check = () => {
      const snapshot = host.snapshot();
      const vehicle = findVehicle(snapshot, scope.vehicleKey);
      const connection = connectionOfVehicle(snapshot, vehicle);
      const sessionId = connection?.sessionId === undefined || connection?.sessionId === null ? "" : String(connection.sessionId);
      if (!vehicle || !connection || (scope.sessionId !== "" && sessionId !== scope.sessionId) || asText(connection.state) !== "ACTIVE") {
        finish(new ActionWaitError("session", "session"));
        return;
      }
      const state = actionStatesOf(vehicle).find((entry) => entry.correlationId === scope.rootActionId);
      if (!state) return;
      if (state.phase === expected) finish(null);
      else if (TERMINAL.has(state.phase)) finish(new ActionWaitError("ended", state.detail || `ended as ${state.phase}`, state.detail ? rawText(state.detail) : textKey(`${M}.actionEnded`, { phase: state.phase })));
    };
    if (signal.aborted) {
      onAbort();
      return;
    }
    signal.addEventListener("abort", onAbort);
    stopTimer = host.clock.setTimeout(() => finish(new ActionWaitError("timeout", "timeout")), ACTION_END_TIMEOUT_MS);
    unsubscribe = host.subscribe(check);
    check();
  });
}

export interface DriveState {
  activeDirection: DriveDirection | null;
  activeActionId: string | null;
  error: TextRef | null;
  switching: boolean;
}

const IDLE: DriveState = { activeDirection: null, activeActionId: null, error: null, switching: false };

interface DriveRequest {
  direction: DriveDirection;
  command: TessnetMonitorCommand;
  vehicleKey: string;
}

interface RunningVelocity extends AckScope {
  direction: DriveDirection;
}

class PumpError extends Error {
  constructor(readonly reason: string, readonly text: TextRef) {
    super(reason);
  }
}

export class UgvDrivePad {
  private state: DriveState = IDLE;
  private request: DriveRequest | null = null;
  private running: RunningVelocity | null = null;
  private parkPendingFor: string | null = null;
  private pumping = false;
  private wait: AbortController | null = null;
  private noticeVehicle: string | null = null;
  private readonly listeners = new Set<() => void>();
  private readonly unsubscribeStore: () => void;

  private readonly stopRenewals: CancelTimer;
  private renewing = false;
  private endedByStation: RunningVelocity | null = null;
  // What the pad says once the hold it sent on giving up a drive has gone out.
  private holdNotice: TextRef | null = null;

  constructor(private readonly host: DriveHost) {
    this.unsubscribeStore = host.subscribe(() => this.watchRunning());
    this.stopRenewals = host.clock.setInterval(() => void this.renew(), RENEWAL_PERIOD_MS);
  }

  dispose(): void {
    this.unsubscribeStore();
    this.stopRenewals();
  }

  // The steady state only: while the pump parks, cancels or starts, the action it works on is
  // not renewed (a cancelled one could not be).
  private async renew(): Promise<void> {
    const running = this.running;
    const request = this.request;
    if (this.renewing || this.pumping || this.parkPendingFor !== null || !running || !request || !this.requestIsRunning()) return;
    if (this.endedByStation === running) return;
    this.renewing = true;
    try {
      await this.host.sendForVehicle(running.vehicleKey, { ...request.command, correlationId: wireId(running.rootActionId) });
    } catch (error) {
      if (this.running !== running) return;
      const message = error instanceof Error ? error.message : String(error);
      const ended = /^continuous control #\d+ is no longer active/.test(message);
      const stop = () => {
        if (this.running !== running) return;
        this.running = null;
        this.request = null;
        this.setState({ ...IDLE, error: textKey("shell.objectPanel.commandBay.directControl.feedbackDetails.renewalEnded") });
        this.publishError(running.vehicleKey);
      };
      if (!ended) {
        // Given up here (a gateway error, a refused check): the station would keep the vehicle
        // driving until its silence stop, so the hold goes at once, and the pad says so.
        this.giveUp(running.vehicleKey, textKey("shell.objectPanel.commandBay.directControl.feedbackDetails.renewalFailedHoldSent", { error: message }));
        return;
      }
      // Most often the vehicle ended it and its report is in the next snapshots: give them
      // their time, so the pad shows the vehicle's words rather than the station's.
      this.endedByStation = running;
      this.host.clock.setTimeout(stop, RENEWAL_ENDED_GRACE_MS);
    } finally {
      this.renewing = false;
    }
  }

  // Drops the drive and sends the vehicle a hold now, keeping `text` on the pad.
  private giveUp(vehicleKey: string, text: TextRef): void {
    this.holdNotice = text;
    this.running = null;
    this.request = null;
    this.parkPendingFor = vehicleKey;
    this.wait?.abort();
    this.setState({ ...IDLE, error: text });
    this.publishError(vehicleKey);
    void this.runPump();
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  current(): DriveState {
    return this.state;
  }

  busy(): boolean {
    return this.pumping || this.parkPendingFor !== null;
  }

  press(direction: DriveDirection, vehicleKey: string, allowed: { velocityOpen: boolean; movePointBusy: boolean }): void {
    if (!allowed.velocityOpen || allowed.movePointBusy || !vehicleKey) return;
    const vehicle = findVehicle(this.host.snapshot(), vehicleKey);
    if ((direction === "strafeLeft" || direction === "strafeRight") && !strafeAllowed(vehicle)) return;
    if (this.request?.direction === direction && this.request.vehicleKey === vehicleKey && this.parkPendingFor === null) return;
    this.host.recordSessionEvent("operator.action", { action: "ugvDirection", vehicleKey, direction });
    this.request = { direction, command: velocityCommand(direction, controllerFrameOf(vehicle)), vehicleKey };
    this.setState({ activeDirection: direction, activeActionId: null, error: null, switching: this.running !== null || this.pumping });
    void this.runPump();
  }

  // Stop now: whatever was asked for is dropped and the vehicle is told to hold.
  park(selectedVehicleKey: string): Promise<void> {
    const vehicleKey = this.running?.vehicleKey ?? this.request?.vehicleKey ?? selectedVehicleKey;
    this.request = null;
    if (!vehicleKey) return Promise.resolve();
    this.parkPendingFor = vehicleKey;
    this.wait?.abort();
    this.setState({ ...IDLE, error: this.state.error });
    return this.runPump();
  }

  // Letting go of a held direction parks, but only its own: the focus leaving the button a
  // moment after another direction was pressed must not stop that one.
  release(direction: DriveDirection): Promise<void> {
    if (this.request?.direction !== direction) return Promise.resolve();
    return this.park(this.request.vehicleKey);
  }

  // Leaving the panel, a closed velocity gate or another vehicle parks a running action.
  parkIfRunning(): Promise<void> {
    if (!this.running && !this.request) return Promise.resolve();
    return this.park(this.running?.vehicleKey ?? this.request?.vehicleKey ?? "");
  }

  private async runPump(): Promise<void> {
    if (this.pumping) return;
    this.pumping = true;
    try {
      do {
        try {
          await this.pumpOnce();
        } catch (error) {
          this.pumpFailed(error);
        }
      } while (this.parkPendingFor !== null || (this.request !== null && !this.requestIsRunning()));
    } finally {
      this.pumping = false;
    }
  }

  private requestIsRunning(): boolean {
    return (
      this.request !== null &&
      this.running !== null &&
      this.running.vehicleKey === this.request.vehicleKey &&
      this.running.direction === this.request.direction
    );
  }

  private async awaitEnd(scope: AckScope, expected: "cancelled" | "succeeded"): Promise<void> {
    const wait = new AbortController();
    this.wait = wait;
    try {
      await waitForActionEnd(this.host, scope, expected, wait.signal);
    } finally {
      if (this.wait === wait) this.wait = null;
    }
  }

  private async pumpOnce(): Promise<void> {
    for (;;) {
      if (this.parkPendingFor !== null) {
        const vehicleKey = this.parkPendingFor;
        this.parkPendingFor = null;
        this.running = null;
        let ack: TessnetMonitorCommandAck | null = null;
        const notice = this.holdNotice;
        this.holdNotice = null;
        try {
          ack = await this.host.sendForVehicle(vehicleKey, { kind: "ugvHold" });
          this.setError(notice);
        } catch (error) {
          this.setError(rawText(error instanceof Error ? error.message : String(error)));
        }
        if (this.request) {
          if (!ack) throw new PumpError("park", textKey(`${M}.parkFailed`));
          await this.awaitEnd(ackScope(vehicleKey, ack), "succeeded");
        }
        continue;
      }
      const request = this.request;
      if (!request) return;
      if (this.requestIsRunning()) return;
      const running = this.running;
      // An action the vehicle already ended (failed, expired unanswered) has nothing to cancel.
      const ended = running
        ? actionStatesOf(findVehicle(this.host.snapshot(), running.vehicleKey)).find((entry) => entry.correlationId === running.rootActionId)
        : undefined;
      if (running && ended && TERMINAL.has(ended.phase)) {
        this.running = null;
        continue;
      }
      if (running) {
        this.host.recordSessionEvent("ugv.direction.switch", {
          phase: "cancel",
          vehicleKey: running.vehicleKey,
          rootActionId: running.rootActionId,
          from: running.direction,
          to: request.direction,
        });
        await this.host.sendForVehicle(running.vehicleKey, {
          kind: "cancelUgvAction",
          actionKind: "velocity",
          correlationId: wireId(running.rootActionId),
        });
        try {
          await this.awaitEnd(running, "cancelled");
        } catch (error) {
          if (error instanceof ActionWaitError && error.reason === "interrupted") continue;
          throw error;
        }
        this.host.recordSessionEvent("ugv.direction.switch", {
          phase: "confirmed",
          vehicleKey: running.vehicleKey,
          rootActionId: running.rootActionId,
        });
        this.running = null;
        continue;
      }
      const ack = await this.host.sendForVehicle(request.vehicleKey, request.command);
      this.running = { ...ackScope(request.vehicleKey, ack), direction: request.direction };
      if (this.request === request && this.parkPendingFor === null) {
        this.setState({ ...this.state, activeActionId: this.running.rootActionId, switching: false });
      }
    }
  }

  private pumpFailed(error: unknown): void {
    const request = this.request;
    this.request = null;
    if (this.parkPendingFor !== null) return;
    const reason = error instanceof ActionWaitError ? error.reason : error instanceof PumpError ? error.reason : "error";
    this.host.recordSessionEvent("ugv.direction.switch", {
      phase: "failed",
      vehicleKey: request?.vehicleKey ?? this.running?.vehicleKey ?? "",
      rootActionId: this.running?.rootActionId ?? "",
      reason: error instanceof Error ? error.message : String(error),
    });
    let text: TextRef;
    if (reason === "session") text = textKey(`${M}.switchsession`);
    else if (reason === "timeout") text = textKey(`${M}.switchtimeout`);
    else if (error instanceof PumpError) text = error.text;
    else if (error instanceof ActionWaitError && error.shown) text = error.shown;
    else text = rawText(error instanceof Error ? error.message : String(error));
    // A velocity action that may still run (its cancel unconfirmed, a switch that failed) is
    // not left to the station's silence stop: the vehicle is told to hold now.
    const running = this.running;
    if (running) {
      this.giveUp(running.vehicleKey, text);
      return;
    }
    this.setState({ ...IDLE, error: text });
    this.publishError(request?.vehicleKey ?? null);
  }

  // The acknowledged action ending by itself (lease expiry, fault) empties the pad.
  private watchRunning(): void {
    const running = this.running;
    if (!running || this.state.activeActionId !== running.rootActionId) return;
    if (this.request?.direction !== running.direction) return;
    const vehicle = findVehicle(this.host.snapshot(), running.vehicleKey);
    const state = actionStatesOf(vehicle).find((entry) => entry.correlationId === running.rootActionId);
    if (!state || !TERMINAL.has(state.phase)) return;
    this.running = null;
    this.request = null;
    const error = state.phase === "failed" ? (state.detail ? rawText(state.detail) : textKey(`${M}.velocityFailed`)) : null;
    this.setState({ ...IDLE, error });
    this.publishError(running.vehicleKey);
  }

  private setError(error: TextRef | null): void {
    this.setState({ ...this.state, error });
    this.publishError(this.running?.vehicleKey ?? this.request?.vehicleKey ?? this.noticeVehicle);
  }

  private publishError(vehicleKey: string | null): void {
    const error = this.state.error;
    const id = (key: string) => `action:ugv-velocity:${key}`;
    if (!error) {
      if (this.noticeVehicle) this.host.notifications.dismiss(id(this.noticeVehicle));
      this.noticeVehicle = null;
      return;
    }
    if (!vehicleKey) return;
    if (this.noticeVehicle && this.noticeVehicle !== vehicleKey) this.host.notifications.dismiss(id(this.noticeVehicle));
    this.noticeVehicle = vehicleKey;
    this.host.notifications.upsert({
      id: id(vehicleKey),
      source: "action",
      title: textKey("shell.objectPanel.commandBay.ugv.notifications.velocity"),
      detail: error,
      severity: "error",
      phase: "failed",
      dismissPolicy: "persistent",
      vehicleKey,
      correlationId: null,
    });
  }

  private setState(state: DriveState): void {
    this.state = state;
    for (const listener of this.listeners) listener();
  }
}

export function currentActionText(state: DriveState): TextRef {
  if (!state.activeDirection) return textKey(`${M}.idle`);
  if (state.switching) return textKey(`${M}.switching`, { direction: textKey(`${M}.${state.activeDirection}`) });
  return textKey(`${M}.${state.activeDirection}`);
}
