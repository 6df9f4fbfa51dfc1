// Pushed telemetry is merged per connection, session and vehicle and handed to the store at
// most once per 50 ms window; an event the store cannot place starts one snapshot refresh.

import type { JsonObject, JsonValue, TessnetMonitorSnapshot, TessnetTelemetrySnapshotEvent } from "../bridge/records";

import { vehicleKeyOf } from "../../components/workspaces/connections/snapshotView";

export const TELEMETRY_BATCH_INTERVAL_MS = 50;

export const TELEMETRY_BLOCK_KEYS = [
  "localization",
  "telemetry",
  "localOdom",
  "statusSummary",
  "flightControlState",
  "uavControlState",
  "ugvControlState",
  "planningState",
  "ugvPlanningState",
  "gimbalState",
  "controllerNavigationFrameId",
  "controllerOdom",
  "controllerOdomFresh",
  "controllerOdomAgeMs",
] as const;

// An absent key means "unchanged", a key present with null means "cleared".
export interface TelemetryUpdate {
  connectionId: string;
  vehicleKey: string;
  sessionId?: number;
  [key: string]: JsonValue | undefined;
}

export function mergeTelemetryUpdates(pending: TelemetryUpdate | undefined, event: TessnetTelemetrySnapshotEvent): TelemetryUpdate {
  const merged: TelemetryUpdate = { connectionId: event.connectionId, vehicleKey: event.vehicleKey };
  const sessionId = event.sessionId ?? pending?.sessionId;
  if (sessionId !== undefined) merged.sessionId = sessionId;
  for (const key of TELEMETRY_BLOCK_KEYS) {
    if (Object.prototype.hasOwnProperty.call(event, key)) merged[key] = event[key] ?? null;
    else if (pending && Object.prototype.hasOwnProperty.call(pending, key)) merged[key] = pending[key];
  }
  return merged;
}

export function telemetryBatchKey(event: TessnetTelemetrySnapshotEvent): string {
  return `${event.connectionId}::${event.sessionId ?? "unknown"}::${event.vehicleKey}`;
}

function objects(value: JsonValue | undefined): JsonObject[] {
  return Array.isArray(value) ? value.filter((v): v is JsonObject => typeof v === "object" && v !== null && !Array.isArray(v)) : [];
}

// True when the stored snapshot cannot place the event and a fresh one is needed.
export function needsSnapshotRefresh(snapshot: TessnetMonitorSnapshot | null, event: TessnetTelemetrySnapshotEvent): boolean {
  if (!snapshot || snapshot.peerReady !== true) return true;
  const connection = objects(snapshot.connections).find((c) => c.connectionId === event.connectionId);
  if (!connection) return true;
  if (!objects(snapshot.vehicles).some((v) => vehicleKeyOf(v) === event.vehicleKey)) return true;
  if (event.sessionId !== undefined && event.sessionId !== null && String(event.sessionId) !== String(connection.sessionId)) return true;
  return false;
}

export interface TelemetryIntakeTarget {
  snapshot(): TessnetMonitorSnapshot | null;
  refreshTessnetMonitorSnapshot(): Promise<unknown>;
  applyTessnetTelemetryBatch(updates: TelemetryUpdate[]): void;
}

export interface BatchTimer {
  schedule(ms: number, run: () => void): () => void;
}

const pageTimer: BatchTimer = {
  schedule: (ms, run) => {
    const timer = setTimeout(run, ms);
    return () => clearTimeout(timer);
  },
};

export class TelemetryIntake {
  private pending = new Map<string, TelemetryUpdate>();
  private cancelFlush: (() => void) | null = null;
  private refreshing: Promise<unknown> | null = null;

  constructor(
    private readonly target: TelemetryIntakeTarget,
    private readonly timer: BatchTimer = pageTimer,
  ) {}

  accept(event: TessnetTelemetrySnapshotEvent): void {
    if (!event || typeof event.connectionId !== "string" || typeof event.vehicleKey !== "string") return;
    if (needsSnapshotRefresh(this.target.snapshot(), event) && this.refreshing === null) {
      const done = () => {
        this.refreshing = null;
      };
      this.refreshing = Promise.resolve()
        .then(() => this.target.refreshTessnetMonitorSnapshot())
        .then(done, done);
    }
    const key = telemetryBatchKey(event);
    this.pending.set(key, mergeTelemetryUpdates(this.pending.get(key), event));
    if (this.cancelFlush === null) this.cancelFlush = this.timer.schedule(TELEMETRY_BATCH_INTERVAL_MS, () => this.flush());
  }

  flush(): void {
    this.cancelFlush = null;
    if (this.pending.size === 0) return;
    const batch = [...this.pending.values()];
    this.pending.clear();
    this.target.applyTessnetTelemetryBatch(batch);
  }

  reset(): void {
    this.cancelFlush?.();
    this.cancelFlush = null;
    this.pending.clear();
  }
}
