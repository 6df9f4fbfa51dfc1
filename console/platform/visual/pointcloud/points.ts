// What every point-cloud reader shares: the records, uniform downsampling, colour scaling,
// a growing point buffer, metadata, chunking and the fingerprint.

export type PointCloudFormat = "pcd" | "ply" | "las" | "laz";

export interface Bounds {
  min: { x: number; y: number; z: number };
  max: { x: number; y: number; z: number };
}

export interface PointCloudMetadata {
  sourceName: string;
  format: "pcd" | "ply";
  pointCount: number;
  bounds: Bounds;
  center: { x: number; y: number; z: number };
  hasColor: boolean;
  hasNormals: boolean;
  hasIntensity: boolean;
  coordinateFrame: "local-enu";
}

export interface PointCloudChunk {
  id: string;
  positions: Float32Array;
  colors: Float32Array | null;
  normals: Float32Array | null;
  intensity: Float32Array | null;
  bounds: Bounds;
  count: number;
}

export interface DecodeOptions {
  targetPoints: number;
  rangeMinMillions: number;
  rangeMaxMillions: number;
  geometryBudgetMB: number;
  chunkPoints: number;
  chunkBatch: number;
}

export const DEFAULT_DECODE_OPTIONS: DecodeOptions = {
  targetPoints: 3_000_000,
  rangeMinMillions: 1,
  rangeMaxMillions: 5,
  geometryBudgetMB: 100,
  chunkPoints: 200_000,
  chunkBatch: 2,
};

export interface DecodedPoints {
  positions: Float32Array;
  colors: Float32Array | null;
  normals: Float32Array | null;
  intensity: Float32Array | null;
  count: number;
}

export interface DecodedCloud extends DecodedPoints {
  metadata: PointCloudMetadata;
}

export const HEADER_SCAN_BYTES = 1_048_576;

export function formatFromName(name: string): PointCloudFormat {
  const dot = name.lastIndexOf(".");
  const extension = dot >= 0 ? name.slice(dot + 1).toLowerCase() : "";
  if (extension === "pcd" || extension === "ply" || extension === "las" || extension === "laz") return extension;
  throw new Error(`Unsupported point cloud format: ${name}`);
}

// 32 bytes per drawn point.
export function effectiveTargetPoints(options: Pick<DecodeOptions, "targetPoints" | "geometryBudgetMB">): number {
  return Math.max(1, Math.min(options.targetPoints, Math.floor((options.geometryBudgetMB * 1_048_576) / 32)));
}

// Keeps K = min(N, T) of N points spread evenly over the file order.
export class UniformSelector {
  private index = 0;
  private readonly kept: number;
  constructor(
    private readonly total: number,
    target: number,
  ) {
    this.kept = Math.max(0, Math.min(total, target));
  }
  get expected(): number {
    return this.kept;
  }
  // Whether the next point in file order is kept.
  next(): boolean {
    const i = this.index++;
    if (this.kept === 0 || this.total === 0) return false;
    if (this.kept >= this.total) return true;
    return Math.floor(((i + 1) * this.kept) / this.total) > Math.floor((i * this.kept) / this.total);
  }
}

// Separate colour components: a fixed divisor by the field's type, else the automatic scale.
export function colourDivisor(integerBytes: number | null): number | null {
  if (integerBytes === 1) return 255;
  if (integerBytes === 2) return 65535;
  return null;
}

export function automaticScale(r: number, g: number, b: number): number {
  const largest = Math.max(Math.abs(r), Math.abs(g), Math.abs(b));
  if (largest <= 1) return 1;
  if (largest <= 255) return 255;
  return 65535;
}

export function unit(v: number): number {
  if (!Number.isFinite(v)) return 0;
  return v < 0 ? 0 : v > 1 ? 1 : v;
}

export interface PointFeatures {
  color: boolean;
  normals: boolean;
  intensity: boolean;
}

export class PointBuffer {
  positions: Float32Array;
  colors: Float32Array | null;
  normals: Float32Array | null;
  intensity: Float32Array | null;
  count = 0;
  private capacity: number;

  constructor(
    readonly features: PointFeatures,
    capacity: number,
  ) {
    this.capacity = Math.max(1, capacity);
    this.positions = new Float32Array(this.capacity * 3);
    this.colors = features.color ? new Float32Array(this.capacity * 3) : null;
    this.normals = features.normals ? new Float32Array(this.capacity * 3) : null;
    this.intensity = features.intensity ? new Float32Array(this.capacity) : null;
  }

  push(x: number, y: number, z: number, r: number, g: number, b: number, nx: number, ny: number, nz: number, i: number): void {
    if (this.count === this.capacity) this.grow();
    const n = this.count++;
    this.positions[n * 3] = x;
    this.positions[n * 3 + 1] = y;
    this.positions[n * 3 + 2] = z;
    if (this.colors) {
      this.colors[n * 3] = r;
      this.colors[n * 3 + 1] = g;
      this.colors[n * 3 + 2] = b;
    }
    if (this.normals) {
      this.normals[n * 3] = nx;
      this.normals[n * 3 + 1] = ny;
      this.normals[n * 3 + 2] = nz;
    }
    if (this.intensity) this.intensity[n] = i;
  }

  // The points as arrays of exactly the kept count.
  trimmed(): DecodedPoints {
    const n = this.count;
    return {
      positions: this.positions.slice(0, n * 3),
      colors: this.colors ? this.colors.slice(0, n * 3) : null,
      normals: this.normals ? this.normals.slice(0, n * 3) : null,
      intensity: this.intensity ? this.intensity.slice(0, n) : null,
      count: n,
    };
  }

