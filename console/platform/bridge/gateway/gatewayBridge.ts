// The bridge of a browser on the LAN: each method is one JSON call under "/api/v1", pushed
// events come over one WebSocket, with snapshot polling for telemetry while the socket is down.
// What only makes sense on the operator's desktop is answered in the page by the fixture.

import {
  GatewayAccessRefusedError,
  type BridgeCallMethod,
  type DesktopBridge,
  type Handler,
  type Unsubscribe,
} from "../bridgeContract";
import type {
  GatewayStatus,
  JsonObject,
  JsonValue,
  TessnetShellOutputEvent,
  TessnetTelemetrySnapshotEvent,
  TessnetVisualSampleEvent,
} from "../records";
import type { AppShellSettings } from "../../runtime/shellSettings";
import { validateTeamGoalRequest } from "../teamGoal";
import {
  browserEventWorker,
  socketChannel,
  workerChannel,
  type ChannelHooks,
  type EventChannel,
  type SocketLike,
  type WorkerLike,
} from "./gatewayEventChannel";
import { createInPageFixture } from "../webFixture";
import { setStationReachable } from "../stationLink";
import {
  API_BASE,
  GatewayHttpError,
  authorizedRequest,
  defaultRequest,
  emptyCall,
  jsonCall,
  lookupGatewayToken,
  requestBody,
  type RequestFunction,
} from "./gatewayHttp";

type Params<M extends BridgeCallMethod> = Parameters<DesktopBridge[M]>;

export interface GatewayRouteRow<M extends BridgeCallMethod> {
  http: "GET" | "POST" | "PUT";
  path: string;
  body?: (...params: Params<M>) => unknown;
  // Resolves with nothing.
  empty?: true;
}
// Answered in the page, from the fixture.
export interface GatewayLocalRow {
  local: true;
}
export type GatewayRow<M extends BridgeCallMethod> = GatewayRouteRow<M> | GatewayLocalRow;
type GatewayTable = { [M in BridgeCallMethod]: GatewayRow<M> };

const LOCAL: GatewayLocalRow = { local: true };
const get = (path: string) => ({ http: "GET", path }) as const;
const post = (path: string) => ({ http: "POST", path }) as const;

