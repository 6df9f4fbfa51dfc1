// `ShellStore`: the console's one state store. Every action builds new objects only for the
// branches it changes, so that screens subscribed to untouched branches do not redraw.

import { createStore, type StoreApi } from "zustand/vanilla";
import { useStore } from "zustand";
import { getDesktopBridge, type DesktopBridge } from "../../bridge/desktopBridge";
import type { JsonObject, OperationRequest, OperationResult } from "../../bridge/records";
import { reportFrontendBridgeFailure } from "../frontendDiagnostics";
import { dismissRule, SETTINGS_SECTIONS, UI_SCALE_STEPS, type GlassStrengthSettings } from "../shellSettings";
import { connectionEvidence } from "./connectionEvidence";
import { initialShellData, emptyPointCloudAsset } from "./initialState";
import { intakeSnapshot } from "./intake";
import { LocalizationCache } from "./localizationCache";
import { addConsoleLog, cutConsoleLogs, notificationLogEntry, renderLogEntry, resolveConsoleLogId, retranslateNotices, timeOfDay, upsertNotification } from "./notices";
import { translator } from "../commands/screenTexts";
import type { MonitorSnapshot, PoseView, TelemetryUpdate } from "./snapshotTypes";
import { foldTelemetryBatch } from "./telemetryBatch";
import type { ConsoleLogEntry, PointCloudAsset, PointCloudTarget, SceneLayer, ShellData, ShellState, Workspace } from "./types";
import { foldVisualSample, liveVisualSampleRegistry, type VisualSampleRegistry } from "./visualRegistry";
import { visibleWorkspaces } from "./derived";
import { pointCloudRange } from "./pointCloudRange";
import { recordSessionEvent } from "../sessionLog";
import { connectionBatchHooks, followSnapshotIntake } from "../connections/readinessGate";

export interface ShellStoreOptions {
  bridge?: () => DesktopBridge;
  now?: () => number;
  registry?: VisualSampleRegistry;
  initial?: Partial<ShellData>;
}

export type ShellStore = StoreApi<ShellState>;

const clampRounded = (value: number, min: number, max: number, fallback: number): number =>
  Number.isFinite(value) ? Math.min(max, Math.max(min, Math.round(value))) : fallback;

const UAV_SCOPE = "com.kestrane.vantor";
const UGV_SCOPE = "org.tessnet.mobility";
const LEASE_MARGIN_MS = 15000;

