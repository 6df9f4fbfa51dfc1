// The scene asks the host for the focused vehicle's visual topics it draws (markers with the
// marker layer, scans and maps with the live point-cloud layer) and tells the subscription
// keeper what arrived, so silent streams and new catalogs are subscribed afresh.

import { useEffect, useMemo } from "react";
import { getDesktopBridge } from "../../../platform/bridge/desktopBridge";
import { liveVisualSampleRegistry } from "../../../platform/runtime/store/visualRegistry";
import { topicHolds } from "../../../platform/runtime/topicHolds";
import type { MonitorSnapshot, TessnetVehicleSnapshot } from "../../../platform/runtime/store/snapshotTypes";
import type { SceneLayerVisibility } from "../../../platform/runtime/store/types";
import {
  VISUAL_MAX_PAYLOAD_BYTES,
  VISUAL_MAX_RATE_HZ,
  VisualTopicSubscriptions,
  classifyVisualTopic,
  wantedVisualClass,
  type VisualSubscription,
} from "../../../platform/visual/visualTopicSubscriptions";

let shared: VisualTopicSubscriptions | null = null;
function subscriptions(): VisualTopicSubscriptions {
  shared ??= new VisualTopicSubscriptions({
    requestTessnetTopicSubscription: (request) => getDesktopBridge().requestTessnetTopicSubscription(request),
    keptElsewhere: (connectionId, topicName) => topicHolds.heldByOthers("scene", connectionId, topicName),
  });
  return shared;
}

export function wantedSubscriptions(connectionId: string | null, vehicle: TessnetVehicleSnapshot | undefined, snapshot: MonitorSnapshot | null, layers: Pick<SceneLayerVisibility, "visualMarkers" | "visualPointCloud">): VisualSubscription[] {
  if (!connectionId || !vehicle || !snapshot) return [];
  const connection = (snapshot.connections ?? []).find((c) => c.connectionId === connectionId);
  const topics = connection?.topicList?.topics ?? [];
  const single = (snapshot.vehicles ?? []).length === 1;
  const out: VisualSubscription[] = [];
  for (const topic of topics) {
    if (!topic.visualRole || typeof topic.streamUid !== "string" || typeof topic.name !== "string") continue;
    if (topic.ownerEntityUid !== vehicle.descriptor.entityUid && !(single && !topic.ownerEntityUid)) continue;
    const cls = classifyVisualTopic({ streamClass: typeof topic.streamClass === "string" ? topic.streamClass : null, visualRole: topic.visualRole, visualKind: topic.visualKind ?? null });
    if (!wantedVisualClass(cls, { markers: layers.visualMarkers, livePointCloud: layers.visualPointCloud })) continue;
    out.push({ connectionId, sessionId: connection?.sessionId ?? null, streamUid: topic.streamUid, topicName: topic.name, maxRateHz: VISUAL_MAX_RATE_HZ, maxPayloadBytes: VISUAL_MAX_PAYLOAD_BYTES });
  }
  return out;
}

export function useVisualSubscriptions(connectionId: string | null, vehicle: TessnetVehicleSnapshot | undefined, snapshot: MonitorSnapshot | null, layers: SceneLayerVisibility): void {
  const wanted = wantedSubscriptions(connectionId, vehicle, snapshot, layers);
  const key = JSON.stringify(wanted);
  const set = useMemo(() => wanted, [key]); // eslint-disable-line react-hooks/exhaustive-deps
  const consumer = `scene:${connectionId ?? "none"}`;
  useEffect(() => {
    if (!set.length) return;
    return subscriptions().acquire(consumer, set);
  }, [consumer, set]);
  useEffect(() => {
    if (!set.length || !vehicle) return;
    const connection = (snapshot?.connections ?? []).find((c) => c.connectionId === connectionId);
    const revision = connection?.topicList?.revision;
    const samples = liveVisualSampleRegistry.entry(vehicle.descriptor.vehicleKey)?.samples ?? {};
    subscriptions().observe(
      consumer,
      set,
      set.map((s) => {
        const sample = samples[s.streamUid];
        return {
          streamUid: s.streamUid,
          catalogRevision: typeof revision === "string" || typeof revision === "number" ? revision : null,
          newestSample: sample && typeof sample.receivedAtMs === "number" && typeof sample.sequence === "number" ? { receivedAtMs: sample.receivedAtMs, sequence: sample.sequence } : null,
        };
      }),
      Date.now(),
    );
  }, [snapshot, set, consumer, connectionId, vehicle]);
}
