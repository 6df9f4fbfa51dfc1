// The in-page fixture: the bridge of last resort and the browser-side half of the gateway
// bridge. It keeps one simulated monitor snapshot and answers every method with a well-formed
// record, so the console can be opened and exercised with no back end at all.

import type { DesktopBridge, Handler } from "./desktopBridge";
import type {
  GatewayStatus,
  HostInfo,
  JsonObject,
  JsonValue,
  OperationRequest,
  TessnetCameraDescriptor,
  TessnetDataFileEntry,
  TessnetMediaAssetSnapshot,
  TessnetMonitorConfig,
  TessnetShellOutputEvent,
} from "./records";
import { loadBrowserSettings, saveBrowserSettings, type AppShellSettings } from "../runtime/shellSettings";
import { validateTeamGoalRequest } from "./teamGoal";

export type DeveloperScenario = "single-uav-demo" | "media-workbench-demo";
export const DEVELOPER_SCENARIOS: readonly DeveloperScenario[] = ["single-uav-demo", "media-workbench-demo"];

export interface FixtureOverrides {
  discoveredDevices?: JsonObject[];
  scenario?: DeveloperScenario | null;
}

const BLE_ONLY_DESKTOP = "BLE provisioning is only available in the desktop app.";
const NOT_CONNECTED = "Endpoint is not connected";
const STALE = "Stale revision/run_id; refresh before retrying";
const ONE_PIXEL_PNG =
  "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=";

// The deployment's shared secret, given to the build; never written into the sources.
const SHARED_SECRET: string = import.meta.env.VITE_TESSNET_SHARED_SECRET ?? "";

export function defaultMonitorConfig(): TessnetMonitorConfig {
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
    sharedSecret: SHARED_SECRET,
  };
}

export function activeScenario(): DeveloperScenario | null {
  if (!import.meta.env.DEV || typeof window === "undefined") return null;
  let named: string | null = null;
  try {
    named =
      new URLSearchParams(window.location.search).get("gcsScenario") ??
      import.meta.env.VITE_GCS_SCENARIO ??
      window.localStorage.getItem("vantor-gcs-dev-scenario");
  } catch {
    named = null;
  }
  return DEVELOPER_SCENARIOS.includes(named as DeveloperScenario) ? (named as DeveloperScenario) : null;
}

function endpointText(address: string, port: number): string {
  return address === "" || port === 0 ? "-" : `${address}:${port}`;
}

function publicConfig(config: TessnetMonitorConfig): JsonObject {
  const { sharedSecret: _secret, ...rest } = config;
  return rest as JsonObject;
}

function simulatedTelemetry(): JsonObject {
  return {
    position: { x: 0, y: 0, z: 0 },
    velocity: { x: 0, y: 0, z: 0 },
    yawRad: 0,
    orientation: { x: 0, y: 0, z: 0, w: 1 },
    armed: false,
    flightMode: "POSCTL",
    systemStatus: 3,
    landedState: 1,
    batteryPercent: 92,
    batteryVoltageV: 16.4,
    batteryCurrentA: 0.8,
    poseSource: "localOdom",
    frameId: "odom",
    receivedAtMs: Date.now(),
  };
}

const TOPIC_CATALOGUE: JsonObject[] = [
  { topicName: "/vehicle/flight_mode", streamUid: "flight-mode", messageType: "telemetry.FlightMode" },
  { topicName: "/vehicle/battery/percentage", streamUid: "battery", messageType: "telemetry.Battery" },
  { topicName: "/vehicle/odometry", streamUid: "odometry", messageType: "telemetry.Odometry" },
  { topicName: "/system/info", streamUid: "system-info", messageType: "system.Info" },
  { topicName: "/system/runtime_log", streamUid: "runtime-log", messageType: "system.RuntimeLog" },
];

const FEATURES: JsonObject[] = [
  { featureName: "mavros", running: true },
  { featureName: "lidar_driver", running: true },
  { featureName: "mapping", running: false },
  { featureName: "planner", running: false },
];

const POLICY_ORDER = ["hotReload", "rebuildRequired", "manual", "componentRestart", "endpointRestart", "deviceReboot"];

interface ConfigField {
  key: string;
  value: JsonValue;
  updatePolicy: string;
}
interface ConfigVariant {
  variantId: string;
  readOnly: boolean;
  fields: ConfigField[];
}
interface ConfigResource {
  resourceId: string;
  readOnly: boolean;
  revision: number;
  activeVariantId: string | null;
  variants: ConfigVariant[];
}

interface StartupQueue {
  revision: number;
  runId: string;
  state: "IDLE" | "RUNNING" | "PAUSED" | "STOPPING" | "COMPLETED";
  items: { featureName: string; completion: string; delaySec: number; timeoutSec: number; status: string }[];
  cursor: number;
}

const clone = <T>(value: T): T => JSON.parse(JSON.stringify(value)) as T;
const asObject = (value: unknown): JsonObject =>
  value && typeof value === "object" && !Array.isArray(value) ? (value as JsonObject) : {};

// The scenario each fixture runs, for the store's developer scenario at start-up.
const fixtureScenarios = new WeakMap<DesktopBridge, DeveloperScenario>();

export function fixtureScenario(bridge: DesktopBridge): DeveloperScenario | null {
  return fixtureScenarios.get(bridge) ?? null;
}