export const GATEWAY_ROUTE_TABLE: GatewayTable = {
  getHostInfo: LOCAL,
  // Browser storage beside the gateway's status; see below.
  loadSettings: get("/gateway/status"),
  saveSettings: { http: "PUT", path: "/gateway/config", body: (s) => ({ allowLan: s.gatewayAllowLan, port: s.gatewayPort }) },
  getGatewayStatus: get("/gateway/status"),
  openLogDirectory: LOCAL,
  checkForUpdates: LOCAL,
  downloadUpdate: LOCAL,
  verifyUpdate: LOCAL,
  stageUpdate: LOCAL,
  installUpdate: LOCAL,
  rollbackUpdate: LOCAL,
  repairUpdate: LOCAL,
  cancelBeforeFlash: LOCAL,
  exportUpdateLogs: LOCAL,

  getTessnetMonitorDefaults: get("/tessnet/defaults"),
  getTessnetMonitorSnapshot: get("/tessnet/snapshot"),
  startTessnetDiscovery: post("/tessnet/discovery/start"),
  startTessnetMonitor: { ...post("/tessnet/start"), body: (config) => config },
  stopTessnetMonitor: post("/tessnet/stop"),
  connectTessnetMonitor: post("/tessnet/connect"),
  connectTessnetEndpoint: { ...post("/tessnet/connect/endpoint"), body: (e) => ({ remoteIp: e.remoteIp, remoteTcpPort: e.remoteTcpPort }) },
  connectTessnetDiscoveredDevice: { ...post("/tessnet/connect/discovered"), body: (deviceId) => ({ deviceId }) },
  disconnectTessnetConnection: { ...post("/tessnet/disconnect"), body: (connectionId) => ({ connectionId }) },
  retryTessnetClock: { ...post("/tessnet/clock/retry"), body: (connectionId) => ({ connectionId }) },
  attachTessnetEntity: { ...post("/tessnet/entities/attach"), body: (vehicleKey) => ({ vehicleKey }) },
  detachTessnetEntity: { ...post("/tessnet/entities/detach"), body: (vehicleKey) => ({ vehicleKey }) },
  selectTessnetDiscoveredDevice: { ...post("/tessnet/discovered/select"), body: (deviceId) => ({ deviceId }) },
  selectTessnetVehicle: { ...post("/tessnet/vehicles/select"), body: (vehicleKey) => ({ vehicleKey }) },
  requestTessnetMonitorAuthority: { ...post("/tessnet/authority/request"), body: (vehicleKey) => ({ vehicleKey }) },
  releaseTessnetMonitorAuthority: { ...post("/tessnet/authority/release"), body: (vehicleKey) => ({ vehicleKey }) },
  sendTessnetMonitorCommand: { ...post("/tessnet/commands"), body: (vehicleKey, command) => ({ vehicleKey, command }) },
  ugvMovePoint: { ...post("/tessnet/ugv/move-point"), body: (r) => r },
  ugvVelocity: { ...post("/tessnet/ugv/velocity"), body: (r) => r },
  ugvHold: { ...post("/tessnet/ugv/hold"), body: (r) => r },
  cancelUgvAction: { ...post("/tessnet/ugv/cancel"), body: (r) => r },
  ugvNavGoal: { ...post("/tessnet/ugv/nav-goal"), body: (r) => r },
  ugvWaypointMission: { ...post("/tessnet/ugv/waypoint-mission"), body: (r) => r },
  ugvReturnHome: { ...post("/tessnet/ugv/return-home"), body: (vehicleKey) => ({ vehicleKey }) },
  cancelUgvPlanning: { ...post("/tessnet/ugv/planning/cancel"), body: (r) => r },
  requestTessnetPlannerReturn: { ...post("/tessnet/planner/return"), body: (vehicleKey) => ({ vehicleKey }) },
  requestTessnetPlannerCancel: { ...post("/tessnet/planner/cancel"), body: (vehicleKey) => ({ vehicleKey }) },
  requestTessnetPlannerSetHome: { ...post("/tessnet/planner/home"), body: (r) => r },
  formationSet: { ...post("/tessnet/formation/set"), body: (r) => r },
  formationLeaderTarget: { ...post("/tessnet/formation/leader-target"), body: (r) => r },
  formationStopDynamic: { ...post("/tessnet/formation/stop-dynamic"), body: (r) => r },
  requestTessnetTeamGoal: { ...post("/tessnet/team/goal"), body: (r) => r },
  requestTessnetTeamDemoStart: { ...post("/tessnet/team-demo/start"), body: (r) => r },
  setTessnetTeamMode: { ...post("/tessnet/team/mode"), body: (r) => r },
  requestTessnetStartupQueue: { ...post("/tessnet/startup-queue"), body: (connectionId, request) => ({ connectionId, request }) },
  activateTessnetRelocalizationMap: { ...post("/tessnet/relocalization/activate-map"), body: (connectionId, path) => ({ connectionId, path }) },
  seedTessnetRelocalization: { ...post("/tessnet/relocalization/seed"), body: (connectionId, request) => ({ connectionId, request }) },
  mappingStart: { ...post("/tessnet/mapping/start"), body: (vehicleKey) => ({ vehicleKey }) },
  mappingStop: { ...post("/tessnet/mapping/stop"), body: (vehicleKey) => ({ vehicleKey }) },

  requestTessnetFeatureList: { ...post("/tessnet/features/list"), body: (connectionId) => ({ connectionId }) },
  requestTessnetFeatureDetail: { ...post("/tessnet/features/detail"), body: (connectionId, featureName) => ({ connectionId, featureName }) },
  requestTessnetFeatureStart: { ...post("/tessnet/features/start"), body: (connectionId, featureName) => ({ connectionId, featureName }) },
  requestTessnetFeatureStop: { ...post("/tessnet/features/stop"), body: (connectionId, featureName) => ({ connectionId, featureName }) },
  requestTessnetTopicList: { ...post("/tessnet/topics/list"), body: (connectionId) => ({ connectionId }) },
  requestTessnetTopicSubscription: { ...post("/tessnet/topics/subscription"), body: (r) => r },
  requestTessnetConfigurationList: { ...post("/tessnet/configuration/list"), body: (connectionId) => ({ connectionId }) },
  requestTessnetConfigurationDescribe: {
    ...post("/tessnet/configuration/describe"),
    body: (connectionId, resourceId, locale) => ({ connectionId, resourceId, locale }),
  },
  requestTessnetConfigurationGet: {
    ...post("/tessnet/configuration/get"),
    body: (connectionId, resourceId, variantId) => ({ connectionId, resourceId, variantId: variantId ?? "" }),
  },
  requestTessnetConfigurationPatch: { ...post("/tessnet/configuration/patch"), body: (r) => r },
  requestTessnetConfigurationApply: { ...post("/tessnet/configuration/apply"), body: (r) => r },
  requestTessnetConfigurationVariantList: { ...post("/tessnet/configuration/variants/list"), body: (r) => r },
  requestTessnetConfigurationVariantCreate: { ...post("/tessnet/configuration/variants/create"), body: (r) => r },
  requestTessnetConfigurationVariantSaveCurrent: { ...post("/tessnet/configuration/variants/save-current"), body: (r) => r },
  requestTessnetConfigurationVariantActivate: { ...post("/tessnet/configuration/variants/activate"), body: (r) => r },
  requestTessnetConfigurationVariantDelete: { ...post("/tessnet/configuration/variants/delete"), body: (r) => r },
  requestTessnetRuntimeLogList: { ...post("/tessnet/runtime-logs/list"), body: (connectionId) => ({ connectionId }) },
  requestTessnetRuntimeLogRead: { ...post("/tessnet/runtime-logs/read"), body: (r) => r },

  openTessnetShell: { ...post("/tessnet/shell/open"), body: (connectionId, cols, rows) => ({ connectionId, cols, rows }) },
  writeTessnetShell: { ...post("/tessnet/shell/write"), body: (r) => ({ connectionId: r.connectionId, sessionUid: r.sessionUid, dataBase64: r.dataBase64 }) },
  resizeTessnetShell: {
    ...post("/tessnet/shell/resize"),
    body: (r) => ({ connectionId: r.connectionId, sessionUid: r.sessionUid, cols: r.cols, rows: r.rows }),
    empty: true,
  },
  closeTessnetShell: { ...post("/tessnet/shell/close"), body: (r) => ({ connectionId: r.connectionId, sessionUid: r.sessionUid }), empty: true },
  requestCameraList: { ...post("/tessnet/cameras/list"), body: (vehicleKey) => ({ vehicleKey }) },
  takeCameraPhoto: { ...post("/tessnet/cameras/photo"), body: (vehicleKey, cameraUid) => ({ vehicleKey, cameraUid }) },
  startCameraRecording: { ...post("/tessnet/cameras/recording/start"), body: (vehicleKey, cameraUid) => ({ vehicleKey, cameraUid }) },
  stopCameraRecording: { ...post("/tessnet/cameras/recording/stop"), body: (vehicleKey, cameraUid) => ({ vehicleKey, cameraUid }) },
  openCameraLiveView: { ...post("/tessnet/cameras/live/open"), body: (vehicleKey, cameraUid) => ({ vehicleKey, cameraUid }) },
  closeCameraLiveView: { ...post("/tessnet/cameras/live/close"), body: (liveSessionId) => ({ liveSessionId }), empty: true },
  listMediaAssets: { ...post("/tessnet/media/list"), body: (vehicleKey, query) => ({ vehicleKey, query }) },
  prepareMediaAsset: { ...post("/tessnet/media/download"), body: (vehicleKey, assetId) => ({ vehicleKey, assetId }) },
  cancelMediaAssetTransfer: { ...post("/tessnet/media/cancel"), body: (vehicleKey, assetId) => ({ vehicleKey, assetId }), empty: true },
  exportMediaAsset: { ...post("/tessnet/media/export"), body: (vehicleKey, assetId) => ({ vehicleKey, assetId }) },
  listTessnetDataFiles: { ...post("/tessnet/data-files/list"), body: (vehicleKey, query) => ({ vehicleKey, query }) },
  prepareTessnetDataFile: { ...post("/tessnet/data-files/download"), body: (vehicleKey, fileId, options) => ({ vehicleKey, fileId, ...options }) },
  readTessnetDataFilePartial: {
    ...post("/tessnet/data-files/partial"),
    body: (vehicleKey, fileId, offset, maxBytes) => ({ vehicleKey, fileId, offset, maxBytes }),
  },
  cancelTessnetDataFile: { ...post("/tessnet/data-files/cancel"), body: (vehicleKey, fileId) => ({ vehicleKey, fileId }), empty: true },
  exportTessnetDataFile: { ...post("/tessnet/data-files/export"), body: (vehicleKey, fileId) => ({ vehicleKey, fileId }) },
  uploadTessnetDataFile: LOCAL,
  listTessnetFcLogs: LOCAL,
  pickTessnetFcLogDirectory: LOCAL,
  pullTessnetFcLog: LOCAL,
  readTessnetFcLogProgress: LOCAL,
  readTessnetFcLogChunk: LOCAL,
  checkTessnetFcLogConflicts: LOCAL,
  saveTessnetFcLog: LOCAL,
  revealTessnetFcLogDirectory: LOCAL,

  bleScanStart: LOCAL,
  bleScanStop: LOCAL,
  bleConnect: LOCAL,
  bleDisconnect: LOCAL,
  bleSetAlias: LOCAL,
  bleQueryDevice: LOCAL,
  bleWifiScan: LOCAL,
  bleWifiProvision: LOCAL,
  bleStatus: LOCAL,
  openBleWorkbenchWindow: LOCAL,
};

