// The view cube: the camera's orientation drawn as a small cube with 26 hotspots (faces, edges,
// corners) and a compass ring. A click asks for that view; a drag orbits.

import { useEffect, useRef, useState } from "react";
import * as THREE from "three";
import { t } from "../../../platform/runtime/texts";
import {
  CUBE_DRAG_THRESHOLD_PX,
  FACE_AXIS_MARKS,
  VIEW_CUBE_HOTSPOTS,
  activeHotspot,
  compassOpacity,
  dragIntent,
  hotspotEnabled,
  hotspotIntent,
  sub,
  type CameraIntent,
  type FaceName,
  type Vec3,
} from "./sceneRules";
import { useSceneRuntime, type CameraPose } from "./sceneRuntime";

const SIZE = 96;
const HALF = 22;

const CORNERS: Vec3[] = [-1, 1].flatMap((x) => [-1, 1].flatMap((y) => [-1, 1].map((z) => ({ x, y, z }))));
const FACES: { name: FaceName; normal: Vec3; corners: number[] }[] = [
  { name: "front", normal: { x: 1, y: 0, z: 0 }, corners: [4, 6, 7, 5] },
  { name: "back", normal: { x: -1, y: 0, z: 0 }, corners: [0, 1, 3, 2] },
  { name: "left", normal: { x: 0, y: 1, z: 0 }, corners: [2, 3, 7, 6] },
  { name: "right", normal: { x: 0, y: -1, z: 0 }, corners: [0, 4, 5, 1] },
  { name: "top", normal: { x: 0, y: 0, z: 1 }, corners: [1, 5, 7, 3] },
  { name: "bottom", normal: { x: 0, y: 0, z: -1 }, corners: [0, 2, 6, 4] },
];

function toView(pose: CameraPose, p: Vec3): { x: number; y: number; z: number } {
  const q = new THREE.Quaternion(pose.quaternion.x, pose.quaternion.y, pose.quaternion.z, pose.quaternion.w).invert();
  const v = new THREE.Vector3(p.x, p.y, p.z).applyQuaternion(q);
  return { x: SIZE / 2 + v.x * HALF, y: SIZE / 2 - v.y * HALF, z: v.z };
}

export function ViewCube({ locked, orthographic, onIntent, testId = "view-cube" }: { locked: boolean; orthographic: boolean; onIntent: (intent: CameraIntent) => void; testId?: string }) {
  const runtime = useSceneRuntime();
  const [pose, setPose] = useState<CameraPose | null>(runtime.camera.last);
  const drag = useRef<{ x: number; y: number; moved: boolean; pose: CameraPose } | null>(null);
  const dragged = useRef(false);
  useEffect(() => {
    let frame = 0;
    let next: CameraPose | null = null;
    const off = runtime.camera.subscribe((p) => {
      next = p;
      if (!frame) frame = requestAnimationFrame(() => {
        frame = 0;
        setPose(next);
      });
    });
    return () => {
      off();
      if (frame) cancelAnimationFrame(frame);
    };
  }, [runtime]);
  if (!pose) return null;
  const offset = sub(pose.position, pose.target);
  const distance = Math.hypot(offset.x, offset.y, offset.z);
  const active = activeHotspot(offset);
  const heading = Math.atan2(-offset.y, -offset.x);
  const ring = compassOpacity({ x: -offset.x, y: -offset.y, z: -offset.z });
  const click = (name: string) => {
    if (dragged.current || locked) return;
    const hotspot = VIEW_CUBE_HOTSPOTS.find((h) => h.name === name);
    if (!hotspot || !hotspotEnabled(hotspot, orthographic, locked)) return;
    const intent = hotspotIntent(hotspot, pose.target, distance, orthographic);
    if (intent) onIntent(intent);
  };
  const pointerDown = (e: React.PointerEvent) => {
    if (locked || e.button !== 0) return;
    dragged.current = false;
    drag.current = { x: e.clientX, y: e.clientY, moved: false, pose };
  };
  const pointerMove = (e: React.PointerEvent) => {
    const d = drag.current;
    if (!d) return;
    const dx = e.clientX - d.x;
    const dy = e.clientY - d.y;
    if (!d.moved && Math.hypot(dx, dy) < CUBE_DRAG_THRESHOLD_PX) return;
    d.moved = true;
    dragged.current = true;
    onIntent(dragIntent(d.pose.target, sub(d.pose.position, d.pose.target), dx, dy, orthographic));
  };
  const pointerUp = () => {
    drag.current = null;
    // The click that ends a drag is not a hotspot press.
    setTimeout(() => (dragged.current = false), 0);
  };
  const faces = FACES.map((f) => ({ ...f, depth: toView(pose, f.normal).z })).filter((f) => f.depth > 1e-3).sort((a, b) => a.depth - b.depth);
  const spots = VIEW_CUBE_HOTSPOTS.filter((h) => h.kind !== "face").map((h) => ({ h, v: toView(pose, { x: h.direction.x * 1.6, y: h.direction.y * 1.6, z: h.direction.z * 1.6 }) })).filter((s) => s.v.z > 0.05);
  return (
    <div
      className="scene-view-cube"
      data-testid={testId}
      data-locked={locked}
      title={locked ? t("shell.viewport.viewCube.locked") : t("shell.viewport.viewCube.label")}
      onPointerDown={pointerDown}
      onPointerMove={pointerMove}
      onPointerUp={pointerUp}
      onPointerCancel={pointerUp}
      onPointerLeave={pointerUp}
    >
      <svg width={SIZE} height={SIZE} viewBox={`0 0 ${SIZE} ${SIZE}`} role="group" aria-label={t("shell.viewport.viewCube.label")}>
        <g className="scene-view-cube__compass" style={{ opacity: ring }} transform={`rotate(${(-heading * 180) / Math.PI + 90} ${SIZE / 2} ${SIZE / 2})`}>
          <circle cx={SIZE / 2} cy={SIZE / 2} r={44} fill="none" />
          {[["N", 0], ["E", 90], ["S", 180], ["W", 270]].map(([letter, angle]) => (
            <text key={letter} x={SIZE / 2} y={8} transform={`rotate(${angle} ${SIZE / 2} ${SIZE / 2})`} textAnchor="middle">
              {letter}
            </text>
          ))}
        </g>
        {faces.map((f) => {
          const points = f.corners.map((i) => toView(pose, CORNERS[i]));
          const centre = toView(pose, f.normal);
          const enabled = hotspotEnabled(VIEW_CUBE_HOTSPOTS.find((h) => h.name === f.name)!, orthographic, locked);
          return (
            <g key={f.name} className="scene-view-cube__face" data-hotspot={f.name} data-active={active === f.name} data-disabled={!enabled} onClick={() => click(f.name)}>
              <polygon points={points.map((p) => `${p.x},${p.y}`).join(" ")} />
              <text x={centre.x} y={centre.y} textAnchor="middle" dominantBaseline="middle">
                {t(`shell.viewport.viewCube.faces.${f.name}`)}
              </text>
              <text className="scene-view-cube__axis" x={centre.x} y={centre.y + 9} textAnchor="middle">
                {FACE_AXIS_MARKS[f.name]}
              </text>
            </g>
          );
        })}
        {spots.map(({ h, v }) => {
          const enabled = hotspotEnabled(h, orthographic, locked);
          return <circle key={h.name} className="scene-view-cube__spot" data-hotspot={h.name} data-active={active === h.name} data-disabled={!enabled} cx={v.x} cy={v.y} r={h.kind === "corner" ? 3.5 : 3} onClick={() => click(h.name)} />;
        })}
      </svg>
    </div>
  );
}
