// Reading a file the host is still downloading from the vehicle: pieces at increasing
// offsets, decoded as they arrive. Splats and PLY files are read whole first; a compressed
// PCD is decoded once all of it is there.

import { t } from "../../../platform/runtime/texts";
import type { DesktopBridge } from "../../../platform/bridge/desktopBridge";
import type { TessnetDataFilePartialSnapshot } from "../../../platform/bridge/records";
import { decodeBase64 } from "../../../platform/visual/base64";
import { decodePointCloudBuffer } from "../../../platform/visual/pointcloud/decode";
import { createPointCloudFileWorker, importAborted, readInWorker, type FileWorkerLike } from "../../../platform/visual/pointcloud/fileReader";
import { boundsOf, chunksOf, fingerprintOf, formatFromName, type PointCloudChunk, type PointCloudMetadata } from "../../../platform/visual/pointcloud/points";
import { readGaussianPly, readSplatFile, type GaussianSplat } from "../../../platform/visual/pointcloud/splat";
import { StreamingPointCloudDecoder, type StreamMode } from "../../../platform/visual/pointcloud/streaming";

export const STALL_MS = 15_000;
export const EMPTY_READ_WAIT_MS = 40;
export const READ_MAX_BYTES = 2_097_152;

export interface TransferClock {
  now(): number;
  sleep(ms: number): Promise<void>;
  nextFrame(): Promise<void>;
}

export interface TransferCallbacks {
  progress(downloaded: number, total: number): void;
  mode(mode: StreamMode): void;
  metadata(fingerprint: string, metadata: PointCloudMetadata): void;
  chunk(chunk: PointCloudChunk): void;
  splat(splat: GaussianSplat | null): void;
}

export interface TransferRequest {
  bridge: Pick<DesktopBridge, "readTessnetDataFilePartial">;
  vehicleKey: string;
  fileId: string;
  name: string;
  targetPoints: number;
  chunkPoints: number;
  chunkBatch: number;
  signal: AbortSignal;
  clock: TransferClock;
  createWorker?: () => FileWorkerLike | null;
}

function checkAbort(signal: AbortSignal): void {
  if (signal.aborted) throw signal.reason instanceof Error ? signal.reason : importAborted();
}

async function read(request: TransferRequest, offset: number): Promise<TessnetDataFilePartialSnapshot> {
  const result = await request.bridge.readTessnetDataFilePartial(request.vehicleKey, request.fileId, offset, READ_MAX_BYTES);
  if (result.cacheState === "failed") throw new Error(result.error || t("shell.viewport.pointCloud.remoteTransferFailed"));
  return result;
}

function splatMetadata(name: string, splat: GaussianSplat): PointCloudMetadata {
  const bounds = boundsOf(splat.positions, splat.count);
  return {
    sourceName: name,
    format: "ply",
    pointCount: splat.count,
    bounds,
    center: { x: (bounds.min.x + bounds.max.x) / 2, y: (bounds.min.y + bounds.max.y) / 2, z: (bounds.min.z + bounds.max.z) / 2 },
    hasColor: true,
    hasNormals: false,
    hasIntensity: false,
    coordinateFrame: "local-enu",
  };
}

export async function runRemoteTransfer(request: TransferRequest, on: TransferCallbacks): Promise<void> {
  const lower = request.name.toLowerCase();
  if (lower.endsWith(".splat") || lower.endsWith(".ply")) return readWholeFirst(request, on, lower.endsWith(".splat"));
  return stream(request, on);
}

async function readWholeFirst(request: TransferRequest, on: TransferCallbacks, splatName: boolean): Promise<void> {
  const parts: Uint8Array[] = [];
  let offset = 0;
  for (;;) {
    checkAbort(request.signal);
    const result = await read(request, offset);
    on.progress(result.downloadedBytes, result.totalBytes || result.downloadedBytes);
    const bytes = decodeBase64(result.dataBase64 ?? "");
    parts.push(bytes);
    offset += bytes.length;
    if (result.eof) break;
    if (bytes.length === 0) await request.clock.sleep(EMPTY_READ_WAIT_MS);
  }
  const whole = new Uint8Array(offset);
  let at = 0;
  for (const p of parts) {
    whole.set(p, at);
    at += p.length;
  }
  const splat = splatName ? readSplatFile(whole) : readGaussianPly(whole);
  if (splat) {
    on.splat(splat);
    on.metadata(`${request.name}:${splat.count}`, splatMetadata(request.name, splat));
    return;
  }
  if (splatName) throw new Error(t("shell.viewport.pointCloud.splatFieldsMissing"));
  on.splat(null);
  await decodeDeferred(request, on, whole);
}

