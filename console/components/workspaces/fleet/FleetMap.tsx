// The Fleet map: a view of the scene's parts from above-side ("iso", 16 m from the origin) with
// a 40 × 40 m reference grid, the members with a live pose drawn with the scene's vehicle models,
// a yellow ring per target slot and a blue ring for the virtual leader. "Center map" (a new
// `centerSignal`) returns to the first view.

import { useEffect, useState } from "react";
import * as THREE from "three";
import type { SceneCameraState } from "../../../platform/runtime/store/types";
import { SceneViewport } from "../../layout/scene/SceneViewport";
import { CAMERA_FOV, CAMERA_NEAR, DEFAULT_ZOOM, paletteFor, presetOffset } from "../../layout/scene/sceneRules";
import { VehicleModel } from "../../layout/scene/vehicles";

export interface MapMember {
  vehicleKey: string;
  label: string;
  kind: string;
  hardwareId: string;
  pose: { x: number; y: number; z: number };
}

export interface FleetMapProps {
  members: MapMember[];
  targets: { x: number; y: number }[];
  leader: { x: number; y: number } | null;
  slotRadius: number;
  centerSignal: number;
  ariaLabel: string;
  theme?: string;
  viewCube?: boolean;
}

export const MAP_DISTANCE = 16;
export const MAP_GRID_M = 40;
const MAP_LENS = { fov: CAMERA_FOV, near: CAMERA_NEAR, far: 1000 };

export const mapHome = (): SceneCameraState => ({ preset: "iso", projection: "perspective", orthographicZoom: DEFAULT_ZOOM, followTargetId: null, target: { x: 0, y: 0, z: 0 }, distance: MAP_DISTANCE, position: null });

function Ring({ x, y, radius, color, name }: { x: number; y: number; radius: number; color: string; name: string }) {
  return (
    <mesh position={[x, y, 0.02]} name={name} raycast={() => {}}>
      <ringGeometry args={[radius * 0.8, radius, 40]} />
      <meshBasicMaterial color={color} side={THREE.DoubleSide} />
    </mesh>
  );
}

function MemberModel({ member }: { member: MapMember }) {
  return (
    <group position={[member.pose.x, member.pose.y, member.pose.z]} name={`member:${member.vehicleKey}`}>
      <VehicleModel kind={member.kind} hardwareId={member.hardwareId} />
    </group>
  );
}

export function FleetMap({ members, targets, leader, slotRadius, centerSignal, ariaLabel, theme = "light", viewCube = true }: FleetMapProps) {
  const [camera, setCamera] = useState<SceneCameraState>(mapHome);
  useEffect(() => setCamera(mapHome()), [centerSignal]);
  const origin = leader ?? { x: 0, y: 0 };
  return (
    <div className="fleet-map__view" aria-label={ariaLabel} role="img">
      <SceneViewport
        name="fleet-map"
        lens={MAP_LENS}
        initialPosition={presetOffset("iso", MAP_DISTANCE)}
        camera={camera}
        onCamera={(patch) => setCamera((c) => ({ ...c, ...patch }))}
        sceneRadius={() => Math.max(camera.distance, MAP_GRID_M)}
        frameloop="demand"
        palette={paletteFor(theme)}
        grid={{ focus: () => camera.target, extent: MAP_GRID_M }}
        viewCube={viewCube}
      >
        <ambientLight intensity={0.75} />
        <directionalLight intensity={0.65} position={[14, -10, 18]} />
        {targets.map((p, i) => (
          <Ring key={`t${i}`} name={`slot-target:${i}`} x={origin.x + p.x} y={origin.y + p.y} radius={slotRadius} color="#f1c21b" />
        ))}
        {leader && <Ring name="virtual-leader" x={leader.x} y={leader.y} radius={0.5} color="#0f62fe" />}
        {members.map((m) => (
          <MemberModel key={m.vehicleKey} member={m} />
        ))}
      </SceneViewport>
    </div>
  );
}
