// The decoded forms of visual samples, the media types the console knows and the checks a
// point-cloud frame passes whichever way it was decoded.

export const POINT_CLOUD_F32 = "application/vnd.tessnet.pointcloud.xyz-i-f32-le;version=1";
export const POINT_CLOUD_INT16 = "application/vnd.tessnet.pointcloud.xyz-i-int16-le;version=1";
export const POINT_CLOUD_DRACO = "application/vnd.tessnet.pointcloud.draco;version=1";

export const MAX_FRAME_POINTS = 1_000_000;

export interface PointCloudFrame {
  kind: "point_cloud";
  positions: Float32Array;
  intensity: Float32Array | null;
  pointCount: number;
}

export interface Vector3 {
  x: number;
  y: number;
  z: number;
}
export interface Quaternion extends Vector3 {
  w: number;
}
export interface Colour {
  r: number;
  g: number;
  b: number;
  a: number;
}

export interface SceneMarker {
  ns: string;
  id: number;
  type: string;
  action: string;
  pose: { position: Vector3; orientation: Quaternion };
  scale: Vector3;
  color: Colour;
  points: Vector3[];
  colors: Colour[];
  text: string;
  lifetimeMs: number;
  meshResource: string;
}

export interface MarkerArrayFrame {
  kind: "marker_array";
  markers: SceneMarker[];
  value: unknown;
}

export interface ImageFrame {
  kind: "image";
  width: number;
  height: number;
  rowStride: number;
  pixelFormat: string;
  bytes: Uint8Array;
}

export type VisualFrame = PointCloudFrame | MarkerArrayFrame | ImageFrame;

export const POINT_CLOUD_ERRORS = {
  count: "Point-cloud count exceeds limits or disagrees with metadata.",
  intensityMetadata: "Point-cloud intensity metadata disagrees with payload.",
  nonFinite: "TessNet point-cloud contains a non-finite value.",
} as const;

// Shared by the plain frames and the Draco worker's answers.
export function validatePointCloudFrame(
  frame: PointCloudFrame,
  expectedCount: number | null,
  metadata: { [key: string]: string } | undefined,
): PointCloudFrame {
  const count = frame.pointCount;
  if (count > MAX_FRAME_POINTS || (expectedCount !== null && expectedCount !== undefined && count !== expectedCount)) {
    throw new Error(POINT_CLOUD_ERRORS.count);
  }
  const declared = metadata?.["visual.intensity_present"];
  if (declared !== undefined && (declared === "true") !== (frame.intensity !== null)) {
    throw new Error(POINT_CLOUD_ERRORS.intensityMetadata);
  }
  if (!allFinite(frame.positions) || (frame.intensity !== null && !allFinite(frame.intensity))) {
    throw new Error(POINT_CLOUD_ERRORS.nonFinite);
  }
  return frame;
}

function allFinite(values: Float32Array): boolean {
  for (let i = 0; i < values.length; i += 1) {
    // NaN fails both comparisons; the infinities fail one.
    const v = values[i];
    if (!(v > -Infinity && v < Infinity)) return false;
  }
  return true;
}
