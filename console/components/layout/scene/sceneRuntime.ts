// What the parts of one scene canvas share: the orbit controls, the interaction flag, the
// element the text labels live in, and the camera pose published each frame for the view cube.

import { createContext, useContext } from "react";
import type { OrbitControls } from "three/examples/jsm/controls/OrbitControls.js";
import type { Vec3 } from "./sceneRules";

export interface CameraPose {
  position: Vec3;
  target: Vec3;
  // The camera's world quaternion.
  quaternion: { x: number; y: number; z: number; w: number };
  orthographic: boolean;
}

type Listener = (pose: CameraPose) => void;

export class CameraPublisher {
  private readonly listeners = new Set<Listener>();
  last: CameraPose | null = null;
  subscribe(listener: Listener): () => void {
    this.listeners.add(listener);
    if (this.last) listener(this.last);
    return () => this.listeners.delete(listener);
  }
  publish(pose: CameraPose): void {
    this.last = pose;
    for (const l of this.listeners) l(pose);
  }
}

export interface SceneRuntime {
  controls: { current: OrbitControls | null };
  interacting: { current: boolean };
  labelsRoot: { current: HTMLDivElement | null };
  camera: CameraPublisher;
  // Called by the focus animation and the rig to cancel each other.
  focusAnimation: { current: { cancel(): void } | null };
}

export function createSceneRuntime(): SceneRuntime {
  return { controls: { current: null }, interacting: { current: false }, labelsRoot: { current: null }, camera: new CameraPublisher(), focusAnimation: { current: null } };
}

export const SceneRuntimeContext = createContext<SceneRuntime | null>(null);

export function useSceneRuntime(): SceneRuntime {
  const runtime = useContext(SceneRuntimeContext);
  if (!runtime) throw new Error("scene runtime missing");
  return runtime;
}
