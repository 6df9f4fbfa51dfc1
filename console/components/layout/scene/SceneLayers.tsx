// The scene's smaller layers: the Gaussian splat, the vehicle
// markers, flight trails, the active route with its drag gizmo, the navigation-goal picking
// and marker, the formation leader marker and the debug box.

import { useEffect, useMemo, useRef, useSyncExternalStore } from "react";
import { useFrame, useThree } from "@react-three/fiber";
import * as THREE from "three";
import { useStore } from "zustand";
import { Line2 } from "three/examples/jsm/lines/Line2.js";
import { LineGeometry } from "three/examples/jsm/lines/LineGeometry.js";
import { LineMaterial } from "three/examples/jsm/lines/LineMaterial.js";
import { TransformControls } from "three/examples/jsm/controls/TransformControls.js";
import { getCurrentSplat, onCurrentSplat } from "../../workspaces/pointcloud/pointCloudSlots";
import type { GaussianSplat } from "../../../platform/visual/pointcloud/splat";
import { waypointEditorStore, type Triple } from "../../../platform/runtime/commands/waypointEditorStore";
import type { VehicleCard } from "../../../platform/runtime/store/types";
import { CAMERA_NEAR, type Palette, type Vec3 } from "./sceneRules";
import { markNavigationPoints } from "./vehicles";
import { TrailBuffer, TRAIL_CAPACITY } from "./trail";
import { navGoalMode, formationLeaderTarget } from "./sceneStores";
import { useSceneRuntime } from "./sceneRuntime";

// ——— Gaussian splat ———

const splatVertex = `
attribute vec3 splatColour;
attribute float splatSize;
varying vec3 vColour;
void main() {
  vColour = splatColour;
  vec4 view = modelViewMatrix * vec4(position, 1.0);
  gl_PointSize = splatSize * 180.0 / max(0.2, -view.z);
  gl_Position = projectionMatrix * view;
}`;
const splatFragment = `
varying vec3 vColour;
void main() {
  vec2 d = gl_PointCoord * 2.0 - 1.0;
  float r2 = dot(d, d);
  float alpha = exp(-10.0 * r2);
  if (r2 > 1.0 || alpha < 0.02) discard;
  gl_FragColor = vec4(vColour, alpha);
}`;

export function GaussianSplatLayer() {
  const splat = useSyncExternalStore<GaussianSplat | null>((l) => onCurrentSplat(() => l()), getCurrentSplat);
  const points = useMemo(() => {
    if (!splat || !splat.count) return null;
    const geometry = new THREE.BufferGeometry();
    geometry.setAttribute("position", new THREE.BufferAttribute(splat.positions, 3));
    geometry.setAttribute("splatColour", new THREE.BufferAttribute(splat.colors, 3));
    const sizes = new Float32Array(splat.count);
    for (let i = 0; i < splat.count; i += 1) sizes[i] = 80 * Math.max(splat.scales[i * 3], splat.scales[i * 3 + 1], splat.scales[i * 3 + 2]);
    geometry.setAttribute("splatSize", new THREE.BufferAttribute(sizes, 1));
    const material = new THREE.ShaderMaterial({ vertexShader: splatVertex, fragmentShader: splatFragment, transparent: true, depthWrite: false });
    const object = new THREE.Points(geometry, material);
    object.raycast = () => {};
    markNavigationPoints(object);
    object.name = "gaussian-splat";
    return object;
  }, [splat]);
  useEffect(
    () => () => {
      points?.geometry.dispose();
      (points?.material as THREE.Material | undefined)?.dispose();
    },
    [points],
  );
  return points ? <primitive object={points} /> : null;
}

// ——— Vehicle marker ———

export function targetPose(card: VehicleCard): { position: THREE.Vector3; quaternion: THREE.Quaternion } {
  const f = (v: unknown, d = 0) => (typeof v === "number" && Number.isFinite(v) ? v : d);
  const p = card.spatial.position;
  const o = card.spatial.orientation;
  const q = new THREE.Quaternion(f(o?.x), f(o?.y), f(o?.z), f(o?.w, 1));
  const n = Math.hypot(q.x, q.y, q.z, q.w);
  if (!(n >= 1e-4) || !Number.isFinite(n)) q.identity();
  else q.normalize();
  return { position: new THREE.Vector3(f(p?.x), f(p?.y), f(p?.z)), quaternion: q };
}