  // Takes the first `n` points out, leaving the rest for later.
  take(n: number): DecodedPoints {
    const head = {
      positions: this.positions.slice(0, n * 3),
      colors: this.colors ? this.colors.slice(0, n * 3) : null,
      normals: this.normals ? this.normals.slice(0, n * 3) : null,
      intensity: this.intensity ? this.intensity.slice(0, n) : null,
      count: n,
    };
    this.positions.copyWithin(0, n * 3, this.count * 3);
    this.colors?.copyWithin(0, n * 3, this.count * 3);
    this.normals?.copyWithin(0, n * 3, this.count * 3);
    this.intensity?.copyWithin(0, n, this.count);
    this.count -= n;
    return head;
  }

  private grow(): void {
    const capacity = this.capacity * 2;
    const widen = (a: Float32Array | null, per: number) => {
      if (!a) return null;
      const b = new Float32Array(capacity * per);
      b.set(a);
      return b;
    };
    this.positions = widen(this.positions, 3) as Float32Array;
    this.colors = widen(this.colors, 3);
    this.normals = widen(this.normals, 3);
    this.intensity = widen(this.intensity, 1);
    this.capacity = capacity;
  }
}

export function boundsOf(positions: Float32Array, count = positions.length / 3): Bounds {
  if (count === 0) return { min: { x: 0, y: 0, z: 0 }, max: { x: 0, y: 0, z: 0 } };
  let minX = Infinity;
  let minY = Infinity;
  let minZ = Infinity;
  let maxX = -Infinity;
  let maxY = -Infinity;
  let maxZ = -Infinity;
  for (let i = 0; i < count * 3; i += 3) {
    const x = positions[i];
    const y = positions[i + 1];
    const z = positions[i + 2];
    if (x < minX) minX = x;
    if (x > maxX) maxX = x;
    if (y < minY) minY = y;
    if (y > maxY) maxY = y;
    if (z < minZ) minZ = z;
    if (z > maxZ) maxZ = z;
  }
  return { min: { x: minX, y: minY, z: minZ }, max: { x: maxX, y: maxY, z: maxZ } };
}

export function metadataOf(
  sourceName: string,
  format: "pcd" | "ply",
  points: DecodedPoints,
  features: PointFeatures,
  pointCount = points.count,
): PointCloudMetadata {
  const bounds = boundsOf(points.positions, points.count);
  return {
    sourceName,
    format,
    pointCount,
    bounds,
    center: {
      x: (bounds.min.x + bounds.max.x) / 2,
      y: (bounds.min.y + bounds.max.y) / 2,
      z: (bounds.min.z + bounds.max.z) / 2,
    },
    hasColor: features.color,
    hasNormals: features.normals,
    hasIntensity: features.intensity,
    coordinateFrame: "local-enu",
  };
}

export function chunkOf(id: string, points: DecodedPoints, start = 0, count = points.count): PointCloudChunk {
  const positions = points.positions.subarray(start * 3, (start + count) * 3);
  return {
    id,
    positions,
    colors: points.colors ? points.colors.subarray(start * 3, (start + count) * 3) : null,
    normals: points.normals ? points.normals.subarray(start * 3, (start + count) * 3) : null,
    intensity: points.intensity ? points.intensity.subarray(start, start + count) : null,
    bounds: boundsOf(positions, count),
    count,
  };
}

// Consecutive runs of `chunkPoints`; views into the arrays.
export function chunksOf(points: DecodedPoints, chunkPoints: number, prefix = "chunk-"): PointCloudChunk[] {
  const size = Math.max(1, Math.floor(chunkPoints));
  const chunks: PointCloudChunk[] = [];
  for (let start = 0, n = 0; start < points.count; start += size, n += 1) {
    chunks.push(chunkOf(prefix + n, points, start, Math.min(size, points.count - start)));
  }
  return chunks;
}

function fnv1a32(bytes: Uint8Array): string {
  let hash = 0x811c9dc5;
  for (let i = 0; i < bytes.length; i += 1) {
    hash ^= bytes[i];
    hash = Math.imul(hash, 0x01000193) >>> 0;
  }
  return hash.toString(16).padStart(8, "0");
}

export async function fingerprintOf(sourceName: string, keptPoints: number, bytes: Uint8Array): Promise<string> {
  let digest: string;
  const subtle = globalThis.crypto?.subtle;
  if (subtle) {
    const hash = new Uint8Array(await subtle.digest("SHA-256", bytes as Uint8Array<ArrayBuffer>));
    digest = Array.from(hash.subarray(0, 8), (b) => b.toString(16).padStart(2, "0")).join("");
  } else {
    digest = fnv1a32(bytes);
  }
  return `${sourceName}:${keptPoints}:${digest}`;
}

// The header's text, at most the first 1 MiB, read in doubling blocks only until `ends` (a
// global pattern) is found in it: a small header costs no 1 MiB string.
export function headerText(bytes: Uint8Array, ends: RegExp): string {
  const limit = Math.min(bytes.length, HEADER_SCAN_BYTES);
  let text = "";
  let block = 4096;
  while (text.length < limit) {
    // From the start of the line the last block left open.
    const from = Math.max(0, text.lastIndexOf("\n"));
    text += asciiText(bytes, text.length, Math.min(limit, text.length + block));
    block *= 2;
    ends.lastIndex = from;
    if (ends.test(text)) break;
  }
  return text;
}

// Header text: bytes as characters one to one, so offsets in the text are offsets in the file.
export function asciiText(bytes: Uint8Array, start: number, end: number): string {
  let text = "";
  for (let at = start; at < end; at += 8192) {
    text += String.fromCharCode(...bytes.subarray(at, Math.min(end, at + 8192)));
  }
  return text;
}
