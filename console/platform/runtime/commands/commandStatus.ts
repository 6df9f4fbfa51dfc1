// Tracking of the one recent quick command (take-off, hold, land) from dispatch until the
// vehicle shows it executed, the bridge rejects it or no acknowledgement arrives in time.
// Telemetry counts only when it was received after dispatch, so a vehicle that was already
// airborne does not make a fresh take-off look executed.

import type { JsonObject, TessnetMonitorCommand, TessnetMonitorCommandAck, TessnetMonitorSnapshot } from "../../bridge/records";
import type { Clock } from "./clock";
import { stampedId, type CommandNotification, type NotificationSink } from "./notifications";
import { asNumber, asObject, asText, eventsOf, findVehicle, numberText, type MonitorEvent, idText } from "./snapshotView";
import { rawText, textKey, type TextRef } from "./textRef";

export type QuickCommandKind = "takeoff" | "land" | "hover";

export type RecentCommandStatus =
  | { state: "sending"; commandId: string; kind: QuickCommandKind }
  | {
      state: "ack";
      commandId: string;
      kind: QuickCommandKind;
      correlationId: string;
      telemetryBaselineMs: number | null;
      dispatchedAtMs: number;
    }
  | { state: "executed"; commandId: string; kind: QuickCommandKind; correlationId: string; resultSummary: string }
  | { state: "rejected" | "timed-out"; commandId: string; kind: QuickCommandKind; message: TextRef };

export const ACK_TIMEOUT_MS = 5000;
const TERMINAL_PHASES = new Set(["succeeded", "failed", "cancelled", "expired"]);
const S = "shell.objectPanel.commandStatus";

export function quickCommand(kind: QuickCommandKind): TessnetMonitorCommand {
  if (kind === "takeoff") return { kind: "takeoff", takeoffRelativeHeightM: 0, takeoffMaxVelocityMps: 0 };
  if (kind === "land") return { kind: "land", landMaxVelocityMps: 0 };
  return { kind: "hover" };
}

export function quickCommandLabel(kind: QuickCommandKind): TextRef {
  return textKey(`shell.objectPanel.actions.${kind === "hover" ? "holdPosition" : kind}`);
}

function telemetryOf(snapshot: TessnetMonitorSnapshot | null, vehicleKey: string): JsonObject | null {
  const vehicle = findVehicle(snapshot, vehicleKey);
  return asObject(vehicle?.telemetry) ?? (vehicle ? null : asObject(snapshot?.vehicleTelemetry));
}

export function telemetryBaseline(snapshot: TessnetMonitorSnapshot | null, vehicleKey: string): number | null {
  return asNumber(telemetryOf(snapshot, vehicleKey)?.receivedAtMs);
}

function newestTerminalEvent(events: MonitorEvent[], correlationId: string, sinceMs: number): MonitorEvent | null {
  let best: MonitorEvent | null = null;
  for (const event of events) {
    if (event.eventType !== "action" && event.eventType !== "commandResult") continue;
    // Without an id no event can be this command's.
    if (!correlationId || event.correlationId !== correlationId || event.timestampMs < sinceMs) continue;
    if (!TERMINAL_PHASES.has(event.commandPhase)) continue;
    if (!best || event.timestampMs > best.timestampMs || (event.timestampMs === best.timestampMs && event.id > best.id)) best = event;
  }
  return best;
}

function poseSummary(telemetry: JsonObject): string {
  const mode = asText(telemetry.flightMode);
  const source = asText(telemetry.poseSource);
  if (source !== "localOdom" && source !== "px4") return mode;
  const xyz = [telemetry.xM, telemetry.yM, telemetry.zM].map((v) => numberText(asNumber(v) ?? 0, 2)).join(", ");
  return `${mode} / ${xyz} m`;
}

// The status an acknowledged command has reached, given the snapshot now held.
export function resolveAcknowledged(
  status: RecentCommandStatus,
  snapshot: TessnetMonitorSnapshot | null,
  vehicleKey: string,
): RecentCommandStatus {
  if (status.state !== "ack") return status;
  const event = newestTerminalEvent(eventsOf(snapshot), status.correlationId, status.dispatchedAtMs);
  const base = { commandId: status.commandId, kind: status.kind };
  if (event) {
    if (event.commandPhase === "succeeded") {
      return { ...base, state: "executed", correlationId: status.correlationId, resultSummary: event.detail || event.summary || "succeeded" };
    }
    const message = event.detail || `${event.commandPhase} (code ${event.resultCode ?? "-"})`;
    return { ...base, state: "rejected", message: rawText(message) };
  }
  if (status.kind === "hover") return status;
  const telemetry = telemetryOf(snapshot, vehicleKey);
  const receivedAt = asNumber(telemetry?.receivedAtMs);
  if (!telemetry || receivedAt === null || (status.telemetryBaselineMs !== null && receivedAt <= status.telemetryBaselineMs)) {
    return status;
  }
  const armed = telemetry.armed === true;
  const landed = asNumber(telemetry.landedState);
  const source = asText(telemetry.poseSource);
  const z = asNumber(telemetry.zM) ?? 0;
  const done =
    status.kind === "takeoff"
      ? (armed && landed === 2) || ((source === "localOdom" || source === "px4") && landed === 3 && z >= 0.3)
      : !armed && landed === 1;
  if (!done) return status;
  return { ...base, state: "executed", correlationId: status.correlationId, resultSummary: poseSummary(telemetry) };
}

