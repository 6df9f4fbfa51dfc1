// The state the console keeps in its one store, grouped as the screens read it.

import type {
  HostInfo,
  JsonObject,
  JsonValue,
  OperationRequest,
  OperationResult,
  TessnetMonitorConfig,
  TessnetRelocalizationActivateMapResult,
  TessnetRelocalizationSeedResult,
  TessnetVisualSampleEvent,
} from "../../bridge/records";
import type { DemoDisplaySettings, GlassStrengthSettings } from "../shellSettings";
import type { TextRef } from "../commands/textRef";
import type { EmergencyStopState } from "../commands/emergencyStop";
import type {
  MonitorSnapshot,
  PoseView,
  TelemetryUpdate,
  TessnetConnectionSnapshot,
  TessnetVehicleSnapshot,
  VisualSampleView,
} from "./snapshotTypes";

export type Locale = "zh-CN" | "en-US" | "uk-UA";
export type ThemeMode = "auto" | "dark" | "light";
export type ResolvedTheme = "dark" | "light";

export interface SceneLayerVisibility {
  referenceBase: boolean;
  pointCloud: boolean;
  visualPointCloud: boolean;
  visualMarkers: boolean;
  vehicleFleet: boolean;
  pathTarget: boolean;
  selectionHighlight: boolean;
  flightTrail: boolean;
  gaussianSplat: boolean;
  debug: boolean;
}
export type SceneLayer = keyof SceneLayerVisibility;

export interface PointCloudRenderBudget {
  targetPoints: number;
  rangeMinMillions: number;
  rangeMaxMillions: number;
  geometryBudgetMB: number;
  chunkPoints: number;
  chunkBatch: number;
}

export interface PreferencesState {
  locale: Locale;
  themeMode: ThemeMode;
  resolvedTheme: ResolvedTheme;
  uiScalePercent: number;
  consoleExpanded: boolean;
  terminalEnabled: boolean;
  onboardHealthChartEnabled: boolean;
  bandwidthUnit: "mbps" | "MBps";
  statusRailVisible: boolean;
  statusRailCollapsible: boolean;
  notificationOverlayEnabled: boolean;
  notificationSuccessDismissMs: number;
  notificationWarningDismissMs: number;
  notificationErrorDismissMs: number;
  consoleLogLimit: number;
  poseHudVisible: boolean;
  viewCubeVisible: boolean;
  lidarInfoCardVisible: boolean;
  followCameraOnSelect: boolean;
  autoExpandConsoleOnError: boolean;
  consoleShowMilliseconds: boolean;
  speedUnit: "mps" | "kmh";
  poseFractionDigits: number;
  markerTextScalePercent: number;
  markerTextVerticalOffsetCm: number;
  glassMode: "unified" | "separate";
  glassStrength: number;
  glassStrengths: GlassStrengthSettings;
  settingsDialogOpen: boolean;
  lastSettingsSection: string;
  gatewayAllowLan: boolean;
  gatewayPort: number;
  endpointLabels: Record<string, string>;
  entityLabels: Record<string, string>;
  demoDisplay: DemoDisplaySettings | null;
}

export interface DesktopCapabilities {
  canOpenLogDirectory: boolean;
  canStreamTelemetry: boolean;
}

export interface HostState {
  hostInfo: HostInfo;
  runtimeMode: "web" | "desktop";
  desktopCapabilities: DesktopCapabilities;
}

export type OperationMode = "single-uav" | "multi-uav" | "ugv";
export type SessionStage = "live" | "connection" | "maintenance";
export type Workspace = "operations" | "fleet" | "pointcloud" | "video" | "diagnostics" | "tessnet" | "maintenance" | "terminal";