export type { SocketLike };

export interface GatewayBridgeOptions {
  request?: RequestFunction;
  pollIntervalMs?: number;
  // The station watch: with nothing heard for stationSilenceMs, the snapshot is asked for,
  // and a station that does not answer within stationProbeTimeoutMs is unreachable.
  stationSilenceMs?: number;
  stationProbeTimeoutMs?: number;
  // A socket read in the page; without one, a browser's socket runs in a worker.
  socketFactory?: (url: string) => SocketLike;
  workerFactory?: () => WorkerLike;
  // Back-off of the socket's reopening after an error or an unexpected close.
  reconnectInitialMs?: number;
  reconnectMaxMs?: number;
}

// Whether a gateway answers this page: running, not there, or there but refusing its token.
export async function probeGatewayAccess(
  request: RequestFunction = defaultRequest(),
): Promise<"running" | "absent" | GatewayAccessRefusedError> {
  let response: Response;
  try {
    response = await authorizedRequest(request, API_BASE + "/gateway/status", requestBody("GET"));
  } catch {
    return "absent";
  }
  if (response.status === 401 || response.status === 403) {
    return new GatewayAccessRefusedError(response.status, response.statusText);
  }
  if (!response.ok) return "absent";
  try {
    const status = (await response.json()) as Partial<GatewayStatus> | null;
    return status && status.running === true ? "running" : "absent";
  } catch {
    return "absent";
  }
}

