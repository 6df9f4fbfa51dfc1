// The Main View's 3-D scene as the workbench mounts it: the scene module loaded on demand (with
// its recovery canvas), the local pose preview, the toolbar, the settings panel, the scene data
// overlay, the navigation goal's picking mode, and the visual topic subscriptions.

import { KitSwitch } from "../KitSwitch";
import { Button } from "@carbon/react";
import { lazy, Suspense, useEffect, useMemo, useRef, useState, type ComponentType } from "react";
import { useStore } from "zustand";
import { store, useShell } from "../useShell";
import { useTexts } from "../../../platform/runtime/texts";
import { bayOperations } from "../../../platform/runtime/commands/bayOperations";
import { NavGoalFollower, navGoalAvailability } from "../../../platform/runtime/commands/navGoal";
import { textIn } from "../../../platform/runtime/commands/screenTexts";
import { waypointEditorStore } from "../../../platform/runtime/commands/waypointEditorStore";
import type { TessnetMonitorSnapshot, JsonObject } from "../../../platform/bridge/records";
import type { ConsoleLocale } from "../../../platform/runtime/texts";
import { NavGoalDialog } from "../commandBay/NavGoalDialog";
import { PointCloudSettingsSection } from "../../workspaces/pointcloud/PointCloudSettingsSection";
import { RemotePointCloudPicker } from "../../workspaces/pointcloud/RemotePointCloudPicker";
import { usePointCloudLoader } from "../../workspaces/pointcloud/usePointCloudLoader";
import { getDesktopBridge } from "../../../platform/bridge/desktopBridge";
import type { TessnetDataFileEntry } from "../../../platform/bridge/records";
import { usePointCloudStore } from "../../workspaces/pointcloud/pointCloudSlots";
import type { SceneCameraState, SceneLayer, VehicleCard } from "../../../platform/runtime/store/types";
import type { MonitorSnapshot } from "../../../platform/runtime/store/snapshotTypes";
import { SceneModuleBoundary } from "./SceneLayerBoundary";
import type { PreviewModel, SceneModel } from "./SceneCanvas";
import { RESET_VIEW, acceptIntent, paletteFor, presetAction, sceneResetKey, type CameraIntent } from "./sceneRules";
import { localPosePreview, previewCard, sceneDataState, sceneFocus, scenePresentations, visualVehicleKey } from "./sceneView";
import { navGoalMode } from "./sceneStores";
import { useVisualSubscriptions } from "./useVisualSubscriptions";
import { WaypointReadout } from "../WaypointReadout";
import "./scene.css";

type SceneModule = { default: ComponentType<{ model: SceneModel }>; PreviewCanvas: ComponentType<{ model: PreviewModel }> };
type Loader = () => Promise<SceneModule>;

// Tests and field diagnosis can point the loader elsewhere before the workbench mounts.
let sceneLoader: Loader = () => import("./SceneCanvas");
export function setSceneModuleLoader(loader: Loader): void {
  sceneLoader = loader;
}

const RecoveryCanvas = lazy(() => import("./RecoveryCanvas"));

interface Frozen {
  fleet: VehicleCard[];
  groups: ReturnType<typeof store>["fleetGroups"];
  selection: ReturnType<typeof store>["activeSceneSelection"];
  snapshot: MonitorSnapshot | null;
  camera: SceneCameraState;
  selectedDroneId: string;
  focusKind: string;
  selectedFleetGroupId: string;
}

function useFrozen(live: Frozen, hold: boolean): Frozen {
  const last = useRef(live);
  if (!hold) last.current = live;
  return last.current;
}

const GUIDE_ITEMS = ["navigate", "focus", "view", "layers"] as const;
const PANEL_LAYERS: SceneLayer[] = ["referenceBase", "vehicleFleet", "visualMarkers", "visualPointCloud", "pathTarget", "flightTrail", "gaussianSplat"];