export function createInPageFixture(overrides: FixtureOverrides = {}): DesktopBridge {
  const scenario = overrides.scenario === undefined ? activeScenario() : overrides.scenario;
  let config = defaultMonitorConfig();
  let counter = 1;
  const nextId = () => counter++;
  const shellHandlers = new Map<string, Set<Handler<TessnetShellOutputEvent>>>();
  const shells = new Map<string, { sessionUid: string; cols: number; rows: number }>();
  const queues = new Map<string, StartupQueue>();
  const maps = new Map<string, string>();
  let queueRuns = 0;
  let selectedDevice: JsonObject | null = null;

  function build(started: boolean, extra: JsonObject = {}): JsonObject {
    const snapshot: JsonObject = {
      runtimeStarted: started,
      runtimeStatus: started ? "RUNNING" : "STOPPED",
      listenEndpoint: endpointText("0.0.0.0", config.tcpListenPort),
      udpBindEndpoint: endpointText("0.0.0.0", config.udpBindPort),
      udpTargetEndpoint: endpointText("255.255.255.255", config.udpTargetPort),
      remoteEndpoint: endpointText(config.remoteIp, config.remoteTcpPort),
      peerReady: false,
      peerId: null,
      sessionId: 0,
      sessionState: started ? "WAITING_SELECTION" : "IDLE",
      linkState: "WAIT",
      authorityState: "WAIT",
      canSendCommands: false,
      lastNote: "等待启动",
      lastError: null,
      config: publicConfig(config),
      selectedVehicleKey: null,
      activeAuthorityVehicleKey: null,
      vehicleTelemetry: null,
      localOdom: null,
      localization: null,
      visualSamples: [],
      topicSubscriptions: [],
      discoveredDevices: clone(overrides.discoveredDevices ?? []),
      connections: [],
      vehicles: [],
      events: [],
      logs: [],
      nativeDirectControlRenewal: false,
      ...extra,
    };
    snapshot.canSendCommands = snapshot.peerReady === true && snapshot.authorityState === "CONTROLLER";
    return snapshot;
  }

  let snapshot = build(false);
  const configResources = new Map<string, ConfigResource>();
  const resetConfiguration = () => {
    configResources.clear();
    configResources.set("vehicle.parameters", {
      resourceId: "vehicle.parameters",
      readOnly: false,
      revision: 1,
      activeVariantId: "indoor",
      variants: [
        {
          variantId: "indoor",
          readOnly: false,
          fields: [
            { key: "maxSpeedMps", value: 2, updatePolicy: "hotReload" },
            { key: "lidarRateHz", value: 10, updatePolicy: "componentRestart" },
            { key: "mapFrame", value: "map", updatePolicy: "rebuildRequired" },
          ],
        },
        {
          variantId: "default",
          readOnly: true,
          fields: [
            { key: "maxSpeedMps", value: 1, updatePolicy: "hotReload" },
            { key: "lidarRateHz", value: 10, updatePolicy: "componentRestart" },
            { key: "mapFrame", value: "map", updatePolicy: "rebuildRequired" },
          ],
        },
      ],
    });
    configResources.set("system.context", {
      resourceId: "system.context",
      readOnly: true,
      revision: 1,
      activeVariantId: null,
      variants: [{ variantId: "", readOnly: true, fields: [{ key: "hostname", value: "web-fixture", updatePolicy: "deviceReboot" }] }],
    });
  };
  resetConfiguration();

  const log = (message: string): JsonObject[] => {
    const logs = (snapshot.logs as JsonObject[]).slice();
    logs.push({ id: nextId(), level: "info", message, atMs: Date.now() });
    return logs;
  };
  const replace = (extra: JsonObject) => {
    snapshot = { ...snapshot, ...extra };
    snapshot.canSendCommands = snapshot.peerReady === true && snapshot.authorityState === "CONTROLLER" && leaseUsable(selectedVehicle());
    return clone(snapshot);
  };
  const connections = () => snapshot.connections as JsonObject[];
  const vehicles = () => snapshot.vehicles as JsonObject[];
  const findVehicle = (vehicleKey: string) => vehicles().find((v) => asObject(v.descriptor).vehicleKey === vehicleKey);
  const selectedVehicle = () =>
    typeof snapshot.selectedVehicleKey === "string" ? findVehicle(snapshot.selectedVehicleKey) : undefined;
  const requireVehicle = (vehicleKey: string) => {
    const vehicle = findVehicle(vehicleKey);
    if (!vehicle) throw new Error("vehicle not found");
    return vehicle;
  };

  function leaseUsable(vehicle: JsonObject | undefined): boolean {
    if (!vehicle) return false;
    const leases = Array.isArray(vehicle.authorityLeases) ? (vehicle.authorityLeases as JsonObject[]) : [];
    return leases.some(
      (lease) => lease.state === "CONTROLLER" && lease.revalidationRequired !== true && Number(lease.remainingMs) > 15000,
    );
  }

  function makeConnection(device: JsonObject | null): { connection: JsonObject; vehicle: JsonObject } {
    const connectionId =
      typeof device?.endpointUid === "string" && device.endpointUid !== ""
        ? device.endpointUid
        : `web-${config.remoteIp || "local"}-${config.remoteTcpPort}`;
    const entities = Array.isArray(device?.managedEntities) ? (device?.managedEntities as JsonObject[]) : [];
    const matching = entities.find((e) => e.agentType === config.agentType && e.agentId === config.agentId) ?? entities[0];
    const entityUid = typeof matching?.entityUid === "string" ? matching.entityUid : `legacy-${config.agentType}-${config.agentId}`;
    const vehicleKey = `${connectionId}::${entityUid}`;
    const vehicleKind = String(device?.agentType ?? "").includes("ugv") ? "ugv" : "uav";
    const displayName = String(device?.displayName ?? entityUid);
    const now = Date.now();
    const connection: JsonObject = {
      connectionId,
      sessionId: 9001,
      state: "ACTIVE",
      peerId: "web-fixture-peer",
      remoteEndpoint: endpointText(config.remoteIp || "127.0.0.1", config.remoteTcpPort),
      // The console finds a connection by these two, as the program reports them.
      remoteIp: config.remoteIp || "127.0.0.1",
      remoteTcpPort: config.remoteTcpPort,
      startupQueueSupported: true,
      relocalizationSupported: true,
      clockState: "synchronized",
      hostSystem: { cpuPercent: 12, memoryPercent: 34, activeComponents: ["mavros", "lidar_driver"] },
      topicCatalog: clone(TOPIC_CATALOGUE),
      attachedVehicleKeys: [],
      features: [],
      runtimeLogs: [],
      configuration: [],
    };
    const vehicle: JsonObject = {
      // The program reports the attached flag in the descriptor.
      descriptor: { connectionId, vehicleKey, entityUid, vehicleKind, displayName, attached: false },
      online: true,
      capabilities: vehicleKind === "uav" ? { takeoff: true, land: true, hover: true, directControl: true, waypointMission: true, returnHome: true } : {},
      authorityState: "WAIT",
      authorityLeases: [],
      telemetry: simulatedTelemetry(),
      localization: { revision: 1, status: "TRACKING", frameId: "odom", sceneFrameId: "world" },
      controllerOdom: { frameId: "odom", receivedAtMs: now },
      controllerOdomFresh: true,
      controllerOdomAgeMs: 0,
      odometryRateHz: 10,
      mappingState: null,
    };
    return { connection, vehicle };
  }

  function connectWith(device: JsonObject | null, note: string) {
    const { connection, vehicle } = makeConnection(device);
    const id = connection.connectionId;
    const vehicleKey = asObject(vehicle.descriptor).vehicleKey as string;
    return replace({
      connections: [...connections().filter((c) => c.connectionId !== id), connection],
      vehicles: [...vehicles().filter((v) => asObject(v.descriptor).connectionId !== id), vehicle],
      peerReady: true,
      peerId: "web-fixture-peer",
      sessionId: 9001,
      sessionState: "ACTIVE",
      linkState: "UP",
      selectedVehicleKey: vehicleKey,
      vehicleTelemetry: vehicle.telemetry,
      localization: vehicle.localization,
      authorityState: "WAIT",
      lastNote: note,
      logs: log(note),
    });
  }

  const requireConnection = (connectionId: string) => {
    const connection = connections().find((c) => c.connectionId === connectionId);
    if (!connection || connection.state !== "ACTIVE") throw new Error(NOT_CONNECTED);
    return connection;
  };

  const ack = (vehicle: JsonObject, correlationId: unknown): JsonObject => {
    const descriptor = asObject(vehicle.descriptor);
    const messageId = nextId();
    const correlation = typeof correlationId === "number" && correlationId > 0 ? correlationId : 0;
    return {
      connectionId: descriptor.connectionId as string,
      vehicleKey: descriptor.vehicleKey as string,
      sessionId: 9001,
      messageId,
      correlationId: correlation,
      rootActionId: correlation || messageId,
    };
  };

  const commandVehicle = (vehicleKey: string | undefined): JsonObject => {
    const key = vehicleKey ?? (snapshot.selectedVehicleKey as string | null) ?? "";
    const vehicle = findVehicle(key);
    if (!vehicle || !leaseUsable(vehicle)) throw new Error("session not ready");
    return vehicle;
  };

  const updateVehicle = (vehicleKey: string, change: (v: JsonObject) => JsonObject) => {
    const next = vehicles().map((v) => (asObject(v.descriptor).vehicleKey === vehicleKey ? change(v) : v));
    const selected = snapshot.selectedVehicleKey === vehicleKey ? next.find((v) => asObject(v.descriptor).vehicleKey === vehicleKey) : undefined;
    replace({ vehicles: next, ...(selected ? { vehicleTelemetry: selected.telemetry } : {}) });
  };

  const sendCommand = (vehicleKey: string | undefined, command: JsonObject): JsonObject => {
    const vehicle = commandVehicle(vehicleKey);
    const key = asObject(vehicle.descriptor).vehicleKey as string;
    const telemetry: JsonObject = { ...asObject(vehicle.telemetry), receivedAtMs: Date.now() };
    const kind = command.kind;
    if (kind === "takeoff") Object.assign(telemetry, { armed: true, flightMode: "OFFBOARD", systemStatus: 4, landedState: 2, position: { ...asObject(telemetry.position), z: 1.2 } });
    else if (kind === "land") Object.assign(telemetry, { armed: false, flightMode: "POSCTL", position: { ...asObject(telemetry.position), z: 0 } });
    else if (kind === "emergencyKill") Object.assign(telemetry, { armed: false, flightMode: "EMERGENCY_KILL" });
    else if (kind === "directControl") {
      const target = asObject(command.target);
      const position = asObject(target.worldPosition ?? target.position);
      if (typeof position.x === "number") {
        telemetry.position = { x: position.x, y: Number(position.y ?? 0), z: Number(position.z ?? 0) };
        if (typeof target.yawRad === "number") telemetry.yawRad = target.yawRad;
      }
    }
    updateVehicle(key, (v) => ({ ...v, telemetry }));
    return ack(vehicle, command.correlationId);
  };

  const viaCommand = (kind: string) => async (request: OperationRequest) =>
    sendCommand(request.vehicleKey as string | undefined, { ...request, kind });

  const queueFor = (connectionId: string): StartupQueue => {
    let queue = queues.get(connectionId);
    if (!queue) {
      queue = {
        revision: 1,
        runId: "",
        state: "IDLE",
        cursor: 0,
        items: FEATURES.map((f) => ({ featureName: String(f.featureName), completion: "delay", delaySec: 3, timeoutSec: 60, status: "PENDING" })),
      };
      queues.set(connectionId, queue);
    }
    return queue;
  };
  const queueResult = (connectionId: string, queue: StartupQueue, message = "ok"): JsonObject => ({
    success: true,
    message,
    connectionId,
    sessionId: 9001,
    queue: { revision: String(queue.revision), runId: queue.runId, state: queue.state, items: clone(queue.items) },
  });

  const resource = (resourceId: string) => {
    const found = configResources.get(resourceId);
    if (!found) throw new Error("configuration resource not found: " + resourceId);
    return found;
  };
  const variantsOf = (resourceId: string) => {
    const found = resource(resourceId);
    if (found.readOnly || found.activeVariantId === null) throw new Error(resourceId + " is read-only or does not support variants");
    return found;
  };
  const checkRevision = (found: ConfigResource, expected: unknown) => {
    if (expected !== undefined && expected !== null && Number(expected) !== found.revision) {
      throw new Error(`Conflict: expected revision ${expected}, device revision is ${found.revision}`);
    }
  };
  const configurationAnswer = (connectionId: string, entry: JsonObject) => {
    requireConnection(connectionId);
    const next = connections().map((c) => (c.connectionId === connectionId ? { ...c, configuration: [...(c.configuration as JsonObject[]), entry] } : c));
    return replace({ connections: next });
  };
  const resourceView = (found: ConfigResource): JsonObject => clone(found) as unknown as JsonObject;

  const updatedFixture = (name: string) => ({ success: true, message: name, errorCode: 0, epoch: null });
  const idleBle = (): JsonObject => ({
    scanning: false,
    connectedName: null,
    connectingName: null,
    scanPrefix: null,
    candidates: [],
    lastError: null,
    deviceInfo: null,
    wifiNetworks: [],
  });
  const bleRefused = async (): Promise<never> => {
    throw new Error(BLE_ONLY_DESKTOP);
  };

  const cameras = (): TessnetCameraDescriptor[] =>
    scenario === "media-workbench-demo"
      ? Array.from({ length: 8 }, (_, i) => ({ cameraUid: `demo-camera-${i + 1}`, name: `演示相机 ${i + 1}`, online: true, liveViewSupported: true, recording: false }))
      : [{ cameraUid: "fixture-front", name: "Front camera", online: true, liveViewSupported: true, recording: false }];

  const mediaItems = (): TessnetMediaAssetSnapshot[] => [
    { assetId: "fixture-photo-1", cameraUid: cameras()[0].cameraUid, kind: "photo", mimeType: "image/png", displayName: "photo-0001", sizeBytes: 68, createdAtNs: "1700000000000000000", cacheState: "remote" },
    { assetId: "fixture-video-1", cameraUid: cameras()[0].cameraUid, kind: "video", mimeType: "video/mp4", displayName: "video-0001", sizeBytes: 68, createdAtNs: "1700000001000000000", cacheState: "remote" },
  ];
  const mediaFileName = (asset: TessnetMediaAssetSnapshot) => `${asset.displayName ?? asset.assetId}${asset.mimeType === "video/mp4" ? ".mp4" : ".png"}`;
  // A small but real point cloud, so that a remote read of it ends with its four points.
  const pointCloudBytes = new TextEncoder().encode(
    "# .PCD v0.7\nVERSION 0.7\nFIELDS x y z\nSIZE 4 4 4\nTYPE F F F\nCOUNT 1 1 1\nWIDTH 4\nHEIGHT 1\nVIEWPOINT 0 0 0 1 0 0 0\nPOINTS 4\nDATA ascii\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n",
  );
  // The point-cloud storage the console's picker reads: one folder and three files.
  const dataFile = (relativePath: string, entryType: "file" | "directory", sizeBytes: number | null): TessnetDataFileEntry => ({
    fileId: relativePath,
    entryType,
    storageId: "vantor-data",
    relativePath,
    name: relativePath.slice(relativePath.lastIndexOf("/") + 1),
    sizeBytes,
    cacheState: "remote",
    downloadedBytes: 0,
  });
  const dataFiles = (): TessnetDataFileEntry[] => [
    dataFile("maps", "directory", null),
    dataFile("fixture-cloud.pcd", "file", pointCloudBytes.length),
    dataFile("maps/indoor.pcd", "file", 1024),
    dataFile("maps/outdoor.pcd", "file", 2048),
  ];
  let dataFilePreparedAt: number | null = null;
  const availableBytes = () => (dataFilePreparedAt === null ? 0 : Math.min(pointCloudBytes.length, Math.floor((Date.now() - dataFilePreparedAt) / 4) * 24));

  const download = (href: string, fileName: string) => {
    if (typeof document === "undefined") return;
    const anchor = document.createElement("a");
    anchor.href = href;
    anchor.download = fileName;
    anchor.click();
  };

  const emitShell = (connectionId: string, event: TessnetShellOutputEvent) => {
    setTimeout(() => {
      for (const handler of [...(shellHandlers.get(connectionId) ?? [])]) handler(event);
    }, 0);
  };

  const teamReceipt = (kind: "TeamGoal" | "TeamDemo") => ({
    success: true,
    message: `Mock ${kind} receipt; completion is not confirmed`,
  });

  const bridge: DesktopBridge = {
    isNative: () => false,

    getHostInfo: async (): Promise<HostInfo> => ({ platform: "web", appVersion: "web", configDir: null, logDir: null, isNative: false }),
    loadSettings: async (): Promise<AppShellSettings> => loadBrowserSettings(),
    saveSettings: async (settings) => saveBrowserSettings(settings),
    getGatewayStatus: async (): Promise<GatewayStatus> => ({
      running: false,
      allowLan: false,
      bindAddress: "127.0.0.1",
      port: 5175,
      localUrl: "http://127.0.0.1:5175",
      lanUrls: [],
      webSource: { kind: "static", buildMeta: null },
      lastError: null,
    }),
    openLogDirectory: async () => {},
    checkForUpdates: async (request) => ({
      state: "available",
      serverId: "web-fallback-updater",
      reason: null,
      releases: [
        {
          releaseId: "rel-gcs-web-demo",
          target: "gcs-desktop",
          component: "gcs-desktop",
          currentVersion: (request.appVersion ?? null) as JsonValue,
          targetVersion: "0.2.0",
          channel: (request.channel ?? null) as JsonValue,
          severity: "normal",
          compatibility: "validated",
          artifacts: [{ artifactId: "gcs-desktop-web-demo", sizeBytes: 42, installPlan: { kind: "full", strategy: "restart-swap" }, prechecks: ["signature", "checksum"] }],
        },
      ],
    }),
    downloadUpdate: async (releaseId) => ({ releaseId, stagingPath: "/tmp/vantor-gcs/updater/" + releaseId }),
    verifyUpdate: async (releaseId) => ({ releaseId, checksumVerified: true, signatureVerified: true }),
    stageUpdate: async (releaseId) => ({ releaseId, stagingPath: "/tmp/vantor-gcs/updater/" + releaseId }),
    installUpdate: async (releaseId) => ({ releaseId, restartRequired: true }),
    rollbackUpdate: async (releaseId) => ({ releaseId, markerPath: `/tmp/vantor-gcs/updater/plans/${releaseId}.rollback.json` }),
    repairUpdate: async (releaseId) => ({ releaseId, markerPath: `/tmp/vantor-gcs/updater/plans/${releaseId}.repair.json` }),
    cancelBeforeFlash: async (releaseId) => ({ releaseId, cancelled: true }),
    exportUpdateLogs: async () => ({ path: null }),

    getTessnetMonitorDefaults: async () => clone(defaultMonitorConfig()),
    startTessnetMonitor: async (given) => {
      config = { ...defaultMonitorConfig(), ...given };
      const devices = snapshot.discoveredDevices;
      const waiting = config.remoteIp !== "" && config.remoteTcpPort > 0 ? "WAITING_CONNECT" : "WAITING_SELECTION";
      snapshot = build(true, { discoveredDevices: devices, sessionState: waiting, lastNote: "Runtime 已启动" });
      snapshot.logs = log("Runtime 已启动");
      return clone(snapshot);
    },
    startTessnetDiscovery: async () =>
      replace({ discoveredDevices: clone(overrides.discoveredDevices ?? []) }),
    selectTessnetDiscoveredDevice: async (deviceId) => {
      const device = (snapshot.discoveredDevices as JsonObject[]).find((d) => d.deviceId === deviceId);
      if (!device) throw new Error("discovered device not found");
      selectedDevice = device;
      config = {
        ...config,
        remoteIp: String(device.sourceIp ?? config.remoteIp),
        remoteTcpPort: Number(device.tcpPort ?? config.remoteTcpPort),
        agentType: String(device.agentType ?? config.agentType),
        agentId: Number(device.agentId ?? config.agentId),
      };
      const name = String(device.displayName ?? deviceId);
      return replace({ config: publicConfig(config), remoteEndpoint: endpointText(config.remoteIp, config.remoteTcpPort), sessionState: "DISCOVERY_SELECTED", lastNote: "已选择发现设备 " + name });
    },
    connectTessnetMonitor: async () => connectWith(selectedDevice, "已连接 TessNet 对端"),
    connectTessnetDiscoveredDevice: async (deviceId) => {
      await bridge.selectTessnetDiscoveredDevice(deviceId);
      const name = String(selectedDevice?.displayName ?? deviceId);
      return connectWith(selectedDevice, "已读取 " + name + " 的实体目录");
    },
    connectTessnetEndpoint: async ({ remoteIp, remoteTcpPort }) => {
      const existing = connections().find((c) => c.state === "ACTIVE" && c.remoteEndpoint === endpointText(remoteIp, remoteTcpPort));
      if (existing) return clone(snapshot);
      config = { ...config, remoteIp, remoteTcpPort };
      return connectWith(null, `Endpoint connected: ${remoteIp}:${remoteTcpPort}`);
    },
    disconnectTessnetConnection: async (connectionId) => {
      const selected = selectedVehicle();
      const clearSelection = selected !== undefined && asObject(selected.descriptor).connectionId === connectionId;
      const note = "已手动断开 Endpoint " + connectionId + "；会话已移除，不会自动重连";
      return replace({
        connections: connections().filter((c) => c.connectionId !== connectionId),
        vehicles: vehicles().filter((v) => asObject(v.descriptor).connectionId !== connectionId),
        peerReady: false,
        sessionState: "WAITING_SELECTION",
        authorityState: "WAIT",
        ...(clearSelection ? { selectedVehicleKey: null, vehicleTelemetry: null, localization: null, localOdom: null, activeAuthorityVehicleKey: null } : {}),
        lastNote: note,
        logs: log(note),
      });
    },
    retryTessnetClock: async () => clone(snapshot),
    getTessnetMonitorSnapshot: async () => clone(snapshot),
    attachTessnetEntity: async (vehicleKey) => {
      const vehicle = requireVehicle(vehicleKey);
      const connectionId = asObject(vehicle.descriptor).connectionId;
      updateVehicle(vehicleKey, (v) => ({ ...v, descriptor: { ...asObject(v.descriptor), attached: true } }));
      const next = connections().map((c) =>
        c.connectionId === connectionId ? { ...c, attachedVehicleKeys: [...new Set([...(c.attachedVehicleKeys as string[]), vehicleKey])] } : c,
      );
      return replace({ connections: next, lastNote: "已附着实体 " + String(asObject(vehicle.descriptor).displayName) });
    },
    detachTessnetEntity: async (vehicleKey) => {
      const vehicle = requireVehicle(vehicleKey);
      const connectionId = asObject(vehicle.descriptor).connectionId;
      updateVehicle(vehicleKey, (v) => ({ ...v, descriptor: { ...asObject(v.descriptor), attached: false }, authorityState: "REVOKED", authorityLeases: [] }));
      const next = connections().map((c) =>
        c.connectionId === connectionId ? { ...c, attachedVehicleKeys: (c.attachedVehicleKeys as string[]).filter((k) => k !== vehicleKey) } : c,
      );
      const wasSelected = snapshot.selectedVehicleKey === vehicleKey;
      const heldAuthority = snapshot.activeAuthorityVehicleKey === vehicleKey;
      return replace({
        connections: next,
        ...(wasSelected ? { selectedVehicleKey: null, vehicleTelemetry: null, localization: null } : {}),
        ...(heldAuthority ? { activeAuthorityVehicleKey: null, authorityState: "REVOKED" } : {}),
        lastNote: "已脱附实体 " + String(asObject(vehicle.descriptor).displayName),
      });
    },
    selectTessnetVehicle: async (vehicleKey) => {
      const vehicle = findVehicle(vehicleKey);
      if (!vehicle && vehicles().length > 0) throw new Error("vehicle not found");
      return replace({
        selectedVehicleKey: vehicleKey,
        vehicleTelemetry: vehicle?.telemetry ?? null,
        localization: vehicle?.localization ?? null,
        authorityState: (vehicle?.authorityState as string) ?? "WAIT",
      });
    },
    stopTessnetMonitor: async () => {
      const devices = snapshot.discoveredDevices;
      const logs = log("Runtime 已停止");
      snapshot = build(false, { discoveredDevices: devices, logs, sessionState: "IDLE", lastNote: "Runtime 已停止" });
      return clone(snapshot);
    },
    requestTessnetMonitorAuthority: async (vehicleKey) => {
      const vehicle = requireVehicle(vehicleKey);
      const scope = asObject(vehicle.descriptor).vehicleKind === "ugv" ? "org.tessnet.mobility" : "com.kestrane.vantor";
      const lease = { scope, state: "CONTROLLER", leaseTtlMs: 300000, remainingMs: 300000, renewAtMs: 150000, revalidationRequired: false };
      updateVehicle(vehicleKey, (v) => ({
        ...v,
        authorityState: "CONTROLLER",
        authorityLeases: [...(v.authorityLeases as JsonObject[]).filter((l) => l.scope !== scope), lease],
      }));
      return replace({ authorityState: "CONTROLLER", activeAuthorityVehicleKey: vehicleKey, lastNote: "设备已可控制" });
    },
    releaseTessnetMonitorAuthority: async (vehicleKey) => {
      const vehicle = requireVehicle(vehicleKey);
      const scope = asObject(vehicle.descriptor).vehicleKind === "ugv" ? "org.tessnet.mobility" : "com.kestrane.vantor";
      updateVehicle(vehicleKey, (v) => ({
        ...v,
        authorityState: "RELEASED",
        authorityLeases: (v.authorityLeases as JsonObject[]).map((l) =>
          l.scope === scope ? { ...l, state: "RELEASED", remainingMs: 0, revalidationRequired: true } : l,
        ),
      }));
      return replace({ authorityState: "RELEASED", activeAuthorityVehicleKey: null, lastNote: "设备控制已结束" });
    },
    sendTessnetMonitorCommand: async (vehicleKey, command) => sendCommand(vehicleKey, command),
    ugvMovePoint: viaCommand("ugvMovePoint"),
    ugvVelocity: viaCommand("ugvVelocity"),
    ugvHold: viaCommand("ugvHold"),
    cancelUgvAction: viaCommand("cancelUgvAction"),
    ugvNavGoal: viaCommand("ugvNavGoal"),
    ugvWaypointMission: viaCommand("ugvWaypointMission"),
    ugvReturnHome: async (vehicleKey) => sendCommand(vehicleKey, { kind: "ugvReturnHome" }),
    cancelUgvPlanning: async () => ({ accepted: true, message: "ok" }),
    requestTessnetPlannerReturn: async (vehicleKey) => sendCommand(vehicleKey, { kind: "uavReturnHome" }),
    requestTessnetPlannerCancel: async () => ({ accepted: true, message: "ok" }),
    requestTessnetPlannerSetHome: async () => ({ accepted: true, message: "ok" }),
    formationSet: async () => updatedFixture("formation request accepted by web fixture"),
    formationLeaderTarget: async () => updatedFixture("leader target accepted by web fixture"),
    formationStopDynamic: async () => updatedFixture("dynamic stop accepted by web fixture"),
    // No team readiness rules exist for the fixture: the bridge's own check, then the receipt.
    requestTessnetTeamGoal: async (request) => {
      validateTeamGoalRequest(request);
      return teamReceipt("TeamGoal");
    },
    requestTessnetTeamDemoStart: async () => teamReceipt("TeamDemo"),
    setTessnetTeamMode: async () => {
      throw new Error("Team mode is unavailable in the web fixture");
    },
    requestTessnetStartupQueue: async (connectionId, request) => {
      requireConnection(connectionId);
      const queue = queueFor(connectionId);
      const action = String(request.action ?? "get");
      if (action === "get") {
        if (queue.state === "RUNNING") {
          if (queue.cursor < queue.items.length) queue.items[queue.cursor].status = "DONE";
          queue.cursor += 1;
          if (queue.cursor >= queue.items.length) queue.state = "COMPLETED";
        }
        return queueResult(connectionId, queue);
      }
      if (String(request.revision ?? "") !== String(queue.revision) || String(request.runId ?? "") !== queue.runId) throw new Error(STALE);
      switch (action) {
        case "save": {
          if (queue.state === "RUNNING" || queue.state === "PAUSED" || queue.state === "STOPPING") throw new Error("Stop the queue before editing");
          const items = Array.isArray(request.items) ? (request.items as JsonObject[]) : [];
          const valid =
            items.length === queue.items.length &&
            items.every((item) => {
              const delay = Number(item.delaySec);
              const timeout = Number(item.timeoutSec);
              return Number.isFinite(delay) && delay >= 0 && Number.isFinite(timeout) && timeout > delay && timeout <= 3600 &&
                (item.completion === "delay" || item.completion === "health");
            });
          if (!valid) throw new Error("Invalid queue configuration");
          queue.items = items.map((item, i) => ({ ...queue.items[i], delaySec: Number(item.delaySec), timeoutSec: Number(item.timeoutSec), completion: String(item.completion) }));
          break;
        }
        case "start":
          if (queue.state !== "IDLE" && queue.state !== "COMPLETED") throw new Error("Queue is busy");
          queue.runId = "fixture-" + ++queueRuns;
          queue.state = "RUNNING";
          queue.cursor = 0;
          queue.items = queue.items.map((item) => ({ ...item, status: "PENDING" }));
          break;
        case "pause":
          if (queue.state !== "RUNNING") throw new Error("Queue is busy");
          queue.state = "PAUSED";
          break;
        case "retry":
        case "skip":
          if (queue.state !== "PAUSED") throw new Error("Retry/skip require a paused queue");
          if (action === "skip" && queue.cursor < queue.items.length) queue.items[queue.cursor++].status = "SKIPPED";
          queue.state = "RUNNING";
          break;
        case "stop":
          queue.state = "IDLE";
          break;
        default:
          throw new Error("Invalid queue configuration");
      }
      queue.revision += 1;
      return queueResult(connectionId, queue);
    },
    activateTessnetRelocalizationMap: async (connectionId, path) => {
      requireConnection(connectionId);
      if (typeof path !== "string" || !path.startsWith("/")) throw new Error("An absolute endpoint map path is required");
      maps.set(connectionId, path);
      return { accepted: true, message: "web fixture map activated", activePath: path, pointCount: "12000" };
    },
    seedTessnetRelocalization: async (connectionId, request) => {
      requireConnection(connectionId);
      const pose = asObject(request.pose);
      const values = ["xM", "yM", "zM", "yawRad"].map((k) => pose[k] ?? request[k]);
      if (!maps.has(connectionId) || !values.every((v) => typeof v === "number" && Number.isFinite(v))) {
        throw new Error("Activate a map and provide a finite pose");
      }
      return { accepted: true, message: "web fixture seed accepted", seedId: String(nextId()) };
    },
    mappingStart: async (vehicleKey) => {
      requireVehicle(vehicleKey);
      updateVehicle(vehicleKey, (v) => ({ ...v, mappingState: { state: "ACCUMULATING", lidars: [{ lidarId: "fixture-lidar", state: "ACCUMULATING" }] } }));
      return { success: true, message: "web fixture: mapping started" };
    },
    mappingStop: async (vehicleKey) => {
      requireVehicle(vehicleKey);
      updateVehicle(vehicleKey, (v) => ({ ...v, mappingState: { state: "IDLE", lidars: [{ lidarId: "fixture-lidar", state: "IDLE" }] } }));
      return { success: true, message: "web fixture: mapping stopped" };
    },

    requestTessnetFeatureList: async (connectionId) => {
      requireConnection(connectionId);
      return replace({ connections: connections().map((c) => (c.connectionId === connectionId ? { ...c, features: clone(FEATURES) } : c)) });
    },
    requestTessnetFeatureDetail: async (connectionId, featureName) => {
      requireConnection(connectionId);
      const feature = FEATURES.find((f) => f.featureName === featureName) ?? { featureName, running: false };
      const next = connections().map((c) => (c.connectionId === connectionId ? { ...c, featureDetail: { ...feature, description: "web fixture feature" } } : c));
      return replace({ connections: next });
    },
    requestTessnetFeatureStart: async (connectionId, featureName) => setFeature(connectionId, featureName, true),
    requestTessnetFeatureStop: async (connectionId, featureName) => setFeature(connectionId, featureName, false),
    requestTessnetTopicList: async (connectionId) => {
      requireConnection(connectionId);
      return replace({ connections: connections().map((c) => (c.connectionId === connectionId ? { ...c, topicCatalog: clone(TOPIC_CATALOGUE) } : c)) });
    },
    requestTessnetTopicSubscription: async (request) => {
      const subscription = {
        ...request,
        rateHz: typeof request.rateHz === "number" ? request.rateHz : 10,
        maxPayloadBytes: typeof request.maxPayloadBytes === "number" ? request.maxPayloadBytes : 65536,
      };
      const sample = { topicName: (request.topicName ?? null) as JsonValue, receivedAtMs: Date.now(), payloadBase64: btoa(JSON.stringify({ value: 1 })) };
      return replace({
        topicSubscriptions: [...(snapshot.topicSubscriptions as JsonObject[]), subscription],
        topicSamples: [sample],
      });
    },
    requestTessnetConfigurationList: async (connectionId) =>
      configurationAnswer(connectionId, { kind: "list", resources: [...configResources.values()].map((r) => ({ resourceId: r.resourceId, readOnly: r.readOnly, revision: r.revision })) }),
    requestTessnetConfigurationDescribe: async (connectionId, resourceId, locale) =>
      configurationAnswer(connectionId, { kind: "describe", locale, resource: resourceView(resource(resourceId)) }),
    requestTessnetConfigurationGet: async (connectionId, resourceId, variantId = "") => {
      const found = resource(resourceId);
      const variant = found.variants.find((v) => v.variantId === (variantId || found.activeVariantId || ""));
      if (!variant) throw new Error("variant not found: " + variantId);
      return configurationAnswer(connectionId, { kind: "get", resourceId, revision: found.revision, variantId: variant.variantId, fields: clone(variant.fields) as unknown as JsonValue });
    },
    requestTessnetConfigurationPatch: async (request) => {
      const found = resource(String(request.resourceId));
      if (found.readOnly) throw new Error(found.resourceId + " is read-only or does not support variants");
      checkRevision(found, request.expectedRevision);
      const variant = found.variants.find((v) => v.variantId === found.activeVariantId) ?? found.variants[0];
      const changes = asObject(request.values);
      let strongest = -1;
      for (const field of variant.fields) {
        if (field.key in changes && JSON.stringify(changes[field.key]) !== JSON.stringify(field.value)) {
          field.value = changes[field.key];
          strongest = Math.max(strongest, POLICY_ORDER.indexOf(field.updatePolicy));
        }
      }
      found.revision += 1;
      return configurationAnswer(String(request.connectionId ?? ""), {
        kind: "patch",
        resourceId: found.resourceId,
        revision: found.revision,
        updatePolicy: strongest >= 0 ? POLICY_ORDER[strongest] : null,
      });
    },
    requestTessnetConfigurationApply: async (request) => {
      const found = resource(String(request.resourceId));
      checkRevision(found, request.expectedRevision);
      return configurationAnswer(String(request.connectionId ?? ""), { kind: "apply", resourceId: found.resourceId, revision: found.revision });
    },
    requestTessnetConfigurationVariantList: async (request) => {
      const found = variantsOf(String(request.resourceId));
      return configurationAnswer(String(request.connectionId ?? ""), { kind: "variants", resourceId: found.resourceId, activeVariantId: found.activeVariantId, variants: found.variants.map((v) => ({ variantId: v.variantId, readOnly: v.readOnly })) });
    },
    requestTessnetConfigurationVariantCreate: async (request) => {
      const found = variantsOf(String(request.resourceId));
      checkRevision(found, request.expectedRevision);
      const id = String(request.variantId);
      if (found.variants.some((v) => v.variantId === id)) throw new Error("variant already exists: " + id);
      const base = found.variants.find((v) => v.variantId === (request.sourceVariantId ?? found.activeVariantId)) ?? found.variants[0];
      found.variants.push({ variantId: id, readOnly: false, fields: clone(base.fields) });
      found.revision += 1;
      return configurationAnswer(String(request.connectionId ?? ""), { kind: "variantCreate", resourceId: found.resourceId, variantId: id, revision: found.revision });
    },
    requestTessnetConfigurationVariantSaveCurrent: async (request) => {
      const found = variantsOf(String(request.resourceId));
      checkRevision(found, request.expectedRevision);
      const id = String(request.variantId);
      const target = found.variants.find((v) => v.variantId === id);
      if (!target) throw new Error("variant not found: " + id);
      if (target.readOnly) throw new Error(found.resourceId + " is read-only or does not support variants");
      const active = found.variants.find((v) => v.variantId === found.activeVariantId) ?? found.variants[0];
      target.fields = clone(active.fields);
      found.revision += 1;
      return configurationAnswer(String(request.connectionId ?? ""), { kind: "variantSaveCurrent", resourceId: found.resourceId, variantId: id, revision: found.revision });
    },
    requestTessnetConfigurationVariantActivate: async (request) => {
      const found = variantsOf(String(request.resourceId));
      checkRevision(found, request.expectedRevision);
      const id = String(request.variantId);
      if (!found.variants.some((v) => v.variantId === id)) throw new Error("variant not found: " + id);
      found.activeVariantId = id;
      found.revision += 1;
      return configurationAnswer(String(request.connectionId ?? ""), { kind: "variantActivate", resourceId: found.resourceId, variantId: id, revision: found.revision });
    },
    requestTessnetConfigurationVariantDelete: async (request) => {
      const found = variantsOf(String(request.resourceId));
      checkRevision(found, request.expectedRevision);
      const id = String(request.variantId);
      const target = found.variants.find((v) => v.variantId === id);
      if (!target) throw new Error("variant not found: " + id);
      if (target.readOnly || found.activeVariantId === id) throw new Error("active or read-only variants cannot be deleted");
      found.variants = found.variants.filter((v) => v !== target);
      found.revision += 1;
      return configurationAnswer(String(request.connectionId ?? ""), { kind: "variantDelete", resourceId: found.resourceId, variantId: id, revision: found.revision });
    },
    requestTessnetRuntimeLogList: async (connectionId) => {
      requireConnection(connectionId);
      const next = connections().map((c) => (c.connectionId === connectionId ? { ...c, runtimeLogs: [{ runtimeId: "vehicle-runtime", files: ["runtime.log"] }] } : c));
      return replace({ connections: next });
    },
    requestTessnetRuntimeLogRead: async (request) => {
      const connectionId = String(request.connectionId ?? "");
      requireConnection(connectionId);
      const read = { runtimeId: (request.runtimeId ?? "vehicle-runtime") as JsonValue, text: "[web fixture] runtime started\n[web fixture] all components healthy\n" };
      const next = connections().map((c) => (c.connectionId === connectionId ? { ...c, runtimeLogRead: read } : c));
      return replace({ connections: next });
    },

    openTessnetShell: async (connectionId, cols, rows) => {
      const sessionUid = "web-shell-" + connectionId;
      shells.set(connectionId, { sessionUid, cols, rows });
      return { connectionId, sessionUid, state: "OPEN", shell: "/bin/sh", cols, rows };
    },
    writeTessnetShell: async ({ connectionId, sessionUid, dataBase64 }) => {
      emitShell(connectionId, { connectionId, sessionUid, dataBase64, eof: false, droppedBytes: 0 });
      try {
        return atob(dataBase64).length;
      } catch {
        return 0;
      }
    },
    resizeTessnetShell: async ({ connectionId, sessionUid, cols, rows }) => {
      const shell = shells.get(connectionId);
      if (shell && shell.sessionUid === sessionUid) shells.set(connectionId, { sessionUid, cols, rows });
    },
    closeTessnetShell: async ({ connectionId, sessionUid }) => {
      const shell = shells.get(connectionId);
      if (!shell || shell.sessionUid !== sessionUid) return;
      shells.delete(connectionId);
      emitShell(connectionId, { connectionId, sessionUid, dataBase64: "", eof: true, droppedBytes: 0, exitCode: 0 });
    },
    requestCameraList: async () => ({ cameras: cameras(), cameraManagerAvailable: true, receivedAtMs: Date.now() }),
    takeCameraPhoto: async () => ({ success: true, message: "web fixture photo" }),
    startCameraRecording: async () => ({ success: true, message: "web fixture recording started" }),
    stopCameraRecording: async () => ({ success: true, message: "web fixture recording stopped" }),
    openCameraLiveView: async () => {
      throw new Error("The web fixture has no H.264 relay");
    },
    closeCameraLiveView: async () => {},
    listMediaAssets: async () => ({ items: mediaItems().map((asset) => ({ asset, thumbnail: null })), nextPageToken: null, catalogRevision: "1" }),
    prepareMediaAsset: async (_vehicleKey, assetId) => {
      const asset = mediaItems().find((m) => m.assetId === assetId) ?? mediaItems()[0];
      return { ...asset, assetId, cacheState: "ready", downloadedBytes: asset.sizeBytes ?? 0, cachedUrl: ONE_PIXEL_PNG };
    },
    cancelMediaAssetTransfer: async () => {},
    exportMediaAsset: async (_vehicleKey, assetId) => {
      const asset = mediaItems().find((m) => m.assetId === assetId) ?? mediaItems()[0];
      const fileName = mediaFileName(asset);
      download(ONE_PIXEL_PNG, fileName);
      return { state: "saved", fileName, path: null };
    },
    listTessnetDataFiles: async (_vehicleKey, query) => {
      const storage = typeof query.storageId === "string" ? query.storageId : "";
      return { entries: dataFiles().filter((f) => !storage || f.storageId === storage), nextPageToken: null, catalogRevision: "1" };
    },
    prepareTessnetDataFile: async (_vehicleKey, fileId) => {
      const entry = dataFiles().find((f) => f.fileId === fileId);
      if (!entry) throw new Error("data file not found: " + fileId);
      if (fileId === "fixture-cloud.pcd") dataFilePreparedAt = Date.now();
      return { ...entry, cacheState: fileId === "fixture-cloud.pcd" ? "downloading" : "ready", downloadedBytes: 0 };
    },
    cancelTessnetDataFile: async () => {},
    exportTessnetDataFile: async (_vehicleKey, fileId) => {
      const entry = dataFiles().find((f) => f.fileId === fileId);
      if (!entry) throw new Error("data file not found: " + fileId);
      const url = URL.createObjectURL(new Blob([pointCloudBytes]));
      download(url, entry.name);
      URL.revokeObjectURL(url);
      return { state: "saved", fileName: entry.name, path: null };
    },
    readTessnetDataFilePartial: async (_vehicleKey, fileId, offset, maxBytes) => {
      const entry = dataFiles().find((f) => f.fileId === fileId);
      if (!entry) throw new Error("data file not found: " + fileId);
      // Only the point-cloud file has bytes; they become available 24 every 4 ms once prepared.
      const content = fileId === "fixture-cloud.pcd" ? pointCloudBytes : new Uint8Array();
      const available = fileId === "fixture-cloud.pcd" ? availableBytes() : 0;
      const end = Math.min(available, offset + maxBytes);
      const bytes = offset < end ? content.slice(offset, end) : new Uint8Array();
      const eof = content.length > 0 && available >= content.length && end >= content.length;
      return {
        fileId,
        name: entry.name,
        offset,
        dataBase64: btoa(String.fromCharCode(...bytes)),
        downloadedBytes: available,
        totalBytes: content.length,
        eof,
        cacheState: available >= content.length ? "ready" : "downloading",
        error: null,
      };
    },
    uploadTessnetDataFile: async () => null,
    listTessnetFcLogs: async () => ({ success: false, message: "网页预览没有飞控", logs: [] }),
    pickTessnetFcLogDirectory: async () => null,
    pullTessnetFcLog: async () => ({ success: false, message: "网页预览不能下载飞控日志" }),
    readTessnetFcLogProgress: async () => [0, 0],
    readTessnetFcLogChunk: async () => {
      throw new Error("网页预览不能读取飞控日志");
    },
    checkTessnetFcLogConflicts: async () => {
      throw new Error("网页预览不能检查飞控日志保存目录");
    },
    saveTessnetFcLog: async () => {
      throw new Error("网页预览不能保存飞控日志");
    },
    revealTessnetFcLogDirectory: async () => {},

    bleScanStart: bleRefused,
    bleScanStop: bleRefused,
    bleConnect: bleRefused,
    bleDisconnect: async () => idleBle(),
    bleSetAlias: bleRefused,
    bleQueryDevice: bleRefused,
    bleWifiScan: bleRefused,
    bleWifiProvision: bleRefused,
    bleStatus: async () => idleBle(),
    openBleWorkbenchWindow: bleRefused,

    onTelemetrySnapshot: async () => () => {},
    onVisualSample: async () => () => {},
    onVehicleAlert: async () => () => {},
    onBleEvent: async () => () => {},
    onTessnetShellOutput: async (connectionId, handler) => {
      let set = shellHandlers.get(connectionId);
      if (!set) shellHandlers.set(connectionId, (set = new Set()));
      const entry: Handler<TessnetShellOutputEvent> = (event) => handler(event);
      set.add(entry);
      return () => {
        set?.delete(entry);
      };
    },
  };

  function setFeature(connectionId: string, featureName: string, running: boolean) {
    requireConnection(connectionId);
    const next = connections().map((c) =>
      c.connectionId === connectionId
        ? { ...c, features: (c.features as JsonObject[]).length ? (c.features as JsonObject[]).map((f) => (f.featureName === featureName ? { ...f, running } : f)) : FEATURES.map((f) => (f.featureName === featureName ? { ...f, running } : { ...f })) }
        : c,
    );
    return replace({ connections: next });
  }

  if (scenario === "single-uav-demo" || scenario === "media-workbench-demo") {
    // A demo starts with one vehicle connected and attached, as an operator would leave it.
    snapshot = build(true, { sessionState: "WAITING_SELECTION", lastNote: "Runtime 已启动" });
    const connected = connectWith(null, "已连接 TessNet 对端");
    const key = connected.selectedVehicleKey as string;
    updateVehicle(key, (v) => ({ ...v, descriptor: { ...asObject(v.descriptor), attached: true }, capabilities: { ...asObject(v.capabilities), camera: true, media: true, liveView: scenario === "media-workbench-demo" } }));
  }

  if (scenario) fixtureScenarios.set(bridge, scenario);
  return bridge;
}
