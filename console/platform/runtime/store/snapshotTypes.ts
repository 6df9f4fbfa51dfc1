// The fields of the monitor's snapshot records that the store reads. The records travel as
// JSON and may carry more; each view names only what the intake relies on, everything
// optional, because a peer or an older back end may leave any of it out.

import type { JsonObject, JsonValue } from "../../bridge/records";

export interface PoseView {
  frameId?: string;
  xM?: number;
  yM?: number;
  zM?: number;
  vxMps?: number;
  vyMps?: number;
  vzMps?: number;
  orientation?: { x?: number; y?: number; z?: number; w?: number } | null;
  [key: string]: unknown;
}

export interface LocalizationView {
  revision?: string;
  valid?: boolean;
  localValid?: boolean;
  status?: string;
  scenePose?: PoseView | null;
  localPose?: PoseView | null;
  sceneFrameId?: string;
  localizationEpoch?: JsonValue;
  referenceRevision?: JsonValue;
  inputAgeMs?: number | null;
  [key: string]: unknown;
}

// A block that carries its own receive time (telemetry, status summary, control states).
export interface TimedBlock {
  receivedAtMs?: number;
  [key: string]: unknown;
}

export interface VehicleDescriptorView {
  vehicleKey: string;
  connectionId: string;
  entityUid: string;
  displayName?: string;
  agentType?: string;
  agentId?: number;
  vehicleKind?: string;
  hardwareId?: string;
  attached?: boolean;
  availability?: string;
  swarmMode?: boolean;
  capabilities?: string[];
  [key: string]: unknown;
}

export interface AuthorityLeaseView {
  scope?: string;
  state?: string;
  requiresRevalidation?: boolean;
  remainingMs?: number;
  pending?: boolean;
  [key: string]: unknown;
}

export interface TessnetVehicleSnapshot {
  descriptor: VehicleDescriptorView;
  telemetry?: TimedBlock | null;
  telemetryFresh?: boolean;
  telemetryAgeMs?: number | null;
  statusSummary?: TimedBlock | null;
  statusSummaryFresh?: boolean;
  statusSummaryAgeMs?: number | null;
  flightControlState?: TimedBlock | null;
  uavControlState?: TimedBlock | null;
  ugvControlState?: TimedBlock | null;
  planningState?: TimedBlock | null;
  ugvPlanningState?: TimedBlock | null;
  gimbalState?: TimedBlock | null;
  localization?: LocalizationView | null;
  localOdom?: PoseView | null;
  localOdomFresh?: boolean;
  localOdomAgeMs?: number | null;
  controllerOdom?: PoseView | null;
  controllerNavigationFrameId?: string | null;
  controllerOdomFresh?: boolean;
  controllerOdomAgeMs?: number | null;
  authorityLeases?: AuthorityLeaseView[];
  [key: string]: unknown;
}

export interface VisualSampleView {
  streamUid: string;
  topicName?: string;
  visualKind?: string;
  visualRole?: string;
  sequence?: number;
  receivedAtMs?: number;
  [key: string]: unknown;
}

export interface TopicView {
  name?: string;
  typeName?: string;
  streamUid?: string;
  visualKind?: string;
  visualRole?: string;
  ownerEntityUid?: string;
  publisherCount?: number;
  publisherNodes?: string[] | null;
  [key: string]: unknown;
}

export interface TopicListView {
  success?: boolean;
  message?: string;
  revision?: JsonValue;
  correlationId?: JsonValue;
  topics?: TopicView[];
  [key: string]: unknown;
}

export interface TessnetConnectionSnapshot {
  connectionId: string;
  endpointUid?: string;
  peerId?: string;
  sessionId?: number;
  remoteIp?: string;
  remoteTcpPort?: number;
  remoteAgentId?: number;
  remoteAgentType?: string;
  state?: string;
  lastInboundAgeMs?: number | null;
  lastProbeConfirmedAtMs?: number;
  lastProbeRttMs?: number | null;
  nextReconnectAtMs?: number;
  manualDisconnect?: boolean;
  attachedVehicleKeys?: string[];
  vehicleKeys?: string[];
  teamModeSupported?: boolean;
  startupQueueSupported?: boolean;
  relocalizationSupported?: boolean;
  topicList?: TopicListView | null;
  topicSubscriptions?: JsonObject[] | null;
  visualSamples?: VisualSampleView[];
  [key: string]: unknown;
}

export interface TessnetDiscoveryDevice {
  id: string;
  endpointId?: string;
  sourceIp?: string;
  tcpListenPort?: number;
  selected?: boolean;
  [key: string]: unknown;
}

// The monitor snapshot as the store holds it (after intake).
export interface MonitorSnapshot {
  runtimeStarted?: boolean;
  peerReady?: boolean;
  peerId?: string;
  sessionId?: number;
  sessionState?: string;
  linkState?: string;
  authorityState?: string;
  canSendCommands?: boolean;
  lastNote?: string | null;
  lastError?: string | null;
  config?: JsonObject;
  selectedVehicleKey?: string | null;
  activeAuthorityVehicleKey?: string | null;
  vehicleTelemetry?: TimedBlock | null;
  telemetryFresh?: boolean;
  telemetryAgeMs?: number | null;
  localOdom?: PoseView | null;
  localOdomFresh?: boolean;
  localOdomAgeMs?: number | null;
  localization?: LocalizationView | null;
  hostSystem?: JsonObject | null;
  visualSamples?: VisualSampleView[];
  discoveredDevices?: TessnetDiscoveryDevice[];
  connections?: TessnetConnectionSnapshot[];
  vehicles?: TessnetVehicleSnapshot[];
  [key: string]: unknown;
}

export interface TelemetryUpdate {
  connectionId: string;
  vehicleKey?: string;
  sessionId?: number;
  telemetry?: TimedBlock | null;
  localOdom?: PoseView | null;
  statusSummary?: TimedBlock | null;
  localization?: LocalizationView | null;
  flightControlState?: TimedBlock | null;
  uavControlState?: TimedBlock | null;
  ugvControlState?: TimedBlock | null;
  planningState?: TimedBlock | null;
  ugvPlanningState?: TimedBlock | null;
  gimbalState?: TimedBlock | null;
  controllerNavigationFrameId?: string | null;
  controllerOdom?: PoseView | null;
  controllerOdomFresh?: boolean | null;
  controllerOdomAgeMs?: number | null;
  [key: string]: unknown;
}
