// The 3-D scene of the Main View, loaded on demand: the canvas and every layer in drawing
// order, each named layer inside its own error boundary.

import { Button } from "@carbon/react";
import { memo, useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { Canvas, useFrame, useThree } from "@react-three/fiber";
import * as THREE from "three";
import { markStartup } from "../../../platform/runtime/startupMetrics";
import { waypointEditorStore } from "../../../platform/runtime/commands/waypointEditorStore";
import type { SceneCameraState, SceneLayerVisibility, SceneSelection, VehicleCard, PointCloudRenderBudget } from "../../../platform/runtime/store/types";
import { CameraRig } from "./CameraRig";
import { Lighting } from "./Lighting";
import { AxesGizmo, ReferenceGrid } from "./ReferenceGrid";
import { SceneLayerBoundary, type SceneDiagnostics } from "./SceneLayerBoundary";
import {
  DebugBox,
  FlightTrails,
  FormationLeaderMarker,
  GaussianSplatLayer,
  NavGoalInput,
  NavGoalMarker,
  WaypointRouteLayer,
} from "./SceneLayers";
import { VisualLayer } from "./VisualLayer";
import { PointCloudFileLayer } from "./PointCloudFileLayer";
import { VehicleModelNode, preloadVehicleModels } from "./vehicles";
import { sameFleetNodesProps, type FleetNodesProps } from "./vehicles/VehicleModelNode";
import { GroundMarks } from "./vehicles/groundMarks";

// The large UAV and the UGV models load with the scene module.
preloadVehicleModels();
import { CAMERA_FAR, CAMERA_FOV, CAMERA_NEAR, DEFAULT_ZOOM, FOCUS_ANIMATION_MS, easeOut, presetOffset, sceneRadius, type Bounds3, type Palette, type Vec3 } from "./sceneRules";
import { SceneRuntimeContext, createSceneRuntime, useSceneRuntime, type SceneRuntime } from "./sceneRuntime";
import { sceneProbe } from "./sceneProbe";
import { handleRouteKey } from "./routeKeys";
import { ViewCube } from "./ViewCube";
import type { CameraIntent } from "./sceneRules";
import { formationLeaderTarget, navGoalMode } from "./sceneStores";
import { useStore } from "zustand";
import "./scene.css";

export interface SceneModel {
  active: boolean;
  settingsOpen: boolean;
  dialogOpen: boolean;
  palette: Palette;
  camera: SceneCameraState;
  layers: SceneLayerVisibility;
  presentations: VehicleCard[];
  vehicleDataAvailable: boolean;
  focusCard: VehicleCard | null;
  focusGroupId: string | null;
  focusMembers: VehicleCard[];
  followFlag: boolean;
  locked: boolean;
  visualVehicleKey: string | null;
  visualSamplesExist: boolean;
  resetKey: string;
  diagnostics: SceneDiagnostics;
  selection: SceneSelection;
  budget: PointCloudRenderBudget;
  cloud: { center: Vec3; bounds: Bounds3 } | null;
  viewCubeVisible: boolean;
  toolOwnsCamera: boolean;
  onCameraIntent(intent: CameraIntent): void;
  textScalePercent: number;
  textOffsetCm: number;
  routeCurrentIndex: number | null;
  leaderAllowed: boolean;
  onCameraState(patch: Partial<SceneCameraState>): void;
  onSelect(selection: SceneSelection): void;
  onFollowOff(): void;
  onLayerFailure?(layer: string, failed: boolean): void;
}

function focusPoint(model: SceneModel): Vec3 {
  if (model.vehicleDataAvailable) {
    if (model.focusMembers.length) {
      const n = model.focusMembers.length;
      return model.focusMembers.reduce((acc, c) => ({ x: acc.x + c.spatial.position.x / n, y: acc.y + c.spatial.position.y / n, z: acc.z + c.spatial.position.z / n }), { x: 0, y: 0, z: 0 });
    }
    if (model.focusCard) return { ...model.focusCard.spatial.position };
  }
  return { ...model.camera.target };
}

function StartupFrames() {
  const frames = useRef(0);
  const invalidate = useThree((s) => s.invalidate);
  useEffect(() => {
    invalidate();
  }, [invalidate]);
  useFrame(() => {
    frames.current += 1;
    if (frames.current === 1) invalidate();
    if (frames.current === 2) markStartup("sceneInteractiveReadyMs");
  });
  return null;
}

// Eases the camera to a focus point: a waypoint the route editor asks for, or the vehicle the
// operator just chose (framed once its pose is trusted, unless the camera follows it anyway).
function FocusAnimation({
  vehicleKey,
  chosen,
  following,
  onDone,
}: {
  vehicleKey: string | null;
  chosen: VehicleCard | null;
  following: boolean;
  onDone: (patch: Partial<SceneCameraState>) => void;
}) {
  const runtime = useSceneRuntime();
  const camera = useThree((s) => s.camera);
  const invalidate = useThree((s) => s.invalidate);
  const request = useStore(waypointEditorStore, (s) => s.focusRequest);
  const running = useRef<{ startAt: number; fromCamera: THREE.Vector3; fromTarget: THREE.Vector3; delta: THREE.Vector3 } | null>(null);
  const seen = useRef<number | null>(null);
  const begin = useCallback(
    (to: THREE.Vector3) => {
      const controls = runtime.controls.current;
      if (!controls) return false;
      running.current = { startAt: performance.now(), fromCamera: camera.position.clone(), fromTarget: controls.target.clone(), delta: to.sub(controls.target) };
      runtime.focusAnimation.current = { cancel: () => (running.current = null) };
      invalidate();
      return true;
    },
    [runtime, camera, invalidate],
  );
  useEffect(() => {
    if (!request || request.vehicleKey !== vehicleKey || seen.current === request.revision) return;
    seen.current = request.revision;
    begin(new THREE.Vector3(...request.position));
  }, [request, vehicleKey, begin]);
  // The vehicle chosen last, until it has been framed.
  const toFrame = useRef<string | null>(null);
  const chosenId = chosen?.id ?? null;
  useEffect(() => {
    toFrame.current = chosenId;
  }, [chosenId]);
  const pose = chosen?.spatial.hasTrustedPose ? chosen.spatial.position : null;
  useEffect(() => {
    if (toFrame.current === null || toFrame.current !== chosenId) return;
    if (following) {
      toFrame.current = null;
      return;
    }
    if (!pose) return;
    if (begin(new THREE.Vector3(pose.x, pose.y, pose.z))) toFrame.current = null;
  }, [chosenId, pose, following, begin]);
  useFrame(() => {
    const r = running.current;
    const controls = runtime.controls.current;
    if (!r || !controls) return;
    const t = Math.min(1, (performance.now() - r.startAt) / FOCUS_ANIMATION_MS);
    const offset = r.delta.clone().multiplyScalar(easeOut(t));
    camera.position.copy(r.fromCamera).add(offset);
    controls.target.copy(r.fromTarget).add(offset);
    invalidate();
    if (t >= 1) {
      running.current = null;
      runtime.focusAnimation.current = null;
      const p = camera.position;
      const g = controls.target;
      onDone({ preset: "free", position: { x: p.x, y: p.y, z: p.z }, target: { x: g.x, y: g.y, z: g.z }, distance: p.distanceTo(g) });
    }
  });
  return null;
}

// Keeps the render loop alive on demand: every store change asks for a frame.
function DemandOnChange({ model }: { model: SceneModel }) {
  const invalidate = useThree((s) => s.invalidate);
  useEffect(() => invalidate(), [model, invalidate]);
  return null;
}

// The fleet's vehicles, each in its own layer: a batch that only moved them draws none of
// them again (their frame loops follow the poses), instead of a hundred layers twenty times a
// second.
const FleetNodes = memo(function FleetNodes({ cards, palette, groundProjection, focusId, latest, ground, onPick, resetKey, diagnostics, onLayerFailure }: FleetNodesProps) {
  return (
    <>
      {cards.map((card) => (
        <SceneLayerBoundary key={`vehicle-model:${card.id}`} layer={`vehicle-model:${card.id}`} resetKey={resetKey} diagnostics={diagnostics} onFailure={onLayerFailure}>
          <VehicleModelNode card={card} palette={palette} groundProjection={groundProjection} onPick={onPick} focused={card.id === focusId} latest={latest} ground={ground} />
        </SceneLayerBoundary>
      ))}
    </>
  );
}, sameFleetNodesProps);

function Layers({ model }: { model: SceneModel }) {
  const { layers, palette, resetKey, diagnostics } = model;
  const navMode = useStore(navGoalMode, (s) => s.mode);
  const navDraft = useStore(navGoalMode, (s) => s.draft !== null || s.hover !== null);
  const modelRef = useRef(model);
  modelRef.current = model;
  // The vehicles' latest cards for their nodes' frame loops: a node draws again only when its
  // look changes. The pick goes to the current model's handler.
  const latestCards = useMemo(() => new Map<string, VehicleCard>(), []);
  latestCards.clear();
  for (const card of model.presentations) latestCards.set(card.id, card);
  const pickVehicle = useCallback((selection: SceneSelection) => modelRef.current.onSelect(selection), []);
  // The fleet's ground bars and rings: two draws for all of its vehicles.
  const ground = useMemo(() => new GroundMarks(palette.path, palette.target, 128), []); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => ground.setColours(palette.path, palette.target), [ground, palette.path, palette.target]);
  useEffect(() => () => ground.dispose(), [ground]);
  const following = model.followFlag && model.vehicleDataAvailable && model.focusCard?.spatial.localizationValid !== false;
  const boundary = (layer: string, child: ReactNode) => (
    <SceneLayerBoundary key={layer} layer={layer} resetKey={resetKey} diagnostics={diagnostics} onFailure={model.onLayerFailure}>
      {child}
    </SceneLayerBoundary>
  );
  const focus = () => focusPoint(modelRef.current);
  const radius = () => {
    const m = modelRef.current;
    return sceneRadius(m.camera.distance, focusPoint(m), m.presentations.map((c) => c.spatial.position), m.cloud?.bounds ?? null);
  };
  const focusVector = () => {
    const p = focus();
    return new THREE.Vector3(p.x, p.y, p.z);
  };
  const locked = model.locked || navMode !== "idle";
  const vehiclePose = () => {
    const card = modelRef.current.focusCard;
    return card ? { position: card.spatial.position, orientation: card.spatial.orientation } : null;
  };
  return (
    <>
      <color attach="background" args={[palette.background]} />
      <Lighting />
      {boundary(
        "camera",
        <CameraRig camera={model.camera} following={following} followTarget={focus} sceneRadius={radius} locked={locked} onInteractionEnd={model.onCameraState} />,
      )}
      <FocusAnimation vehicleKey={model.visualVehicleKey} chosen={model.vehicleDataAvailable ? model.focusCard : null} following={following} onDone={model.onCameraState} />
      {navMode !== "idle" && boundary("nav-goal-input", <NavGoalInput />)}
      {navDraft && boundary("nav-goal", <NavGoalMarker colour={palette.target} />)}
      {layers.referenceBase &&
        boundary(
          "reference-grid",
          <group name="reference-grid">
            <ReferenceGrid fineColor={palette.fineGrid} coarseColor={palette.coarseGrid} focus={focusVector} />
            <AxesGizmo />
          </group>,
        )}
      {layers.gaussianSplat && <GaussianSplatLayer />}
      {layers.pointCloud && boundary("point-cloud", <PointCloudFileLayer slot="scene" targetPoints={model.budget.targetPoints} chunkBatch={model.budget.chunkBatch} shown />)}
      {model.visualVehicleKey &&
        boundary(
          "visuals",
          <VisualLayer
            vehicleKey={model.visualVehicleKey}
            pose={vehiclePose}
            maxPoints={model.budget.targetPoints}
            selection={model.selection}
            showMarkers={layers.visualMarkers}
            showPointCloud={layers.visualPointCloud}
            textScalePercent={model.textScalePercent}
            textOffsetCm={model.textOffsetCm}
            backgroundColour={palette.background}
          />,
        )}
      {boundary("formation-leader", <FormationLeaderMarker colour={palette.leader} groupId={model.focusGroupId} allowed={model.leaderAllowed} />)}
      <primitive object={ground.group} />
      {layers.vehicleFleet && (
        <FleetNodes
          cards={model.presentations}
          palette={palette}
          groundProjection={layers.pathTarget}
          focusId={model.focusCard?.id ?? null}
          latest={latestCards}
          ground={ground}
          onPick={pickVehicle}
          resetKey={resetKey}
          diagnostics={diagnostics}
          onLayerFailure={model.onLayerFailure}
        />
      )}
      {model.vehicleDataAvailable && layers.flightTrail && boundary("flight-trails", <FlightTrails cards={model.presentations} colour={palette.path} />)}
      {boundary(
        "waypoint-route",
        <WaypointRouteLayer
          visualVehicleKey={model.visualVehicleKey}
          vehiclePosition={model.focusCard?.spatial.position ?? null}
          currentIndex={model.routeCurrentIndex}
          palette={palette}
          onFollowOff={model.onFollowOff}
        />,
      )}
      {model.vehicleDataAvailable && layers.debug && <DebugBox at={focus} />}
      <StartupFrames />
      <DemandOnChange model={model} />
      <SceneProbe />
    </>
  );
}

