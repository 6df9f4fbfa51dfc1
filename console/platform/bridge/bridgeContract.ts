// What every bridge offers the console: the method set, the event names and the errors the
// three implementations (the desktop host's commands, the gateway's HTTP API and the in-page
// fixture) share. The implementations depend on this file alone, never on the one that picks
// among them.

import type {
  BleStatusSnapshot,
  EndpointConnectRequest,
  FcLogSavePolicy,
  GatewayStatus,
  HostInfo,
  JsonObject,
  JsonValue,
  OperationRequest,
  OperationResult,
  ShellResizeRequest,
  ShellSessionRequest,
  ShellWriteRequest,
  TessnetMonitorCommand,
  TessnetMonitorCommandAck,
  TessnetMonitorConfig,
  TessnetMonitorSnapshot,
  TessnetShellOutputEvent,
  TessnetTeamGoalRequest,
  TessnetTelemetrySnapshotEvent,
  TessnetVisualSampleEvent,
  TessnetCameraCatalogSnapshot,
  TessnetCameraOperationResult,
  TessnetDataFileEntry,
  TessnetDataFilePage,
  TessnetDataFilePartialSnapshot,
  TessnetExportResult,
  TessnetLiveViewHandle,
  TessnetMediaAssetPage,
  TessnetMediaAssetSnapshot,
  TessnetRelocalizationActivateMapResult,
  TessnetRelocalizationSeedResult,
} from "./records";
import type { AppShellSettings } from "../runtime/shellSettings";

export const DESKTOP_EVENT_NAMES = {
  telemetrySnapshot: "gcs://telemetry-snapshot",
  visualSample: "gcs://visual-sample",
  vehicleAlert: "gcs://vehicle-alert",
  hostLog: "gcs://host-log",
  shellOutput: "gcs://shell-output",
  bleSession: "gcs://ble-session",
} as const;

export type Unsubscribe = () => void;
export type Handler<T> = (payload: T) => void;

export interface DesktopBridge {
  isNative(): boolean;

  getHostInfo(): Promise<HostInfo>;
  loadSettings(): Promise<AppShellSettings>;
  saveSettings(settings: AppShellSettings): Promise<AppShellSettings>;
  getGatewayStatus(): Promise<GatewayStatus>;
  openLogDirectory(): Promise<void>;
  checkForUpdates(request: OperationRequest): Promise<OperationResult>;
  downloadUpdate(releaseId: string): Promise<OperationResult>;
  verifyUpdate(releaseId: string): Promise<OperationResult>;
  stageUpdate(releaseId: string): Promise<OperationResult>;
  installUpdate(releaseId: string): Promise<OperationResult>;
  rollbackUpdate(releaseId: string): Promise<OperationResult>;
  repairUpdate(releaseId: string): Promise<OperationResult>;
  cancelBeforeFlash(releaseId: string): Promise<OperationResult>;
  exportUpdateLogs(): Promise<OperationResult>;