export async function probeGateway(request: RequestFunction = defaultRequest()): Promise<boolean> {
  return (await probeGatewayAccess(request)) === "running";
}

const TELEMETRY_IDENTITY = new Set(["connectionId", "vehicleKey", "sessionId"]);

// Which blocks an update carries: a projection sends one block per event (flight control,
// control state, planning, gimbal, ...), so two updates only repeat each other when they
// carry the same blocks of the same vehicle.
export function telemetryKind(update: TessnetTelemetrySnapshotEvent): string {
  return Object.keys(update)
    .filter((name) => !TELEMETRY_IDENTITY.has(name) && update[name] !== undefined)
    .sort()
    .join(",");
}

// The key under which an update is compared with the one before it.
export function telemetryKey(update: TessnetTelemetrySnapshotEvent, kind: string = telemetryKind(update)): string {
  return `${update.vehicleKey || "legacy"}|${kind}`;
}

// What tells two updates of one key apart: a block's receive time where it has one, the
// localization's revision and status, else the block itself.
export function telemetrySignature(update: TessnetTelemetrySnapshotEvent, kind: string = telemetryKind(update)): string {
  return kind
    .split(",")
    .filter((name) => name !== "")
    .map((name) => {
      const value = update[name];
      if (value && typeof value === "object" && !Array.isArray(value)) {
        const block = value as JsonObject;
        if (name === "localization") return `${block.revision ?? ""}:${block.status ?? ""}`;
        if (block.receivedAtMs !== undefined && block.receivedAtMs !== null) return String(block.receivedAtMs);
      }
      return JSON.stringify(value ?? null);
    })
    .join("|");
}

