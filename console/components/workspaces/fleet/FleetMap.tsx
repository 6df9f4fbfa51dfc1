// The Fleet map: a small three.js view from above-side with a 40 × 40 grid, a marker per member
// with a live pose drawn with the scene's vehicle model, a yellow ring per target slot and a
// blue ring for the virtual leader.

import { Component, useEffect, useMemo, useRef, type ReactNode } from "react";
import { Canvas, useThree } from "@react-three/fiber";
import * as THREE from "three";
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
}

export const MAP_DISTANCE = 16;

// The "iso" preset: looking at the origin from above-side, z up.
export function isoPosition(distance = MAP_DISTANCE): [number, number, number] {
  const d = distance / Math.sqrt(3);
  return [d, -d, d];
}

function CameraRig({ centerSignal }: { centerSignal: number }) {
  const camera = useThree((s) => s.camera);
  const gl = useThree((s) => s.gl);
  const invalidate = useThree((s) => s.invalidate);
  const drag = useRef<{ x: number; y: number; azimuth: number; elevation: number } | null>(null);
  const view = useRef({ azimuth: -Math.PI / 4, elevation: Math.asin(1 / Math.sqrt(3)), distance: MAP_DISTANCE });
  const apply = () => {
    const { azimuth, elevation, distance } = view.current;
    camera.up.set(0, 0, 1);
    camera.position.set(distance * Math.cos(elevation) * Math.cos(azimuth), distance * Math.cos(elevation) * Math.sin(azimuth), distance * Math.sin(elevation));
    camera.lookAt(0, 0, 0);
    invalidate();
  };
  useEffect(() => {
    view.current = { azimuth: -Math.PI / 4, elevation: Math.asin(1 / Math.sqrt(3)), distance: MAP_DISTANCE };
    apply();
  }, [centerSignal]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => {
    const el = gl.domElement;
    const down = (e: PointerEvent) => {
      drag.current = { x: e.clientX, y: e.clientY, azimuth: view.current.azimuth, elevation: view.current.elevation };
    };
    const move = (e: PointerEvent) => {
      const d = drag.current;
      if (!d) return;
      view.current.azimuth = d.azimuth - (e.clientX - d.x) * 0.01;
      view.current.elevation = Math.min(1.5, Math.max(0.1, d.elevation + (e.clientY - d.y) * 0.01));
      apply();
    };
    const up = () => {
      drag.current = null;
    };
    const wheel = (e: WheelEvent) => {
      e.preventDefault();
      view.current.distance = Math.min(80, Math.max(3, view.current.distance * (e.deltaY > 0 ? 1.1 : 0.9)));
      apply();
    };
    el.addEventListener("pointerdown", down);
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
    el.addEventListener("wheel", wheel, { passive: false });
    return () => {
      el.removeEventListener("pointerdown", down);
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      el.removeEventListener("wheel", wheel);
    };
  }, [gl]); // eslint-disable-line react-hooks/exhaustive-deps
  return null;
}

function Ring({ x, y, radius, color }: { x: number; y: number; radius: number; color: string }) {
  return (
    <mesh position={[x, y, 0.02]}>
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

function Grid() {
  const grid = useMemo(() => {
    const g = new THREE.GridHelper(40, 40, 0x6f6f6f, 0x393939);
    g.rotation.x = Math.PI / 2; // the grid lies in the x-y plane, z up
    return g;
  }, []);
  return <primitive object={grid} />;
}

// Without WebGL the map stays empty and the page goes on.
class MapBoundary extends Component<{ children: ReactNode }, { failed: boolean }> {
  override state = { failed: false };
  static getDerivedStateFromError() {
    return { failed: true };
  }
  override render() {
    return this.state.failed ? null : this.props.children;
  }
}

export function FleetMap({ members, targets, leader, slotRadius, centerSignal, ariaLabel }: FleetMapProps) {
  const origin = leader ?? { x: 0, y: 0 };
  return (
    <div className="fleet-map__view" aria-label={ariaLabel} role="img">
      <MapBoundary>
        <Canvas frameloop="demand" camera={{ fov: 45, near: 0.1, far: 1000, position: isoPosition() }} dpr={[1, 2]}>
          <CameraRig centerSignal={centerSignal} />
          <ambientLight intensity={0.75} />
          <directionalLight intensity={0.65} position={[14, -10, 18]} />
          <Grid />
          {targets.map((p, i) => (
            <Ring key={`t${i}`} x={origin.x + p.x} y={origin.y + p.y} radius={slotRadius} color="#f1c21b" />
          ))}
          {leader && <Ring x={leader.x} y={leader.y} radius={0.5} color="#0f62fe" />}
          {members.map((m) => (
            <MemberModel key={m.vehicleKey} member={m} />
          ))}
        </Canvas>
      </MapBoundary>
    </div>
  );
}
