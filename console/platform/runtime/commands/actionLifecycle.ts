// Long-running vehicle actions started from the control tabs: one per vehicle, tracked by the
// root action id the bridge returns, repeated while a lease must be kept alive, and ended only
// by the vehicle's own terminal report, so a stop is never assumed before it is confirmed.

import type { JsonObject, TessnetMonitorCommand, TessnetMonitorCommandAck, TessnetMonitorSnapshot } from "../../bridge/records";
import type { CancelTimer, Clock } from "./clock";
import { stampedId, type CommandNotification, type NotificationSeverity, type NotificationSink } from "./notifications";
import { asNumber, asText, eventsOf, listOfObjects, idText, wireId } from "./snapshotView";
import { rawText, textJoin, textKey, textLines, type TextRef } from "./textRef";

export type ActionKind =
  | "directControl"
  | "waypointMission"
  | "takeoff"
  | "land"
  | "hover"
  | "navGoal"
  | "returnHome"
  | "emergencyKill";

export type FeedbackPhase = "sending" | "accepted" | "running" | "succeeded" | "cancelled" | "expired" | "failed" | "cancelling";

export interface ActionFeedback {
  actionKind: ActionKind;
  detail: TextRef;
  phase: FeedbackPhase;
  progressPercent: number | null;
  rootActionId: string;
}

export const REPEAT_PERIOD_MS = 250;
const RENEWAL_ENDED = /^continuous control #\d+ is no longer active/;
export const RENEWAL_ENDED_GRACE_MS = 2000;
const EVENT_KEYS_REMEMBERED = 128;
const TERMINAL: ReadonlySet<FeedbackPhase> = new Set(["succeeded", "cancelled", "expired", "failed"]);
const EVENT_PHASES: ReadonlySet<string> = new Set(["accepted", "running", "succeeded", "cancelled", "expired", "failed"]);
const D = "shell.objectPanel.commandBay.directControl.feedbackDetails";
const L = "shell.objectPanel.commandBay.directControl.lockReasons";

export class ActionError extends Error {
  constructor(readonly text: TextRef, message: string) {
    super(message);
    this.name = "ActionError";
  }
}

function valueAfter(detail: string, marker: string): string {
  const at = detail.indexOf(marker);
  if (at < 0) return "";
  return detail.slice(at + marker.length).split(/[\s,;]/)[0] ?? "";
}

// The bridge's action detail as the operator reads it.
export function mapActionDetail(detail: string, phase: FeedbackPhase | string): TextRef {
  let text: TextRef;
  if (detail.trim() === "") text = textKey(`${D}.notProvided`);
  else if (detail.includes("actions are simulation-only")) text = textKey(`${D}.simulationOnly`);
  // The station's refusal of a renewal, not a vehicle's fault report: no evidence to ask for.
  else if (RENEWAL_ENDED.test(detail)) return textKey(`${D}.renewalEnded`);
  else if (detail.includes("expected_controller_frame=") && detail.includes("received_frame=")) {
    text = textKey(`${D}.frameMismatch`, {
      expected: valueAfter(detail, "expected_controller_frame="),
      received: valueAfter(detail, "received_frame="),
    });
  } else text = rawText(detail);
  if (phase === "failed" && !detail.includes("source_stamp=")) text = textLines(text, textKey(`${D}.evidenceUnavailable`));
  return text;
}

export function feedbackSeverity(phase: FeedbackPhase): NotificationSeverity {
  if (phase === "succeeded") return "success";
  if (phase === "failed") return "error";
  if (phase === "cancelled" || phase === "expired") return "warning";
  return "info";
}

export function actionTitle(kind: ActionKind, failed: boolean): TextRef {
  const title = textKey(`shell.objectPanel.commandBay.actionLogTitles.${kind}`);
  return failed ? textJoin(title, textKey("shell.objectPanel.commandBay.actionLogTitles.failedSuffix")) : title;
}

