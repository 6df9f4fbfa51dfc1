// The store under a full fleet: 32 vehicles streaming at 50 Hz fold into one batch every
// 50 ms, and a 32-vehicle snapshot is taken in, each beside the baseline of merely reading
// the same snapshot (JSON.parse plus structuredClone). Goals: a batch under 2 ms, the intake
// under three times the baseline.

import { readFileSync } from "node:fs";
import { join } from "node:path";
import { bench, describe } from "vitest";
import { createShellStore } from "../platform/runtime/store/shellStore";
import { VisualSampleRegistry } from "../platform/runtime/store/visualRegistry";
import { TelemetryBatcher } from "../platform/runtime/telemetryIntake";
import type { MonitorSnapshot, TelemetryUpdate } from "../platform/runtime/store/snapshotTypes";
import type { TessnetTelemetrySnapshotEvent } from "../platform/bridge/records";

const VEHICLES = 32;
const EVENTS_PER_BATCH = Math.ceil((50 * 50) / 1000); // 50 Hz over 50 ms, per vehicle

// The recorded attached vehicle and its connection, repeated as 32 endpoints.
function fleetSnapshot(): MonitorSnapshot {
  const recorded = JSON.parse(readFileSync(join(__dirname, "..", "testdata", "snapshot-later.json"), "utf8")) as MonitorSnapshot;
  const connection = recorded.connections![0];
  const vehicle = recorded.vehicles![0];
  const connections = [];
  const vehicles = [];
  for (let i = 0; i < VEHICLES; i += 1) {
    const connectionId = `SIM${i}@127.0.0.1:${40000 + i}`;
    const vehicleKey = `${connectionId}::uav-1`;
    connections.push({ ...structuredClone(connection), connectionId, endpointUid: `SIM${i}`, remoteTcpPort: 40000 + i, primaryVehicleKey: vehicleKey, vehicleKeys: [vehicleKey], attachedVehicleKeys: [vehicleKey] });
    vehicles.push({ ...structuredClone(vehicle), descriptor: { ...vehicle.descriptor, connectionId, vehicleKey, displayName: `Simulated UAV ${i}` } });
  }
  return { ...recorded, connections, vehicles, selectedVehicleKey: vehicles[0].descriptor.vehicleKey };
}

const snapshot = fleetSnapshot();
const text = JSON.stringify(snapshot);
const now = snapshot.connections![0].lastProbeConfirmedAtMs ?? 0;

function loadedStore() {
  const store = createShellStore({ now: () => now, registry: new VisualSampleRegistry() });
  store.getState().ingestTessnetSnapshot(JSON.parse(text) as MonitorSnapshot, false);
  return store;
}

describe("telemetry: one 50 ms batch of 32 vehicles at 50 Hz", () => {
  const store = loadedStore();
  let received = now;
  let revision = 100;
  const batcher = new TelemetryBatcher((updates: TelemetryUpdate[]) => store.getState().applyTessnetTelemetryBatch(updates), { set: () => 0, clear: () => {} });
  const events = (): TessnetTelemetrySnapshotEvent[] => {
    const out: TessnetTelemetrySnapshotEvent[] = [];
    for (let e = 0; e < EVENTS_PER_BATCH; e += 1) {
      received += 20;
      revision += 1;
      for (const connection of snapshot.connections!) {
        const vehicleKey = `${connection.connectionId}::uav-1`;
        out.push({
          connectionId: connection.connectionId,
          vehicleKey,
          sessionId: connection.sessionId,
          telemetry: { receivedAtMs: received, batteryPercent: 80, xM: e, yM: 1, zM: 2 },
          localization: { ...snapshot.vehicles![0].localization, revision: String(revision), valid: true, scenePose: { xM: e, yM: 1, zM: 2, orientation: { x: 0, y: 0, z: 0, w: 1 } } },
        } as TessnetTelemetrySnapshotEvent);
      }
    }
    return out;
  };
  bench("fold the batch into the store", () => {
    for (const event of events()) batcher.push(event);
    batcher.flush();
  });
  bench("baseline: JSON.parse + structuredClone of the snapshot", () => {
    structuredClone(JSON.parse(text));
  });
});

describe("intake of a 32-vehicle snapshot", () => {
  const store = loadedStore();
  bench("snapshot intake", () => {
    store.getState().ingestTessnetSnapshot(JSON.parse(text) as MonitorSnapshot, false);
  });
  bench("baseline: JSON.parse + structuredClone of the snapshot", () => {
    structuredClone(JSON.parse(text));
  });
});