export interface SessionState {
  operationMode: OperationMode | null;
  sessionStage: SessionStage;
  activeWorkspace: Workspace;
  // Owned by the connection manager; the store keeps it whole.
  connectionSession: JsonObject | null;
  connectedDroneIds: string[];
  connectionManagerOpen: boolean;
  connectionManagerView: "manage" | "discover";
  bleWorkbenchOpen: boolean;
  readinessGate: ReadinessGate | null;
  modeSwitchInterlock: JsonObject | null;
  developerScenario: string | null;
  sessionTemplates: JsonObject[];
  sessionCloseoutSummaries: JsonObject[];
}

// The UGV readiness gate lives with the connection manager; the store holds its subjects.
export interface ReadinessGate {
  subjects: string[];
  [key: string]: JsonValue | undefined;
}

export interface Vector3 {
  x: number;
  y: number;
  z: number;
}
export interface Quaternion {
  x: number;
  y: number;
  z: number;
  w: number;
}

export interface CardTelemetry {
  roll: number;
  pitch: number;
  yaw: number;
  altitude: number;
  battery: number | null;
  [key: string]: number | string | boolean | null;
}

export interface CardSpatial {
  position: Vector3;
  velocity: Vector3;
  orientation: Quaternion;
  target: Vector3;
  hasTrustedPose: boolean;
  localizationValid: boolean;
  localizationEpoch: string;
}

export interface VideoChannel {
  id: string;
  title: string;
}

export interface MissionStep {
  id: string;
  title: string;
}

export interface VehicleCard {
  id: string;
  title: string;
  kind: "UAV" | "UGV";
  navGroup: "uav" | "ugv";
  hardwareId: string;
  linkState: "connected" | "degraded" | "lost";
  phase: string;
  armState: string;
  failsafe: string;
  mappingState: string;
  telemetry: CardTelemetry;
  spatial: CardSpatial;
  videoChannels: VideoChannel[];
  mission: { steps: MissionStep[] };
  // Built-in template cards stand in until a vehicle is known.
  template: boolean;
}

export interface FleetGroup {
  id: string;
  title: string;
  connectionId: string;
  vehicleKind: string;
  status: string;
  formation: string;
  commandAck: string;
  memberIds: string[];
  topologyMemberIds: string[];
}

export interface MissionProgress {
  activeDroneId: string;
  currentStepIndex: number;
  completion: number;
}

export interface CardsState {
  fleet: VehicleCard[];
  fleetGroups: FleetGroup[];
  focusKind: "drone" | "fleet-group";
  focusId: string;
  selectedDroneId: string;
  selectedVideoChannelId: string;
  selectedFleetGroupId: string;
  selectedMaintenanceTool: string;
  videoLayoutMode: string;
  missionProgress: MissionProgress;
}

export interface SceneSelection {
  kind: string;
  id: string | null;
  title: string | null;
  position: Vector3 | null;
  detail: string | null;
}

export interface SceneCameraState {
  preset: string;
  projection: "perspective" | "orthographic";
  orthographicZoom: number;
  followTargetId: string | null;
  target: Vector3;
  distance: number;
  position: Vector3 | null;
}

export type PointCloudTarget = "scene" | "workspace";

export interface PointCloudAsset {
  fileName: string | null;
  fingerprint: string | null;
  loadState: "idle" | "loading" | "ready" | "error";
  metadata: JsonObject | null;
  chunks: unknown[];
  chunkVersion: number;
  error: string | null;
  transferDownloadedBytes: number;
  transferTotalBytes: number;
  colorMode: string;
  pointSize: number;
  opacity: number;
}

export type LiveVisualSamples = Record<string, Record<string, VisualSampleView>>;

export interface SceneState {
  viewportProjection: string;
  sceneTool: string;
  activeSceneSelection: SceneSelection;
  sceneLayerVisibility: SceneLayerVisibility;
  sceneCameraState: SceneCameraState;
  cameraFollowEnabled: boolean;
  cameraControlsLocked: boolean;
  pointCloudRenderBudget: PointCloudRenderBudget;
  pointCloudAsset: PointCloudAsset;
  workspacePointCloudAsset: PointCloudAsset;
  liveVisualSamples: LiveVisualSamples;
  sceneQualityMode: string;
}

