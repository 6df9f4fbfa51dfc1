// The Point Cloud workspace's viewer: the workspace slot in a view of the scene's parts (grid
// and axes gizmo focused on the cloud's centre, the camera rig with the cursor-anchored
// controls, the view cube), framed again whenever another cloud arrives.

import { useEffect, useRef, useState } from "react";
import { DEFAULT_DECODE_OPTIONS, type PointCloudMetadata } from "../../../platform/visual/pointcloud/points";
import type { SceneCameraState } from "../../../platform/runtime/store/types";
import { SceneViewport } from "../../layout/scene/SceneViewport";
import { PointCloudFileLayer } from "../../layout/scene/PointCloudFileLayer";
import { DEFAULT_ZOOM, paletteFor, type Vec3 } from "../../layout/scene/sceneRules";
import { usePointCloudStore, type SlotName } from "./pointCloudSlots";

export const VIEWER_LENS = { fov: 40, near: 0.1, far: 100_000 };
export const VIEWER_START: Vec3 = { x: 0, y: -8, z: 6 };

export interface ViewerFit {
  target: Vec3;
  position: Vec3;
}

// Looks at the cloud's centre (the origin without a cloud) from the front and above, far
// enough back for the whole cloud.
export function fitViewer(metadata: Pick<PointCloudMetadata, "center" | "bounds"> | null): ViewerFit {
  if (!metadata) return { target: { x: 0, y: 0, z: 0 }, position: { x: 0, y: -8, z: 0.65 * 8 } };
  const { center: c, bounds: b } = metadata;
  const diagonal = Math.hypot(b.max.x - b.min.x, b.max.y - b.min.y, b.max.z - b.min.z);
  const r = Math.max(0.5, Number.isFinite(diagonal) ? diagonal / 2 : 0);
  const h = Math.max(8, 2.4 * r);
  return { target: { ...c }, position: { x: c.x, y: c.y - h, z: c.z + 0.65 * h } };
}

const START_CAMERA: SceneCameraState = { preset: "free", projection: "perspective", orthographicZoom: DEFAULT_ZOOM, followTargetId: null, target: { x: 0, y: 0, z: 0 }, distance: Math.hypot(VIEWER_START.y, VIEWER_START.z), position: { ...VIEWER_START } };

function fittedCamera(fit: ViewerFit): SceneCameraState {
  const d = Math.hypot(fit.position.x - fit.target.x, fit.position.y - fit.target.y, fit.position.z - fit.target.z);
  return { ...START_CAMERA, target: fit.target, position: fit.position, distance: d };
}

export interface PointCloudCanvasProps {
  slot: SlotName;
  // Draws while shown; stops its render loop otherwise.
  active?: boolean;
  maxPoints?: number;
  chunkBatch?: number;
  theme?: string;
  viewCube?: boolean;
}

export function PointCloudCanvas({ slot, active = true, maxPoints = DEFAULT_DECODE_OPTIONS.targetPoints, chunkBatch = DEFAULT_DECODE_OPTIONS.chunkBatch, theme = "white", viewCube = true }: PointCloudCanvasProps) {
  const metadata = usePointCloudStore((s) => s.assets[slot].metadata);
  const fileName = usePointCloudStore((s) => s.assets[slot].fileName);
  const [camera, setCamera] = useState<SceneCameraState>(() => (metadata ? fittedCamera(fitViewer(metadata)) : START_CAMERA));
  // Another cloud, another source name, or none frames the view again.
  const framed = useRef({ metadata, fileName });
  useEffect(() => {
    if (framed.current.metadata === metadata && framed.current.fileName === fileName) return;
    framed.current = { metadata, fileName };
    setCamera(fittedCamera(fitViewer(metadata)));
  }, [metadata, fileName]);
  const palette = paletteFor(theme);
  const centre = () => metadata?.center ?? { x: 0, y: 0, z: 0 };
  return (
    <div className="pointcloud-canvas" data-slot={slot}>
      <SceneViewport
        name={`pointcloud-${slot}`}
        lens={VIEWER_LENS}
        initialPosition={camera.position ?? VIEWER_START}
        camera={camera}
        onCamera={(patch) => setCamera((c) => ({ ...c, ...patch }))}
        sceneRadius={() => camera.distance}
        fixedFar={VIEWER_LENS.far}
        frameloop={active ? "demand" : "never"}
        palette={palette}
        grid={{ focus: centre }}
        viewCube={viewCube}
      >
        <ambientLight intensity={0.75} />
        <directionalLight intensity={0.65} position={[14, -10, 18]} />
        <PointCloudFileLayer slot={slot} targetPoints={maxPoints} chunkBatch={chunkBatch} shown />
      </SceneViewport>
    </div>
  );
}