const mountedProbes: unknown[] = [];

// The Main View's probe: the common one and the scene's own small stores.
function SceneProbe() {
  const gl = useThree((s) => s.gl);
  const scene = useThree((s) => s.scene);
  const camera = useThree((s) => s.camera);
  const runtime = useSceneRuntime();
  useEffect(() => {
    // The scene's own small stores (navigation-goal picking, formation leader target).
    const probe = { ...sceneProbe(gl, scene, camera, runtime), stores: { navGoalMode, formationLeaderTarget } };
    // The newest mounted canvas answers; when it goes, the one before it answers again (the
    // preview and the scene canvas may both be mounted while one of them is hidden).
    const w = window as unknown as { __VANTOR_SCENE__?: typeof probe };
    mountedProbes.push(probe);
    w.__VANTOR_SCENE__ = probe;
    return () => {
      mountedProbes.splice(mountedProbes.indexOf(probe), 1);
      const previous = mountedProbes[mountedProbes.length - 1] as typeof probe | undefined;
      if (previous) w.__VANTOR_SCENE__ = previous;
      else delete w.__VANTOR_SCENE__;
    };
  }, [gl, scene, camera, runtime]);
  return null;
}

function frameloopOf(model: SceneModel): "always" | "demand" | "never" {
  if (model.settingsOpen) return "never";
  if (model.active && (model.vehicleDataAvailable || model.visualSamplesExist)) return "always";
  return "demand";
}

