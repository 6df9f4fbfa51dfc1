// One visual sample to one frame: "TNPC"/"TNP2" point clouds, JSON marker arrays, raw images.
// Runs on the page; reads the payload through one DataView, no object per point.

import type { TessnetVisualSampleSnapshot } from "../bridge/records";
import { decodeBase64 } from "./base64";
import { parseMarker } from "./markers";
import {
  MAX_FRAME_POINTS,
  POINT_CLOUD_F32,
  POINT_CLOUD_INT16,
  validatePointCloudFrame,
  type ImageFrame,
  type MarkerArrayFrame,
  type PointCloudFrame,
  type SceneMarker,
  type VisualFrame,
} from "./visualFrames";

export type VisualSample = Pick<
  TessnetVisualSampleSnapshot,
  "visualKind" | "encoding" | "metadata" | "pointCount" | "dataTruncated" | "dataBase64"
> &
  Partial<Pick<TessnetVisualSampleSnapshot, "width" | "height" | "rowStride" | "pixelFormat" | "streamUid" | "sequence">>;

const HEADER_BYTES = 16;
const MAGIC_F32 = 0x4350_4e54; // "TNPC" read little-endian
const MAGIC_INT16 = 0x3250_4e54; // "TNP2"

export const FRAME_ERRORS = {
  invalidFrame: "Invalid TessNet point-cloud frame.",
  layout: "Unsupported TessNet point-cloud layout.",
  quantization: "Invalid int16 point-cloud quantization metadata.",
  markers: "Invalid TessNet marker-array frame.",
  image: "Invalid TessNet image frame.",
} as const;

// Nothing for a truncated sample: there is nothing whole to draw.
export function decodeVisualSample(sample: VisualSample): VisualFrame | null {
  if (sample.dataTruncated) return null;
  const bytes = decodeBase64(sample.dataBase64 ?? "");
  switch (sample.visualKind) {
    case "point_cloud":
      return decodePointCloudFrame(bytes, sample);
    case "marker_array":
      return decodeMarkerArray(bytes);
    case "image":
      return checkImage(bytes, sample);
    default:
      throw new Error(`Unsupported visual kind: ${sample.visualKind}`);
  }
}

export function decodePointCloudFrame(
  bytes: Uint8Array,
  sample: Pick<VisualSample, "encoding" | "metadata" | "pointCount">,
): PointCloudFrame {
  const int16 = sample.encoding === POINT_CLOUD_INT16;
  if (!int16 && sample.encoding !== POINT_CLOUD_F32) {
    throw new Error(`Unsupported point-cloud encoding: ${sample.encoding}`);
  }
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  if (bytes.byteLength < HEADER_BYTES || view.getUint32(0, true) !== (int16 ? MAGIC_INT16 : MAGIC_F32)) {
    throw new Error(FRAME_ERRORS.invalidFrame);
  }
  const version = view.getUint16(4, true);
  const intensityFlag = view.getUint16(6, true);
  const count = view.getUint32(8, true);
  const stride = view.getUint32(12, true);
  if (
    version !== 1 ||
    intensityFlag > 1 ||
    stride !== (int16 ? 8 : 16) ||
    count > MAX_FRAME_POINTS ||
    bytes.byteLength !== HEADER_BYTES + count * stride
  ) {
    throw new Error(FRAME_ERRORS.layout);
  }
  const hasIntensity = intensityFlag === 1;
  const positions = new Float32Array(count * 3);
  const intensity = hasIntensity ? new Float32Array(count) : null;
  if (int16) {
    const q = quantization(sample.metadata ?? {}, hasIntensity);
    const [ox, oy, oz] = q.origin;
    const span = (q.intensityMax - q.intensityMin) / 255;
    for (let i = 0, at = HEADER_BYTES; i < count; i += 1, at += 8) {
      positions[i * 3] = ox + view.getInt16(at, true) * q.scale;
      positions[i * 3 + 1] = oy + view.getInt16(at + 2, true) * q.scale;
      positions[i * 3 + 2] = oz + view.getInt16(at + 4, true) * q.scale;
      if (intensity) intensity[i] = q.intensityMin + view.getUint8(at + 6) * span;
    }
  } else {
    for (let i = 0, at = HEADER_BYTES; i < count; i += 1, at += 16) {
      positions[i * 3] = view.getFloat32(at, true);
      positions[i * 3 + 1] = view.getFloat32(at + 4, true);
      positions[i * 3 + 2] = view.getFloat32(at + 8, true);
      if (intensity) intensity[i] = view.getFloat32(at + 12, true);
    }
  }
  return validatePointCloudFrame({ kind: "point_cloud", positions, intensity, pointCount: count }, sample.pointCount, sample.metadata);
}

interface Quantization {
  origin: [number, number, number];
  scale: number;
  intensityMin: number;
  intensityMax: number;
}

function finiteText(text: string | undefined): number | null {
  if (text === undefined || text.trim() === "") return null;
  const value = Number(text);
  return Number.isFinite(value) ? value : null;
}

function quantization(metadata: { [key: string]: string }, hasIntensity: boolean): Quantization {
  const fail = (): never => {
    throw new Error(FRAME_ERRORS.quantization);
  };
  let origin: unknown;
  try {
    origin = JSON.parse(metadata["visual.origin_xyz"] ?? "");
  } catch {
    fail();
  }
  if (!Array.isArray(origin) || origin.length !== 3 || !origin.every((v) => typeof v === "number" && Number.isFinite(v))) fail();
  const scale = finiteText(metadata["visual.quantization_scale_m"]);
  if (scale === null || !(scale > 0)) fail();
  let intensityMin = 0;
  let intensityMax = 0;
  if (hasIntensity) {
    const min = finiteText(metadata["visual.intensity_min"]);
    const max = finiteText(metadata["visual.intensity_max"]);
    if (min === null || max === null || max < min) fail();
    intensityMin = min as number;
    intensityMax = max as number;
  }
  return { origin: origin as [number, number, number], scale: scale as number, intensityMin, intensityMax };
}

export function decodeMarkerArray(bytes: Uint8Array): MarkerArrayFrame {
  let value: unknown;
  try {
    value = JSON.parse(new TextDecoder("utf-8", { fatal: true }).decode(bytes));
  } catch {
    throw new Error(FRAME_ERRORS.markers);
  }
  const list = (value as { markers?: unknown } | null)?.markers;
  if (typeof value !== "object" || value === null || !Array.isArray(list)) throw new Error(FRAME_ERRORS.markers);
  const markers: SceneMarker[] = [];
  for (const element of list) {
    const marker = parseMarker(element);
    if (marker) markers.push(marker);
  }
  return { kind: "marker_array", markers, value };
}

function checkImage(bytes: Uint8Array, sample: VisualSample): ImageFrame {
  const width = sample.width ?? 0;
  const height = sample.height ?? 0;
  const rowStride = sample.rowStride ?? 0;
  if (!(width > 0 && height > 0 && rowStride > 0) || bytes.byteLength < rowStride * height) {
    throw new Error(FRAME_ERRORS.image);
  }
  return { kind: "image", width, height, rowStride, pixelFormat: sample.pixelFormat ?? "", bytes };
}