export type NotificationSeverity = "info" | "success" | "warning" | "error";
// A notice's words as text references: a language switch draws them again from these.
export interface NoticeTexts {
  title: TextRef;
  detail: TextRef | null;
}

export interface ViewportNotification {
  id: string;
  correlationId: string | null;
  // In the operator's language of the moment (`texts` rendered).
  title: string;
  detail: string | null;
  texts: NoticeTexts;
  severity: NotificationSeverity;
  source: string;
  phase: string | null;
  dismissPolicy: "auto" | "persistent";
  vehicleKey: string | null;
  createdAtMs: number;
  updatedAtMs: number;
}

export interface ConsoleLogEntry {
  id: string;
  code: string;
  createdAtMs: number;
  message: string;
  severity: NotificationSeverity;
  timestamp: string;
  title: string;
  detail?: string;
  lane?: "audit" | "diagnostic" | "event";
  source?: string;
  vehicleKey?: string;
  // Where the entry's words come from the text tables: drawn again on a language switch.
  texts?: NoticeTexts & { message: TextRef };
}

type LogFields = Omit<ConsoleLogEntry, "createdAtMs" | "timestamp" | "title" | "message" | "texts"> & { createdAtMs?: number };
export type ConsoleLogInput = LogFields & ({ title: string; message: string; texts?: undefined } | { texts: NonNullable<ConsoleLogEntry["texts"]> });

export interface Toast {
  id: string;
  title: string;
  detail?: string;
  severity: NotificationSeverity;
}
export interface InlineAlert {
  id: string;
  vehicleKey: string | null;
  title: string;
  detail?: string;
  severity: NotificationSeverity;
  acknowledged: boolean;
}

export interface NoticesState {
  recentCommandStatus: JsonObject | null;
  viewportNotifications: ViewportNotification[];
  // False while a browser's page no longer reaches the ground station (platform/bridge/stationLink).
  stationReachable: boolean;
  toasts: Toast[];
  inlineAlerts: InlineAlert[];
  logs: ConsoleLogEntry[];
  focusedConsoleLogId: string | null;
}

export interface SafetyState {
  // The emergency stop dialog and this console's stops, by vehicle key (commands/emergencyStop).
  emergencyStop: EmergencyStopState;
}

export interface MaintenanceState {
  maintenanceWorkbench: JsonObject;
  updateCenter: JsonObject;
}

export interface TessnetMonitorState {
  config: TessnetMonitorConfig;
  snapshot: MonitorSnapshot | null;
  restoreAttachedSessionPending: boolean;
  connectionsById: Record<string, TessnetConnectionSnapshot>;
  vehiclesById: Record<string, TessnetVehicleSnapshot>;
  retiredConnections: ReadonlySet<string>;
  retiredVehicleKeys: ReadonlySet<string>;
  busy: boolean;
  error: string | null;
}

export interface ShellData
  extends PreferencesState,
    HostState,
    SessionState,
    CardsState,
    SceneState,
    NoticesState,
    SafetyState,
    MaintenanceState {
  tessnetMonitor: TessnetMonitorState;
}

export interface IntakeOptions {
  preserveVehicleDirectory?: boolean;
  // Only the intakes of the monitor operations refresh the live visual sample registry.
  updateVisualRegistry?: boolean;
}

export interface NotificationInput {
  id: string;
  correlationId?: string | null;
  // A plain text is shown as it is in every language; a reference follows the language.
  title: string | TextRef;
  detail?: string | TextRef | null;
  severity?: NotificationSeverity;
  source: string;
  phase?: string | null;
  dismissPolicy?: "auto" | "persistent";
  vehicleKey?: string | null;
  // When the notified event happened, where that is not now (a vehicle's protection event).
  createdAtMs?: number;
}