export function MainViewScene({ active }: { active: boolean }) {
  const { t, locale } = useTexts();
  const s = useShell((x) => x);
  const settingsOpen = s.settingsDialogOpen;
  const hold = !active || settingsOpen;
  const frozen = useFrozen(
    {
      fleet: s.fleet,
      groups: s.fleetGroups,
      selection: s.activeSceneSelection,
      snapshot: s.tessnetMonitor.snapshot,
      camera: s.sceneCameraState,
      selectedDroneId: s.selectedDroneId,
      focusKind: s.focusKind,
      selectedFleetGroupId: s.selectedFleetGroupId,
    },
    hold,
  );
  // The status display below lies under the top bar however many rows it takes: the bar's
  // height goes to the viewport as --gcs-scene-topbar-height, which the display keeps clear.
  const topbar = useRef<HTMLDivElement | null>(null);
  useEffect(() => {
    const bar = topbar.current;
    const viewport = bar?.closest<HTMLElement>(".gcs-viewport");
    if (!bar || !viewport || typeof ResizeObserver === "undefined") return;
    const note = () => viewport.style.setProperty("--gcs-scene-topbar-height", `${Math.ceil(bar.getBoundingClientRect().height)}px`);
    const observer = new ResizeObserver(note);
    observer.observe(bar);
    note();
    return () => {
      observer.disconnect();
      viewport.style.removeProperty("--gcs-scene-topbar-height");
    };
  }, []);
  const [mounted, setMounted] = useState(active);
  useEffect(() => {
    if (active) setMounted(true);
  }, [active]);
  const nowMs = Date.now();
  const snapshot = frozen.snapshot;
  const vehiclesById = s.tessnetMonitor.vehiclesById;
  const presentations = scenePresentations(frozen.fleet, s.connectedDroneIds);
  const group = frozen.focusKind === "fleet-group" ? frozen.groups.find((g) => g.id === frozen.selectedFleetGroupId) ?? null : null;
  const focus = sceneFocus(presentations.length ? presentations : frozen.fleet.filter((c) => !c.template), frozen.selectedDroneId, frozen.focusKind, group);
  const focusedVehicle = focus.card ? vehiclesById[focus.card.id] : undefined;
  const selectedVehicle = vehiclesById[frozen.selectedDroneId];
  const vehicleData = presentations.length > 0;
  const visualKey = active && !settingsOpen ? visualVehicleKey(snapshot, focusedVehicle, nowMs) : null;
  const connection = focusedVehicle ? (snapshot?.connections ?? []).find((c) => c.connectionId === focusedVehicle.descriptor.connectionId) : undefined;
  const projection = frozen.camera.projection;
  const resetKey = sceneResetKey(projection, focusedVehicle?.descriptor.vehicleKey ?? null, connection?.sessionId ?? null);
  const palette = paletteFor(s.resolvedTheme);
  const dataState = sceneDataState({
    snapshot,
    connectedCardIds: s.connectedDroneIds,
    focusedVehicle,
    hasLivePresentation: !!focus.card && presentations.some((p) => p.id === focus.card?.id),
    nowMs,
  });
  const preview = localPosePreview(snapshot, selectedVehicle, nowMs);
  const selectedCard = frozen.fleet.find((c) => c.id === frozen.selectedDroneId) ?? null;
  const navMode = useStore(navGoalMode);
  const editor = useStore(waypointEditorStore);
  const sceneAsset = usePointCloudStore((x) => x.assets.scene);
  const cloud = sceneAsset.metadata && sceneAsset.loadState !== "idle" ? { center: sceneAsset.metadata.center, bounds: sceneAsset.metadata.bounds } : null;
  const [panelOpen, setPanelOpen] = useState(false);
  const [guideOpen, setGuideOpen] = useState(false);
  const [pickerOpen, setPickerOpen] = useState(false);
  const bridge = getDesktopBridge();
  const loader = usePointCloudLoader("scene", { bridge, setCamera: (camera) => store().setSceneCameraState({ ...camera, position: null }) });
  const [moduleFailed, setModuleFailed] = useState(false);
  const SceneModuleView = useMemo(() => lazy(async () => ({ default: (await sceneLoader()).default })), [moduleFailed ? resetKey : "ok"]); // eslint-disable-line react-hooks/exhaustive-deps
  const PreviewView = useMemo(() => lazy(async () => ({ default: (await sceneLoader()).PreviewCanvas })), [moduleFailed ? resetKey : "ok"]); // eslint-disable-line react-hooks/exhaustive-deps
  const panelRef = useRef<HTMLDivElement | null>(null);
  const panelButton = useRef<HTMLButtonElement | null>(null);

  useVisualSubscriptions(visualKey ? connection?.connectionId ?? null : null, visualKey ? focusedVehicle : undefined, snapshot, s.sceneLayerVisibility);

  // Follow and trails need vehicle data.
  useEffect(() => {
    if (vehicleData) return;
    if (store().cameraFollowEnabled) store().setCameraFollowEnabled(false);
    if (store().sceneLayerVisibility.flightTrail) store().setSceneLayerVisible("flightTrail", false);
  }, [vehicleData]);

  // The navigation goal follows its action in the snapshots.
  const follower = useMemo(() => {
    const ops = bayOperations();
    return new NavGoalFollower({ snapshot: () => ops.snapshot(), sendForVehicle: (k, c) => ops.sendTessnetMonitorCommandForVehicle(k, c), notifications: ops.notifications });
  }, []);
  useEffect(() => follower.snapshotChanged(), [follower, s.tessnetMonitor.snapshot]);

  // Escape and presses outside close the settings panel.
  useEffect(() => {
    if (!panelOpen) return;
    const outside = (e: PointerEvent) => {
      const target = e.target as Node;
      if (guideOpen || pickerOpen) return;
      if (panelRef.current?.contains(target) || panelButton.current?.contains(target)) return;
      setPanelOpen(false);
    };
    const key = (e: KeyboardEvent) => {
      if (e.key === "Escape" && !guideOpen && !pickerOpen) setPanelOpen(false);
    };
    document.addEventListener("pointerdown", outside, true);
    document.addEventListener("keydown", key);
    return () => {
      document.removeEventListener("pointerdown", outside, true);
      document.removeEventListener("keydown", key);
    };
  }, [panelOpen, guideOpen, pickerOpen]);

  const navKey = frozen.selectedDroneId || null;
  const navUnavailable = navKey ? navGoalAvailability(snapshot as unknown as TessnetMonitorSnapshot | null, navKey, nowMs) : { key: "shell.viewport.navGoal.noVehicle" };
  const follow = s.cameraFollowEnabled;
  const setCamera = (patch: Partial<SceneCameraState>) => store().setSceneCameraState(patch);
  const preset = (name: string) => setCamera(presetAction(name, frozen.selection.kind !== "none" ? frozen.selection.position : null, cloud, focus.card ? focus.card.spatial.position : null));
  const intent = (i: CameraIntent) => {
    if (!acceptIntent(i, projection === "orthographic")) return;
    setCamera({ preset: i.preset, position: i.preset === "free" ? i.position : null, target: i.target, distance: i.distance });
  };
  const planning = (focusedVehicle?.planningState ?? focusedVehicle?.ugvPlanningState ?? null) as JsonObject | null;
  const routeIndex = typeof planning?.currentWaypointIndex === "number" ? planning.currentWaypointIndex : null;
  const leaderCoordinator = group ? vehiclesById[group.memberIds[0]] : focusedVehicle;

  const model: SceneModel = {
    active,
    settingsOpen,
    dialogOpen: settingsOpen || guideOpen || navMode.confirm !== null,
    palette,
    camera: frozen.camera,
    layers: s.sceneLayerVisibility,
    presentations,
    vehicleDataAvailable: vehicleData,
    focusCard: focus.card,
    focusGroupId: group?.id ?? null,
    focusMembers: focus.members,
    followFlag: follow,
    locked: s.cameraControlsLocked || !!(editor.activeVehicleKey && editor.contexts[editor.activeVehicleKey]?.transforming),
    toolOwnsCamera: navMode.mode !== "idle",
    visualVehicleKey: visualKey,
    visualSamplesExist: visualKey ? Object.keys(s.liveVisualSamples[visualKey] ?? {}).length > 0 : false,
    resetKey,
    diagnostics: { connectionId: connection?.connectionId ?? null, sessionId: connection?.sessionId ?? null, vehicleKey: focusedVehicle?.descriptor.vehicleKey ?? null, projection },
    selection: frozen.selection,
    budget: s.pointCloudRenderBudget,
    cloud,
    viewCubeVisible: s.viewCubeVisible,
    onCameraIntent: intent,
    textScalePercent: s.markerTextScalePercent,
    textOffsetCm: s.markerTextVerticalOffsetCm,
    routeCurrentIndex: routeIndex,
    leaderAllowed: !!leaderCoordinator && leaderCoordinator.descriptor.attached === true && visualVehicleKey(snapshot, leaderCoordinator, nowMs) !== null,
    onCameraState: setCamera,
    onSelect: (selection) => store().setActiveSceneSelection(selection),
    onFollowOff: () => store().setCameraFollowEnabled(false),
  };

  const showPreview = !!preview && !!selectedCard;
  const overlay = dataState === "ready" || dataState === "waitingConnection" ? null : dataState;
  const moduleFallback = (
    <div className="scene-recovery" data-testid="scene-recovering">
      <Suspense fallback={null}>
        <RecoveryCanvas background={palette.background} />
      </Suspense>
      <p className="scene-status" role="status">
        {t("shell.viewport.sceneLoad.recovering")}
      </p>
    </div>
  );

  return (
    <div className="scene-main" data-testid="scene-main" data-scene-data={dataState} data-theme={s.resolvedTheme}>
      {mounted && (
        <SceneModuleBoundary resetKey={resetKey} fallback={moduleFallback} onFailed={() => setModuleFailed(true)}>
          <Suspense
            fallback={
              <p className="scene-status" role="status" data-testid="scene-loading">
                {t("shell.viewport.sceneLoad.loading")}
              </p>
            }
          >
            {showPreview && preview && selectedCard ? (
              <PreviewView
                model={{
                  active: active && !settingsOpen,
                  palette,
                  card: previewCard(selectedCard, preview),
                  previewKey: preview.key,
                  frameId: preview.frameId,
                  viewCubeVisible: s.viewCubeVisible,
                  resetLabel: t("shell.viewport.toolbar.reset"),
                  topLabel: t("shell.viewport.toolbar.top"),
                }}
              />
            ) : (
              <SceneModuleView model={model} />
            )}
          </Suspense>
        </SceneModuleBoundary>
      )}
      {showPreview && preview && (
        <p className="scene-preview-frame" data-testid="local-pose-frame">
          {t("shell.viewport.localCoordinates")} · {preview.frameId}
        </p>
      )}
      {overlay && !showPreview && (
        <p className="scene-data-state" data-testid="scene-data-state" data-state={overlay}>
          {t(`shell.viewport.sceneData.${overlay}`)}
        </p>
      )}
      {/* The toolbar wraps rather than hiding buttons, and its settings panel opens below it
          however many rows it takes; the view cube's corner stays free when the cube shows. */}
      <div className="scene-topbar" ref={topbar} data-view-cube={s.viewCubeVisible || undefined}>
      {!showPreview && (
        <div className="scene-toolbar" role="toolbar" aria-label={t("shell.viewport.ariaLabel")}>
          <Button kind="secondary" size="sm" type="button" data-testid="scene-reset" onClick={() => {
            store().setCameraFollowEnabled(false);
            setCamera({ ...RESET_VIEW, followTargetId: null });
          }}>
            {t("shell.viewport.toolbar.reset")}
          </Button>
          <Button kind="secondary" size="sm" type="button" data-testid="scene-trail" aria-pressed={s.sceneLayerVisibility.flightTrail} disabled={!vehicleData} onClick={() => store().toggleSceneLayer("flightTrail")}>
            {t(s.sceneLayerVisibility.flightTrail ? "shell.viewport.toolbar.hideTrail" : "shell.viewport.toolbar.showTrail")}
          </Button>
          <Button kind="secondary" size="sm" type="button" data-testid="scene-follow" aria-pressed={follow} disabled={!vehicleData} onClick={() => store().setCameraFollowEnabled(!follow)}>
            {t(follow ? "shell.viewport.toolbar.stopFollow" : "shell.viewport.toolbar.follow")}
          </Button>
          <Button kind="secondary" size="sm" type="button" data-testid="scene-top" aria-pressed={frozen.camera.preset === "top"} onClick={() => preset("top")}>
            {t("shell.viewport.toolbar.top")}
          </Button>
          <Button kind="secondary" size="sm"
            type="button"
            data-testid="scene-nav-goal"
            aria-pressed={navMode.mode !== "idle"}
            disabled={navUnavailable !== null && navMode.mode === "idle"}
            title={navUnavailable ? textIn(locale as ConsoleLocale, navUnavailable) : undefined}
            onClick={() => (navMode.mode === "idle" && navKey ? navGoalMode.getState().start(navKey) : navGoalMode.getState().cancel())}
          >
            {t("shell.viewport.toolbar.navGoal")}
          </Button>
          <Button kind="secondary" size="sm" type="button" ref={panelButton} data-testid="scene-settings" aria-expanded={panelOpen} onClick={() => setPanelOpen((o) => !o)}>
            {t("shell.viewport.toolbar.settings")}
          </Button>
        </div>
      )}
      {panelOpen && !showPreview && (
        <div className="scene-settings" ref={panelRef} data-testid="scene-settings-panel">
          <section>
            <h4>{t("shell.viewport.viewPanelHeading")}</h4>
            <Button kind="secondary" size="sm" type="button" aria-pressed={projection === "perspective" && frozen.camera.preset === "top"} onClick={() => preset("top")}>
              {t("shell.viewport.toolbar.top")}
            </Button>
            <Button kind="secondary" size="sm" type="button" aria-pressed={projection === "perspective" && frozen.camera.preset === "front"} onClick={() => preset("front")}>
              {t("shell.viewport.toolbar.front")}
            </Button>
            <Button kind="secondary" size="sm" type="button" data-testid="scene-orthographic" aria-pressed={projection === "orthographic"} onClick={() => setCamera({ projection: "orthographic" })}>
              {t("shell.viewport.toolbar.orthographic")}
            </Button>
          </section>
          <section>
            <h4>{t("shell.viewport.layersPanelHeading")}</h4>
            {PANEL_LAYERS.map((layer) => (
              <div key={layer} className="scene-settings__switch cds--toggle">
                <input
                  id={`scene-layer-${layer}`}
                  className="gcs-toggle__input"
                  type="checkbox"
                  role="switch"
                  data-layer={layer}
                  checked={s.sceneLayerVisibility[layer]}
                  onChange={(e) => store().setSceneLayerVisible(layer, e.target.checked)}
                />
                <KitSwitch id={`scene-layer-${layer}`} label={t(`shell.viewport.layers.${layer}`)} checked={s.sceneLayerVisibility[layer]} />
              </div>
            ))}
          </section>
          <PointCloudSettingsSection slot="scene" onOpen={() => setPickerOpen(true)} onClosePanel={() => setPanelOpen(false)} />
          <section>
            <Button kind="secondary" size="sm" type="button" onClick={() => setGuideOpen(true)}>
              {t("shell.viewport.guide.heading")}
            </Button>
          </section>
        </div>
      )}
      {/* The selected waypoint's readout, in the bar's flow: never over its buttons. */}
      <WaypointReadout />
      </div>
      {pickerOpen && (
        <RemotePointCloudPicker
          bridge={bridge}
          vehicle={
            selectedVehicle
              ? {
                  vehicleKey: selectedVehicle.descriptor.vehicleKey,
                  capabilities: selectedVehicle.descriptor.capabilities ?? [],
                  dataFiles: Array.isArray(selectedVehicle.dataFiles) ? (selectedVehicle.dataFiles as TessnetDataFileEntry[]) : undefined,
                }
              : null
          }
          loader={loader}
          slot="scene"
          variant="dialog"
          active={pickerOpen}
          onClose={() => setPickerOpen(false)}
        />
      )}
      {guideOpen && (
        <div role="dialog" aria-modal="true" className="scene-guide" data-testid="scene-guide">
          <h3>{t("shell.viewport.guide.heading")}</h3>
          <dl>
            {GUIDE_ITEMS.map((item) => (
              <div key={item}>
                <dt>{t(`shell.viewport.guide.items.${item}.label`)}</dt>
                <dd>{t(`shell.viewport.guide.items.${item}.description`)}</dd>
              </div>
            ))}
          </dl>
          <Button kind="secondary" size="sm" type="button" onClick={() => setGuideOpen(false)}>
            {t("shell.viewport.guide.close")}
          </Button>
        </div>
      )}
      {navMode.confirm && navMode.vehicleKey && vehiclesById[navMode.vehicleKey] && (
        <NavGoalDialog
          vehicleKey={navMode.vehicleKey}
          vehicle={vehiclesById[navMode.vehicleKey] as unknown as JsonObject}
          scene={{ x: navMode.confirm.position.x, y: navMode.confirm.position.y }}
          yawRad={navMode.confirm.yaw}
          follower={follower}
          t={t}
          onClose={() => navGoalMode.getState().closeConfirm()}
        />
      )}
    </div>
  );
}