  getTessnetMonitorDefaults(): Promise<TessnetMonitorConfig>;
  startTessnetDiscovery(): Promise<TessnetMonitorSnapshot>;
  startTessnetMonitor(config: TessnetMonitorConfig): Promise<TessnetMonitorSnapshot>;
  connectTessnetMonitor(): Promise<TessnetMonitorSnapshot>;
  connectTessnetEndpoint(endpoint: EndpointConnectRequest): Promise<TessnetMonitorSnapshot>;
  connectTessnetDiscoveredDevice(deviceId: string): Promise<TessnetMonitorSnapshot>;
  disconnectTessnetConnection(connectionId: string): Promise<TessnetMonitorSnapshot>;
  retryTessnetClock(connectionId: string): Promise<TessnetMonitorSnapshot>;
  attachTessnetEntity(vehicleKey: string): Promise<TessnetMonitorSnapshot>;
  detachTessnetEntity(vehicleKey: string): Promise<TessnetMonitorSnapshot>;
  selectTessnetDiscoveredDevice(deviceId: string): Promise<TessnetMonitorSnapshot>;
  selectTessnetVehicle(vehicleKey: string): Promise<TessnetMonitorSnapshot>;
  getTessnetMonitorSnapshot(): Promise<TessnetMonitorSnapshot>;
  stopTessnetMonitor(): Promise<TessnetMonitorSnapshot>;
  requestTessnetMonitorAuthority(vehicleKey: string): Promise<TessnetMonitorSnapshot>;
  releaseTessnetMonitorAuthority(vehicleKey: string): Promise<TessnetMonitorSnapshot>;
  sendTessnetMonitorCommand(vehicleKey: string, command: TessnetMonitorCommand): Promise<TessnetMonitorCommandAck>;
  ugvMovePoint(request: OperationRequest): Promise<TessnetMonitorCommandAck>;
  ugvVelocity(request: OperationRequest): Promise<TessnetMonitorCommandAck>;
  ugvHold(request: OperationRequest): Promise<TessnetMonitorCommandAck>;
  cancelUgvAction(request: OperationRequest): Promise<TessnetMonitorCommandAck>;
  ugvNavGoal(request: OperationRequest): Promise<TessnetMonitorCommandAck>;
  ugvWaypointMission(request: OperationRequest): Promise<TessnetMonitorCommandAck>;
  ugvReturnHome(vehicleKey: string): Promise<TessnetMonitorCommandAck>;
  cancelUgvPlanning(request: OperationRequest): Promise<OperationResult>;
  requestTessnetPlannerReturn(vehicleKey: string): Promise<TessnetMonitorCommandAck>;
  requestTessnetPlannerCancel(vehicleKey: string): Promise<OperationResult>;
  requestTessnetPlannerSetHome(request: OperationRequest): Promise<OperationResult>;
  formationSet(request: OperationRequest): Promise<OperationResult>;
  formationLeaderTarget(request: OperationRequest): Promise<OperationResult>;
  formationStopDynamic(request: OperationRequest): Promise<OperationResult>;
  requestTessnetTeamGoal(request: TessnetTeamGoalRequest): Promise<OperationResult>;
  requestTessnetTeamDemoStart(request: OperationRequest): Promise<OperationResult>;
  setTessnetTeamMode(request: OperationRequest): Promise<OperationResult>;
  requestTessnetStartupQueue(connectionId: string, request: OperationRequest): Promise<OperationResult>;
  activateTessnetRelocalizationMap(connectionId: string, path: string): Promise<TessnetRelocalizationActivateMapResult>;
  seedTessnetRelocalization(connectionId: string, request: OperationRequest): Promise<TessnetRelocalizationSeedResult>;
  mappingStart(vehicleKey: string): Promise<OperationResult>;
  mappingStop(vehicleKey: string): Promise<OperationResult>;

  requestTessnetFeatureList(connectionId: string): Promise<TessnetMonitorSnapshot>;
  requestTessnetFeatureDetail(connectionId: string, featureName: string): Promise<TessnetMonitorSnapshot>;
  requestTessnetFeatureStart(connectionId: string, featureName: string): Promise<TessnetMonitorSnapshot>;
  requestTessnetFeatureStop(connectionId: string, featureName: string): Promise<TessnetMonitorSnapshot>;
  requestTessnetTopicList(connectionId: string): Promise<TessnetMonitorSnapshot>;
  requestTessnetTopicSubscription(request: OperationRequest): Promise<TessnetMonitorSnapshot>;
  requestTessnetConfigurationList(connectionId: string): Promise<TessnetMonitorSnapshot>;
  requestTessnetConfigurationDescribe(connectionId: string, resourceId: string, locale: string): Promise<TessnetMonitorSnapshot>;
  requestTessnetConfigurationGet(connectionId: string, resourceId: string, variantId?: string): Promise<TessnetMonitorSnapshot>;
  requestTessnetConfigurationPatch(request: OperationRequest): Promise<TessnetMonitorSnapshot>;
  requestTessnetConfigurationApply(request: OperationRequest): Promise<TessnetMonitorSnapshot>;
  requestTessnetConfigurationVariantList(request: OperationRequest): Promise<TessnetMonitorSnapshot>;
  requestTessnetConfigurationVariantCreate(request: OperationRequest): Promise<TessnetMonitorSnapshot>;
  requestTessnetConfigurationVariantSaveCurrent(request: OperationRequest): Promise<TessnetMonitorSnapshot>;
  requestTessnetConfigurationVariantActivate(request: OperationRequest): Promise<TessnetMonitorSnapshot>;
  requestTessnetConfigurationVariantDelete(request: OperationRequest): Promise<TessnetMonitorSnapshot>;
  requestTessnetRuntimeLogList(connectionId: string): Promise<TessnetMonitorSnapshot>;
  requestTessnetRuntimeLogRead(request: OperationRequest): Promise<TessnetMonitorSnapshot>;