// ——— Flight trails ———

function FlightTrail({ card, colour }: { card: VehicleCard; colour: string }) {
  const buffer = useMemo(() => new TrailBuffer(), []);
  const ordered = useMemo(() => new Float32Array(TRAIL_CAPACITY * 3), []);
  const line = useMemo(() => {
    const geometry = new THREE.BufferGeometry();
    geometry.setAttribute("position", new THREE.BufferAttribute(ordered, 3));
    geometry.setDrawRange(0, 0);
    const material = new THREE.LineBasicMaterial({ color: colour, transparent: true, opacity: 0.82, toneMapped: false });
    const object = new THREE.Line(geometry, material);
    object.frustumCulled = false;
    object.raycast = () => {};
    object.name = `flight-trail:${card.id}`;
    return object;
  }, [ordered, colour, card.id]);
  useEffect(() => () => {
    line.geometry.dispose();
    (line.material as THREE.Material).dispose();
  }, [line]);
  useFrame((_, delta) => {
    if (!card.spatial.hasTrustedPose || card.spatial.localizationValid === false) return;
    const p = targetPose(card).position;
    const added = buffer.step({ x: p.x, y: p.y, z: p.z }, card.spatial.localizationEpoch, delta);
    if (!added && line.geometry.drawRange.count === buffer.size) return;
    const count = buffer.copyOrdered(ordered);
    (line.geometry.attributes.position as THREE.BufferAttribute).needsUpdate = true;
    line.geometry.setDrawRange(0, count);
  });
  return <primitive object={line} />;
}

export function FlightTrails({ cards, colour }: { cards: VehicleCard[]; colour: string }) {
  return (
    <group name="flight-trails">
      {cards.map((c) => (
        <FlightTrail key={c.id} card={c} colour={colour} />
      ))}
    </group>
  );
}

// ——— Waypoint route ———

function dashedLine(points: Triple[], colour: string): Line2 {
  const geometry = new LineGeometry();
  geometry.setPositions(points.flat());
  const material = new LineMaterial({ color: new THREE.Color(colour).getHex(), linewidth: 1, dashed: true, dashSize: 0.1, gapSize: 0.04, transparent: true, opacity: 0.72, worldUnits: false, toneMapped: false });
  const line = new Line2(geometry, material);
  line.computeLineDistances();
  line.raycast = () => {};
  return line;
}

function DashedLine({ points, colour }: { points: Triple[]; colour: string }) {
  const size = useThree((s) => s.size);
  const line = useMemo(() => dashedLine(points, colour), [JSON.stringify(points), colour]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => () => {
    line.geometry.dispose();
    line.material.dispose();
  }, [line]);
  line.material.resolution.set(size.width, size.height);
  return <primitive object={line} />;
}

export interface RouteLayerProps {
  visualVehicleKey: string | null;
  vehiclePosition: Vec3 | null;
  currentIndex: number | null;
  palette: Palette;
  onFollowOff: () => void;
}

