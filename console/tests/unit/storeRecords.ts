// The recorded monitor snapshots of the real program with the simulated vehicle
// (console/testdata, written by tools/record-store-testdata.mjs), and a store on a
// controlled clock for the store's tests.

import { readFileSync } from "node:fs";
import { join } from "node:path";
import { createInPageFixture } from "../../platform/bridge/webFixture";
import type { DesktopBridge } from "../../platform/bridge/desktopBridge";
import { createShellStore, type ShellStore } from "../../platform/runtime/store/shellStore";
import { VisualSampleRegistry } from "../../platform/runtime/store/visualRegistry";
import type { MonitorSnapshot, TessnetVehicleSnapshot } from "../../platform/runtime/store/snapshotTypes";
import type { TessnetTelemetrySnapshotEvent } from "../../platform/bridge/records";

export type RecordName = "idle" | "connected" | "attached" | "authority" | "later" | "disconnected";

const folder = join(__dirname, "..", "..", "testdata");

// A fresh copy each time, so a test may change one field of it.
export function recorded(name: RecordName): MonitorSnapshot {
  return JSON.parse(readFileSync(join(folder, `snapshot-${name}.json`), "utf8")) as MonitorSnapshot;
}

// The telemetry events the gateway streamed for the attached vehicle, in their order (recorded
// in the same run as the attached snapshot, so connection, session and vehicle match it).
export function recordedTelemetry(): TessnetTelemetrySnapshotEvent[] {
  const events = JSON.parse(readFileSync(join(folder, "telemetry-events.json"), "utf8")) as TessnetTelemetrySnapshotEvent[];
  if (!events.length) throw new Error("the telemetry recording is empty");
  return events;
}

export function firstVehicle(snapshot: MonitorSnapshot): TessnetVehicleSnapshot {
  const vehicle = snapshot.vehicles?.[0];
  if (!vehicle) throw new Error("the recorded snapshot lists no vehicle");
  return vehicle;
}

// The recording's own time: its connection's last confirmed probe.
export function recordedNow(snapshot: MonitorSnapshot): number {
  return snapshot.connections?.[0]?.lastProbeConfirmedAtMs ?? 0;
}

export interface TestStore {
  store: ShellStore;
  registry: VisualSampleRegistry;
  bridge: DesktopBridge;
  clock: { now: number };
}

export function testStore(bridge: DesktopBridge = createInPageFixture({ scenario: null }), now = 0): TestStore {
  const clock = { now };
  const registry = new VisualSampleRegistry();
  const store = createShellStore({ bridge: () => bridge, now: () => clock.now, registry });
  return { store, registry, bridge, clock };
}