export interface RelocalizationSeed {
  x: number;
  y: number;
  z: number;
  yaw: number;
  roll: number;
  pitch: number;
  // Roll and pitch count only when set; otherwise the vehicle aligns with gravity.
  hasRollPitch?: boolean;
}

export interface PreferenceActions {
  setLocale(locale: Locale): void;
  setThemeMode(mode: ThemeMode): void;
  syncResolvedTheme(theme: ResolvedTheme): void;
  setUiScalePercent(percent: number): void;
  zoomInUi(): void;
  zoomOutUi(): void;
  resetUiScale(): void;
  setConsoleExpanded(expanded: boolean): void;
  toggleConsole(): void;
  setTerminalEnabled(enabled: boolean): void;
  setOnboardHealthChartEnabled(enabled: boolean): void;
  setBandwidthUnit(unit: "mbps" | "MBps"): void;
  setStatusRailVisible(visible: boolean): void;
  setStatusRailCollapsible(collapsible: boolean): void;
  setNotificationOverlayEnabled(enabled: boolean): void;
  setNotificationSuccessDismissMs(ms: number): void;
  setNotificationWarningDismissMs(ms: number): void;
  setNotificationErrorDismissMs(ms: number): void;
  setConsoleLogLimit(limit: number): void;
  setViewCubeVisible(visible: boolean): void;
  setPoseHudVisible(visible: boolean): void;
  setLidarInfoCardVisible(visible: boolean): void;
  setFollowCameraOnSelect(on: boolean): void;
  setAutoExpandConsoleOnError(on: boolean): void;
  setConsoleShowMilliseconds(on: boolean): void;
  setSpeedUnit(unit: "mps" | "kmh"): void;
  setPoseFractionDigits(digits: number): void;
  setMarkerTextScalePercent(percent: number): void;
  setMarkerTextVerticalOffsetCm(cm: number): void;
  setGlassMode(mode: "unified" | "separate"): void;
  setGlassStrength(strength: number): void;
  setGlassRegionStrength(region: keyof GlassStrengthSettings, strength: number): void;
  setSettingsDialogOpen(open: boolean): void;
  setSettingsSection(section: string): void;
  setGatewayAllowLan(allow: boolean): void;
  setGatewayPort(port: number): void;
  setTessnetEndpointLabel(endpointId: string, label: string): void;
  setTessnetEntityLabel(vehicleKey: string, label: string): void;
  setDemoDisplay(record: DemoDisplaySettings | null): void;
}

export interface MonitorActions {
  // Snapshot intake: the monitor operations hand every snapshot they receive through here.
  ingestTessnetSnapshot(snapshot: MonitorSnapshot | JsonObject, busy: boolean, options?: IntakeOptions): MonitorSnapshot;
  applyTessnetTelemetryBatch(updates: TelemetryUpdate[]): void;
  applyTessnetVehicleTelemetry(telemetry: JsonObject | null, localOdom: PoseView | null, connectionId: string, vehicleKey: string): void;
  applyTessnetVisualSample(event: TessnetVisualSampleEvent): void;
  setTessnetMonitorConfig(partial: Partial<TessnetMonitorConfig>): void;
  setTessnetMonitorBusy(busy: boolean, error?: string | null): void;
  retireTessnetConnection(connectionId: string): void;
  // A new connection attempt clears the retirement of the same connection, endpoint or address.
  clearRetiredTessnetConnections(match: { connectionId?: string; endpointId?: string; remoteIp?: string; remoteTcpPort?: number }): void;
  retireTessnetVehicle(vehicleKey: string): void;
  restoreTessnetVehicle(vehicleKey: string): void;
  requestTessnetMonitorAuthority(): Promise<MonitorSnapshot>;
  refreshTessnetSnapshot(): Promise<MonitorSnapshot | null>;
  setTessnetTeamMode(request: OperationRequest): Promise<OperationResult>;
  requestTessnetStartupQueue(connectionId: string, request: OperationRequest): Promise<OperationResult>;
  activateTessnetRelocalizationMap(connectionId: string, path: string): Promise<TessnetRelocalizationActivateMapResult>;
  seedTessnetRelocalization(connectionId: string, pose: RelocalizationSeed): Promise<TessnetRelocalizationSeedResult>;
}