export default function SceneCanvas({ model }: { model: SceneModel }) {
  const runtime = useMemo<SceneRuntime>(() => createSceneRuntime(), []);
  const labels = useRef<HTMLDivElement | null>(null);
  runtime.labelsRoot.current = labels.current;
  const buttons = useRef(0);
  const modelRef = useRef(model);
  modelRef.current = model;
  // The vehicles' latest cards for their nodes' frame loops: a node draws again only when its
  // look changes. The pick goes to the current model's handler.
  const latestCards = useMemo(() => new Map<string, VehicleCard>(), []);
  latestCards.clear();
  for (const card of model.presentations) latestCards.set(card.id, card);
  const pickVehicle = useCallback((selection: SceneSelection) => modelRef.current.onSelect(selection), []);
  useEffect(() => {
    markStartup("sceneModuleReadyMs");
    runtime.labelsRoot.current = labels.current;
  }, [runtime]);
  const orthographic = model.camera.projection === "orthographic";
  const initial = presetOffset("iso", 5);
  const keyDown = (e: React.KeyboardEvent<HTMLDivElement>) => {
    if (!modelRef.current.active || modelRef.current.dialogOpen || navGoalMode.getState().mode !== "idle") return;
    if (handleRouteKey({ key: e.key, shiftKey: e.shiftKey, altKey: e.altKey, ctrlKey: e.ctrlKey, metaKey: e.metaKey, isComposing: e.nativeEvent.isComposing }, waypointEditorStore, buttons.current !== 0, modelRef.current.dialogOpen)) {
      e.preventDefault();
      e.stopPropagation();
    }
  };
  return (
    <SceneRuntimeContext.Provider value={runtime}>
      <div
        className="scene-canvas"
        data-testid="scene-canvas"
        data-projection={model.camera.projection}
        data-reset-key={model.resetKey}
        tabIndex={-1}
        onKeyDown={keyDown}
        onPointerDown={(e) => {
          buttons.current = e.buttons;
          const m = modelRef.current;
          if (m.active && !m.dialogOpen && navGoalMode.getState().mode === "idle") (e.currentTarget as HTMLDivElement).focus({ preventScroll: true });
        }}
        onPointerUp={(e) => (buttons.current = e.buttons)}
      >
        <Canvas
          key={model.camera.projection}
          orthographic={orthographic}
          dpr={[1, 2]}
          frameloop={frameloopOf(model)}
          gl={{ alpha: true, antialias: true, failIfMajorPerformanceCaveat: false, powerPreference: "high-performance" }}
          camera={
            orthographic
              ? { near: CAMERA_NEAR, far: CAMERA_FAR, zoom: DEFAULT_ZOOM, position: [initial.x, initial.y, initial.z], up: [0, 0, 1] }
              : { fov: CAMERA_FOV, near: CAMERA_NEAR, far: CAMERA_FAR, position: [initial.x, initial.y, initial.z], up: [0, 0, 1] }
          }
          onCreated={(state) => {
            markStartup("webglContextCreatedMs");
            state.camera.up.set(0, 0, 1);
            state.camera.lookAt(0, 0, 0);
          }}
          onPointerMissed={() => {
            const editor = waypointEditorStore.getState();
            if (editor.activeVehicleKey && navGoalMode.getState().mode === "idle") editor.clearSelection(editor.activeVehicleKey);
          }}
        >
          <SceneRuntimeContext.Provider value={runtime}>
            <Layers model={model} />
          </SceneRuntimeContext.Provider>
        </Canvas>
        <div className="scene-labels" ref={labels} aria-hidden="true" />
        {model.viewCubeVisible && <ViewCube locked={model.locked || model.toolOwnsCamera} orthographic={orthographic} onIntent={model.onCameraIntent} />}
      </div>
    </SceneRuntimeContext.Provider>
  );
}