export interface ActionHost {
  clock: Clock;
  snapshot(): TessnetMonitorSnapshot | null;
  controllerFrame(vehicleKey: string): string;
  sendForVehicle(vehicleKey: string, command: TessnetMonitorCommand): Promise<TessnetMonitorCommandAck>;
  plannerCancelForVehicle(vehicleKey: string): Promise<void>;
  notifications: NotificationSink;
}

export interface ActionStart {
  vehicleKey: string;
  actionKind: ActionKind;
  command: TessnetMonitorCommand;
  // Builds the command to re-send for the elapsed time since the start.
  repeat?: (elapsedMs: number) => TessnetMonitorCommand | null;
  durationMs?: number;
}

interface ActiveAction {
  actionKind: ActionKind;
  rootActionId: string;
  vehicleKey: string;
  cancelling: boolean;
  sendingRepeat: boolean;
  startedAtMs: number;
  stopRepeat: CancelTimer | null;
  stopEnd: CancelTimer | null;
}

export class ActionLifecycle {
  private readonly active = new Map<string, ActiveAction>();
  // Vehicles whose start is still waiting for its acknowledgement, and those of them that a
  // newer start asked to cancel once it arrives.
  private readonly starting = new Set<string>();
  private readonly cancelOnAck = new Set<string>();
  private readonly feedback = new Map<string, ActionFeedback>();
  private readonly lastEvent = new Map<string, string>();
  private readonly listeners = new Set<() => void>();

  constructor(private readonly host: ActionHost) {}

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  feedbackFor(vehicleKey: string): ActionFeedback | null {
    return this.feedback.get(vehicleKey) ?? null;
  }

  activeFor(vehicleKey: string): { actionKind: ActionKind; rootActionId: string; cancelling: boolean } | null {
    const action = this.active.get(vehicleKey);
    return action ? { actionKind: action.actionKind, rootActionId: action.rootActionId, cancelling: action.cancelling } : null;
  }

  async start(request: ActionStart): Promise<TessnetMonitorCommandAck> {
    const { vehicleKey, actionKind } = request;
    if (!vehicleKey) throw new ActionError(textKey(`${L}.selectDevice`), "Select and connect a device first.");
    // One action per vehicle, counting one whose start is still unanswered: it is cancelled
    // as soon as its id is known.
    if (this.active.has(vehicleKey) || this.starting.has(vehicleKey)) {
      if (this.active.has(vehicleKey)) void this.cancel(vehicleKey);
      else this.cancelOnAck.add(vehicleKey);
      throw new ActionError(
        textKey(`${D}.cancellationPending`),
        "The previous action is still awaiting Bridge cancellation confirmation.",
      );
    }
    const command = this.withFrame(request.command, vehicleKey, actionKind);
    this.feedback.delete(vehicleKey);
    this.changed();
    let ack: TessnetMonitorCommandAck;
    this.starting.add(vehicleKey);
    try {
      ack = await this.host.sendForVehicle(vehicleKey, command);
    } catch (error) {
      this.cancelOnAck.delete(vehicleKey);
      this.setFeedback(vehicleKey, { actionKind, phase: "failed", detail: mapActionDetail(errorText(error), "failed"), progressPercent: null, rootActionId: "" });
      throw error;
    } finally {
      this.starting.delete(vehicleKey);
    }
    const rootActionId = idText(ack.rootActionId) || idText(ack.correlationId);
    const action: ActiveAction = {
      actionKind,
      rootActionId,
      vehicleKey,
      cancelling: false,
      sendingRepeat: false,
      startedAtMs: this.host.clock.now(),
      stopRepeat: null,
      stopEnd: null,
    };
    this.active.set(vehicleKey, action);
    this.setFeedback(vehicleKey, { actionKind, phase: "sending", detail: textKey(`${D}.commandSent`), progressPercent: null, rootActionId });
    if (request.repeat) {
      const factory = request.repeat;
      action.stopRepeat = this.host.clock.setInterval(() => void this.repeatTick(action, factory), REPEAT_PERIOD_MS);
    }
    if (request.durationMs !== undefined) {
      action.stopEnd = this.host.clock.setTimeout(() => {
        if (this.active.get(vehicleKey) === action) void this.cancel(vehicleKey);
      }, request.durationMs);
    }
    if (this.cancelOnAck.delete(vehicleKey)) void this.cancel(vehicleKey);
    return ack;
  }

