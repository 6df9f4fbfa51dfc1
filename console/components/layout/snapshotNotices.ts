// Notices the Main View publishes from the store by itself: a vehicle's protection events (from
// its fresh status summary, each shown once) and a failed point-cloud import of the scene slot.

import type { JsonObject } from "../../platform/bridge/records";
import type { ShellStore } from "../../platform/runtime/store/shellStore";
import { textKey } from "../../platform/runtime/commands/textRef";
import { ProtectionMemory, protectionEvents, protectionNotification } from "./notificationStack";
import { usePointCloudStore, type PointCloudAsset } from "../workspaces/pointcloud/pointCloudSlots";

export const POINT_CLOUD_IMPORT_NOTICE = "scene:point-cloud-import";

type State = ReturnType<ShellStore["getState"]>;

export function startSnapshotNotices(store: ShellStore): () => void {
  const memory = new ProtectionMemory();
  // Only vehicles whose status summary changed since the last look can say anything new: a
  // fleet's batch changes every moving vehicle's record, twenty times a second, for its pose.
  const protection = (state: State, previous?: State) => {
    const before = previous?.tessnetMonitor.vehiclesById;
    for (const [vehicleKey, vehicle] of Object.entries(state.tessnetMonitor.vehiclesById)) {
      const was = before?.[vehicleKey];
      if (was === vehicle) continue;
      if (vehicle.statusSummaryFresh !== true) continue;
      if (was !== undefined && was.statusSummaryFresh === true && was.statusSummary === vehicle.statusSummary) continue;
      const metrics = (vehicle.statusSummary as JsonObject | null | undefined)?.metrics;
      const key = vehicle.descriptor.vehicleKey;
      for (const event of protectionEvents(metrics)) {
        const notice = protectionNotification(key, event);
        if (memory.remember(notice.id)) store.getState().upsertViewportNotification(notice);
      }
    }
  };
  const importNotice = (asset: PointCloudAsset) => {
    const shown = store.getState().viewportNotifications.find((n) => n.id === POINT_CLOUD_IMPORT_NOTICE);
    if (asset.loadState === "error" && asset.error) {
      if (shown?.detail === asset.error) return;
      store.getState().upsertViewportNotification({
        id: POINT_CLOUD_IMPORT_NOTICE,
        source: "scene",
        title: textKey("shell.viewport.pointCloud.importErrorTitle"),
        detail: asset.error,
        severity: "error",
        dismissPolicy: "persistent",
      });
    } else if (shown) {
      store.getState().dismissViewportNotification(POINT_CLOUD_IMPORT_NOTICE);
    }
  };
  protection(store.getState());
  importNotice(usePointCloudStore.getState().assets.scene);
  const stopVehicles = store.subscribe((state, previous) => {
    if (state.tessnetMonitor.vehiclesById !== previous.tessnetMonitor.vehiclesById) protection(state, previous);
  });
  const stopSlots = usePointCloudStore.subscribe((state, previous) => {
    if (state.assets.scene !== previous.assets.scene) importNotice(state.assets.scene);
  });
  return () => {
    stopVehicles();
    stopSlots();
  };
}
