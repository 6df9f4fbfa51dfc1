// The camera rig: orbit controls, following the focused vehicle (or the fleet's centroid)
// with smoothing, preset transitions, the orthographic limits, the adaptive far plane, and the
// camera state written back at the end of an interaction.

import { useEffect, useRef } from "react";
import { useFrame, useThree } from "@react-three/fiber";
import * as THREE from "three";
import type { OrbitControls } from "three/examples/jsm/controls/OrbitControls.js";
import { CursorAnchoredControls, type OrbitControlsSettings } from "./navigation/CursorAnchoredControls";
import type { SceneCameraState } from "../../../platform/runtime/store/types";
import {
  MIN_ORTHO_TILT_RAD,
  constrainOrthographic,
  farPlane,
  orthographicZoom,
  presetOffset,
  smoothingFactor,
  type Vec3,
} from "./sceneRules";
import { useSceneRuntime } from "./sceneRuntime";

export interface CameraRigProps {
  camera: SceneCameraState;
  // Follow flag, vehicle data and the focused card's localization all hold.
  following: boolean;
  followTarget: () => Vec3;
  sceneRadius: () => number;
  locked: boolean;
  onInteractionStart?: () => void;
  onInteractionEnd?: (state: Partial<SceneCameraState>) => void;
  // A view that keeps one far plane instead of adapting it to the scene radius.
  fixedFar?: number;
}

const v = (p: Vec3) => new THREE.Vector3(p.x, p.y, p.z);
const plain = (p: THREE.Vector3): Vec3 => ({ x: p.x, y: p.y, z: p.z });

function halfHeightOf(camera: THREE.Camera): number {
  if (!(camera instanceof THREE.OrthographicCamera)) return 0;
  return (camera.top - camera.bottom) / 2 / Math.max(1e-6, camera.zoom);
}