  async cancel(vehicleKey: string): Promise<void> {
    const action = this.active.get(vehicleKey);
    if (!action || action.cancelling) return;
    this.stopTimers(action);
    action.cancelling = true;
    this.setFeedback(vehicleKey, {
      actionKind: action.actionKind,
      phase: "cancelling",
      detail: textKey(`${D}.cancelling`),
      progressPercent: this.feedback.get(vehicleKey)?.progressPercent ?? null,
      rootActionId: action.rootActionId,
    });
    try {
      if (action.actionKind === "waypointMission") await this.host.plannerCancelForVehicle(vehicleKey);
      else {
        await this.host.sendForVehicle(vehicleKey, {
          kind: "cancelUavAction",
          actionKind: action.actionKind,
          correlationId: wireId(action.rootActionId),
        });
      }
    } catch (error) {
      if (this.active.get(vehicleKey) === action) this.active.delete(vehicleKey);
      this.setFeedback(vehicleKey, {
        actionKind: action.actionKind,
        phase: "failed",
        detail: mapActionDetail(errorText(error), "failed"),
        progressPercent: null,
        rootActionId: action.rootActionId,
      });
    }
  }

  // Progress from the snapshot's events: each root action's newest event is applied once.
  snapshotChanged(): void {
    const snapshot = this.host.snapshot();
    if (!snapshot) return;
    const events = listOfObjects(snapshot.events);
    const typed = eventsOf(snapshot);
    for (const action of [...this.active.values()]) {
      if (!action.rootActionId) continue;
      let newest = -1;
      for (let index = 0; index < typed.length; index += 1) {
        const event = typed[index];
        if (event.correlationId !== action.rootActionId) continue;
        if (newest < 0) newest = index;
        else {
          const best = typed[newest];
          if (event.timestampMs > best.timestampMs || (event.timestampMs === best.timestampMs && event.id >= best.id)) newest = index;
        }
      }
      if (newest < 0) continue;
      const event = typed[newest];
      const memoryKey = `${String(snapshot.sessionId ?? "")}|${action.vehicleKey}|${action.rootActionId}`;
      const eventKey = `${event.timestampMs}|${event.id}`;
      if (this.lastEvent.get(memoryKey) === eventKey) continue;
      this.remember(memoryKey, eventKey);
      if (!EVENT_PHASES.has(event.commandPhase)) continue;
      const phase = event.commandPhase as FeedbackPhase;
      const progress = asNumber((events[newest] as JsonObject).progressPercent);
      this.setFeedback(action.vehicleKey, {
        actionKind: action.actionKind,
        phase,
        detail: mapActionDetail(event.detail, phase),
        progressPercent: progress,
        rootActionId: action.rootActionId,
      });
      if (TERMINAL.has(phase)) {
        this.stopTimers(action);
        if (this.active.get(action.vehicleKey) === action) this.active.delete(action.vehicleKey);
        this.changed();
      }
    }
  }

  private withFrame(command: TessnetMonitorCommand, vehicleKey: string, kind: ActionKind): TessnetMonitorCommand {
    if (kind !== "directControl" && kind !== "waypointMission") return command;
    return { ...command, expectedControllerFrameId: this.host.controllerFrame(vehicleKey) };
  }