export function WaypointRouteLayer({ visualVehicleKey, vehiclePosition, currentIndex, palette, onFollowOff }: RouteLayerProps) {
  const editor = useStore(waypointEditorStore);
  const key = editor.activeVehicleKey;
  const route = key ? editor.contexts[key] : undefined;
  if (!editor.visible || !key || key !== visualVehicleKey || !route || !route.waypoints.length) return null;
  const points = route.waypoints.map((w) => w.scenePosition);
  const index = Math.min(points.length - 1, Math.max(0, currentIndex ?? 0));
  const current = points[index];
  const showLead = vehiclePosition && (vehiclePosition.x !== current[0] || vehiclePosition.y !== current[1] || vehiclePosition.z !== current[2]);
  return (
    <group name="waypoint-route">
      {showLead && vehiclePosition && <DashedLine points={[[vehiclePosition.x, vehiclePosition.y, vehiclePosition.z], current]} colour={palette.waypointProjection} />}
      {points.length >= 2 && <DashedLine points={points} colour={palette.target} />}
      {route.waypoints.map((w, i) => (
        <Waypoint
          key={w.id}
          vehicleKey={key}
          id={w.id}
          index={i}
          position={w.scenePosition}
          yaw={w.arrivalAction === "holdSetYaw" ? w.sceneYawRad : null}
          selected={route.selectedWaypointId === w.id}
          draggable={route.selectedWaypointId === w.id && !route.locked}
          groundConstrained={route.groundConstrained}
          palette={palette}
          onFollowOff={onFollowOff}
        />
      ))}
    </group>
  );
}

function Waypoint(props: { vehicleKey: string; id: number; index: number; position: Triple; yaw: number | null; selected: boolean; draggable: boolean; groundConstrained: boolean; palette: Palette; onFollowOff: () => void }) {
  const { position, selected, palette } = props;
  const [x, y, z] = position;
  const sphere = useRef<THREE.Mesh>(null);
  const radius = selected ? 0.12 : 0.09;
  return (
    <group name={`waypoint:${props.id}`}>
      <mesh
        ref={sphere}
        position={[x, y, z]}
        onClick={(e) => {
          e.stopPropagation();
          props.onFollowOff();
          waypointEditorStore.getState().selectWaypoint(props.vehicleKey, props.id);
        }}
      >
        <sphereGeometry args={[radius, 20, 14]} />
        <meshStandardMaterial color={palette.selection} transparent opacity={selected ? 0.82 : 0.58} emissive={palette.selection} emissiveIntensity={selected ? 0.24 : 0} />
      </mesh>
      {props.yaw !== null && <YawArrow at={position} yaw={props.yaw} colour={palette.selection} />}
      <mesh position={[x, y, z / 2]} rotation={[Math.PI / 2, 0, 0]} raycast={() => {}}>
        <cylinderGeometry args={[0.004, 0.004, Math.max(1e-4, Math.abs(z)), 6]} />
        <meshBasicMaterial color={palette.waypointProjection} />
      </mesh>
      <mesh position={[x, y, 0.012]} raycast={() => {}}>
        <ringGeometry args={[0.08, 0.12, 32]} />
        <meshBasicMaterial color={palette.waypointProjection} side={THREE.DoubleSide} depthWrite={false} />
      </mesh>
      <WaypointLabel at={position} text={`#${props.index + 1}`} />
      {props.draggable && <WaypointGizmo vehicleKey={props.vehicleKey} id={props.id} target={sphere} groundConstrained={props.groundConstrained} />}
    </group>
  );
}

function YawArrow({ at, yaw, colour }: { at: Triple; yaw: number; colour: string }) {
  return (
    <group position={at} rotation={[0, 0, yaw]}>
      <mesh position={[0.13, 0, 0]} rotation={[0, 0, -Math.PI / 2]} raycast={() => {}}>
        <cylinderGeometry args={[0.008, 0.008, 0.26, 6]} />
        <meshBasicMaterial color={colour} />
      </mesh>
      <mesh position={[0.28, 0, 0]} rotation={[0, 0, -Math.PI / 2]} raycast={() => {}}>
        <coneGeometry args={[0.03, 0.06, 10]} />
        <meshBasicMaterial color={colour} />
      </mesh>
    </group>
  );
}

function WaypointLabel({ at, text }: { at: Triple; text: string }) {
  const runtime = useSceneRuntime();
  const size = useThree((s) => s.size);
  const element = useMemo(() => {
    const e = document.createElement("div");
    e.className = "scene-waypoint-label";
    e.textContent = text;
    return e;
  }, [text]);
  useEffect(() => {
    runtime.labelsRoot.current?.append(element);
    return () => element.remove();
  }, [element, runtime]);
  useFrame(({ camera }) => {
    const p = new THREE.Vector3(at[0], at[1], at[2] + 0.18).project(camera);
    const inside = Math.abs(p.x) <= 1 && Math.abs(p.y) <= 1 && p.z >= -1 && p.z <= 1;
    element.hidden = !inside;
    if (inside) element.style.transform = `translate(${((p.x + 1) / 2) * size.width}px, ${((1 - p.y) / 2) * size.height}px) translate(-50%, -100%)`;
  });
  return null;
}

