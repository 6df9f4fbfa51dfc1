// The bridge inside the desktop windows: each method is one command of the host, each
// subscription one window event. The table below is the whole mapping.

import { DESKTOP_EVENT_NAMES, type BridgeCallMethod, type DesktopBridge, type Handler } from "./bridgeContract";
import type { JsonValue, TessnetShellOutputEvent } from "./records";
import { validateTeamGoalRequest } from "./teamGoal";
import { parseExactJson } from "./exactJson";

type Args = Record<string, unknown>;
type Params<M extends BridgeCallMethod> = Parameters<DesktopBridge[M]>;

export interface HostIpcRow<M extends BridgeCallMethod> {
  command: string;
  args?: (...params: Params<M>) => Args;
  // The method resolves with nothing: the command's result is dropped.
  nothing?: true;
}

type HostIpcTable = { [M in BridgeCallMethod]: HostIpcRow<M> };

const req = (vehicleKey: string, extra: Args = {}) => ({ request: { vehicleKey, ...extra } });

export const HOST_IPC_TABLE: HostIpcTable = {
  getHostInfo: { command: "get_host_info" },
  loadSettings: { command: "load_app_settings" },
  saveSettings: { command: "save_app_settings", args: (settings) => ({ settings }) },
  getGatewayStatus: { command: "vantor_gateway_status" },
  openLogDirectory: { command: "open_log_directory", nothing: true },
  checkForUpdates: { command: "check_for_updates", args: (request) => ({ request }) },
  downloadUpdate: { command: "download_update", args: (releaseId) => ({ releaseId }) },
  verifyUpdate: { command: "verify_update", args: (releaseId) => ({ releaseId }) },
  stageUpdate: { command: "stage_update", args: (releaseId) => ({ releaseId }) },
  installUpdate: { command: "install_update", args: (releaseId) => ({ releaseId }) },
  rollbackUpdate: { command: "rollback_update", args: (releaseId) => ({ releaseId }) },
  repairUpdate: { command: "repair_update", args: (releaseId) => ({ releaseId }) },
  cancelBeforeFlash: { command: "cancel_before_flash", args: (releaseId) => ({ releaseId }) },
  exportUpdateLogs: { command: "export_update_logs" },

  getTessnetMonitorDefaults: { command: "tessnet_monitor_defaults" },
  startTessnetDiscovery: { command: "tessnet_monitor_start_discovery" },
  startTessnetMonitor: { command: "tessnet_monitor_start", args: (config) => ({ config }) },
  connectTessnetMonitor: { command: "tessnet_monitor_connect" },
  connectTessnetEndpoint: { command: "tessnet_monitor_connect_endpoint", args: (endpoint) => ({ ...endpoint }) },
  connectTessnetDiscoveredDevice: { command: "tessnet_monitor_connect_discovered", args: (deviceId) => ({ deviceId }) },
  disconnectTessnetConnection: { command: "tessnet_monitor_disconnect", args: (connectionId) => ({ connectionId }) },
  retryTessnetClock: { command: "tessnet_monitor_retry_clock", args: (connectionId) => ({ connectionId }) },
  attachTessnetEntity: { command: "tessnet_monitor_attach_entity", args: (vehicleKey) => ({ vehicleKey }) },
  detachTessnetEntity: { command: "tessnet_monitor_detach_entity", args: (vehicleKey) => ({ vehicleKey }) },
  selectTessnetDiscoveredDevice: { command: "tessnet_monitor_select_discovered_device", args: (deviceId) => ({ deviceId }) },
  selectTessnetVehicle: { command: "tessnet_monitor_select_vehicle", args: (vehicleKey) => ({ vehicleKey }) },
  getTessnetMonitorSnapshot: { command: "tessnet_monitor_snapshot" },
  stopTessnetMonitor: { command: "tessnet_monitor_stop" },
  requestTessnetMonitorAuthority: { command: "tessnet_monitor_request_authority", args: (vehicleKey) => ({ vehicleKey }) },
  releaseTessnetMonitorAuthority: { command: "tessnet_monitor_release_authority", args: (vehicleKey) => ({ vehicleKey }) },
  sendTessnetMonitorCommand: { command: "tessnet_monitor_send_command", args: (vehicleKey, command) => ({ vehicleKey, command }) },
  ugvMovePoint: { command: "ugv_move_point", args: (request) => ({ request }) },
  ugvVelocity: { command: "ugv_velocity", args: (request) => ({ request }) },
  ugvHold: { command: "ugv_hold", args: (request) => ({ request }) },
  cancelUgvAction: { command: "cancel_ugv_action", args: (request) => ({ request }) },
  ugvNavGoal: { command: "ugv_nav_goal", args: (request) => ({ request }) },
  ugvWaypointMission: { command: "ugv_waypoint_mission", args: (request) => ({ request }) },
  ugvReturnHome: { command: "ugv_return_home", args: (vehicleKey) => ({ vehicleKey }) },
  cancelUgvPlanning: { command: "cancel_ugv_planning", args: (request) => ({ request }) },
  requestTessnetPlannerReturn: { command: "tessnet_planner_return_home", args: (vehicleKey) => ({ vehicleKey }) },
  requestTessnetPlannerCancel: { command: "tessnet_planner_cancel_current", args: (vehicleKey) => ({ vehicleKey }) },
  requestTessnetPlannerSetHome: { command: "tessnet_planner_set_home", args: (request) => ({ request }) },
  formationSet: { command: "tessnet_formation_set", args: (request) => ({ request }) },
  formationLeaderTarget: { command: "tessnet_formation_leader_target", args: (request) => ({ request }) },
  formationStopDynamic: { command: "tessnet_formation_stop_dynamic", args: (request) => ({ request }) },
  requestTessnetTeamGoal: { command: "tessnet_team_goal", args: (request) => ({ request }) },
  requestTessnetTeamDemoStart: { command: "tessnet_monitor_request_team_demo_start", args: (request) => ({ request }) },
  setTessnetTeamMode: { command: "tessnet_set_team_mode", args: (request) => ({ request }) },
  requestTessnetStartupQueue: { command: "tessnet_startup_queue", args: (connectionId, request) => ({ connectionId, request }) },
  activateTessnetRelocalizationMap: { command: "tessnet_relocalization_activate_map", args: (connectionId, path) => ({ connectionId, path }) },
  seedTessnetRelocalization: { command: "tessnet_relocalization_seed", args: (connectionId, request) => ({ connectionId, request }) },
  mappingStart: { command: "tessnet_mapping_start", args: (vehicleKey) => ({ vehicleKey }) },
  mappingStop: { command: "tessnet_mapping_stop", args: (vehicleKey) => ({ vehicleKey }) },

  requestTessnetFeatureList: { command: "tessnet_monitor_request_feature_list", args: (connectionId) => ({ connectionId }) },
  requestTessnetFeatureDetail: { command: "tessnet_monitor_request_feature_detail", args: (connectionId, featureName) => ({ connectionId, featureName }) },
  requestTessnetFeatureStart: { command: "tessnet_monitor_request_feature_start", args: (connectionId, featureName) => ({ connectionId, featureName }) },
  requestTessnetFeatureStop: { command: "tessnet_monitor_request_feature_stop", args: (connectionId, featureName) => ({ connectionId, featureName }) },
  requestTessnetTopicList: { command: "tessnet_monitor_request_topic_list", args: (connectionId) => ({ connectionId }) },
  requestTessnetTopicSubscription: { command: "tessnet_monitor_request_topic_subscription", args: (request) => ({ request }) },
  requestTessnetConfigurationList: { command: "tessnet_monitor_request_configuration_list", args: (connectionId) => ({ connectionId }) },
  requestTessnetConfigurationDescribe: {
    command: "tessnet_monitor_request_configuration_describe",
    args: (connectionId, resourceId, locale) => ({ connectionId, resourceId, locale }),
  },
  requestTessnetConfigurationGet: {
    command: "tessnet_monitor_request_configuration_get",
    args: (connectionId, resourceId, variantId) => ({ connectionId, resourceId, variantId: variantId ?? "" }),
  },
  requestTessnetConfigurationPatch: { command: "tessnet_monitor_request_configuration_patch", args: (request) => ({ request }) },
  requestTessnetConfigurationApply: { command: "tessnet_monitor_request_configuration_apply", args: (request) => ({ request }) },
  requestTessnetConfigurationVariantList: { command: "tessnet_monitor_request_configuration_variant_list", args: (request) => ({ request }) },
  requestTessnetConfigurationVariantCreate: { command: "tessnet_monitor_request_configuration_variant_create", args: (request) => ({ request }) },
  requestTessnetConfigurationVariantSaveCurrent: {
    command: "tessnet_monitor_request_configuration_variant_save_current",
    args: (request) => ({ request }),
  },
  requestTessnetConfigurationVariantActivate: { command: "tessnet_monitor_request_configuration_variant_activate", args: (request) => ({ request }) },
  requestTessnetConfigurationVariantDelete: { command: "tessnet_monitor_request_configuration_variant_delete", args: (request) => ({ request }) },
  requestTessnetRuntimeLogList: { command: "tessnet_monitor_request_runtime_log_list", args: (connectionId) => ({ connectionId }) },
  requestTessnetRuntimeLogRead: { command: "tessnet_monitor_request_runtime_log_read", args: (request) => ({ request }) },

  openTessnetShell: { command: "tessnet_shell_open", args: (connectionId, cols, rows) => ({ connectionId, cols, rows }) },
  writeTessnetShell: { command: "tessnet_shell_write", args: (request) => ({ ...request }) },
  resizeTessnetShell: { command: "tessnet_shell_resize", args: (request) => ({ ...request }), nothing: true },
  closeTessnetShell: { command: "tessnet_shell_close", args: (request) => ({ ...request }), nothing: true },
  requestCameraList: { command: "tessnet_camera_list", args: (vehicleKey) => ({ vehicleKey }) },
  takeCameraPhoto: { command: "tessnet_camera_take_photo", args: (vehicleKey, cameraUid) => req(vehicleKey, { cameraUid }) },
  startCameraRecording: { command: "tessnet_camera_start_recording", args: (vehicleKey, cameraUid) => req(vehicleKey, { cameraUid }) },
  stopCameraRecording: { command: "tessnet_camera_stop_recording", args: (vehicleKey, cameraUid) => req(vehicleKey, { cameraUid }) },
  openCameraLiveView: { command: "tessnet_camera_open_live_view", args: (vehicleKey, cameraUid) => req(vehicleKey, { cameraUid }) },
  closeCameraLiveView: { command: "tessnet_camera_close_live_view", args: (liveSessionId) => ({ liveSessionId }), nothing: true },
  listMediaAssets: { command: "tessnet_media_list_assets", args: (vehicleKey, query) => req(vehicleKey, { query }) },
  prepareMediaAsset: { command: "tessnet_media_download_asset", args: (vehicleKey, assetId) => req(vehicleKey, { assetId }) },
  cancelMediaAssetTransfer: { command: "tessnet_media_cancel_transfer", args: (vehicleKey, assetId) => req(vehicleKey, { assetId }), nothing: true },
  exportMediaAsset: { command: "tessnet_media_export_asset", args: (vehicleKey, assetId) => req(vehicleKey, { assetId }) },
  listTessnetDataFiles: { command: "tessnet_data_file_list", args: (vehicleKey, query) => req(vehicleKey, { query }) },
  prepareTessnetDataFile: { command: "tessnet_data_file_download", args: (vehicleKey, fileId, options) => req(vehicleKey, { fileId, ...options }) },
  cancelTessnetDataFile: { command: "tessnet_data_file_cancel", args: (vehicleKey, fileId) => req(vehicleKey, { fileId }), nothing: true },
  exportTessnetDataFile: { command: "tessnet_data_file_export", args: (vehicleKey, fileId) => req(vehicleKey, { fileId }) },
  readTessnetDataFilePartial: {
    command: "tessnet_data_file_partial",
    args: (vehicleKey, fileId, offset, maxBytes) => req(vehicleKey, { fileId, offset, maxBytes }),
  },
  uploadTessnetDataFile: { command: "tessnet_data_file_upload", args: (vehicleKey) => req(vehicleKey) },
  listTessnetFcLogs: { command: "tessnet_fc_log_list", args: (vehicleKey) => ({ vehicleKey }) },
  pickTessnetFcLogDirectory: { command: "tessnet_fc_log_pick_directory" },
  pullTessnetFcLog: { command: "tessnet_fc_log_pull", args: (vehicleKey, id, directory) => ({ request: { vehicleKey, id, directory } }) },
  readTessnetFcLogProgress: { command: "tessnet_fc_log_progress", args: (vehicleKey, id) => ({ vehicleKey, id }) },
  readTessnetFcLogChunk: { command: "tessnet_fc_log_read", args: (vehicleKey, id, offset, maxBytes) => ({ vehicleKey, id, offset, maxBytes }) },
  checkTessnetFcLogConflicts: { command: "tessnet_fc_log_conflicts", args: (directory, fileNames) => ({ directory, fileNames }) },
  saveTessnetFcLog: {
    command: "tessnet_fc_log_save",
    args: (directory, fileName, data, policy) => ({ directory, fileName, data, policy: policy ?? "skip" }),
  },
  revealTessnetFcLogDirectory: { command: "tessnet_fc_log_reveal_directory", args: (directory) => ({ directory }), nothing: true },

  bleScanStart: { command: "ble_scan_start", args: (prefix, timeoutSecs) => ({ prefix, timeoutSecs: timeoutSecs ?? null }), nothing: true },
  bleScanStop: { command: "ble_scan_stop", nothing: true },
  bleConnect: { command: "ble_connect", args: (name) => ({ name }) },
  bleDisconnect: { command: "ble_disconnect" },
  bleSetAlias: { command: "ble_set_alias", args: (alias) => ({ alias }) },
  bleQueryDevice: { command: "ble_query_device" },
  bleWifiScan: { command: "ble_wifi_scan" },
  bleWifiProvision: { command: "ble_wifi_provision", args: (ssid, password) => ({ ssid, password: password ?? null }) },
  bleStatus: { command: "ble_status" },
  openBleWorkbenchWindow: { command: "open_ble_workbench_window", nothing: true },
};