async function stream(request: TransferRequest, on: TransferCallbacks): Promise<void> {
  on.splat(null);
  const decoder = new StreamingPointCloudDecoder(request.name, request.targetPoints, request.chunkPoints);
  let offset = 0;
  let lastDownloaded = -1;
  let lastChangeMs = request.clock.now();
  let metadataSent = false;
  let emitted = 0;
  let reportedMode: StreamMode = "unknown";
  const report = async (step: { metadata: PointCloudMetadata | null; chunks: PointCloudChunk[] }) => {
    if (step.metadata && !metadataSent) {
      metadataSent = true;
      on.metadata(`${request.name}:${step.metadata.pointCount}`, step.metadata);
    }
    for (const chunk of step.chunks) {
      on.chunk(chunk);
      emitted += 1;
      if (emitted % Math.max(1, request.chunkBatch) === 0) await request.clock.nextFrame();
    }
  };
  for (;;) {
    checkAbort(request.signal);
    const result = await read(request, offset);
    on.progress(result.downloadedBytes, result.totalBytes);
    const bytes = decodeBase64(result.dataBase64 ?? "");
    const now = request.clock.now();
    if (result.downloadedBytes !== lastDownloaded || bytes.length > 0) {
      lastDownloaded = result.downloadedBytes;
      lastChangeMs = now;
    } else if (now - lastChangeMs >= STALL_MS) {
      throw new Error("Point-cloud transfer stalled");
    }
    const step = decoder.push(bytes);
    if (decoder.mode !== reportedMode) {
      reportedMode = decoder.mode;
      on.mode(reportedMode);
    }
    await report(step);
    offset += bytes.length;
    if (result.eof) break;
    if (bytes.length === 0) await request.clock.sleep(EMPTY_READ_WAIT_MS);
  }
  on.mode(decoder.mode);
  const deferred = decoder.takeDeferredBuffer();
  if (deferred) {
    await decodeDeferred(request, on, deferred);
    return;
  }
  await report(decoder.finish());
}

// A whole buffer: in a decoding worker, or on the page when that is unavailable or fails.
async function decodeDeferred(request: TransferRequest, on: TransferCallbacks, bytes: Uint8Array): Promise<void> {
  const options = {
    targetPoints: request.targetPoints,
    rangeMinMillions: 1,
    rangeMaxMillions: 5,
    geometryBudgetMB: 512,
    chunkPoints: request.chunkPoints,
    chunkBatch: request.chunkBatch,
  };
  const batch = Math.max(1, request.chunkBatch);
  const worker = (request.createWorker ?? createPointCloudFileWorker)();
  if (worker) {
    const copy = bytes.slice();
    let delivered = false;
    try {
      const read = await readInWorker(worker, { type: "decode-buffer", sourceName: request.name, buffer: copy.buffer, options }, [copy.buffer], request.signal);
      delivered = true;
      on.metadata(read.fingerprint, read.metadata);
      let n = 0;
      for await (const chunk of read.chunks) {
        on.chunk(chunk);
        n += 1;
        if (n % batch === 0) await request.clock.nextFrame();
      }
      return;
    } catch (error) {
      // Once the worker has answered, its failure is the file's; before, the page tries.
      if (delivered || request.signal.aborted) throw error;
    }
  }
  const cloud = decodePointCloudBuffer(bytes, formatFromName(request.name) === "ply" ? "ply" : "pcd", request.targetPoints, request.name);
  on.metadata(await fingerprintOf(request.name, cloud.count, bytes), cloud.metadata);
  let n = 0;
  for (const chunk of chunksOf(cloud, request.chunkPoints)) {
    checkAbort(request.signal);
    on.chunk(chunk);
    n += 1;
    if (n % batch === 0) await request.clock.nextFrame();
  }
}
