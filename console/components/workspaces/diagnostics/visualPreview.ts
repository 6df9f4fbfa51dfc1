// What the inspector draws of a visual sample: a top-down scatter of a point cloud (at most
// 8000 points, every n-th) and an image's pixels as RGBA, whatever its pixel format.

import { decodeVisualSample, type VisualSample } from "../../../platform/visual/visualFrameDecoder";
import type { VisualFrame } from "../../../platform/visual/visualFrames";
import type { VisualSampleRecord } from "./dataMonitorModel";

export const PREVIEW_WIDTH = 360;
export const PREVIEW_HEIGHT = 240;
export const PREVIEW_MAX_POINTS = 8000;
export const DOT_SIZE_PX = 1.25;

export type PreviewResult = { frame: VisualFrame; pixels: Uint8ClampedArray<ArrayBuffer> | null; error: null } | { frame: null; pixels: null; error: string };

export function visualSampleOf(sample: VisualSampleRecord): VisualSample & { streamUid: string } {
  return {
    streamUid: sample.streamUid,
    visualKind: sample.visualKind,
    encoding: sample.encoding,
    metadata: sample.metadata,
    pointCount: sample.pointCount,
    dataTruncated: sample.dataTruncated,
    dataBase64: sample.dataBase64,
    width: sample.width,
    height: sample.height,
    rowStride: sample.rowStride,
    pixelFormat: sample.pixelFormat,
  };
}

export function previewOf(frame: VisualFrame | null, error: string | null, sample: VisualSampleRecord): PreviewResult {
  if (frame) {
    try {
      const pixels = frame.kind === "image" ? imageToRgba(frame.bytes, frame.width, frame.height, frame.rowStride, frame.pixelFormat) : null;
      return { frame, pixels, error: null };
    } catch (failure) {
      return { frame: null, pixels: null, error: failure instanceof Error ? failure.message : String(failure) };
    }
  }
  if (error !== null) return { frame: null, pixels: null, error };
  return { frame: null, pixels: null, error: sample.visualKind === "point_cloud" ? "Point-cloud payload was truncated." : "Visual payload was truncated." };
}

// On the page, for every encoding but Draco (which decodes in its worker).
export function decodePreview(sample: VisualSampleRecord): PreviewResult {
  let frame: VisualFrame | null;
  try {
    frame = decodeVisualSample(visualSampleOf(sample));
  } catch (error) {
    return previewOf(null, error instanceof Error ? error.message : String(error), sample);
  }
  return previewOf(frame, null, sample);
}

// Canvas coordinates (x right, y up) of the points drawn, two numbers per point.
export function scatterPoints(positions: Float32Array, count: number, width = PREVIEW_WIDTH, height = PREVIEW_HEIGHT): Float32Array {
  const step = Math.max(1, Math.ceil(count / PREVIEW_MAX_POINTS));
  const drawn = Math.ceil(count / step);
  let minX = Infinity;
  let minY = Infinity;
  let maxX = -Infinity;
  let maxY = -Infinity;
  for (let i = 0; i < count; i += step) {
    const x = positions[i * 3];
    const y = positions[i * 3 + 1];
    if (x < minX) minX = x;
    if (x > maxX) maxX = x;
    if (y < minY) minY = y;
    if (y > maxY) maxY = y;
  }
  const spanX = Math.max(maxX - minX, 0.001);
  const spanY = Math.max(maxY - minY, 0.001);
  // One scale for both axes, so a ring stays round; the cloud is centred on the other axis.
  const scale = Math.min((width - DOT_SIZE_PX) / spanX, (height - DOT_SIZE_PX) / spanY);
  const offsetX = (width - DOT_SIZE_PX - spanX * scale) / 2;
  const offsetY = (height - DOT_SIZE_PX - spanY * scale) / 2;
  const out = new Float32Array(drawn * 2);
  for (let i = 0, j = 0; i < count; i += step, j += 2) {
    out[j] = offsetX + (positions[i * 3] - minX) * scale;
    out[j + 1] = offsetY + (maxY - positions[i * 3 + 1]) * scale;
  }
  return out;
}

// RGBA pixels of a raw image: "rgba"/"bgra" 4 bytes with alpha, "rgb"/"bgr" 3, else one grey
// byte; blue-first formats swap red and blue. Rows start at multiples of the row stride. A
// stride shorter than a row's pixels, or rows past the bytes, is refused before anything is
// allocated: the sizes come from the peer.
export function imageToRgba(bytes: Uint8Array, width: number, height: number, rowStride: number, pixelFormat: string): Uint8ClampedArray<ArrayBuffer> {
  const format = pixelFormat.toLowerCase();
  const alpha = format.includes("rgba") || format.includes("bgra");
  const perPixel = alpha ? 4 : format.includes("rgb") || format.includes("bgr") ? 3 : 1;
  const swap = format.includes("bgr");
  if (!(width > 0 && height > 0) || rowStride < width * perPixel || bytes.length < rowStride * (height - 1) + width * perPixel) {
    throw new Error("Invalid TessNet image frame.");
  }
  const out = new Uint8ClampedArray(width * height * 4);
  for (let y = 0; y < height; y += 1) {
    for (let x = 0; x < width; x += 1) {
      const at = y * rowStride + x * perPixel;
      const o = (y * width + x) * 4;
      if (perPixel === 1) {
        out[o] = out[o + 1] = out[o + 2] = bytes[at];
        out[o + 3] = 255;
        continue;
      }
      out[o] = bytes[at + (swap ? 2 : 0)];
      out[o + 1] = bytes[at + 1];
      out[o + 2] = bytes[at + (swap ? 0 : 2)];
      out[o + 3] = alpha ? bytes[at + 3] : 255;
    }
  }
  return out;
}
