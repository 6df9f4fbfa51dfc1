// The records that travel through the bridge. The bridge passes them unchanged in their JSON
// form; the types name them and spell out only the fields the console itself reads or writes.

export type JsonValue = null | boolean | number | string | JsonValue[] | { [key: string]: JsonValue };
export type JsonObject = { [key: string]: JsonValue };

export interface HostInfo {
  platform: string;
  appVersion: string;
  configDir: string | null;
  logDir: string | null;
  isNative: boolean;
}

export interface GatewayStatus {
  running: boolean;
  allowLan: boolean;
  bindAddress: string;
  port: number;
  localUrl: string;
  lanUrls: string[];
  webSource: { kind: string; buildMeta: JsonObject | null };
  lastError: string | null;
}

export interface TessnetMonitorConfig {
  remoteIp: string;
  remoteTcpPort: number;
  udpBindPort: number;
  udpTargetPort: number;
  tcpListenPort: number;
  groundStationAgentId: number;
  agentType: string;
  agentId: number;
  nodeName: string;
  sharedSecret?: string;
  [key: string]: JsonValue | undefined;
}

// The monitor configuration a console starts from, one home for the store and the in-page
// fixture. The console carries no shared secret: an empty one makes the monitor use its own.
export function defaultMonitorConfig(sharedSecret = ""): TessnetMonitorConfig {
  return {
    remoteIp: "",
    remoteTcpPort: 9696,
    udpBindPort: 0,
    udpTargetPort: 9697,
    tcpListenPort: 9797,
    groundStationAgentId: 1001,
    agentType: "ground_station",
    agentId: 1,
    nodeName: "vantor-gcs",
    sharedSecret,
  };
}

export type TessnetMonitorSnapshot = JsonObject;
export type TessnetMonitorCommandAck = JsonObject;
export type TessnetMonitorCommand = JsonObject;
export type OperationRequest = JsonObject;
export type OperationResult = JsonObject;
export type BleStatusSnapshot = JsonObject;

export interface EndpointConnectRequest {
  remoteIp: string;
  remoteTcpPort: number;
}

export interface TessnetTeamGoalRequest {
  teamId: string;
  vehicleKey: string;
  frameId: string;
  sourceStampNs: number;
  pose: { xM: number; yM: number; zM: number; qx: number; qy: number; qz: number; qw: number };
  [key: string]: JsonValue;
}

export interface ShellWriteRequest {
  connectionId: string;
  sessionUid: string;
  dataBase64: string;
}
export interface ShellResizeRequest {
  connectionId: string;
  sessionUid: string;
  cols: number;
  rows: number;
}
export interface ShellSessionRequest {
  connectionId: string;
  sessionUid: string;
}

export interface TessnetTelemetrySnapshotEvent {
  connectionId: string;
  vehicleKey: string;
  sessionId?: number;
  [key: string]: JsonValue | undefined;
}
export interface TessnetVisualSampleEvent {
  connectionId: string;
  vehicleKey: string;
  sessionId?: number;
  sample: JsonObject;
}
export interface TessnetShellOutputEvent {
  connectionId: string;
  sessionUid: string;
  dataBase64: string;
  eof: boolean;
  droppedBytes: number;
  exitCode?: number | null;
}

export type FcLogSavePolicy = "skip" | "replace";

// One visual sample as the host projects it; `dataBase64` is standard base64.
export interface TessnetVisualSampleSnapshot {
  streamUid: string;
  topicName: string;
  visualKind: string;
  visualRole?: string;
  encoding: string;
  metadata: { [key: string]: string };
  frameId?: string;
  referenceFromSource?: string;
  pixelFormat?: string;
  rowStride?: number;
  pointCount: number | null;
  width?: number;
  height?: number;
  sequence: number;
  sourceTimestampNs?: string;
  dataTruncated: boolean;
  dataBase64: string;
  receivedAtMs: number;
}

export interface TessnetDataFileEntry {
  fileId: string;
  entryType: string;
  storageId: string;
  relativePath: string;
  name: string;
  sizeBytes: number | null;
  cacheState?: string;
  downloadedBytes?: number;
  [key: string]: JsonValue | undefined;
}

export interface TessnetDataFilePartialSnapshot {
  dataBase64: string;
  downloadedBytes: number;
  totalBytes: number;
  eof: boolean;
  cacheState?: string;
  error?: string | null;
  [key: string]: JsonValue | undefined;
}

// Cameras and live views: the fields the live tile reads.
export interface TessnetCameraDescriptor {
  cameraUid: string;
  name?: string;
  online?: boolean;
  liveViewSupported?: boolean;
  recording?: boolean;
  [key: string]: JsonValue | undefined;
}
export interface TessnetLiveViewHandle {
  liveSessionId: string;
  streamUrl: string;
  codec: string;
  [key: string]: JsonValue | undefined;
}
export interface TessnetLiveSessionDiagnostics {
  liveSessionId?: string;
  cameraUid: string;
  consumerActive: boolean;
  state: string;
  lastFrameAgeMs: number | null;
  [key: string]: JsonValue | undefined;
}

// ---- answers the console reads, as the program writes them (the fixture answers the same) ----

// The vehicle's camera list.
export interface TessnetCameraCatalogSnapshot {
  cameras: TessnetCameraDescriptor[];
  cameraManagerAvailable: boolean;
  generatedAtNs?: string;
  receivedAtMs?: number;
}

// A media asset; `cachedUrl` once a copy is held for showing.
export interface TessnetMediaAssetSnapshot {
  assetId: string;
  kind?: string;
  mimeType?: string;
  sizeBytes?: number | null;
  sha256Hex?: string;
  createdAtNs?: string;
  cameraUid?: string;
  displayName?: string;
  cacheState?: string;
  cachedUrl?: string;
  downloadedBytes?: number;
  error?: string | null;
}

// A photo, start or stop of a recording: the vehicle's verdict and words, and the assets it made.
export interface TessnetCameraOperationResult {
  success: boolean;
  message: string;
  photo?: TessnetMediaAssetSnapshot | null;
  thumbnail?: TessnetMediaAssetSnapshot | null;
  video?: TessnetMediaAssetSnapshot | null;
}

export interface TessnetMediaAssetItem {
  asset: TessnetMediaAssetSnapshot;
  thumbnail: TessnetMediaAssetSnapshot | null;
  width?: number | null;
  height?: number | null;
  durationMs?: number | null;
}

export interface TessnetMediaAssetPage {
  items: TessnetMediaAssetItem[];
  nextPageToken: string | null;
  catalogRevision: string | null;
}

// An export of a media asset or data file: saved, cancelled at the save dialog, or ready to fetch.
export interface TessnetExportResult {
  state: string;
  fileName: string;
  path: string | null;
  downloadUrl?: string | null;
}

export interface TessnetDataFilePage {
  entries: TessnetDataFileEntry[];
  nextPageToken: string | null;
  catalogRevision: string | null;
}

export interface TessnetRelocalizationActivateMapResult {
  accepted: boolean;
  message: string;
  activePath: string;
  pointCount: string;
}

export interface TessnetRelocalizationSeedResult {
  accepted: boolean;
  message: string;
  seedId: string;
}