export interface HostIpc {
  call(command: string, args: Args): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
}

// The window host's primitive, looked up when first used.
function windowHostIpc(): HostIpc {
  let host: VantorHost | null = null;
  const load = (): VantorHost => {
    if (host) return host;
    const found = typeof window !== "undefined" ? window.vantorHost : undefined;
    if (!found) throw new Error("desktop host IPC is not available");
    host = found;
    return host;
  };
  return {
    // Answers come as their JSON text and are parsed here, so int64 values keep every digit.
    call: async (command, args) => parseExactJson((await load().invoke(command, args, { text: true })) as string),
    listen: async (event, handler) => load().listen(event, (e) => handler(e.payload)),
  };
}

// A host command the console calls beside the bridge object (the session log's records):
// through the window host, refused where the page has none.
export async function callHostCommand(command: string, args: Args): Promise<unknown> {
  return windowHostIpc().call(command, args);
}

// The command's rejection as an error whose message is the host's text, unchanged.
function asError(reason: unknown): Error {
  if (reason instanceof Error) return reason;
  return new Error(typeof reason === "string" ? reason : String(reason));
}

export function createHostIpcBridge(ipc: HostIpc = windowHostIpc()): DesktopBridge {
  const bridge: Record<string, unknown> = { isNative: () => true };
  for (const method of Object.keys(HOST_IPC_TABLE) as BridgeCallMethod[]) {
    const row = HOST_IPC_TABLE[method] as HostIpcRow<BridgeCallMethod>;
    bridge[method] = async (...params: unknown[]) => {
      if (method === "requestTessnetTeamGoal") validateTeamGoalRequest(params[0] as never);
      const args = row.args ? (row.args as (...p: unknown[]) => Args)(...params) : {};
      let result: unknown;
      try {
        result = await ipc.call(row.command, args);
      } catch (reason) {
        const error = asError(reason);
        if (method === "uploadTessnetDataFile" && error.message === "cancelled") return null;
        throw error;
      }
      return row.nothing ? undefined : result;
    };
  }
  const listenAll = <T>(event: string) => (handler: Handler<T>) => ipc.listen(event, (payload) => handler(payload as T));
  bridge.onTelemetrySnapshot = listenAll(DESKTOP_EVENT_NAMES.telemetrySnapshot);
  bridge.onVisualSample = listenAll(DESKTOP_EVENT_NAMES.visualSample);
  bridge.onVehicleAlert = listenAll<JsonValue>(DESKTOP_EVENT_NAMES.vehicleAlert);
  bridge.onBleEvent = listenAll(DESKTOP_EVENT_NAMES.bleSession);
  bridge.onTessnetShellOutput = (connectionId: string, handler: Handler<TessnetShellOutputEvent>) =>
    ipc.listen(DESKTOP_EVENT_NAMES.shellOutput, (payload) => {
      const event = payload as TessnetShellOutputEvent | null;
      if (event && event.connectionId === connectionId) handler(event);
    });
  return bridge as unknown as DesktopBridge;
}
