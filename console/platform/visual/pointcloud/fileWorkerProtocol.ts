// Messages between the page and the point-cloud file worker, and the decoding it does,
// shared by the worker and the page's fallback.

import { decodePointCloudBuffer } from "./decode";
import { chunksOf, effectiveTargetPoints, fingerprintOf, formatFromName, type DecodeOptions, type PointCloudChunk, type PointCloudMetadata } from "./points";

export type FileWorkerRequest =
  | { type: "load"; file: Blob & { name: string }; options: DecodeOptions }
  | { type: "decode-buffer"; sourceName: string; buffer: ArrayBuffer; options: DecodeOptions };

export type FileWorkerMessage =
  | { type: "metadata"; fingerprint: string; metadata: PointCloudMetadata }
  | { type: "chunk"; chunk: PointCloudChunk }
  | { type: "done" }
  | { type: "error"; error: string };

export interface DecodedFile {
  fingerprint: string;
  metadata: PointCloudMetadata;
  chunks: PointCloudChunk[];
}

export async function decodeFileBytes(sourceName: string, bytes: Uint8Array, options: DecodeOptions): Promise<DecodedFile> {
  const format = formatFromName(sourceName);
  const cloud = decodePointCloudBuffer(bytes, format, effectiveTargetPoints(options), sourceName);
  const fingerprint = await fingerprintOf(sourceName, cloud.count, bytes);
  return { fingerprint, metadata: cloud.metadata, chunks: chunksOf(cloud, options.chunkPoints) };
}

// A chunk in fresh buffers of its own, so that they can be transferred.
export function detachedChunk(chunk: PointCloudChunk): { chunk: PointCloudChunk; transfer: ArrayBuffer[] } {
  const copy = (a: Float32Array | null) => (a ? new Float32Array(a) : null);
  const out: PointCloudChunk = {
    ...chunk,
    positions: new Float32Array(chunk.positions),
    colors: copy(chunk.colors),
    normals: copy(chunk.normals),
    intensity: copy(chunk.intensity),
  };
  const transfer = [out.positions, out.colors, out.normals, out.intensity].filter((a): a is Float32Array => a !== null).map((a) => a.buffer as ArrayBuffer);
  return { chunk: out, transfer };
}