export function createShellStore(options: ShellStoreOptions = {}): ShellStore {
  const bridge = options.bridge ?? getDesktopBridge;
  const now = options.now ?? Date.now;
  const registry = options.registry ?? liveVisualSampleRegistry;
  const localizations = new LocalizationCache();
  let selectionGeneration = 0;
  // The station's own selected vehicle as its last snapshot named it; the vehicle whose
  // selection command is out; the one whose selection the station answered without it (not
  // offered again until the operator selects).
  let stationSelected: string | null = null;
  let selecting: string | null = null;
  let refused: string | null = null;
  const claims = new Set<string>();
  let refreshing: Promise<MonitorSnapshot | null> | null = null;
  // Counts every snapshot taken in. A poll answered after another snapshot came in (a start's,
  // a connect's) may have been made before it, and would put the older state back.
  let intakes = 0;

  return createStore<ShellState>()((set, get) => {
    const setPreference = <K extends keyof ShellData>(key: K, value: ShellData[K]) => {
      if (get()[key] === value) return;
      set({ [key]: value } as unknown as Partial<ShellState>);
    };
    const setAsset = (target: PointCloudTarget | undefined, change: (asset: PointCloudAsset) => PointCloudAsset) => {
      const key = target === "workspace" ? "workspacePointCloudAsset" : "pointCloudAsset";
      set({ [key]: change(get()[key]) } as Partial<ShellState>);
    };
    const ingest = (snapshot: MonitorSnapshot | JsonObject, busy: boolean, intakeOptions: { preserveVehicleDirectory?: boolean; updateVisualRegistry?: boolean } = {}) => {
      const named = (snapshot as MonitorSnapshot).selectedVehicleKey;
      stationSelected = typeof named === "string" && named !== "" ? named : null;
      // A snapshot the station took before it had the selection still names the vehicle
      // selected before: while the command is out the console keeps the one it asked for.
      const incoming = selecting !== null && stationSelected !== selecting ? { ...snapshot, selectedVehicleKey: selecting } : snapshot;
      const { patch, merged } = intakeSnapshot(get(), incoming as MonitorSnapshot, busy, intakeOptions, now(), localizations);
      intakes += 1;
      set(patch);
      followSnapshotIntake(get, set, now());
      if (intakeOptions.updateVisualRegistry !== false) registry.applySnapshot(merged, now());
      offerSelection();
      return merged;
    };
    // Asks the station to select the vehicle and takes its answer in, unless a newer selection
    // began meanwhile (false then).
    const tellStation = async (vehicleKey: string, generation: number): Promise<boolean> => {
      selecting = vehicleKey;
      let snapshot: MonitorSnapshot;
      try {
        snapshot = (await bridge().selectTessnetVehicle(vehicleKey)) as MonitorSnapshot;
      } finally {
        if (generation === selectionGeneration) selecting = null;
      }
      if (generation !== selectionGeneration) return false;
      // An answer without the vehicle selected is not asked again, or every intake would ask.
      if (snapshot.selectedVehicleKey !== vehicleKey) refused = vehicleKey;
      ingest(snapshot, get().tessnetMonitor.busy);
      return true;
    };
    // The console's selected vehicle goes to the station when the station holds none that a
    // console can use (none, one gone, one detached), so that both name the same vehicle. A
    // vehicle another console selected and still holds attached is left to it.
    const offerSelection = () => {
      const state = get();
      const key = state.selectedDroneId;
      if (!key || selecting !== null || key === stationSelected || key === refused) return;
      const vehicles = state.tessnetMonitor.vehiclesById;
      if (vehicles[key]?.descriptor.attached !== true || !state.connectedDroneIds.includes(key)) return;
      if (stationSelected !== null && vehicles[stationSelected]?.descriptor.attached === true) return;
      const generation = selectionGeneration;
      // A failed command is offered again with the next snapshot, the station's sign of life.
      tellStation(key, generation).catch((error: unknown) => {
        if (generation === selectionGeneration) reportFrontendBridgeFailure(bridge(), "vehicle.select", error);
      });
    };
    const fail = (error: unknown) => {
      const text = error instanceof Error ? error.message : String(error);
      set({ tessnetMonitor: { ...get().tessnetMonitor, busy: false, error: text } });
      return text;
    };
    const setBusy = () => set({ tessnetMonitor: { ...get().tessnetMonitor, busy: true, error: null } });

    const endpointCheck = (connectionId: string, flag: "teamModeSupported" | "startupQueueSupported" | "relocalizationSupported") => {
      const connection = get().tessnetMonitor.connectionsById[connectionId];
      if (!connection || String(connection.state ?? "").toUpperCase() !== "ACTIVE") throw new Error("Endpoint is not connected");
      if (connection[flag] !== true) throw new Error("Endpoint does not support this operation");
      return connection;
    };

    const claimAuthority = async (vehicleKey: string, generation: number) => {
      const vehicle = get().tessnetMonitor.vehiclesById[vehicleKey];
      if (!vehicle || claims.has(vehicleKey)) return;
      const descriptor = vehicle.descriptor;
      const kind = descriptor.vehicleKind;
      if (descriptor.attached !== true || descriptor.availability === "offline" || (kind !== "uav" && kind !== "ugv")) return;
      const scope = kind === "ugv" ? UGV_SCOPE : UAV_SCOPE;
      const leases = (vehicle.authorityLeases ?? []).filter((lease) => lease.scope === scope);
      const held = leases.some(
        (lease) => lease.state === "CONTROLLER" && lease.requiresRevalidation !== true && typeof lease.remainingMs === "number" && lease.remainingMs > LEASE_MARGIN_MS,
      );
      if (held || leases.some((lease) => lease.pending === true)) return;
      claims.add(vehicleKey);
      try {
        if (generation !== selectionGeneration) return;
        await get().requestTessnetMonitorAuthority();
      } catch (error) {
        reportFrontendBridgeFailure(bridge(), "authority.claim", error);
        await get().refreshTessnetSnapshot().catch(() => null);
      } finally {
        claims.delete(vehicleKey);
      }
    };

    return {
      ...initialShellData(),
      ...options.initial,

      // ---- preferences
      // Notices already shown speak the new language too.
      setLocale: (locale) => {
        const next = locale === "en-US" || locale === "uk-UA" ? locale : "zh-CN";
        const state = get();
        if (state.locale === next) return;
        set({ locale: next, ...retranslateNotices(state.viewportNotifications, state.logs, translator(next)) });
      },
      setThemeMode: (mode) => setPreference("themeMode", mode === "dark" || mode === "light" ? mode : "auto"),
      syncResolvedTheme: (theme) => setPreference("resolvedTheme", theme === "light" ? "light" : "dark"),
      setUiScalePercent: (percent) => setPreference("uiScalePercent", UI_SCALE_STEPS.includes(percent) ? percent : 100),
      zoomInUi: () => {
        const index = UI_SCALE_STEPS.indexOf(get().uiScalePercent);
        setPreference("uiScalePercent", UI_SCALE_STEPS[Math.min(UI_SCALE_STEPS.length - 1, index < 0 ? 4 : index + 1)]);
      },
      zoomOutUi: () => {
        const index = UI_SCALE_STEPS.indexOf(get().uiScalePercent);
        setPreference("uiScalePercent", UI_SCALE_STEPS[Math.max(0, index < 0 ? 4 : index - 1)]);
      },
      resetUiScale: () => setPreference("uiScalePercent", 100),
      setConsoleExpanded: (expanded) => setPreference("consoleExpanded", expanded),
      toggleConsole: () => setPreference("consoleExpanded", !get().consoleExpanded),
      setTerminalEnabled: (enabled) => {
        const state = get();
        if (state.terminalEnabled === enabled) return;
        set(!enabled && state.activeWorkspace === "terminal" ? { terminalEnabled: enabled, activeWorkspace: "operations" } : { terminalEnabled: enabled });
      },
      setOnboardHealthChartEnabled: (enabled) => setPreference("onboardHealthChartEnabled", enabled),
      setBandwidthUnit: (unit) => setPreference("bandwidthUnit", unit === "MBps" ? "MBps" : "mbps"),
      setStatusRailVisible: (visible) => setPreference("statusRailVisible", visible),
      setStatusRailCollapsible: (collapsible) => setPreference("statusRailCollapsible", collapsible),
      setNotificationOverlayEnabled: (enabled) => setPreference("notificationOverlayEnabled", enabled),
      setNotificationSuccessDismissMs: (ms) => setPreference("notificationSuccessDismissMs", dismissRule(ms, 6000)),
      setNotificationWarningDismissMs: (ms) => setPreference("notificationWarningDismissMs", dismissRule(ms, 8000)),
      setNotificationErrorDismissMs: (ms) => setPreference("notificationErrorDismissMs", dismissRule(ms, 10000)),
      setConsoleLogLimit: (limit) => {
        const next = clampRounded(limit, 1000, 10000, 2000);
        const state = get();
        if (state.consoleLogLimit === next) return;
        set({ consoleLogLimit: next, logs: cutConsoleLogs(state.logs, next) });
      },
      setViewCubeVisible: (visible) => setPreference("viewCubeVisible", visible),
      setPoseHudVisible: (visible) => setPreference("poseHudVisible", visible),
      setLidarInfoCardVisible: (visible) => setPreference("lidarInfoCardVisible", visible),
      setFollowCameraOnSelect: (on) => setPreference("followCameraOnSelect", on),
      setAutoExpandConsoleOnError: (on) => setPreference("autoExpandConsoleOnError", on),
      setConsoleShowMilliseconds: (on) => setPreference("consoleShowMilliseconds", on),
      setSpeedUnit: (unit) => setPreference("speedUnit", unit === "kmh" ? "kmh" : "mps"),
      setPoseFractionDigits: (digits) => setPreference("poseFractionDigits", digits === 1 || digits === 3 ? digits : 2),
      setMarkerTextScalePercent: (percent) => setPreference("markerTextScalePercent", clampRounded(percent, 50, 200, 100)),
      setMarkerTextVerticalOffsetCm: (cm) => setPreference("markerTextVerticalOffsetCm", clampRounded(cm, -500, 500, 0)),
      setGlassMode: (mode) => setPreference("glassMode", mode === "separate" ? "separate" : "unified"),
      setGlassStrength: (strength) => setPreference("glassStrength", clampRounded(strength, 0, 100, 60)),
      setGlassRegionStrength: (region: keyof GlassStrengthSettings, strength) => {
        const current = get().glassStrengths;
        if (!(region in current)) return;
        const value = clampRounded(strength, 0, 100, 60);
        if (current[region] === value) return;
        set({ glassStrengths: { ...current, [region]: value } });
      },
      setSettingsDialogOpen: (open) => setPreference("settingsDialogOpen", open),
      setSettingsSection: (section) => setPreference("lastSettingsSection", SETTINGS_SECTIONS.includes(section) ? section : "Preferences"),
      setGatewayAllowLan: (allow) => setPreference("gatewayAllowLan", allow === true),
      setGatewayPort: (port) => setPreference("gatewayPort", Number.isInteger(port) && port > 0 && port <= 65535 ? port : 5175),
      setTessnetEndpointLabel: (endpointId, label) => {
        const labels = withLabel(get().endpointLabels, endpointId, label);
        if (labels) set({ endpointLabels: labels });
      },
      setTessnetEntityLabel: (vehicleKey, label) => {
        const labels = withLabel(get().entityLabels, vehicleKey, label);
        if (labels) set({ entityLabels: labels });
      },
      setDemoDisplay: (record) => setPreference("demoDisplay", record),

      // ---- monitor
      ingestTessnetSnapshot: (snapshot, busy, intakeOptions) => ingest(snapshot, busy, intakeOptions),
      applyTessnetTelemetryBatch: (updates: TelemetryUpdate[]) => {
        const patch = foldTelemetryBatch(get(), updates, now(), localizations, connectionBatchHooks(now));
        if (patch) set(patch);
      },
      applyTessnetVehicleTelemetry: (telemetry, localOdom: PoseView | null, connectionId, vehicleKey) => {
        const update: TelemetryUpdate = { connectionId, vehicleKey, telemetry, localOdom, statusSummary: null };
        get().applyTessnetTelemetryBatch([update]);
      },
      applyTessnetVisualSample: (event) => {
        registry.applySample(event);
        const patch = foldVisualSample(get(), event, now());
        if (patch) set(patch);
      },
      setTessnetMonitorConfig: (partial) => {
        const monitor = get().tessnetMonitor;
        set({ tessnetMonitor: { ...monitor, config: { ...monitor.config, ...partial } } });
      },
      setTessnetMonitorBusy: (busy, error) => {
        const monitor = get().tessnetMonitor;
        set({ tessnetMonitor: { ...monitor, busy, error: error === undefined ? monitor.error : error } });
      },
      retireTessnetConnection: (connectionId) => {
        const monitor = get().tessnetMonitor;
        if (monitor.retiredConnections.has(connectionId)) return;
        set({ tessnetMonitor: { ...monitor, retiredConnections: new Set([...monitor.retiredConnections, connectionId]) } });
      },
      clearRetiredTessnetConnections: (match) => {
        const monitor = get().tessnetMonitor;
        const kept = [...monitor.retiredConnections].filter((id) => !retirementCleared(id, match));
        if (kept.length === monitor.retiredConnections.size) return;
        set({ tessnetMonitor: { ...monitor, retiredConnections: new Set(kept) } });
      },
      retireTessnetVehicle: (vehicleKey) => {
        const monitor = get().tessnetMonitor;
        if (monitor.retiredVehicleKeys.has(vehicleKey)) return;
        set({ tessnetMonitor: { ...monitor, retiredVehicleKeys: new Set([...monitor.retiredVehicleKeys, vehicleKey]) } });
      },
      restoreTessnetVehicle: (vehicleKey) => {
        const monitor = get().tessnetMonitor;
        if (!monitor.retiredVehicleKeys.has(vehicleKey)) return;
        const keys = new Set(monitor.retiredVehicleKeys);
        keys.delete(vehicleKey);
        set({ tessnetMonitor: { ...monitor, retiredVehicleKeys: keys } });
      },
      requestTessnetMonitorAuthority: async () => {
        setBusy();
        const vehicleKey = get().selectedVehicleKey();
        if (!vehicleKey) {
          const text = "session not ready: 请先选择控制设备";
          fail(text);
          throw new Error(text);
        }
        try {
          const snapshot = await bridge().requestTessnetMonitorAuthority(vehicleKey);
          return ingest(snapshot, false);
        } catch (error) {
          fail(error);
          throw error;
        }
      },
      refreshTessnetSnapshot: () => {
        // Single flight: a second call joins the running refresh.
        if (refreshing) return refreshing;
        refreshing = (async () => {
          try {
            const before = intakes;
            const snapshot = (await bridge().getTessnetMonitorSnapshot()) as MonitorSnapshot;
            // A newer snapshot came in meanwhile: this one is dropped, the next poll follows.
            if (intakes !== before) return get().tessnetMonitor.snapshot;
            const empty = !snapshot.runtimeStarted && !snapshot.peerReady && !(snapshot.connections ?? []).length && !(snapshot.discoveredDevices ?? []).length;
            if (empty && get().tessnetMonitor.snapshot === null) return null;
            return ingest(snapshot, get().tessnetMonitor.busy);
          } finally {
            refreshing = null;
          }
        })();
        return refreshing;
      },
      setTessnetTeamMode: async (request: OperationRequest): Promise<OperationResult> => {
        const connectionId = String(request.connectionId ?? "");
        const before = endpointCheck(connectionId, "teamModeSupported");
        const owner = (c: typeof before) => [c.connectionId, c.endpointUid, c.peerId, c.sessionId].map((v) => String(v ?? "")).join("\u0000");
        const expected = [request.connectionId, request.endpointUid, request.peerId, request.sessionId].map((v) => String(v ?? "")).join("\u0000");
        const stillOwned = () => {
          const c = get().tessnetMonitor.connectionsById[connectionId];
          return Boolean(c) && owner(c) === expected && c.state === "ACTIVE" && c.manualDisconnect !== true && c.teamModeSupported === true;
        };
        if (!stillOwned()) throw new Error("Team mode endpoint ownership changed");
        const result = await bridge().setTessnetTeamMode(request);
        if (!stillOwned()) throw new Error("Team mode endpoint ownership changed");
        return result;
      },
      requestTessnetStartupQueue: async (connectionId, request) => {
        endpointCheck(connectionId, "startupQueueSupported");
        return bridge().requestTessnetStartupQueue(connectionId, request);
      },
      activateTessnetRelocalizationMap: async (connectionId, path) => {
        endpointCheck(connectionId, "relocalizationSupported");
        const trimmed = path.trim();
        if (!trimmed.startsWith("/")) throw new Error("An absolute endpoint map path is required");
        return bridge().activateTessnetRelocalizationMap(connectionId, trimmed);
      },
      seedTessnetRelocalization: async (connectionId, pose) => {
        endpointCheck(connectionId, "relocalizationSupported");
        const values = [pose.x, pose.y, pose.z, pose.yaw, pose.roll, pose.pitch];
        if (!values.every((v) => typeof v === "number" && Number.isFinite(v))) throw new Error("Seed pose must contain finite numbers");
        return bridge().seedTessnetRelocalization(connectionId, { x: pose.x, y: pose.y, z: pose.z, yaw: pose.yaw, hasRollPitch: pose.hasRollPitch === true, roll: pose.roll, pitch: pose.pitch });
      },

      // ---- selection and focus
      selectDrone: (vehicleKey) => {
        const state = get();
        const card = state.fleet.find((entry) => entry.id === vehicleKey);
        if (!card) return;
        state.recordOperatorAction("selectVehicle", { vehicleKey });
        const follow = state.followCameraOnSelect;
        set({
          focusKind: "drone",
          focusId: card.id,
          selectedDroneId: card.id,
          selectedVideoChannelId: card.videoChannels[0]?.id ?? "",
          missionProgress: { ...state.missionProgress, activeDroneId: card.id },
          activeSceneSelection: { kind: "vehicle", id: card.id, title: card.title, position: { ...card.spatial.position }, detail: null },
          ...(follow ? { cameraFollowEnabled: true, sceneCameraState: { ...state.sceneCameraState, followTargetId: card.id } } : {}),
        });
        const generation = ++selectionGeneration;
        refused = null;
        void (async () => {
          try {
            if (stationSelected !== vehicleKey && get().tessnetMonitor.vehiclesById[vehicleKey]) {
              if (!(await tellStation(vehicleKey, generation))) return;
            }
            if (generation !== selectionGeneration) return;
            await claimAuthority(vehicleKey, generation);
          } catch (error) {
            if (generation !== selectionGeneration) return;
            reportFrontendBridgeFailure(bridge(), "vehicle.select", error);
            await get().refreshTessnetSnapshot().catch(() => null);
          }
        })();
      },
      offerTessnetSelection: () => offerSelection(),
      selectFocus: (kind, id) => {
        if (kind === "drone") get().selectDrone(id);
        else get().selectFleetGroup(id);
      },
      selectWorkspace: (workspace: Workspace) => {
        const state = get();
        if (!visibleWorkspaces(state).includes(workspace)) return;
        if (workspace === "fleet") {
          const group =
            state.fleetGroups.find((g) => g.id === state.selectedFleetGroupId) ??
            state.fleetGroups.find((g) => g.memberIds.includes(state.selectedDroneId)) ??
            state.fleetGroups[0];
          set({ activeWorkspace: "fleet", ...(group ? { focusKind: "fleet-group", focusId: group.id, selectedFleetGroupId: group.id } : {}) });
          return;
        }
        const maintenance = workspace === "maintenance" && state.activeWorkspace !== "maintenance" ? { selectedMaintenanceTool: "parameters" } : {};
        set({ activeWorkspace: workspace, focusKind: "drone", focusId: state.selectedDroneId, ...maintenance });
      },
      selectFleetGroup: (groupId) => {
        if (!get().fleetGroups.some((g) => g.id === groupId)) return;
        set({ selectedFleetGroupId: groupId, focusKind: "fleet-group", focusId: groupId });
      },
      openFleetWorkspaceForFocusedGroup: () => get().selectWorkspace("fleet"),
      selectVideoLayout: (mode) => setPreference("videoLayoutMode", mode),
      selectVideoChannel: (channelId) => setPreference("selectedVideoChannelId", channelId),
      resolveFocusedDrone: () => {
        const state = get();
        const id = state.focusKind === "drone" ? state.focusId : state.selectedDroneId;
        return state.fleet.find((card) => card.id === id) ?? state.fleet.find((card) => card.id === state.selectedDroneId) ?? null;
      },
      resolveFocusedFleetGroup: () => {
        const state = get();
        const id = state.focusKind === "fleet-group" ? state.focusId : state.selectedFleetGroupId;
        return state.fleetGroups.find((group) => group.id === id) ?? null;
      },
      isDroneFocus: () => get().focusKind === "drone",
      isFleetGroupFocus: () => get().focusKind === "fleet-group",
      selectedVehicleKey: () => get().tessnetMonitor.snapshot?.selectedVehicleKey ?? "",
      selectedConnectionId: () => {
        const monitor = get().tessnetMonitor;
        const key = monitor.snapshot?.selectedVehicleKey ?? "";
        return (key && monitor.vehiclesById[key]?.descriptor.connectionId) || "";
      },
      setOperationMode: (mode) => setPreference("operationMode", mode),
      setSessionStage: (stage) => setPreference("sessionStage", stage),
      setConnectedDroneIds: (ids) => set({ connectedDroneIds: [...ids] }),
      setConnectionManagerOpen: (open, view) => set({ connectionManagerOpen: open, ...(view ? { connectionManagerView: view } : {}) }),
      setReadinessGate: (gate) => set({ readinessGate: gate }),
      setHostInfo: (hostInfo) =>
        set({
          hostInfo: { ...hostInfo },
          runtimeMode: hostInfo.isNative ? "desktop" : "web",
          desktopCapabilities: { canOpenLogDirectory: hostInfo.isNative, canStreamTelemetry: true },
        }),
      recordOperatorAction: (name, fields = {}) => {
        recordSessionEvent(bridge(), "operator.action", { name, ...fields });
      },

      // ---- notices
      upsertViewportNotification: (input) => {
        const state = get();
        const { list, notification } = upsertNotification(state.viewportNotifications, input, now(), translator(state.locale));
        set({ viewportNotifications: list, logs: addConsoleLog(state.logs, notificationLogEntry(notification), state.consoleLogLimit) });
      },
      dismissViewportNotification: (id) => {
        const list = get().viewportNotifications;
        if (list.some((n) => n.id === id)) set({ viewportNotifications: list.filter((n) => n.id !== id) });
      },
      clearViewportNotifications: (source) => {
        const list = get().viewportNotifications;
        const next = source === undefined ? [] : list.filter((n) => n.source !== source);
        if (next.length !== list.length) set({ viewportNotifications: next });
      },
      setRecentCommandStatus: (status) => set({ recentCommandStatus: status }),
      dismissRecentCommandStatus: () => setPreference("recentCommandStatus", null),
      dismissToast: (id) => {
        const toasts = get().toasts;
        if (toasts.some((t) => t.id === id)) set({ toasts: toasts.filter((t) => t.id !== id) });
      },
      acknowledgeInlineAlert: (id) => {
        const alerts = get().inlineAlerts;
        if (alerts.some((a) => a.id === id && !a.acknowledged)) set({ inlineAlerts: alerts.map((a) => (a.id === id ? { ...a, acknowledged: true } : a)) });
      },
      appendConsoleLog: (entry) => {
        const state = get();
        const at = entry.createdAtMs ?? now();
        const logged = { title: "", message: "", ...entry, createdAtMs: at, timestamp: timeOfDay(at) } as ConsoleLogEntry;
        set({ logs: addConsoleLog(state.logs, entry.texts ? renderLogEntry(logged, translator(state.locale)) : logged, state.consoleLogLimit) });
      },
      openConsoleLog: (id) => set({ consoleExpanded: true, focusedConsoleLogId: resolveConsoleLogId(get().logs, id) }),
      setFocusedConsoleLogId: (id) => setPreference("focusedConsoleLogId", id),

      // ---- scene
      setSceneTool: (tool) => setPreference("sceneTool", tool),
      toggleSceneLayer: (layer: SceneLayer) => get().setSceneLayerVisible(layer, !get().sceneLayerVisibility[layer]),
      setSceneLayerVisible: (layer, visible) => {
        const layers = get().sceneLayerVisibility;
        if (!(layer in layers) || layers[layer] === visible) return;
        set({ sceneLayerVisibility: { ...layers, [layer]: visible } });
      },
      setSceneCameraState: (partial) => set({ sceneCameraState: { ...get().sceneCameraState, ...partial } }),
      setCameraFollowEnabled: (on) => setPreference("cameraFollowEnabled", on),
      setCameraControlsLocked: (on) => setPreference("cameraControlsLocked", on),
      setActiveSceneSelection: (selection) => set({ activeSceneSelection: { ...selection } }),
      clearActiveSceneSelection: () => set({ activeSceneSelection: { kind: "none", id: null, title: null, position: null, detail: null } }),
      setPointCloudRenderBudget: (partial) => {
        const budget = get().pointCloudRenderBudget;
        const next = {
          ...budget,
          ...partial,
          targetPoints: clampRounded(partial.targetPoints ?? budget.targetPoints, 500000, 50000000, budget.targetPoints),
          rangeMinMillions: clampRounded(partial.rangeMinMillions ?? budget.rangeMinMillions, 1, 50, budget.rangeMinMillions),
          rangeMaxMillions: clampRounded(partial.rangeMaxMillions ?? budget.rangeMaxMillions, 1, 50, budget.rangeMaxMillions),
        };
        if ((Object.keys(next) as (keyof typeof next)[]).every((key) => next[key] === budget[key])) return;
        set({ pointCloudRenderBudget: next });
      },
      setPointCloudRange: (a, b) => {
        const budget = get().pointCloudRenderBudget;
        get().setPointCloudRenderBudget(pointCloudRange(a, b, budget.targetPoints));
      },
      beginPointCloudLoad: (fileName, fingerprint, target) => {
        setAsset(target, (asset) => ({ ...emptyPointCloudAsset(), colorMode: asset.colorMode, pointSize: asset.pointSize, opacity: asset.opacity, fileName, fingerprint, loadState: "loading", chunkVersion: asset.chunkVersion + 1 }));
        if (target !== "workspace") get().setSceneLayerVisible("pointCloud", true);
      },
      setPointCloudMetadata: (metadata, target) => setAsset(target, (asset) => ({ ...asset, metadata })),
      appendPointCloudChunk: (chunk, target) => setAsset(target, (asset) => ({ ...asset, chunks: [...asset.chunks, chunk] })),
      setPointCloudTransferProgress: (downloadedBytes, totalBytes, target) =>
        setAsset(target, (asset) => ({ ...asset, transferDownloadedBytes: downloadedBytes, transferTotalBytes: totalBytes })),
      completePointCloudLoad: (target) => setAsset(target, (asset) => ({ ...asset, loadState: "ready", error: null })),
      failPointCloudLoad: (error, target) => setAsset(target, (asset) => ({ ...asset, loadState: "error", error, chunks: [], chunkVersion: asset.chunkVersion + 1 })),
      clearPointCloudAsset: (target) =>
        setAsset(target, (asset) => ({ ...emptyPointCloudAsset(), colorMode: asset.colorMode, pointSize: asset.pointSize, opacity: asset.opacity, chunkVersion: asset.chunkVersion + 1 })),
      setPointCloudView: (view, target) => setAsset(target, (asset) => ({ ...asset, ...view })),
    };
  });
}

// Trimmed; an empty label removes the entry. Null when nothing changes.
function withLabel(labels: Record<string, string>, id: string, label: string): Record<string, string> | null {
  const text = label.trim();
  if (text === "") {
    if (!(id in labels)) return null;
    const next = { ...labels };
    delete next[id];
    return next;
  }
  if (labels[id] === text) return null;
  return { ...labels, [id]: text };
}

function retirementCleared(id: string, match: { connectionId?: string; endpointId?: string; remoteIp?: string; remoteTcpPort?: number }): boolean {
  if (match.connectionId && id === match.connectionId) return true;
  if (match.endpointId && (id === match.endpointId || id.startsWith(`${match.endpointId}@`))) return true;
  if (match.remoteIp && match.remoteTcpPort !== undefined && id.endsWith(`@${match.remoteIp}:${match.remoteTcpPort}`)) return true;
  return false;
}

// The console's one store, created when the module loads.
export const shellStore: ShellStore = createShellStore();

export function useShellStore<T>(selector: (state: ShellState) => T): T {
  return useStore(shellStore, selector);
}

export { connectionEvidence };
