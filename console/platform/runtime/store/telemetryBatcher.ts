// Telemetry events collected per connection, session and vehicle, merged key by key, and
// handed to the store as one batch every 50 ms: at 50 Hz per vehicle the screens redraw at
// most twenty times a second whatever the fleet size.

import type { TessnetTelemetrySnapshotEvent } from "../../bridge/records";
import type { TelemetryUpdate } from "./snapshotTypes";

export const TELEMETRY_BATCH_MS = 50;

export interface BatchTimer {
  set(callback: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

const realTimer: BatchTimer = {
  set: (callback, ms) => setTimeout(callback, ms),
  clear: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export class TelemetryBatcher {
  private pending = new Map<string, TelemetryUpdate>();
  private handle: unknown = null;

  constructor(
    private readonly deliver: (updates: TelemetryUpdate[]) => void,
    private readonly timer: BatchTimer = realTimer,
  ) {}

  push(event: TessnetTelemetrySnapshotEvent): void {
    if (!event || typeof event !== "object" || typeof event.connectionId !== "string") return;
    const key = JSON.stringify([event.connectionId, event.sessionId ?? null, event.vehicleKey ?? ""]);
    const held = this.pending.get(key);
    // A later event's keys win; keys it does not carry keep the earlier values.
    this.pending.set(key, held ? ({ ...held, ...event } as TelemetryUpdate) : ({ ...event } as TelemetryUpdate));
    if (this.handle === null) this.handle = this.timer.set(() => this.flush(), TELEMETRY_BATCH_MS);
  }

  flush(): void {
    if (this.handle !== null) this.timer.clear(this.handle);
    this.handle = null;
    if (!this.pending.size) return;
    const updates = [...this.pending.values()];
    this.pending = new Map();
    this.deliver(updates);
  }

  dispose(): void {
    if (this.handle !== null) this.timer.clear(this.handle);
    this.handle = null;
    this.pending.clear();
  }
}