// A socket payload that is not a per-vehicle record is an older single-vehicle form.
export function normalizeTelemetry(payload: unknown): TessnetTelemetrySnapshotEvent {
  if (payload && typeof payload === "object" && !Array.isArray(payload) && "connectionId" in payload) {
    return payload as TessnetTelemetrySnapshotEvent;
  }
  const record = (payload && typeof payload === "object" ? payload : {}) as JsonObject;
  const hasMember = "telemetry" in record;
  const telemetry = (hasMember ? record.telemetry : record) as JsonValue;
  const sourceId = (telemetry && typeof telemetry === "object" && !Array.isArray(telemetry) ? telemetry.sourceId : undefined) ?? record.sourceId;
  return {
    connectionId: "legacy",
    vehicleKey: `legacy:uav:${sourceId ?? ""}`,
    telemetry,
    localOdom: hasMember ? (record.localOdom ?? null) : null,
  };
}

const TELEMETRY_BLOCKS = ["localization", "telemetry", "localOdom", "statusSummary", "controllerNavigationFrameId", "controllerOdom"];

export function telemetryFromSnapshot(snapshot: JsonObject): TessnetTelemetrySnapshotEvent[] {
  const vehicles = Array.isArray(snapshot.vehicles) ? (snapshot.vehicles as JsonObject[]) : [];
  const updates: TessnetTelemetrySnapshotEvent[] = [];
  for (const vehicle of vehicles) {
    if (!TELEMETRY_BLOCKS.some((key) => vehicle[key] !== undefined && vehicle[key] !== null)) continue;
    const descriptor = (vehicle.descriptor ?? {}) as JsonObject;
    updates.push({
      connectionId: String(descriptor.connectionId ?? ""),
      vehicleKey: String(descriptor.vehicleKey ?? ""),
      localization: vehicle.localization,
      telemetry: vehicle.telemetry,
      localOdom: vehicle.localOdom,
      statusSummary: vehicle.statusSummary,
      controllerNavigationFrameId: vehicle.controllerNavigationFrameId,
      controllerOdom: vehicle.controllerOdom,
      controllerOdomFresh: vehicle.controllerOdomFresh,
      controllerOdomAgeMs: vehicle.controllerOdomAgeMs,
    });
  }
  const legacy = snapshot.vehicleTelemetry;
  if (vehicles.length === 0 && legacy && typeof legacy === "object" && !Array.isArray(legacy)) {
    const connections = Array.isArray(snapshot.connections) ? (snapshot.connections as JsonObject[]) : [];
    const selected = snapshot.selectedVehicleKey;
    updates.push({
      connectionId: String(connections[0]?.connectionId ?? "legacy"),
      vehicleKey: typeof selected === "string" && selected !== "" ? selected : `legacy:uav:${legacy.sourceId ?? ""}`,
      telemetry: legacy,
      localOdom: snapshot.localOdom ?? null,
    });
  }
  return updates;
}

function offerDownload(blob: Blob, fileName: string): void {
  const url = URL.createObjectURL(blob);
  try {
    const anchor = document.createElement("a");
    anchor.href = url;
    anchor.download = fileName;
    anchor.rel = "noopener";
    document.body.appendChild(anchor);
    anchor.click();
    anchor.remove();
  } finally {
    URL.revokeObjectURL(url);
  }
}

export const FC_LOGS_DESKTOP_ONLY = "Flight-controller logs are only available in the desktop app.";