export { SceneRuntimeContext };

// ——— Local pose preview ———

export interface PreviewModel {
  active: boolean;
  palette: Palette;
  card: VehicleCard;
  previewKey: string;
  frameId: string;
  viewCubeVisible: boolean;
  resetLabel: string;
  topLabel: string;
}

const PREVIEW_CAMERA: SceneCameraState = { preset: "iso", projection: "perspective", orthographicZoom: DEFAULT_ZOOM, followTargetId: null, target: { x: 0, y: 0, z: 0 }, distance: 3, position: null };

export function PreviewCanvas({ model }: { model: PreviewModel }) {
  const runtime = useMemo<SceneRuntime>(() => createSceneRuntime(), []);
  const [camera, setCamera] = useStateReset(model.previewKey, () => ({ ...PREVIEW_CAMERA, target: { ...model.card.spatial.position } }));
  const cardRef = useRef(model.card);
  cardRef.current = model.card;
  const initial = presetOffset("iso", 3);
  const diagnostics: SceneDiagnostics = { connectionId: null, sessionId: null, vehicleKey: model.card.id, projection: "perspective" };
  return (
    <SceneRuntimeContext.Provider value={runtime}>
      <div className="scene-canvas scene-canvas--preview" data-testid="local-pose-preview" data-preview-key={model.previewKey}>
        <Canvas
          key={model.previewKey}
          dpr={[1, 2]}
          frameloop={model.active ? "always" : "never"}
          gl={{ alpha: true, antialias: true, failIfMajorPerformanceCaveat: false, powerPreference: "high-performance" }}
          camera={{ fov: CAMERA_FOV, near: CAMERA_NEAR, far: CAMERA_FAR, position: [initial.x, initial.y, initial.z], up: [0, 0, 1] }}
          onCreated={(state) => state.camera.up.set(0, 0, 1)}
        >
          <SceneRuntimeContext.Provider value={runtime}>
            <color attach="background" args={[model.palette.background]} />
            <Lighting />
            <SceneLayerBoundary layer="camera" resetKey={model.previewKey} diagnostics={diagnostics}>
              <CameraRig camera={camera} following followTarget={() => ({ ...cardRef.current.spatial.position })} sceneRadius={() => 3} locked={false} onInteractionEnd={(patch) => setCamera((c) => ({ ...c, ...patch }))} />
            </SceneLayerBoundary>
            <SceneLayerBoundary layer={`vehicle-model:${model.card.id}`} resetKey={model.previewKey} diagnostics={diagnostics}>
              <VehicleModelNode card={model.card} palette={model.palette} groundProjection={false} />
            </SceneLayerBoundary>
            <SceneProbe />
          </SceneRuntimeContext.Provider>
        </Canvas>
        <div className="scene-preview-toolbar">
          <Button kind="secondary" size="sm" type="button" onClick={() => setCamera((c) => ({ ...c, preset: "iso", distance: 3, position: null }))}>
            {model.resetLabel}
          </Button>
          <Button kind="secondary" size="sm" type="button" aria-pressed={camera.preset === "top"} onClick={() => setCamera((c) => ({ ...c, preset: "top", position: null }))}>
            {model.topLabel}
          </Button>
        </div>
        {model.viewCubeVisible && (
          <ViewCube
            locked={false}
            orthographic={false}
            onIntent={(intent) => setCamera((c) => ({ ...c, preset: intent.preset, position: intent.preset === "free" ? intent.position : null, distance: intent.distance }))}
          />
        )}
      </div>
    </SceneRuntimeContext.Provider>
  );
}

// State that starts afresh whenever its key changes.
function useStateReset<T>(key: string, init: () => T): [T, (update: (value: T) => T) => void] {
  const [state, setState] = useState<{ key: string; value: T }>(() => ({ key, value: init() }));
  const current = state.key === key ? state.value : init();
  if (state.key !== key) setState({ key, value: current });
  return [current, (update) => setState((s) => ({ key, value: update(s.key === key ? s.value : current) }))];
}