  private async repeatTick(action: ActiveAction, factory: (elapsedMs: number) => TessnetMonitorCommand | null): Promise<void> {
    if (action.sendingRepeat || action.cancelling || this.active.get(action.vehicleKey) !== action) return;
    const next = factory(this.host.clock.now() - action.startedAtMs);
    if (!next) return;
    action.sendingRepeat = true;
    try {
      await this.host.sendForVehicle(action.vehicleKey, {
        ...this.withFrame(next, action.vehicleKey, action.actionKind),
        correlationId: wireId(action.rootActionId),
      });
    } catch (error) {
      this.stopTimers(action);
      // Ended meanwhile (its terminal report overtook this answer, or a stop or a new start
      // replaced it): what the bay shows is that end's, not this renewal's refusal.
      if (this.active.get(action.vehicleKey) !== action) return;
      if (RENEWAL_ENDED.test(errorText(error))) {
        // The station ended the control, most often on the vehicle's own terminal report, which
        // the next snapshots bring: give it their time before saying the station ended it.
        action.stopEnd = this.host.clock.setTimeout(() => this.renewalEnded(action, error), RENEWAL_ENDED_GRACE_MS);
        return;
      }
      // Given up here (a gateway error, a refused check): the station would keep feeding the
      // vehicle until its silence stop, so the cancel goes at once, and the bay says so.
      this.active.delete(action.vehicleKey);
      this.setFeedback(action.vehicleKey, {
        actionKind: action.actionKind,
        phase: "failed",
        detail: textKey(`${D}.renewalFailedCancelSent`, { error: errorText(error) }),
        progressPercent: null,
        rootActionId: action.rootActionId,
      });
      this.sendGiveUpCancel(action);
    } finally {
      action.sendingRepeat = false;
    }
  }

  private sendGiveUpCancel(action: ActiveAction): void {
    const cancel =
      action.actionKind === "waypointMission"
        ? this.host.plannerCancelForVehicle(action.vehicleKey)
        : this.host.sendForVehicle(action.vehicleKey, { kind: "cancelUavAction", actionKind: action.actionKind, correlationId: wireId(action.rootActionId) });
    // A cancel that fails too leaves the station's silence stop, which ends the control on
    // the vehicle within 1.5 s; the feedback already says the control failed.
    void Promise.resolve(cancel).catch(() => undefined);
  }

  private renewalEnded(action: ActiveAction, error: unknown): void {
    if (this.active.get(action.vehicleKey) !== action) return;
    this.active.delete(action.vehicleKey);
    this.setFeedback(action.vehicleKey, {
      actionKind: action.actionKind,
      phase: "failed",
      detail: mapActionDetail(errorText(error), "failed"),
      progressPercent: null,
      rootActionId: action.rootActionId,
    });
  }

  private stopTimers(action: ActiveAction): void {
    action.stopRepeat?.();
    action.stopEnd?.();
    action.stopRepeat = null;
    action.stopEnd = null;
  }

  private remember(key: string, value: string): void {
    this.lastEvent.delete(key);
    this.lastEvent.set(key, value);
    while (this.lastEvent.size > EVENT_KEYS_REMEMBERED) {
      const oldest = this.lastEvent.keys().next().value;
      if (oldest === undefined) break;
      this.lastEvent.delete(oldest);
    }
  }

  private setFeedback(vehicleKey: string, feedback: ActionFeedback): void {
    this.feedback.set(vehicleKey, feedback);
    const failed = feedback.phase === "failed";
    const notification: CommandNotification = {
      id: feedback.rootActionId
        ? `action:${vehicleKey}:${feedback.rootActionId}`
        : stampedId(`action:${vehicleKey}:${feedback.actionKind}:failed:`, this.host.clock.now()),
      source: "action",
      title: actionTitle(feedback.actionKind, failed),
      detail: feedback.detail,
      severity: feedbackSeverity(feedback.phase),
      phase: feedback.phase,
      dismissPolicy: failed ? "persistent" : "auto",
      vehicleKey,
      correlationId: feedback.rootActionId || null,
    };
    this.host.notifications.upsert(notification);
    this.changed();
  }

  private changed(): void {
    for (const listener of this.listeners) listener();
  }
}

export function errorText(error: unknown): string {
  if (error instanceof ActionError) return error.message;
  return error instanceof Error ? error.message : String(error);
}