function WaypointGizmo({ vehicleKey, id, target, groundConstrained }: { vehicleKey: string; id: number; target: React.RefObject<THREE.Mesh | null>; groundConstrained: boolean }) {
  const camera = useThree((s) => s.camera);
  const gl = useThree((s) => s.gl);
  const scene = useThree((s) => s.scene);
  const runtime = useSceneRuntime();
  useEffect(() => {
    const object = target.current;
    if (!object) return;
    const controls = new TransformControls(camera, gl.domElement);
    controls.setMode("translate");
    controls.setSize(0.72);
    controls.showZ = !groundConstrained;
    controls.attach(object);
    const helper = controls.getHelper();
    scene.add(helper);
    const editor = waypointEditorStore.getState();
    const dragging = (event: { value: unknown }) => {
      const on = event.value === true;
      if (runtime.controls.current) runtime.controls.current.enabled = !on;
      editor.setTransforming(vehicleKey, on);
    };
    const change = () => {
      if (groundConstrained) object.position.z = 0;
      waypointEditorStore.getState().updatePosition(vehicleKey, id, [object.position.x, object.position.y, object.position.z]);
    };
    controls.addEventListener("dragging-changed", dragging as never);
    controls.addEventListener("objectChange", change);
    return () => {
      controls.removeEventListener("dragging-changed", dragging as never);
      controls.removeEventListener("objectChange", change);
      controls.detach();
      scene.remove(helper);
      controls.dispose();
    };
  }, [camera, gl, scene, target, vehicleKey, id, groundConstrained, runtime]);
  return null;
}

// ——— Navigation goal ———

// The ground point under a pointer, or null when the ray misses, runs parallel within 1e-6 or
// the hit lies outside the camera's near and far range.
export function groundPick(camera: THREE.Camera, ndc: { x: number; y: number }): Vec3 | null {
  const raycaster = new THREE.Raycaster();
  raycaster.setFromCamera(new THREE.Vector2(ndc.x, ndc.y), camera);
  const { origin, direction } = raycaster.ray;
  if (Math.abs(direction.z) < 1e-6) return null;
  const t = -origin.z / direction.z;
  const near = (camera as THREE.PerspectiveCamera).near ?? CAMERA_NEAR;
  const far = (camera as THREE.PerspectiveCamera).far ?? 5000;
  if (!(t >= near && t <= far)) return null;
  const hit = raycaster.ray.at(t, new THREE.Vector3());
  return Number.isFinite(hit.x) && Number.isFinite(hit.y) ? { x: hit.x, y: hit.y, z: 0 } : null;
}

export function NavGoalInput() {
  const gl = useThree((s) => s.gl);
  const camera = useThree((s) => s.camera);
  const invalidate = useThree((s) => s.invalidate);
  useEffect(() => {
    const element = gl.domElement;
    const ndc = (e: PointerEvent | MouseEvent) => {
      const rect = element.getBoundingClientRect();
      return { x: ((e.clientX - rect.left) / rect.width) * 2 - 1, y: -((e.clientY - rect.top) / rect.height) * 2 + 1 };
    };
    const down = (e: PointerEvent) => {
      if (e.button !== 0) return;
      e.preventDefault();
      e.stopPropagation();
      const point = groundPick(camera, ndc(e));
      if (point) navGoalMode.getState().press(point);
      invalidate();
    };
    const move = (e: PointerEvent) => {
      navGoalMode.getState().setHover(groundPick(camera, ndc(e)));
      invalidate();
    };
    const leave = () => navGoalMode.getState().setHover(null);
    const menu = (e: MouseEvent) => {
      e.preventDefault();
      navGoalMode.getState().cancel();
    };
    element.addEventListener("pointerdown", down, { capture: true });
    element.addEventListener("pointermove", move);
    element.addEventListener("pointerleave", leave);
    element.addEventListener("contextmenu", menu);
    return () => {
      element.removeEventListener("pointerdown", down, { capture: true });
      element.removeEventListener("pointermove", move);
      element.removeEventListener("pointerleave", leave);
      element.removeEventListener("contextmenu", menu);
    };
  }, [gl, camera, invalidate]);
  return null;
}

