// Notices published from the store: a vehicle's protection events (once each, with the event's
// own time) and a failed point-cloud import of the scene.
import { describe, expect, it } from "vitest";
import { createShellStore } from "../../platform/runtime/store/shellStore";
import { POINT_CLOUD_IMPORT_NOTICE, startSnapshotNotices } from "../../components/layout/snapshotNotices";
import { slotActions } from "../../components/workspaces/pointcloud/pointCloudSlots";
import type { TessnetVehicleSnapshot } from "../../platform/runtime/store/snapshotTypes";

const text = (key: string, value: string) => ({ key, value: { kind: "text", value }, unit: "", quality: "valid" });
const EVENT_ID = "1797455576320693539-low_battery";

function vehicle(fresh: boolean): TessnetVehicleSnapshot {
  return {
    descriptor: { vehicleKey: "c1::uav-1", connectionId: "c1", entityUid: "uav-1" },
    statusSummaryFresh: fresh,
    statusSummary: {
      metrics: [
        text("com.kestrane.vantor.protection.e0.id", EVENT_ID),
        text("com.kestrane.vantor.protection.e0.title", "Battery low"),
        text("com.kestrane.vantor.protection.e0.detail", "Returning home"),
      ],
    },
  };
}

describe("snapshot notices", () => {
  it("a protection event of a fresh summary notifies once, at the event's time", () => {
    const store = createShellStore();
    const stop = startSnapshotNotices(store);
    const setVehicle = (v: TessnetVehicleSnapshot) =>
      store.setState((s) => ({ tessnetMonitor: { ...s.tessnetMonitor, vehiclesById: { [v.descriptor.vehicleKey]: v } } }));
    setVehicle(vehicle(false));
    expect(store.getState().viewportNotifications).toEqual([]);
    setVehicle(vehicle(true));
    const notices = store.getState().viewportNotifications;
    expect(notices).toHaveLength(1);
    expect(notices[0]).toMatchObject({ id: `protection:c1::uav-1:${EVENT_ID}`, source: "safety", severity: "error", phase: "protection", dismissPolicy: "persistent", createdAtMs: 1797455576320 });
    store.getState().dismissViewportNotification(notices[0].id);
    setVehicle(vehicle(true));
    expect(store.getState().viewportNotifications).toEqual([]);
    stop();
  });

  it("a fleet's batches that move its vehicles read no status summary they read before", () => {
    const store = createShellStore();
    const stop = startSnapshotNotices(store);
    let reads = 0;
    const counted = (index: number): TessnetVehicleSnapshot => {
      const v = vehicle(true);
      const metrics = (v.statusSummary as { metrics: unknown }).metrics;
      const summary = {};
      Object.defineProperty(summary, "metrics", { enumerable: true, get: () => (reads++, metrics) });
      return { ...v, descriptor: { ...v.descriptor, vehicleKey: `c1::uav-${index}` }, statusSummary: summary };
    };
    const fleet = Object.fromEntries(Array.from({ length: 100 }, (_, i) => [`c1::uav-${i}`, counted(i)]));
    store.setState((s) => ({ tessnetMonitor: { ...s.tessnetMonitor, vehiclesById: fleet } }));
    expect(reads).toBe(100);
    expect(store.getState().viewportNotifications).toHaveLength(100);
    // Twenty batches: every vehicle's record new for its pose, its summary the same block.
    for (let batch = 0; batch < 20; batch++) {
      store.setState((s) => ({
        tessnetMonitor: {
          ...s.tessnetMonitor,
          vehiclesById: Object.fromEntries(Object.entries(s.tessnetMonitor.vehiclesById).map(([k, v]) => [k, { ...v, localOdom: { xM: batch } }])),
        },
      }));
    }
    expect(reads).toBe(100);
    // A new summary is read; one that turned stale and fresh again too.
    const key = "c1::uav-7";
    const setOne = (patch: Partial<TessnetVehicleSnapshot>) =>
      store.setState((s) => ({ tessnetMonitor: { ...s.tessnetMonitor, vehiclesById: { ...s.tessnetMonitor.vehiclesById, [key]: { ...s.tessnetMonitor.vehiclesById[key], ...patch } } } }));
    setOne({ statusSummary: counted(7).statusSummary });
    expect(reads).toBe(101);
    setOne({ statusSummaryFresh: false });
    setOne({ statusSummaryFresh: true });
    expect(reads).toBe(102);
    expect(store.getState().viewportNotifications).toHaveLength(100);
    stop();
  });

  it("a failed scene import shows a persistent error until the slot clears", () => {
    const store = createShellStore();
    store.getState().setLocale("en-US");
    const stop = startSnapshotNotices(store);
    const scene = slotActions("scene");
    scene.begin("bad.pcd");
    scene.fail("PCD missing x/y/z fields.");
    expect(store.getState().viewportNotifications.find((n) => n.id === POINT_CLOUD_IMPORT_NOTICE)).toMatchObject({ title: "Import failed", detail: "PCD missing x/y/z fields.", source: "scene", dismissPolicy: "persistent" });
    scene.clear();
    expect(store.getState().viewportNotifications.find((n) => n.id === POINT_CLOUD_IMPORT_NOTICE)).toBeUndefined();
    stop();
  });
});
