// A bare three.js canvas that draws one slot, once per animation frame, until the scene
// mounts the layer in its own view.

import { useEffect, useRef } from "react";
import * as THREE from "three";
import { DEFAULT_DECODE_OPTIONS } from "../../../platform/visual/pointcloud/points";
import { PointCloudLayer } from "./pointCloudLayer";
import { usePointCloudStore, type SlotName } from "./pointCloudSlots";

export interface PointCloudCanvasProps {
  slot: SlotName;
  maxPoints?: number;
  chunkBatch?: number;
  onFrame?: (layer: PointCloudLayer) => void;
}

export function PointCloudCanvas({ slot, maxPoints = DEFAULT_DECODE_OPTIONS.targetPoints, chunkBatch = DEFAULT_DECODE_OPTIONS.chunkBatch, onFrame }: PointCloudCanvasProps) {
  const canvasRef = useRef<HTMLCanvasElement | null>(null);
  useEffect(() => {
    const canvas = canvasRef.current;
    if (!canvas) return;
    let renderer: THREE.WebGLRenderer | null = null;
    try {
      renderer = new THREE.WebGLRenderer({ canvas, antialias: false });
    } catch {
      renderer = null; // no WebGL: the layer still keeps its objects for the scene
    }
    const scene = new THREE.Scene();
    const camera = new THREE.PerspectiveCamera(50, 1, 0.1, 100000);
    const layer = new PointCloudLayer(maxPoints, chunkBatch);
    scene.add(layer.group);
    let frame = 0;
    const draw = () => {
      const state = usePointCloudStore.getState();
      const asset = state.assets[slot];
      layer.update(asset, slot === "workspace" || state.layers.pointCloud);
      if (asset.metadata) {
        const { center, bounds } = asset.metadata;
        const extent = Math.max(bounds.max.x - bounds.min.x, bounds.max.y - bounds.min.y, bounds.max.z - bounds.min.z, 1);
        camera.position.set(center.x + extent, center.y - extent, center.z + extent);
        camera.up.set(0, 0, 1);
        camera.lookAt(center.x, center.y, center.z);
      }
      const width = canvas.clientWidth || 1;
      const height = canvas.clientHeight || 1;
      camera.aspect = width / height;
      camera.updateProjectionMatrix();
      renderer?.setSize(width, height, false);
      renderer?.render(scene, camera);
      onFrame?.(layer);
      frame = requestAnimationFrame(draw);
    };
    frame = requestAnimationFrame(draw);
    return () => {
      cancelAnimationFrame(frame);
      layer.dispose();
      renderer?.dispose();
    };
  }, [slot, maxPoints, chunkBatch, onFrame]);
  return <canvas ref={canvasRef} className="pointcloud-canvas" data-slot={slot} />;
}