  openTessnetShell(connectionId: string, cols: number, rows: number): Promise<OperationResult>;
  writeTessnetShell(request: ShellWriteRequest): Promise<number>;
  resizeTessnetShell(request: ShellResizeRequest): Promise<void>;
  closeTessnetShell(request: ShellSessionRequest): Promise<void>;
  requestCameraList(vehicleKey: string): Promise<TessnetCameraCatalogSnapshot>;
  takeCameraPhoto(vehicleKey: string, cameraUid: string): Promise<TessnetCameraOperationResult>;
  startCameraRecording(vehicleKey: string, cameraUid: string): Promise<TessnetCameraOperationResult>;
  stopCameraRecording(vehicleKey: string, cameraUid: string): Promise<TessnetCameraOperationResult>;
  openCameraLiveView(vehicleKey: string, cameraUid: string): Promise<TessnetLiveViewHandle>;
  closeCameraLiveView(liveSessionId: string): Promise<void>;
  listMediaAssets(vehicleKey: string, query: JsonObject): Promise<TessnetMediaAssetPage>;
  prepareMediaAsset(vehicleKey: string, assetId: string): Promise<TessnetMediaAssetSnapshot>;
  cancelMediaAssetTransfer(vehicleKey: string, assetId: string): Promise<void>;
  exportMediaAsset(vehicleKey: string, assetId: string): Promise<TessnetExportResult>;
  listTessnetDataFiles(vehicleKey: string, query: JsonObject): Promise<TessnetDataFilePage>;
  prepareTessnetDataFile(vehicleKey: string, fileId: string, options?: { pointCloudTargetPoints?: number }): Promise<TessnetDataFileEntry>;
  cancelTessnetDataFile(vehicleKey: string, fileId: string): Promise<void>;
  exportTessnetDataFile(vehicleKey: string, fileId: string): Promise<TessnetExportResult>;
  readTessnetDataFilePartial(vehicleKey: string, fileId: string, offset: number, maxBytes: number): Promise<TessnetDataFilePartialSnapshot>;
  uploadTessnetDataFile(vehicleKey: string): Promise<TessnetDataFileEntry | null>;
  listTessnetFcLogs(vehicleKey: string): Promise<OperationResult>;
  pickTessnetFcLogDirectory(): Promise<string | null>;
  pullTessnetFcLog(vehicleKey: string, id: number, directory: string): Promise<OperationResult>;
  readTessnetFcLogProgress(vehicleKey: string, id: number): Promise<[number, number]>;
  readTessnetFcLogChunk(vehicleKey: string, id: number, offset: number, maxBytes: number): Promise<OperationResult>;
  checkTessnetFcLogConflicts(directory: string, fileNames: string[]): Promise<string[]>;
  saveTessnetFcLog(directory: string, fileName: string, data: JsonValue, policy?: FcLogSavePolicy): Promise<OperationResult>;
  revealTessnetFcLogDirectory(directory: string): Promise<void>;

  bleScanStart(prefix: string, timeoutSecs?: number | null): Promise<void>;
  bleScanStop(): Promise<void>;
  bleConnect(name: string): Promise<BleStatusSnapshot>;
  bleDisconnect(): Promise<BleStatusSnapshot>;
  bleSetAlias(alias: string): Promise<BleStatusSnapshot>;
  bleQueryDevice(): Promise<BleStatusSnapshot>;
  bleWifiScan(): Promise<BleStatusSnapshot>;
  bleWifiProvision(ssid: string, password?: string | null): Promise<BleStatusSnapshot>;
  bleStatus(): Promise<BleStatusSnapshot>;
  openBleWorkbenchWindow(): Promise<void>;

  onTelemetrySnapshot(handler: Handler<TessnetTelemetrySnapshotEvent>): Promise<Unsubscribe>;
  onVisualSample(handler: Handler<TessnetVisualSampleEvent>): Promise<Unsubscribe>;
  onVehicleAlert(handler: Handler<JsonValue>): Promise<Unsubscribe>;
  onTessnetShellOutput(connectionId: string, handler: Handler<TessnetShellOutputEvent>): Promise<Unsubscribe>;
  onBleEvent(handler: Handler<BleStatusSnapshot>): Promise<Unsubscribe>;
}

// Every asynchronous call method (subscriptions and `isNative` aside).
export type BridgeCallMethod = Exclude<
  keyof DesktopBridge,
  "isNative" | "onTelemetrySnapshot" | "onVisualSample" | "onVehicleAlert" | "onTessnetShellOutput" | "onBleEvent"
>;

// The gateway answered the probe but refused this page (no or a wrong access token). Start-up
// shows it instead of falling back to the fixture, which would look like a working console.
export class GatewayAccessRefusedError extends Error {
  readonly status: number;
  constructor(status: number, statusText: string) {
    super(`${status} ${statusText}`.trim());
    this.name = "GatewayAccessRefusedError";
    this.status = status;
  }
}