export function createGatewayBridge(options: GatewayBridgeOptions = {}): DesktopBridge {
  const request = options.request ?? defaultRequest();
  const pollIntervalMs = options.pollIntervalMs ?? 1000;
  const reconnectInitialMs = options.reconnectInitialMs ?? 1000;
  const reconnectMaxMs = options.reconnectMaxMs ?? 30000;
  const workerFactory = options.workerFactory ?? (typeof Worker !== "undefined" ? browserEventWorker : null);
  const openChannel = (url: string, hooks: ChannelHooks): EventChannel => {
    if (options.socketFactory) return socketChannel(options.socketFactory(url), hooks);
    if (workerFactory) return workerChannel(workerFactory(), url, hooks);
    return socketChannel(new WebSocket(url) as SocketLike, hooks);
  };
  const stationSilenceMs = options.stationSilenceMs ?? 3000;
  const stationProbeTimeoutMs = options.stationProbeTimeoutMs ?? 6000;
  const local = createInPageFixture();

  const telemetryHandlers = new Set<Handler<TessnetTelemetrySnapshotEvent>>();
  const visualHandlers = new Set<Handler<TessnetVisualSampleEvent>>();
  const shellHandlers = new Map<string, Set<Handler<TessnetShellOutputEvent>>>();
  const lastSignature = new Map<string, string>();

  let socket: EventChannel | null = null;
  let pollTimer: ReturnType<typeof setInterval> | null = null;
  let pollInFlight = false;
  let retryTimer: ReturnType<typeof setTimeout> | null = null;
  let retryDelay = reconnectInitialMs;
  let heardAt = Date.now();
  let watchTimer: ReturnType<typeof setInterval> | null = null;
  let probing = false;

  // Anything the station sent, or an answer of any status, shows it reachable; only a request
  // that got no answer at all (refused, reset, timed out) counts against it.
  const heard = () => {
    heardAt = Date.now();
    setStationReachable(true);
  };
  // fetch rejects with a TypeError when no answer came, and with "AbortError" on our time-out.
  const unanswered = (error: unknown) => error instanceof TypeError || (error instanceof Error && error.name === "AbortError");
  const probeStation = async () => {
    if (probing || Date.now() - heardAt < stationSilenceMs) return;
    probing = true;
    const abort = new AbortController();
    const timer = setTimeout(() => abort.abort(), stationProbeTimeoutMs);
    try {
      await jsonCall<JsonObject>(request, "/tessnet/snapshot", { ...requestBody("GET"), signal: abort.signal });
      heard();
    } catch (error) {
      if (unanswered(error)) setStationReachable(false);
      else heard();
    } finally {
      clearTimeout(timer);
      probing = false;
    }
  };
  const startWatch = () => {
    if (watchTimer !== null) return;
    heardAt = Date.now();
    watchTimer = setInterval(() => void probeStation(), Math.max(250, Math.min(stationSilenceMs, 1000)));
  };
  const stopWatch = () => {
    if (watchTimer !== null) clearInterval(watchTimer);
    watchTimer = null;
  };

  const anyHandler = () => telemetryHandlers.size > 0 || visualHandlers.size > 0 || shellHandlers.size > 0;

  const deliverTelemetry = (update: TessnetTelemetrySnapshotEvent) => {
    // Every event passes here: its blocks are listed once for the key and the signature.
    const kind = telemetryKind(update);
    const key = telemetryKey(update, kind);
    const signature = telemetrySignature(update, kind);
    if (lastSignature.get(key) === signature) return;
    lastSignature.set(key, signature);
    for (const handler of [...telemetryHandlers]) handler(update);
  };

  // Every frame of the socket, in its order, whichever thread parsed it.
  const routeFrame = (parsed: unknown) => {
    const frame = parsed as { kind?: unknown; payload?: unknown } | null;
    if (!frame || typeof frame !== "object") return;
    if (frame.kind === "telemetry") {
      deliverTelemetry(normalizeTelemetry(frame.payload));
    } else if (frame.kind === "visual") {
      for (const handler of [...visualHandlers]) handler(frame.payload as TessnetVisualSampleEvent);
    } else if (frame.kind === "shell") {
      const payload = frame.payload as TessnetShellOutputEvent | null;
      const handlers = payload ? shellHandlers.get(payload.connectionId) : undefined;
      if (handlers) for (const handler of [...handlers]) handler(payload as TessnetShellOutputEvent);
    }
  };

  const poll = async () => {
    if (pollInFlight || telemetryHandlers.size === 0) return;
    pollInFlight = true;
    try {
      const snapshot = await jsonCall<JsonObject>(request, "/tessnet/snapshot", requestBody("GET"));
      heard();
      if (pollTimer !== null) for (const update of telemetryFromSnapshot(snapshot ?? {})) deliverTelemetry(update);
    } catch (error) {
      // a failed poll is retried on the next tick
      if (unanswered(error)) setStationReachable(false);
    } finally {
      pollInFlight = false;
    }
  };

  const startPolling = () => {
    if (pollTimer !== null) return;
    pollTimer = setInterval(() => void poll(), pollIntervalMs);
    void poll();
  };
  const stopPolling = () => {
    if (pollTimer !== null) clearInterval(pollTimer);
    pollTimer = null;
  };

  const scheduleReopen = () => {
    if (retryTimer !== null || !anyHandler()) return;
    const delay = retryDelay;
    retryDelay = Math.min(retryDelay * 2, reconnectMaxMs);
    retryTimer = setTimeout(() => {
      retryTimer = null;
      if (anyHandler() && socket === null) openSocket();
    }, delay);
  };

  // The socket went away without us asking: poll telemetry meanwhile and try it again later.
  const lost = (which: EventChannel) => {
    if (socket !== which) return;
    socket = null;
    which.close();
    startPolling();
    scheduleReopen();
  };

  const openSocket = () => {
    const secure = window.location.protocol === "https:";
    const token = lookupGatewayToken();
    const query = token ? `?access_token=${encodeURIComponent(token)}` : "";
    const url = `${secure ? "wss:" : "ws:"}//${window.location.host}${API_BASE}/events${query}`;
    let created: EventChannel | null = null;
    try {
      created = openChannel(url, {
        opened: () => {
          if (socket !== created) return;
          heard();
          stopPolling();
        },
        // Only a socket that delivers resets the back-off: a gateway that accepts and closes
        // at once would otherwise be reopened every second for ever.
        frames: (frames, count) => {
          if (socket !== created || count === 0) return;
          retryDelay = reconnectInitialMs;
          heard();
          for (const frame of frames) {
            routeFrame(frame);
            // A handler may have closed the channel.
            if (socket !== created) return;
          }
        },
        lost: () => {
          if (created) lost(created);
        },
      });
    } catch {
      startPolling();
      scheduleReopen();
      return;
    }
    socket = created;
  };

  const ensureChannel = () => {
    startWatch();
    if (socket !== null || pollTimer !== null || retryTimer !== null) return;
    openSocket();
  };

  const closeChannelIfIdle = () => {
    if (anyHandler()) return;
    const open = socket;
    socket = null;
    open?.close();
    stopPolling();
    stopWatch();
    if (retryTimer !== null) clearTimeout(retryTimer);
    retryTimer = null;
    retryDelay = reconnectInitialMs;
  };

  const subscribe = <T>(set: Set<Handler<T>>, handler: Handler<T>, onEmpty?: () => void): Unsubscribe => {
    const entry: Handler<T> = (payload) => handler(payload);
    set.add(entry);
    ensureChannel();
    let done = false;
    return () => {
      if (done) return;
      done = true;
      set.delete(entry);
      onEmpty?.();
      closeChannelIfIdle();
    };
  };

  const call = async (method: BridgeCallMethod, params: unknown[]): Promise<unknown> => {
    const row = GATEWAY_ROUTE_TABLE[method] as GatewayRow<BridgeCallMethod>;
    if ("local" in row) return (local[method] as (...p: unknown[]) => Promise<unknown>)(...params);
    const body = row.body ? (row.body as (...p: unknown[]) => unknown)(...params) : undefined;
    const init = requestBody(row.http, body);
    try {
      const answer = row.empty ? await emptyCall(request, row.path, init) : await jsonCall<unknown>(request, row.path, init);
      heard();
      return answer;
    } catch (error) {
      if (unanswered(error)) setStationReachable(false);
      else heard();
      throw error;
    }
  };

  const fetchBytes = async (url: string, failure: string): Promise<Blob> => {
    const response = await authorizedRequest(request, url, { cache: "no-store" });
    if (!response.ok) throw new Error(failure + response.status);
    return response.blob();
  };

  const bridge: Record<string, unknown> = { isNative: () => false };
  for (const method of Object.keys(GATEWAY_ROUTE_TABLE) as BridgeCallMethod[]) {
    bridge[method] = (...params: unknown[]) => call(method, params);
  }

  // A vehicle's flight-controller logs are files the desktop window reads and saves; the
  // gateway serves none, so a browser says that instead of the in-page preview's answer.
  bridge.listTessnetFcLogs = async () => ({ success: false, desktopOnly: true, message: FC_LOGS_DESKTOP_ONLY, logs: [] });
  bridge.pullTessnetFcLog = async () => ({ success: false, desktopOnly: true, message: FC_LOGS_DESKTOP_ONLY });
  for (const method of ["readTessnetFcLogChunk", "saveTessnetFcLog", "checkTessnetFcLogConflicts"] as const) {
    bridge[method] = async () => {
      throw new Error(FC_LOGS_DESKTOP_ONLY);
    };
  }

  bridge.loadSettings = async (): Promise<AppShellSettings> => {
    const [settings, status] = await Promise.all([
      local.loadSettings(),
      jsonCall<GatewayStatus>(request, "/gateway/status", requestBody("GET")),
    ]);
    return { ...settings, gatewayAllowLan: status.allowLan, gatewayPort: status.port };
  };
  bridge.saveSettings = async (settings: AppShellSettings): Promise<AppShellSettings> => {
    const status = await jsonCall<GatewayStatus>(request, "/gateway/status", requestBody("GET"));
    if (status.allowLan !== settings.gatewayAllowLan || status.port !== settings.gatewayPort) {
      await call("saveSettings", [settings]);
    }
    return local.saveSettings(settings);
  };
  bridge.requestTessnetTeamGoal = async (goal: Parameters<DesktopBridge["requestTessnetTeamGoal"]>[0]) => {
    validateTeamGoalRequest(goal);
    return call("requestTessnetTeamGoal", [goal]);
  };
  bridge.writeTessnetShell = async (write: Parameters<DesktopBridge["writeTessnetShell"]>[0]) => {
    const answer = (await call("writeTessnetShell", [write])) as { bytesWritten?: number } | undefined;
    return answer?.bytesWritten ?? 0;
  };
  bridge.prepareMediaAsset = async (vehicleKey: string, assetId: string) => {
    const record = (await call("prepareMediaAsset", [vehicleKey, assetId])) as JsonObject;
    if (record && typeof record.cachedUrl === "string" && record.cachedUrl !== "") {
      const blob = await fetchBytes(record.cachedUrl, "MEDIA_HTTP:");
      return { ...record, cachedUrl: URL.createObjectURL(blob) };
    }
    return record;
  };
  const exporting = (method: "exportMediaAsset" | "exportTessnetDataFile", failure: string) =>
    async (vehicleKey: string, id: string) => {
      const record = (await call(method, [vehicleKey, id])) as JsonObject;
      if (record && typeof record.downloadUrl === "string" && record.downloadUrl !== "") {
        const blob = await fetchBytes(record.downloadUrl, failure);
        offerDownload(blob, typeof record.fileName === "string" ? record.fileName : "download");
      }
      return record;
    };
  bridge.exportMediaAsset = exporting("exportMediaAsset", "MEDIA_EXPORT_HTTP:");
  bridge.exportTessnetDataFile = exporting("exportTessnetDataFile", "DATA_FILE_EXPORT_HTTP:");
  bridge.uploadTessnetDataFile = async () => {
    throw new Error("point-cloud upload is only available in the desktop app");
  };

  bridge.onTelemetrySnapshot = async (handler: Handler<TessnetTelemetrySnapshotEvent>) => subscribe(telemetryHandlers, handler);
  bridge.onVisualSample = async (handler: Handler<TessnetVisualSampleEvent>) => subscribe(visualHandlers, handler);
  bridge.onTessnetShellOutput = async (connectionId: string, handler: Handler<TessnetShellOutputEvent>) => {
    let set = shellHandlers.get(connectionId);
    if (!set) {
      set = new Set();
      shellHandlers.set(connectionId, set);
    }
    const owned = set;
    return subscribe(owned, handler, () => {
      if (owned.size === 0 && shellHandlers.get(connectionId) === owned) shellHandlers.delete(connectionId);
    });
  };
  bridge.onVehicleAlert = async () => () => {};
  bridge.onBleEvent = async () => () => {};
  return bridge as unknown as DesktopBridge;
}

export { GatewayHttpError };
