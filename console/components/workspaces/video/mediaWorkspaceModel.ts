// The Media workspace's model: the selected vehicle as the workspace reads it, and the state
// of one body (its media context, notices, the camera operations, the catalog's refresh and
// the library), which the view draws.

import { useCallback, useEffect, useMemo, useState, useSyncExternalStore } from "react";
import { getDesktopBridge } from "../../../platform/bridge/desktopBridge";
import type { JsonObject, TessnetCameraDescriptor, TessnetLiveSessionDiagnostics } from "../../../platform/bridge/records";
import { reportFrontendBridgeFailure } from "../../../platform/runtime/frontendDiagnostics";
import { connectionEvidence } from "../../../platform/runtime/store/connectionEvidence";
import { useTexts } from "../../../platform/runtime/texts";
import { store, useShell } from "../../layout/useShell";
import { LIVE_CAPABILITY_UNAVAILABLE } from "./liveViewController";
import { hostTransfers, mediaContextKey, mediaContexts, readCatalog, readCameraAnswer, recordingAfter, withStartedRecordings, reconcileOpenCameras, selectCamera, selectedCamera, shownPage, toggleCamera, type CameraCatalog, type MediaAsset, type MediaContext, type MediaTransfer } from "./mediaContexts";
import { mediaLibraryFor } from "./mediaLibrary";

export const CAMERA_CAPABILITY = "camera-management-v1";
export const LIVE_CAPABILITY = "media-live-view-session-v1";
export const LIBRARY_CAPABILITY = "media-library-v1";
const SUCCESS_NOTICE_MS = 5000;
export const W = "shell.videoWorkspace";

export interface VehicleView {
  vehicleKey: string;
  connectionId: string;
  vehicleKind: string;
  capabilities: string[];
  attached: boolean;
  camera: JsonObject | null;
  gimbalSupported: boolean;
  gimbalState: JsonObject | null;
  actionStates: JsonObject[];
  allowsRealtime: boolean;
}

function asObject(value: unknown): JsonObject | null {
  return value && typeof value === "object" && !Array.isArray(value) ? (value as JsonObject) : null;
}

export function useSelectedVehicle(): { key: string; vehicle: VehicleView | null } {
  const vehicleKey = useShell((s) => s.tessnetMonitor.snapshot?.selectedVehicleKey ?? "");
  const record = useShell((s) => (vehicleKey ? s.tessnetMonitor.vehiclesById[vehicleKey] : undefined));
  const connection = useShell((s) => (record ? s.tessnetMonitor.connectionsById[record.descriptor.connectionId] : undefined));
  return useMemo(() => {
    if (!record) return { key: mediaContextKey(null, null, null), vehicle: null };
    const d = record.descriptor;
    const vehicle: VehicleView = {
      vehicleKey,
      connectionId: d.connectionId,
      vehicleKind: d.vehicleKind ?? d.agentType ?? "",
      capabilities: (d.capabilities ?? []).filter((c): c is string => typeof c === "string"),
      attached: d.attached === true,
      camera: asObject(record.camera),
      gimbalSupported: record.gimbalSupported === true,
      gimbalState: asObject(record.gimbalState),
      actionStates: Array.isArray(record.actionStates) ? (record.actionStates as JsonObject[]) : [],
      allowsRealtime: connectionEvidence(connection, Date.now()).allowsRealtime,
    };
    return { key: mediaContextKey(d.connectionId, connection?.sessionId ?? null, vehicleKey), vehicle };
  }, [vehicleKey, record, connection]);
}

