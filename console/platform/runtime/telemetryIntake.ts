// Pushed telemetry reaches the store through the store's 50 ms batcher; an event the stored
// snapshot cannot place (not peer-ready, unknown connection or vehicle, another session)
// starts one snapshot refresh, never a second while one runs.

import type { JsonObject, JsonValue, TessnetMonitorSnapshot, TessnetTelemetrySnapshotEvent } from "../bridge/records";
import { TelemetryBatcher, type BatchTimer } from "./store/telemetryBatcher";
import type { TelemetryUpdate } from "./store/snapshotTypes";
import { vehicleKeyOf } from "../../components/workspaces/connections/snapshotView";

export { TELEMETRY_BATCH_MS as TELEMETRY_BATCH_INTERVAL_MS } from "./store/telemetryBatcher";

function objects(value: JsonValue | undefined): JsonObject[] {
  return Array.isArray(value) ? value.filter((v): v is JsonObject => typeof v === "object" && v !== null && !Array.isArray(v)) : [];
}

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

export class TelemetryIntake {
  private readonly batcher: TelemetryBatcher;
  private refreshing: Promise<unknown> | null = null;

  constructor(
    private readonly target: TelemetryIntakeTarget,
    timer?: BatchTimer,
  ) {
    this.batcher = new TelemetryBatcher((updates) => target.applyTessnetTelemetryBatch(updates), timer);
  }

  accept(event: TessnetTelemetrySnapshotEvent): void {
    if (!event || typeof event.connectionId !== "string" || typeof event.vehicleKey !== "string") return;
    if (this.refreshing === null && needsSnapshotRefresh(this.target.snapshot(), event)) {
      const done = () => {
        this.refreshing = null;
      };
      this.refreshing = Promise.resolve()
        .then(() => this.target.refreshTessnetMonitorSnapshot())
        .then(done, done);
    }
    this.batcher.push(event);
  }

  reset(): void {
    this.batcher.dispose();
  }
}
