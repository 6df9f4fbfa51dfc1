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