export interface GoalArrow {
  length: number;
  headLength: number;
  shaftRadius: number;
  sphereRadius: number;
  headRadius: number;
  lift: number;
}

export function goalArrow(length: number): GoalArrow {
  const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
  const shaftRadius = clamp(0.025 * length, 0.025, 0.06);
  const sphereRadius = 1.35 * shaftRadius;
  return { length, headLength: clamp(0.28 * length, 0.12, 0.45), shaftRadius, sphereRadius, headRadius: 2.2 * shaftRadius, lift: sphereRadius + 0.02 };
}

export function NavGoalMarker({ colour }: { colour: string }) {
  const { draft, hover } = useStore(navGoalMode);
  if (!draft) {
    if (!hover) return null;
    return (
      <mesh name="nav-goal-hover" position={[hover.x, hover.y, 0.015]} raycast={() => {}}>
        <ringGeometry args={[0.24, 0.34, 40]} />
        <meshBasicMaterial color={colour} transparent opacity={0.85} side={THREE.DoubleSide} depthWrite={false} />
      </mesh>
    );
  }
  const p = draft.position;
  const h = draft.headingPoint;
  const length = h ? Math.hypot(h.x - p.x, h.y - p.y) : 0;
  const arrow = goalArrow(Math.max(length, 0.3));
  return (
    <group name="nav-goal-draft" position={[p.x, p.y, arrow.lift]}>
      <mesh raycast={() => {}}>
        <sphereGeometry args={[arrow.sphereRadius, 16, 12]} />
        <meshBasicMaterial color={colour} />
      </mesh>
      {h && length >= 0.05 && (
        <group rotation={[0, 0, draft.yaw - Math.PI / 2]}>
          <mesh position={[0, (length - arrow.headLength) / 2, 0]} raycast={() => {}}>
            <cylinderGeometry args={[arrow.shaftRadius, arrow.shaftRadius, Math.max(1e-4, length - arrow.headLength), 12]} />
            <meshBasicMaterial color={colour} />
          </mesh>
          <mesh position={[0, length - arrow.headLength / 2, 0]} raycast={() => {}}>
            <coneGeometry args={[arrow.headRadius, arrow.headLength, 16]} />
            <meshBasicMaterial color={colour} />
          </mesh>
        </group>
      )}
    </group>
  );
}

// ——— Formation leader ———

export function FormationLeaderMarker({ colour, groupId, allowed }: { colour: string; groupId: string | null; allowed: boolean }) {
  const { target } = useStore(formationLeaderTarget);
  if (!allowed || !target || !groupId || target.groupId !== groupId) return null;
  const p = target.position;
  return (
    <mesh name="formation-leader" position={[p.x, p.y, 0.15]} raycast={() => {}}>
      <boxGeometry args={[0.3, 0.3, 0.3]} />
      <meshStandardMaterial color={colour} metalness={0.05} roughness={0.72} />
    </mesh>
  );
}

// ——— Debug box ———

export function DebugBox({ at }: { at: () => Vec3 }) {
  const mesh = useRef<THREE.Mesh>(null);
  useFrame(() => {
    const p = at();
    mesh.current?.position.set(p.x, p.y, p.z);
  });
  return (
    <mesh ref={mesh} name="debug-box" raycast={() => {}}>
      <boxGeometry args={[0.3, 0.3, 0.3]} />
      <meshBasicMaterial color="#a56eff" wireframe />
    </mesh>
  );
}