export interface SelectionActions {
  selectDrone(vehicleKey: string): void;
  // Tells the station the console's selected vehicle when the station holds none a console can
  // use; no operator action and no claim of control (the console picked it, not the operator).
  offerTessnetSelection(): void;
  selectFocus(kind: "drone" | "fleet-group", id: string): void;
  selectWorkspace(workspace: Workspace): void;
  selectFleetGroup(groupId: string): void;
  openFleetWorkspaceForFocusedGroup(): void;
  selectVideoLayout(mode: string): void;
  selectVideoChannel(channelId: string): void;
  resolveFocusedDrone(): VehicleCard | null;
  resolveFocusedFleetGroup(): FleetGroup | null;
  isDroneFocus(): boolean;
  isFleetGroupFocus(): boolean;
  selectedVehicleKey(): string;
  selectedConnectionId(): string;
  setOperationMode(mode: OperationMode | null): void;
  setSessionStage(stage: SessionStage): void;
  setConnectedDroneIds(ids: string[]): void;
  setConnectionManagerOpen(open: boolean, view?: "manage" | "discover"): void;
  setReadinessGate(gate: ReadinessGate | null): void;
  setHostInfo(hostInfo: HostInfo): void;
  recordOperatorAction(name: string, fields?: JsonObject): void;
}

export interface NoticeActions {
  upsertViewportNotification(input: NotificationInput): void;
  dismissViewportNotification(id: string): void;
  clearViewportNotifications(source?: string): void;
  setRecentCommandStatus(status: JsonObject | null): void;
  dismissRecentCommandStatus(): void;
  dismissToast(id: string): void;
  acknowledgeInlineAlert(id: string): void;
  // An entry gives its words as they are (`title`, `message`) or as text references (`texts`).
  appendConsoleLog(entry: ConsoleLogInput): void;
  openConsoleLog(id: string): void;
  setFocusedConsoleLogId(id: string | null): void;
}

export interface SceneActions {
  setSceneTool(tool: string): void;
  toggleSceneLayer(layer: SceneLayer): void;
  setSceneLayerVisible(layer: SceneLayer, visible: boolean): void;
  setSceneCameraState(partial: Partial<SceneCameraState>): void;
  setCameraFollowEnabled(on: boolean): void;
  setCameraControlsLocked(on: boolean): void;
  setActiveSceneSelection(selection: SceneSelection): void;
  clearActiveSceneSelection(): void;
  setPointCloudRenderBudget(partial: Partial<PointCloudRenderBudget>): void;
  setPointCloudRange(a: number, b: number): void;
  beginPointCloudLoad(fileName: string, fingerprint: string | null, target?: PointCloudTarget): void;
  setPointCloudMetadata(metadata: JsonObject, target?: PointCloudTarget): void;
  appendPointCloudChunk(chunk: unknown, target?: PointCloudTarget): void;
  setPointCloudTransferProgress(downloadedBytes: number, totalBytes: number, target?: PointCloudTarget): void;
  completePointCloudLoad(target?: PointCloudTarget): void;
  failPointCloudLoad(error: string, target?: PointCloudTarget): void;
  clearPointCloudAsset(target?: PointCloudTarget): void;
  setPointCloudView(view: Partial<Pick<PointCloudAsset, "colorMode" | "pointSize" | "opacity">>, target?: PointCloudTarget): void;
}

export type ShellActions = PreferenceActions & MonitorActions & SelectionActions & NoticeActions & SceneActions;
export type ShellState = ShellData & ShellActions;

export type { MonitorSnapshot, TelemetryUpdate, TessnetConnectionSnapshot, TessnetVehicleSnapshot, VisualSampleView };
