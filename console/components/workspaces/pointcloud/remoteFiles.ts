// The remote picker's rules: which files it lists, the render-target tiers, sizes as the
// rows show them, the failure texts and the upload's capability check.

import type { DesktopBridge } from "../../../platform/bridge/desktopBridge";
import type { TessnetDataFileEntry } from "../../../platform/bridge/records";
import { rawText, textKey, type TextRef } from "../../../platform/runtime/commands/textRef";

export const POINT_CLOUD_STORAGE = "vantor-data";
export const POINT_CLOUD_EXTENSIONS = ["pcd", "ply", "las", "laz"];
export const UPLOAD_CAPABILITY = "media-file-put-v1";
export const UPLOAD_UNSUPPORTED: TextRef = textKey("shell.viewport.pointCloud.uploadUnsupportedBridge");

export function extensionOf(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot >= 0 ? name.slice(dot + 1).toLowerCase() : "";
}

// Up to 100 pages of 200; point-cloud files of the vehicle's data storage by path.
export async function listPointCloudFiles(
  bridge: Pick<DesktopBridge, "listTessnetDataFiles">,
  vehicleKey: string,
): Promise<TessnetDataFileEntry[]> {
  const entries: TessnetDataFileEntry[] = [];
  let pageToken: string | null = null;
  for (let page = 0; page < 100; page += 1) {
    const query: { storageId: string; pageSize: number; pageToken?: string } = { storageId: POINT_CLOUD_STORAGE, pageSize: 200 };
    if (pageToken) query.pageToken = pageToken;
    const result = await bridge.listTessnetDataFiles(vehicleKey, query);
    entries.push(...(result.entries ?? []));
    pageToken = result.nextPageToken ?? null;
    if (!pageToken) break;
  }
  return entries
    .filter((e) => e.entryType === "file" && e.storageId === POINT_CLOUD_STORAGE && POINT_CLOUD_EXTENSIONS.includes(extensionOf(e.name)))
    .sort((a, b) => (a.relativePath < b.relativePath ? -1 : a.relativePath > b.relativePath ? 1 : 0));
}

export interface RenderTier {
  points: number;
  textKey: string;
}

export function renderTiers(rangeMinMillions: number, rangeMaxMillions: number): RenderTier[] {
  return [0, 1, 2, 3, 4].map((i) => ({
    points: Math.round((rangeMinMillions + ((rangeMaxMillions - rangeMinMillions) * i) / 4) * 1_000_000),
    textKey: `shell.viewport.pointCloud.tiers.${i + 1}`,
  }));
}

export function nearestTier(tiers: RenderTier[], targetPoints: number): number {
  let best = 0;
  for (let i = 1; i < tiers.length; i += 1) {
    if (Math.abs(tiers[i].points - targetPoints) < Math.abs(tiers[best].points - targetPoints)) best = i;
  }
  return best;
}

export function millionsText(points: number): string {
  const millions = points / 1_000_000;
  return Number.isInteger(millions) ? String(millions) : millions.toFixed(1);
}

export function sizeText(bytes: number | null | undefined): string {
  if (bytes === null || bytes === undefined || !Number.isFinite(bytes) || bytes < 0) return "—";
  if (bytes < 1024) return `${bytes} B`;
  const units = ["KB", "MB", "GB", "TB"];
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return `${value < 10 ? value.toFixed(1) : Math.round(value).toFixed(0)} ${units[unit]}`;
}

export function rowDetail(entry: TessnetDataFileEntry): string {
  return `${extensionOf(entry.name).toUpperCase()} · ${sizeText(entry.sizeBytes)}`;
}

// What the picker shows for a failed open: LAS and LAZ get texts of their own; any other
// failure is the reader's or the back end's words after the picker's own lead-in.
export function openFailureText(fileName: string, message: string): TextRef {
  const extension = extensionOf(fileName);
  const lower = message.toLowerCase();
  if (extension === "laz" && ["laz", "decoder", "unsupported"].some((w) => lower.includes(w))) return textKey("shell.viewport.pointCloud.lazUnsupported");
  if (extension === "las" && ["preview", "las", "unsupported"].some((w) => lower.includes(w))) return textKey("shell.viewport.pointCloud.previewFailed");
  return failedWith(message);
}

export function failedWith(message: string): TextRef {
  return textKey("shell.viewport.pointCloud.failedWith", { lead: textKey("shell.viewport.pointCloud.remoteLoadFailed"), reason: rawText(message) });
}

export function canUpload(capabilities: readonly string[] | null | undefined): boolean {
  return (capabilities ?? []).some((c) => c.trim().toLowerCase() === UPLOAD_CAPABILITY);
}
