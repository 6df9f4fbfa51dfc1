// The store's starting values, and the three built-in cards that stand in before any vehicle
// is known and serve as templates for new cards.

import { defaultMonitorConfig } from "../../bridge/records";
import type { CardSpatial, CardTelemetry, PointCloudAsset, ShellData, VehicleCard } from "./types";

function zeroSpatial(): CardSpatial {
  return {
    position: { x: 0, y: 0, z: 0 },
    velocity: { x: 0, y: 0, z: 0 },
    orientation: { x: 0, y: 0, z: 0, w: 1 },
    target: { x: 0, y: 0, z: 0 },
    hasTrustedPose: false,
    localizationValid: false,
    localizationEpoch: "",
  };
}

function zeroTelemetry(): CardTelemetry {
  return { roll: 0, pitch: 0, yaw: 0, altitude: 0, battery: null };
}

function templateCard(id: string, kind: "UAV" | "UGV"): VehicleCard {
  return {
    id,
    title: id,
    kind,
    navGroup: kind === "UAV" ? "uav" : "ugv",
    hardwareId: "",
    linkState: "lost",
    phase: "idle",
    armState: "disarmed",
    failsafe: "none",
    mappingState: "IDLE",
    telemetry: zeroTelemetry(),
    spatial: zeroSpatial(),
    videoChannels: [{ id: `${id}:main`, title: "main" }],
    mission: { steps: [] },
    template: true,
  };
}

export const TEMPLATE_CARDS: readonly VehicleCard[] = [templateCard("UAV-01", "UAV"), templateCard("UAV-02", "UAV"), templateCard("UGV-01", "UGV")];

// A card taken over from a template or another vehicle starts from zero.
export function zeroedCard(card: VehicleCard): VehicleCard {
  return { ...card, telemetry: { ...card.telemetry, ...zeroTelemetry() }, spatial: zeroSpatial() };
}

export function emptyPointCloudAsset(): PointCloudAsset {
  return {
    fileName: null,
    fingerprint: null,
    loadState: "idle",
    metadata: null,
    chunks: [],
    chunkVersion: 0,
    error: null,
    transferDownloadedBytes: 0,
    transferTotalBytes: 0,
    colorMode: "rgb",
    pointSize: 0.12,
    opacity: 1,
  };
}

export function initialShellData(): ShellData {
  const fleet = TEMPLATE_CARDS.map((card) => ({ ...card }));
  return {
    // preferences
    locale: "zh-CN",
    themeMode: "auto",
    resolvedTheme: "dark",
    uiScalePercent: 100,
    consoleExpanded: false,
    terminalEnabled: false,
    onboardHealthChartEnabled: false,
    bandwidthUnit: "mbps",
    statusRailVisible: true,
    statusRailCollapsible: true,
    notificationOverlayEnabled: true,
    notificationSuccessDismissMs: 6000,
    notificationWarningDismissMs: 8000,
    notificationErrorDismissMs: 10000,
    consoleLogLimit: 2000,
    poseHudVisible: true,
    viewCubeVisible: false,
    lidarInfoCardVisible: true,
    followCameraOnSelect: false,
    autoExpandConsoleOnError: false,
    consoleShowMilliseconds: false,
    speedUnit: "mps",
    poseFractionDigits: 2,
    markerTextScalePercent: 100,
    markerTextVerticalOffsetCm: 0,
    glassMode: "unified",
    glassStrength: 60,
    glassStrengths: { sceneSettings: 60, statusOverview: 60, pointCloud: 60, viewportTools: 60 },
    settingsDialogOpen: false,
    lastSettingsSection: "Preferences",
    gatewayAllowLan: false,
    gatewayPort: 5175,
    endpointLabels: {},
    entityLabels: {},
    demoDisplay: null,
    // host
    hostInfo: { platform: "web", appVersion: "web", configDir: null, logDir: null, isNative: false },
    runtimeMode: "web",
    desktopCapabilities: { canOpenLogDirectory: false, canStreamTelemetry: true },
    // session
    operationMode: null,
    sessionStage: "live",
    activeWorkspace: "operations",
    connectionSession: null,
    connectedDroneIds: [],
    connectionManagerOpen: false,
    connectionManagerView: "manage",
    bleWorkbenchOpen: false,
    readinessGate: null,
    modeSwitchInterlock: null,
    developerScenario: null,
    sessionTemplates: [],
    sessionCloseoutSummaries: [],
    // vehicle cards
    fleet,
    fleetGroups: [],
    focusKind: "drone",
    focusId: "UAV-01",
    selectedDroneId: "UAV-01",
    selectedVideoChannelId: fleet[0].videoChannels[0].id,
    selectedFleetGroupId: "",
    selectedMaintenanceTool: "parameters",
    videoLayoutMode: "quad",
    missionProgress: { activeDroneId: "UAV-01", currentStepIndex: 0, completion: 0 },
    // scene
    viewportProjection: "local-enu",
    sceneTool: "inspect",
    activeSceneSelection: { kind: "none", id: null, title: null, position: null, detail: null },
    sceneLayerVisibility: {
      referenceBase: true,
      pointCloud: true,
      visualPointCloud: true,
      visualMarkers: true,
      vehicleFleet: true,
      pathTarget: true,
      selectionHighlight: true,
      flightTrail: false,
      gaussianSplat: false,
      debug: false,
    },
    sceneCameraState: {
      preset: "iso",
      projection: "perspective",
      orthographicZoom: 36,
      followTargetId: null,
      target: { x: 0, y: 0, z: 0 },
      distance: 5,
      position: null,
    },
    cameraFollowEnabled: false,
    cameraControlsLocked: false,
    pointCloudRenderBudget: { targetPoints: 3000000, rangeMinMillions: 1, rangeMaxMillions: 5, geometryBudgetMB: 100, chunkPoints: 200000, chunkBatch: 2 },
    pointCloudAsset: emptyPointCloudAsset(),
    workspacePointCloudAsset: emptyPointCloudAsset(),
    liveVisualSamples: {},
    sceneQualityMode: "balanced",
    // notices
    recentCommandStatus: null,
    viewportNotifications: [],
    stationReachable: true,
    toasts: [],
    inlineAlerts: [],
    logs: [],
    focusedConsoleLogId: null,
    // safety, maintenance and update
    emergencyStop: { open: false, vehicleKey: "", stops: {} },
    maintenanceWorkbench: {},
    updateCenter: {},
    // monitor
    tessnetMonitor: {
      config: defaultMonitorConfig(),
      snapshot: null,
      restoreAttachedSessionPending: true,
      connectionsById: {},
      vehiclesById: {},
      retiredConnections: new Set(),
      retiredVehicleKeys: new Set(),
      busy: false,
      error: null,
    },
  };
}
