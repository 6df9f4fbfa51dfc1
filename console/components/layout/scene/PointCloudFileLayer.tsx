// A point-cloud slot drawn in a scene canvas: the Main View's "scene" slot or the Point Cloud
// workspace's own. Chunks still to come are created a batch per frame; the points take part in
// the navigation controls' picking.

import { useEffect, useMemo } from "react";
import { useFrame, useThree } from "@react-three/fiber";
import * as THREE from "three";
import { PointCloudLayer } from "../../workspaces/pointcloud/pointCloudLayer";
import { usePointCloudStore, type SlotName } from "../../workspaces/pointcloud/pointCloudSlots";
import { markNavigationPoints } from "./navigation/pointCloudIndex";

export interface PointCloudFileLayerProps {
  slot: SlotName;
  targetPoints: number;
  chunkBatch: number;
  shown: boolean;
}

export function PointCloudFileLayer({ slot, targetPoints, chunkBatch, shown }: PointCloudFileLayerProps) {
  const layer = useMemo(() => new PointCloudLayer(targetPoints, chunkBatch), [chunkBatch]); // eslint-disable-line react-hooks/exhaustive-deps
  const invalidate = useThree((s) => s.invalidate);
  useEffect(() => layer.setMaxPoints(targetPoints), [layer, targetPoints]);
  useEffect(() => () => layer.dispose(), [layer]);
  useEffect(() => usePointCloudStore.subscribe(() => invalidate()), [invalidate]);
  useFrame(() => {
    const state = usePointCloudStore.getState();
    const asset = state.assets[slot];
    const before = layer.objectCount;
    // The workspace's viewer always shows its slot; the scene's follows the layer switch.
    layer.update(asset, shown && (slot === "workspace" || state.layers.pointCloud));
    for (const child of layer.group.children) if (child instanceof THREE.Points) markNavigationPoints(child);
    if (layer.objectCount !== before || layer.objectCount < asset.chunks.length) invalidate();
  });
  return <primitive object={layer.group} />;
}
