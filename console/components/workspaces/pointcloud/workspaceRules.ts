// The Point Cloud workspace's rules: which vehicle it serves, whether mapping can start or
// stop, when a map can be activated and a seed sent, and how lidar numbers read. Pure.

import type { JsonObject } from "../../../platform/bridge/records";
import { connectionEvidence } from "../../../platform/runtime/store/connectionEvidence";
import type { TessnetConnectionSnapshot, TessnetVehicleSnapshot } from "../../../platform/runtime/store/snapshotTypes";

export interface LidarView {
  lidarName?: string;
  lidarTopic?: string;
  imuTopic?: string;
  lidarRateHz?: number | string;
  imuRateHz?: number | string;
  lidarAgeSec?: number | string;
  imuAgeSec?: number | string;
  lidarPointNum?: number | string;
  lidarActualCount?: number | string;
  pointcloudFrameCount?: number | string;
  pointcloudAccumulating?: boolean;
  lidarRunning?: boolean;
}

export interface MappingStateView {
  status: string;
  error: string;
  lidars: LidarView[];
}

export function mappingStateOf(vehicle: TessnetVehicleSnapshot | null | undefined): MappingStateView | null {
  const raw = vehicle?.mappingState;
  if (!raw || typeof raw !== "object") return null;
  const s = raw as JsonObject;
  const lidars = Array.isArray(s.lidars) ? (s.lidars.filter((l) => l && typeof l === "object" && !Array.isArray(l)) as LidarView[]) : [];
  return { status: typeof s.status === "string" ? s.status : "", error: typeof s.error === "string" ? s.error : "", lidars };
}

// Some lidar accumulates, or the status itself says the vehicle maps.
export function isAccumulating(state: MappingStateView | null): boolean {
  if (!state) return false;
  const status = state.status.trim().toUpperCase();
  return state.lidars.some((l) => l.pointcloudAccumulating === true) || status === "ACCUMULATING" || status === "MAPPING";
}

// The selected vehicle when it is attached and its connection allows real-time data.
export function eligibleVehicle(
  vehicle: TessnetVehicleSnapshot | null | undefined,
  connections: Record<string, TessnetConnectionSnapshot>,
  nowMs: number,
): TessnetVehicleSnapshot | null {
  if (!vehicle || vehicle.descriptor.attached !== true) return null;
  return connectionEvidence(connections[vehicle.descriptor.connectionId], nowMs).allowsRealtime ? vehicle : null;
}

export interface MappingGate {
  eligible: boolean;
  fresh: boolean;
  running: boolean;
  accumulating: boolean;
}

export function mappingGate(vehicle: TessnetVehicleSnapshot | null, running: boolean): MappingGate {
  const state = mappingStateOf(vehicle);
  return { eligible: vehicle !== null, fresh: state !== null && vehicle?.mappingStateFresh !== false, running, accumulating: isAccumulating(state) };
}

export const canStartMapping = (g: MappingGate): boolean => g.eligible && g.fresh && !g.running && !g.accumulating;
export const canStopMapping = (g: MappingGate): boolean => g.eligible && g.fresh && !g.running && g.accumulating;

export const relocalizationUsable = (connection: TessnetConnectionSnapshot | null | undefined): boolean =>
  connection?.relocalizationSupported === true && String(connection.state ?? "").toUpperCase() === "ACTIVE";

export const canActivateMap = (path: string, running: boolean): boolean => path.trim().startsWith("/") && !running;

export interface SeedPose {
  x: number;
  y: number;
  z: number;
  yaw: number;
  hasRollPitch: boolean;
  roll: number;
  pitch: number;
}

export const EMPTY_SEED: SeedPose = { x: 0, y: 0, z: 0, yaw: 0, hasRollPitch: false, roll: 0, pitch: 0 };

// The map a seed applies to: the one this panel activated, else the one the vehicle reports.
export const knownMap = (acceptedPath: string | null, reportedPath: string | null | undefined): string =>
  (acceptedPath ?? "").trim() || (reportedPath ?? "").trim();

export function canSendSeed(pose: SeedPose, map: string, running: boolean): boolean {
  const values = [pose.x, pose.y, pose.z, pose.yaw, pose.roll, pose.pitch];
  return !running && map !== "" && values.every((v) => Number.isFinite(v));
}

export const DASH = "—";

const numeric = (value: unknown): number | null => {
  if (typeof value === "number") return Number.isFinite(value) ? value : null;
  if (typeof value === "string" && value.trim() !== "" && Number.isFinite(Number(value))) return Number(value);
  return null;
};
const shown = (value: unknown, format: (n: number) => string): string => {
  const n = numeric(value);
  if (n !== null) return format(n);
  return typeof value === "string" && value.trim() !== "" ? value : DASH;
};

export const rateText = (value: unknown): string => shown(value, (n) => `${n.toFixed(1)} Hz`);
export const ageText = (value: unknown): string => shown(value, (n) => `${n.toFixed(2)} s`);
export const countText = (value: unknown, locale: string): string => shown(value, (n) => n.toLocaleString(locale));

// The files panel's summary for the workspace slot.
export function slotSummary(asset: { fileName: string | null; loadState: string; transferDownloadedBytes: number; transferTotalBytes: number }): { name: string; state: "ready" | "loading" | "error"; percent: number | null } | null {
  if (!asset.fileName || asset.loadState === "idle") return null;
  const state = asset.loadState === "ready" ? "ready" : asset.loadState === "error" ? "error" : "loading";
  const percent = state === "loading" && asset.transferTotalBytes > 0 ? Math.min(100, Math.floor((asset.transferDownloadedBytes / asset.transferTotalBytes) * 100)) : null;
  return { name: asset.fileName, state, percent };
}

// An endpoint's verdict on a map activation or a seed as the workspace shows it: accepted with
// the workspace's own summary, or refused with the endpoint's words (the fallback when it gave none).
export function endpointOutcome<R extends { accepted: boolean; message: string }>(
  answer: R,
  acceptedText: (answer: R) => string,
  refusedFallback: string,
): { kind: "ok" | "error"; text: string } {
  if (answer.accepted === true) return { kind: "ok", text: acceptedText(answer) };
  return { kind: "error", text: (typeof answer.message === "string" && answer.message.trim()) || refusedFallback };
}