export function CameraRig({ camera: state, following, followTarget, sceneRadius, locked, onInteractionStart, onInteractionEnd, fixedFar }: CameraRigProps) {
  const runtime = useSceneRuntime();
  const camera = useThree((s) => s.camera);
  const invalidate = useThree((s) => s.invalidate);
  const smoothed = useRef<THREE.Vector3 | null>(null);
  const snapped = useRef(false);
  const transition = useRef<THREE.Vector3 | null>(null);
  const lastPreset = useRef<string | null>(null);
  const orthoDistance = useRef(0);
  const callbacks = useRef({ onInteractionStart, onInteractionEnd, followTarget, sceneRadius, following, fixedFar });
  callbacks.current = { onInteractionStart, onInteractionEnd, followTarget, sceneRadius, following, fixedFar };
  const orthographic = camera instanceof THREE.OrthographicCamera;

  const settings: OrbitControlsSettings = {
    enableDamping: true,
    rotateSpeed: 0.85,
    panSpeed: 0.85,
    zoomSpeed: 0.96,
    screenSpacePanning: false,
    minZoom: 8,
    maxPolarAngle: orthographic ? Math.PI / 2 - MIN_ORTHO_TILT_RAD : Math.PI,
    mouseButtons: { LEFT: THREE.MOUSE.ROTATE, MIDDLE: THREE.MOUSE.DOLLY, RIGHT: THREE.MOUSE.PAN },
    touches: { ONE: THREE.TOUCH.ROTATE, TWO: THREE.TOUCH.DOLLY_PAN },
    enablePan: !locked,
    enableRotate: !locked,
    enableZoom: !locked,
  };
  const start = () => {
    runtime.focusAnimation.current?.cancel();
    runtime.interacting.current = true;
    callbacks.current.onInteractionStart?.();
  };
  const end = () => {
    runtime.interacting.current = false;
    transition.current = null;
    const controls = runtime.controls.current;
    if (!controls) return;
    const cam = controls.object as THREE.PerspectiveCamera | THREE.OrthographicCamera;
    const zoom = cam instanceof THREE.OrthographicCamera ? orthographicZoom(cam.zoom) : undefined;
    callbacks.current.onInteractionEnd?.({
      preset: "free",
      position: plain(cam.position),
      target: plain(controls.target),
      distance: cam.position.distanceTo(controls.target),
      ...(zoom !== undefined ? { orthographicZoom: zoom } : {}),
    });
  };
  const controlsRef = (controls: OrbitControls | null) => {
    runtime.controls.current = controls;
    if (controls) camera.up.set(0, 0, 1);
  };

  // A changed camera state places the camera.
  useEffect(() => {
    const controls = runtime.controls.current;
    if (!controls) return;
    if (camera instanceof THREE.OrthographicCamera) camera.zoom = orthographicZoom(state.orthographicZoom);
    else if (camera instanceof THREE.PerspectiveCamera) camera.zoom = 1;
    camera.updateProjectionMatrix();
    const presetChanged = lastPreset.current !== state.preset;
    lastPreset.current = state.preset;
    const target = v(state.target);
    if (following) {
      const follow = v(callbacks.current.followTarget());
      if (!snapped.current || !smoothed.current) {
        // The first time: move the camera by the target's difference and adopt the target.
        camera.position.add(follow.clone().sub(controls.target));
        controls.target.copy(follow);
        smoothed.current = follow.clone();
        snapped.current = true;
        if (state.preset !== "free" && presetChanged) transition.current = v(presetOffset(state.preset, state.distance));
      } else if (state.preset === "free" && state.position) {
        camera.position.copy(v(state.position).sub(target).add(smoothed.current));
      } else if (presetChanged) {
        transition.current = v(presetOffset(state.preset, state.distance));
      }
    } else {
      snapped.current = false;
      smoothed.current = null;
      transition.current = null;
      if (state.preset === "free" && state.position) camera.position.copy(v(state.position));
      else camera.position.copy(target.clone().add(v(presetOffset(state.preset, state.distance))));
      controls.target.copy(target);
      camera.lookAt(target);
    }
    controls.update();
    invalidate();
  }, [state, following, camera, runtime, invalidate]);

  useFrame((_, delta) => {
    const controls = runtime.controls.current;
    if (!controls) return;
    const f = smoothingFactor(delta);
    if (callbacks.current.following && smoothed.current) {
      const follow = v(callbacks.current.followTarget());
      const step = follow.sub(smoothed.current).multiplyScalar(f);
      smoothed.current.add(step);
      camera.position.add(step);
      controls.target.copy(smoothed.current);
      if (transition.current && !runtime.interacting.current) {
        const desired = smoothed.current.clone().add(transition.current);
        camera.position.add(desired.clone().sub(camera.position).multiplyScalar(f));
        if (camera.position.distanceTo(desired) < 0.001) {
          camera.position.copy(desired);
          transition.current = null;
        }
      }
    }
    let distance = camera.position.distanceTo(controls.target);
    if (camera instanceof THREE.OrthographicCamera) {
      const offset = plain(camera.position.clone().sub(controls.target));
      const placed = constrainOrthographic(plain(controls.target), offset, halfHeightOf(camera));
      const corrected = v(placed.offset).add(controls.target);
      if (corrected.distanceToSquared(camera.position) > 1e-12) camera.position.copy(corrected);
      distance = Math.max(distance, placed.distance);
      orthoDistance.current = placed.distance;
      if (transition.current && transition.current.length() < placed.distance) transition.current.setLength(placed.distance);
      camera.lookAt(controls.target);
    }
    const far = callbacks.current.fixedFar ?? farPlane(distance, callbacks.current.sceneRadius());
    const cam = camera as THREE.PerspectiveCamera | THREE.OrthographicCamera;
    if (cam.far !== far) {
      cam.far = far;
      cam.updateProjectionMatrix();
    }
    runtime.camera.publish({
      position: plain(camera.position),
      target: plain(controls.target),
      quaternion: { x: camera.quaternion.x, y: camera.quaternion.y, z: camera.quaternion.z, w: camera.quaternion.w },
      orthographic: camera instanceof THREE.OrthographicCamera,
    });
  }, -1);
  return <CursorAnchoredControls following={following} enabled={!locked} settings={settings} onInteractionStart={start} onInteractionEnd={end} controlsRef={controlsRef} />;
}