export interface QuickCommandHost {
  clock: Clock;
  selectedVehicleKey(): string;
  snapshot(): TessnetMonitorSnapshot | null;
  send(command: TessnetMonitorCommand): Promise<TessnetMonitorCommandAck>;
  setStatus(status: RecentCommandStatus | null): void;
  notifications: NotificationSink;
}

export function statusNotification(status: RecentCommandStatus, id: string, vehicleKey: string): CommandNotification {
  const severity = status.state === "executed" ? "success" : status.state === "rejected" || status.state === "timed-out" ? "error" : "info";
  let detail: TextRef;
  if (status.state === "rejected" || status.state === "timed-out") detail = status.message;
  else if (status.state === "executed") detail = status.resultSummary ? rawText(status.resultSummary) : textKey(`${S}.states.executed`);
  else detail = textKey(`${S}.states.${status.state}`);
  return {
    id,
    source: "command",
    title: quickCommandLabel(status.kind),
    detail,
    severity,
    phase: status.state,
    dismissPolicy: severity === "error" ? "persistent" : "auto",
    vehicleKey,
    correlationId: "correlationId" in status ? status.correlationId : null,
  };
}

export class QuickCommandTracker {
  private status: RecentCommandStatus | null = null;
  private vehicleKey = "";
  private sequence = 0;
  private notice: { id: string; commandId: string; correlationId: string | null } | null = null;

  constructor(private readonly host: QuickCommandHost) {}

  current(): RecentCommandStatus | null {
    return this.status;
  }

  async dispatch(kind: QuickCommandKind): Promise<void> {
    const { clock } = this.host;
    this.sequence += 1;
    const commandId = `quick-${this.sequence}`;
    this.vehicleKey = this.host.selectedVehicleKey();
    const baseline = telemetryBaseline(this.host.snapshot(), this.vehicleKey);
    const dispatchedAtMs = clock.now();
    this.publish({ state: "sending", commandId, kind });

    let settle: (outcome: { ack: TessnetMonitorCommandAck } | { error: unknown } | "timeout") => void = () => {};
    const outcome = new Promise<{ ack: TessnetMonitorCommandAck } | { error: unknown } | "timeout">((resolve) => (settle = resolve));
    const cancelTimer = clock.setTimeout(() => settle("timeout"), ACK_TIMEOUT_MS);
    this.host.send(quickCommand(kind)).then(
      (ack) => settle({ ack }),
      (error: unknown) => settle({ error }),
    );
    const result = await outcome;
    cancelTimer();
    // A newer command owns the status now; this one's late answer is not shown.
    if (this.status?.commandId !== commandId) return;
    if (result === "timeout") {
      this.publish({ state: "timed-out", commandId, kind, message: textKey(`${S}.timeoutMessage`, { seconds: ACK_TIMEOUT_MS / 1000 }) });
      return;
    }
    if ("error" in result) {
      const text = result.error instanceof Error ? result.error.message : String(result.error);
      this.publish({ state: "rejected", commandId, kind, message: rawText(text) });
      return;
    }
    const correlationId = idText(result.ack.rootActionId) || idText(result.ack.correlationId);
    this.publish({ state: "ack", commandId, kind, correlationId, telemetryBaselineMs: baseline, dispatchedAtMs });
    this.storeChanged();
  }

  // Called on every store change while a command waits for its outcome.
  storeChanged(): void {
    if (this.status?.state !== "ack") return;
    const next = resolveAcknowledged(this.status, this.host.snapshot(), this.vehicleKey);
    if (next !== this.status) this.publish(next);
  }

  dismiss(): void {
    this.status = null;
    this.host.setStatus(null);
  }

  private publish(status: RecentCommandStatus): void {
    this.status = status;
    this.host.setStatus(status);
    const correlationId = "correlationId" in status ? status.correlationId : null;
    const reuse =
      this.notice !== null &&
      status.state !== "sending" &&
      this.notice.commandId === status.commandId &&
      (this.notice.correlationId === null || correlationId === null || this.notice.correlationId === correlationId);
    if (!reuse) this.notice = { id: stampedId("command:", this.host.clock.now()), commandId: status.commandId, correlationId };
    else if (correlationId) this.notice = { ...this.notice!, correlationId };
    this.host.notifications.upsert(statusNotification(status, this.notice!.id, this.vehicleKey));
  }
}
