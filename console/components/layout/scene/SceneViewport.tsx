// A small 3-D view made of the Main View's parts, for the workspaces that draw a scene of their
// own (the Point Cloud viewer, the Fleet map): the canvas settings of the scene, the camera rig
// with the cursor-anchored controls, the reference grid with the axes gizmo and the view cube.
// The view holds no camera state itself: its owner keeps it and gets every change back.

import { Component, useEffect, useMemo, type ReactNode } from "react";
import { Canvas, useThree } from "@react-three/fiber";
import * as THREE from "three";
import type { SceneCameraState } from "../../../platform/runtime/store/types";
import { CameraRig } from "./CameraRig";
import { AxesGizmo, ReferenceGrid } from "./ReferenceGrid";
import { ViewCube } from "./ViewCube";
import { sceneProbe, type SceneProbe } from "./sceneProbe";
import { SceneRuntimeContext, createSceneRuntime, useSceneRuntime, type SceneRuntime } from "./sceneRuntime";
import type { CameraIntent, Palette, Vec3 } from "./sceneRules";
import "./scene.css";

export interface SceneViewportProps {
  // Names the view for the probe (`window.__VANTOR_VIEWPORTS__[name]`) and the page.
  name: string;
  lens: { fov: number; near: number; far: number };
  initialPosition: Vec3;
  camera: SceneCameraState;
  onCamera: (patch: Partial<SceneCameraState>) => void;
  sceneRadius: () => number;
  fixedFar?: number;
  frameloop: "demand" | "never";
  palette: Palette;
  // The reference grid and the axes gizmo; `extent` bounds the grid to a square.
  grid: { focus: () => Vec3; extent?: number } | null;
  viewCube: boolean;
  className?: string;
  children?: ReactNode;
}

type ViewportProbes = Record<string, SceneProbe>;

function ViewportProbe({ name }: { name: string }) {
  const gl = useThree((s) => s.gl);
  const scene = useThree((s) => s.scene);
  const camera = useThree((s) => s.camera);
  const runtime = useSceneRuntime();
  useEffect(() => {
    const w = window as unknown as { __VANTOR_VIEWPORTS__?: ViewportProbes };
    const probes = (w.__VANTOR_VIEWPORTS__ ??= {});
    const probe = sceneProbe(gl, scene, camera, runtime);
    probes[name] = probe;
    return () => {
      if (probes[name] === probe) delete probes[name];
    };
  }, [name, gl, scene, camera, runtime]);
  return null;
}

// Every change of what the owner draws asks for a frame.
function DemandOnChange({ signal }: { signal: unknown }) {
  const invalidate = useThree((s) => s.invalidate);
  useEffect(() => invalidate(), [signal, invalidate]);
  return null;
}

// Without WebGL the view stays empty and the page goes on.
class ViewportBoundary extends Component<{ children: ReactNode }, { failed: boolean }> {
  override state = { failed: false };
  static getDerivedStateFromError() {
    return { failed: true };
  }
  override render() {
    return this.state.failed ? null : this.props.children;
  }
}

const vector = (p: Vec3) => new THREE.Vector3(p.x, p.y, p.z);

export function SceneViewport(props: SceneViewportProps) {
  const { name, lens, initialPosition, camera, onCamera, sceneRadius, fixedFar, frameloop, palette, grid, viewCube, className, children } = props;
  const runtime = useMemo<SceneRuntime>(() => createSceneRuntime(), []);
  const focus = () => vector(grid ? grid.focus() : camera.target);
  const intent = (i: CameraIntent) => onCamera({ preset: i.preset, position: i.preset === "free" ? i.position : null, target: i.target, distance: i.distance });
  return (
    <SceneRuntimeContext.Provider value={runtime}>
      <div className={`scene-viewport${className ? ` ${className}` : ""}`} data-viewport={name}>
        <ViewportBoundary>
          <Canvas
            dpr={[1, 2]}
            frameloop={frameloop}
            gl={{ alpha: true, antialias: true, failIfMajorPerformanceCaveat: false, powerPreference: "high-performance" }}
            camera={{ fov: lens.fov, near: lens.near, far: lens.far, position: [initialPosition.x, initialPosition.y, initialPosition.z], up: [0, 0, 1] }}
            onCreated={(state) => {
              state.camera.up.set(0, 0, 1);
              state.camera.lookAt(vector(camera.target));
            }}
          >
            <SceneRuntimeContext.Provider value={runtime}>
              <color attach="background" args={[palette.background]} />
              <CameraRig camera={camera} following={false} followTarget={() => camera.target} sceneRadius={sceneRadius} locked={false} onInteractionEnd={onCamera} fixedFar={fixedFar} />
              {grid && (
                <group name="reference-grid">
                  <ReferenceGrid fineColor={palette.fineGrid} coarseColor={palette.coarseGrid} focus={focus} extent={grid.extent} />
                  <AxesGizmo />
                </group>
              )}
              {children}
              <DemandOnChange signal={children} />
              <ViewportProbe name={name} />
            </SceneRuntimeContext.Provider>
          </Canvas>
        </ViewportBoundary>
        {viewCube && <ViewCube locked={false} orthographic={false} onIntent={intent} testId={`${name}-view-cube`} />}
      </div>
    </SceneRuntimeContext.Provider>
  );
}
