// The one intake path of the monitor's pushed events. Telemetry events are collected per
// connection, session and vehicle, merged key by key and handed to the store as one batch every
// 50 ms: at 50 Hz per vehicle the screens redraw at most twenty times a second whatever the fleet
// size. An event the stored snapshot cannot place (not peer-ready, unknown connection or vehicle,
// another session) starts one snapshot refresh, never a second while one runs. Visual samples go
// to the store as they come (the host has thinned them already).

import type { DesktopBridge, Unsubscribe } from "../bridge/desktopBridge";
import type { JsonObject, JsonValue, TessnetMonitorSnapshot, TessnetTelemetrySnapshotEvent, TessnetVisualSampleEvent } from "../bridge/records";
import type { TelemetryUpdate } from "./store/snapshotTypes";
import { vehicleKeyOf } from "./connections/snapshotView";

export const TELEMETRY_BATCH_INTERVAL_MS = 50;

export interface BatchTimer {
  set(callback: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

const realTimer: BatchTimer = {
  set: (callback, ms) => setTimeout(callback, ms),
  clear: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

// A later event's members win, a member present with null included; members it does not carry
// keep the pending values.
export function mergeTelemetryUpdates(pending: TelemetryUpdate | undefined, event: TessnetTelemetrySnapshotEvent): TelemetryUpdate {
  return pending ? ({ ...pending, ...event } as TelemetryUpdate) : ({ ...event } as TelemetryUpdate);
}

function batchKey(event: TessnetTelemetrySnapshotEvent): string {
  const session = event.sessionId === undefined || event.sessionId === null ? "unknown" : String(event.sessionId);
  return JSON.stringify([event.connectionId, session, event.vehicleKey ?? ""]);
}

export class TelemetryBatcher {
  private pending = new Map<string, TelemetryUpdate>();
  private handle: unknown = null;

  constructor(
    private readonly deliver: (updates: TelemetryUpdate[]) => void,
    private readonly timer: BatchTimer = realTimer,
  ) {}

  push(event: TessnetTelemetrySnapshotEvent): void {
    if (!event || typeof event !== "object" || typeof event.connectionId !== "string") return;
    const key = batchKey(event);
    this.pending.set(key, mergeTelemetryUpdates(this.pending.get(key), event));
    if (this.handle === null) this.handle = this.timer.set(() => this.flush(), TELEMETRY_BATCH_INTERVAL_MS);
  }

  // Entries go out in the order their keys first came.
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

function objects(value: JsonValue | undefined): JsonObject[] {
  return Array.isArray(value) ? value.filter((v): v is JsonObject => typeof v === "object" && v !== null && !Array.isArray(v)) : [];
}

interface SnapshotIndex {
  connections: Map<unknown, JsonObject>;
  vehicleKeys: Set<string>;
}

// Every event asks the same snapshot the same questions: one index per snapshot, so that an
// event costs the same with 100 vehicles as with one (two scans per event made a fleet's
// telemetry cost grow with the square of its size).
const snapshotIndexes = new WeakMap<TessnetMonitorSnapshot, SnapshotIndex>();

function indexOf(snapshot: TessnetMonitorSnapshot): SnapshotIndex {
  let index = snapshotIndexes.get(snapshot);
  if (!index) {
    const connections = new Map<unknown, JsonObject>();
    for (const c of objects(snapshot.connections)) if (!connections.has(c.connectionId)) connections.set(c.connectionId, c);
    index = { connections, vehicleKeys: new Set(objects(snapshot.vehicles).map(vehicleKeyOf)) };
    snapshotIndexes.set(snapshot, index);
  }
  return index;
}

// An event without a vehicle key speaks of the selected vehicle, which needs no refresh.
export function needsSnapshotRefresh(snapshot: TessnetMonitorSnapshot | null, event: TessnetTelemetrySnapshotEvent): boolean {
  if (!snapshot || snapshot.peerReady !== true) return true;
  const index = indexOf(snapshot);
  const connection = index.connections.get(event.connectionId);
  if (!connection) return true;
  if (typeof event.vehicleKey === "string" && event.vehicleKey !== "" && !index.vehicleKeys.has(event.vehicleKey)) return true;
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
    if (!event || typeof event !== "object" || typeof event.connectionId !== "string") return;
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

  // The pending batch is dropped, its flush cancelled.
  reset(): void {
    this.batcher.dispose();
  }
}

// What the intake needs of the store.
export interface MonitorEventStore {
  getState(): {
    tessnetMonitor: { snapshot: unknown };
    refreshTessnetSnapshot(): Promise<unknown>;
    applyTessnetTelemetryBatch(updates: TelemetryUpdate[]): void;
    applyTessnetVisualSample(event: TessnetVisualSampleEvent): void;
  };
}

export interface MonitorEvents {
  intake: TelemetryIntake;
  stop: Unsubscribe;
}

// Telemetry, visual samples and vehicle alerts (nothing sends those yet) subscribed together.
export async function subscribeMonitorEvents(store: MonitorEventStore, bridge: DesktopBridge, timer?: BatchTimer): Promise<MonitorEvents> {
  const intake = new TelemetryIntake(
    {
      snapshot: () => store.getState().tessnetMonitor.snapshot as TessnetMonitorSnapshot | null,
      refreshTessnetMonitorSnapshot: () => store.getState().refreshTessnetSnapshot(),
      applyTessnetTelemetryBatch: (updates) => store.getState().applyTessnetTelemetryBatch(updates),
    },
    timer,
  );
  const offs = await Promise.all([
    bridge.onTelemetrySnapshot((event) => intake.accept(event)),
    bridge.onVisualSample((event) => {
      if (event && typeof event === "object") store.getState().applyTessnetVisualSample(event);
    }),
    bridge.onVehicleAlert((_alert: JsonValue) => {}),
  ]);
  return {
    intake,
    stop: () => {
      for (const off of offs) off();
      intake.reset();
    },
  };
}
