// How the Media workspace writes sizes, times and camera facts.

import type { TessnetCameraDescriptor } from "../../../platform/bridge/records";

const MIB = 1024 * 1024;

function bytesOf(value: unknown): number | null {
  return typeof value === "number" && Number.isFinite(value) && value >= 0 ? value : null;
}

// Cards: from 1 MiB in MiB with one decimal, else whole KiB rounded up.
export function cardSize(value: unknown): string {
  const bytes = bytesOf(value);
  if (bytes === null) return "--";
  if (bytes >= MIB) return `${(bytes / MIB).toFixed(1)} MiB`;
  return `${Math.ceil(bytes / 1024)} KiB`;
}

// The viewer's details: MiB with two decimals, else whole KiB.
export function viewerSize(value: unknown): string {
  const bytes = bytesOf(value);
  if (bytes === null) return "--";
  if (bytes >= MIB) return `${(bytes / MIB).toFixed(2)} MiB`;
  return `${Math.ceil(bytes / 1024)} KiB`;
}

// Downloaded share of a transfer, at most 100 %.
export function transferPercent(downloaded: number, total: number): number {
  if (!(total > 0)) return 0;
  return Math.min(100, Math.max(0, Math.round((downloaded / total) * 100)));
}

// Capture times travel as decimal nanoseconds in text.
export function captureDate(createdAtNs: unknown): Date | null {
  if (typeof createdAtNs !== "string" || !/^\d{1,30}$/.test(createdAtNs)) return null;
  const ms = Number(BigInt(createdAtNs) / 1000000n);
  return Number.isFinite(ms) && ms > 0 ? new Date(ms) : null;
}

export function captureText(createdAtNs: unknown, locale: string, style: "card" | "viewer"): string {
  const date = captureDate(createdAtNs);
  if (!date) return "--";
  try {
    const options: Intl.DateTimeFormatOptions = style === "card" ? { dateStyle: "short", timeStyle: "medium" } : { dateStyle: "medium", timeStyle: "medium" };
    return new Intl.DateTimeFormat(locale, options).format(date);
  } catch {
    return date.toISOString();
  }
}

export function dimensionsText(width: unknown, height: unknown): string {
  return typeof width === "number" && typeof height === "number" && width > 0 && height > 0 ? `${width} x ${height}` : "--";
}

export function durationText(durationMs: unknown): string {
  return typeof durationMs === "number" && Number.isFinite(durationMs) && durationMs > 0 ? `${(durationMs / 1000).toFixed(1)} s` : "--";
}

export type LiveStreamState = "active" | "available" | "unavailable";

export interface CameraInfoRow {
  key: string;
  value: string;
  error?: boolean;
}

const text = (value: unknown): string => (typeof value === "string" ? value : typeof value === "number" && Number.isFinite(value) ? String(value) : "");

// The "Camera Info" rows; rows without a value are left out.
export function cameraInfoRows(camera: TessnetCameraDescriptor): CameraInfoRow[] {
  const width = camera.width;
  const height = camera.height;
  const rate = camera.frameRateHz;
  const live: LiveStreamState = camera.liveViewActive === true ? "active" : camera.liveViewSupported === true ? "available" : "unavailable";
  const rows: CameraInfoRow[] = [
    { key: "name", value: text(camera.name) },
    { key: "uid", value: camera.cameraUid },
    { key: "id", value: text(camera.cameraId) },
    { key: "resolution", value: typeof width === "number" && typeof height === "number" && width > 0 && height > 0 ? `${width} x ${height}` : "" },
    { key: "frameRate", value: typeof rate === "number" && rate > 0 ? `${rate.toFixed(1)} FPS` : "" },
    { key: "encoding", value: text(camera.encoding) },
    { key: "imageTopic", value: text(camera.imageTopic) },
    { key: "cameraInfoTopic", value: text(camera.cameraInfoTopic) },
    { key: "liveView", value: `liveState.${live}` },
    { key: "error", value: text(camera.errorMessage), error: true },
  ];
  return rows.filter((row) => row.value !== "");
}