export interface Notice {
  kind: "error" | "success";
  text: string;
}

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export function useMediaBody(contextKey: string, vehicle: VehicleView, active: boolean) {
  const { t } = useTexts();
  const contexts = mediaContexts();
  const context = useSyncExternalStore(contexts.subscribe, () => contexts.get(contextKey));
  const update = useCallback((change: (c: MediaContext) => Partial<MediaContext>) => contexts.update(contextKey, change), [contexts, contextKey]);
  const [notice, setNotice] = useState<Notice | null>(null);
  const [view, setView] = useState<"monitor" | "library">("monitor");
  const [working, setWorking] = useState(false);
  const [cameraFilter, setCameraFilter] = useState<"all" | "online">("all");

  const notifyError = useCallback((text: string) => setNotice({ kind: "error", text }), []);
  const notifySuccess = useCallback((text: string) => setNotice({ kind: "success", text }), []);
  useEffect(() => {
    if (notice?.kind !== "success") return undefined;
    const timer = setTimeout(() => setNotice((n) => (n === notice ? null : n)), SUCCESS_NOTICE_MS);
    return () => clearTimeout(timer);
  }, [notice]);

  const has = (capability: string) => vehicle.capabilities.includes(capability);
  const cameraContext = vehicle.camera;
  const catalog: CameraCatalog | null = withStartedRecordings(context.catalog ?? readCatalog(cameraContext?.catalog), context.recordingCameraUids ?? []);
  const withCatalog: MediaContext = { ...context, catalog };
  const serviceUnavailable = catalog !== null && catalog.cameraManagerAvailable === false;
  const liveAvailable = has(LIVE_CAPABILITY) && cameraContext?.localLiveAvailable === true;
  const liveReason = typeof cameraContext?.localLiveError === "string" ? cameraContext.localLiveError : has(LIVE_CAPABILITY) ? null : LIVE_CAPABILITY_UNAVAILABLE;
  const librarySupported = has(LIBRARY_CAPABILITY) && !serviceUnavailable;
  const sessions = (Array.isArray(cameraContext?.liveSessions) ? cameraContext.liveSessions : []) as unknown as TessnetLiveSessionDiagnostics[];
  const camera = selectedCamera(withCatalog);

  const refreshSnapshot = useCallback(() => store().refreshTessnetSnapshot(), []);

  // On a flag, not on the list: each snapshot brings a new capability list, and a new
  // refreshCatalog re-runs the effect below, which would ask for the catalog after every
  // snapshot (its own refresh's included) for as long as the workspace is shown.
  const cameraCapable = has(CAMERA_CAPABILITY);
  const refreshCatalog = useCallback(async () => {
    if (!cameraCapable) return;
    update(() => ({ catalogLoading: true }));
    try {
      const answer = await getDesktopBridge().requestCameraList(vehicle.vehicleKey);
      update(() => ({ catalog: readCatalog(answer), catalogLoading: false, catalogError: null }));
      await refreshSnapshot().catch(() => null);
    } catch (error) {
      update(() => ({ catalogLoading: false, catalogError: errorText(error) }));
      notifyError(errorText(error));
    }
  }, [cameraCapable, vehicle.vehicleKey, update, refreshSnapshot, notifyError]);

  // Once (next tick) whenever the workspace is active with an attached vehicle.
  useEffect(() => {
    if (!active || !vehicle.attached) return undefined;
    const timer = setTimeout(() => void refreshCatalog(), 0);
    return () => clearTimeout(timer);
  }, [active, vehicle.attached, refreshCatalog]);

  // Open cameras follow the catalog; a detached vehicle closes them all.
  const catalogCameras = catalog?.cameras;
  useEffect(() => {
    if (!vehicle.attached) {
      if (contexts.get(contextKey).openCameraUids.length > 0) update(() => ({ openCameraUids: [], monitorPage: 0 }));
      return;
    }
    if (!catalogCameras) return;
    const current = contexts.get(contextKey);
    const kept = reconcileOpenCameras({ ...current, catalog: { cameras: catalogCameras, cameraManagerAvailable: true } });
    if (kept.length !== current.openCameraUids.length) update((c) => ({ openCameraUids: kept, monitorPage: shownPage({ ...c, openCameraUids: kept }) }));
  }, [vehicle.attached, catalogCameras, contexts, contextKey, update]);

  // Selection follows the shown camera.
  useEffect(() => {
    if (camera && context.selectedCameraUid !== camera.cameraUid) update(() => ({ selectedCameraUid: camera.cameraUid }));
  }, [camera, context.selectedCameraUid, update]);

  // The library outlives this body (its prepares are joined across visits); it reports
  // through the newest body's callbacks.
  const library = mediaLibraryFor(contextKey, vehicle.vehicleKey, {
    store: contexts,
    bridge: getDesktopBridge,
    isDesktopHost: () => getDesktopBridge().isNative(),
    refreshSnapshot,
    report: (operation, error) => reportFrontendBridgeFailure(getDesktopBridge(), operation, error),
    notifyError,
    notifySaved: (fileName) => notifySuccess(t(`${W}.notice.saved`, { fileName })),
  });

  // The vehicle's answer decides what is shown: a refusal with its words, a started recording
  // as recording until it is stopped (a camera list need not say so), and a request the vehicle
  // never answered as the program's time-out.
  const cameraOperation = async (kind: "photo" | "start" | "stop") => {
    if (!camera || working) return;
    setWorking(true);
    const bridge = getDesktopBridge();
    const uid = camera.cameraUid;
    try {
      const call = kind === "photo" ? bridge.takeCameraPhoto : kind === "start" ? bridge.startCameraRecording : bridge.stopCameraRecording;
      const answer = readCameraAnswer(await call.call(bridge, vehicle.vehicleKey, uid));
      if (!answer.success) {
        notifyError(t(`${W}.notice.vehicleRefused`, { message: answer.message || "—" }));
        return;
      }
      if (kind !== "photo") update((c) => ({ recordingCameraUids: recordingAfter(c.recordingCameraUids ?? [], uid, kind === "start") }));
      notifySuccess(t(`${W}.notice.${kind === "photo" ? "photoComplete" : kind === "start" ? "recordingStarted" : "recordingComplete"}`));
      await refreshCatalog();
      await refreshSnapshot().catch(() => null);
    } catch (error) {
      notifyError(errorText(error));
    } finally {
      setWorking(false);
    }
  };

  const toggle = (c: TessnetCameraDescriptor) => update((ctx) => toggleCamera({ ...ctx, catalog }, c));
  const select = (uid: string) => update((ctx) => selectCamera(ctx, uid));

  const cameraMap = new Map((catalog?.cameras ?? []).map((c) => [c.cameraUid, c] as const));
  const transfers: Record<string, MediaTransfer> = { ...context.transfers };
  for (const [id, reported] of Object.entries(hostTransfers(Array.isArray(cameraContext?.assets) ? (cameraContext.assets as unknown as MediaAsset[]) : []))) {
    const local = transfers[id];
    if (!local || local.phase === "preparing") transfers[id] = reported;
  }

  return {
    context,
    update,
    notice,
    setNotice,
    view,
    setView,
    working,
    cameraFilter,
    setCameraFilter,
    notifyError,
    catalog,
    withCatalog,
    serviceUnavailable,
    liveAvailable,
    liveReason,
    librarySupported,
    sessions,
    camera,
    refreshCatalog,
    library,
    cameraOperation,
    toggle,
    select,
    cameraMap,
    transfers,
  };
}
