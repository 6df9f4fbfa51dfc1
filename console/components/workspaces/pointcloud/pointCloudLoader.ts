// Fills one point-cloud slot from a local file or from a file stored on the vehicle. Only
// the newest remote transfer reaches the slot: a generation counter and an abort controller
// make the results of a superseded load harmless.

import { t } from "../../../platform/runtime/texts";
import type { DesktopBridge } from "../../../platform/bridge/desktopBridge";
import type { JsonObject, TessnetDataFileEntry } from "../../../platform/bridge/records";
import { nextAnimationFrame, readPointCloudFile, type FileWorkerLike, type PointCloudRead } from "../../../platform/visual/pointcloud/fileReader";
import { DEFAULT_DECODE_OPTIONS, type DecodeOptions, type PointCloudMetadata } from "../../../platform/visual/pointcloud/points";
import { runRemoteTransfer, type TransferClock } from "./remoteTransfer";
import { setCurrentSplat, usePointCloudStore, type ColorMode, type SlotActions } from "./pointCloudSlots";

const stalledText = () => t("shell.viewport.pointCloud.transferStalledStopped");

export interface CameraTarget {
  preset: "iso";
  projection: "perspective";
  target: { x: number; y: number; z: number };
  distance: number;
}

export interface LoaderOptions {
  bridge: Pick<DesktopBridge, "prepareTessnetDataFile" | "readTessnetDataFilePartial" | "cancelTessnetDataFile">;
  slot: SlotActions;
  budget?: DecodeOptions;
  // Desktop only; its failures are ignored.
  recordSessionEvent?: (name: string, fields: JsonObject) => unknown;
  clock?: TransferClock;
  setCamera?: (camera: CameraTarget) => void;
  readFile?: (file: Blob & { name: string }, options: DecodeOptions & { signal?: AbortSignal }) => Promise<PointCloudRead>;
  createWorker?: () => FileWorkerLike | null;
}

const systemClock: TransferClock = {
  now: () => Date.now(),
  sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
  nextFrame: nextAnimationFrame,
};

export function colorModeFor(metadata: PointCloudMetadata): ColorMode {
  return metadata.hasColor ? "rgb" : metadata.hasIntensity ? "intensity" : "mono";
}

export function cameraFor(metadata: PointCloudMetadata): CameraTarget {
  const { min, max } = metadata.bounds;
  const extent = Math.max(max.x - min.x, max.y - min.y, max.z - min.z);
  return { preset: "iso", projection: "perspective", target: { ...metadata.center }, distance: 2.2 * Math.max(1, extent) + 6 };
}

const isAbort = (error: unknown) => error instanceof DOMException && error.name === "AbortError";
const messageOf = (error: unknown) => (error instanceof Error ? error.message : typeof error === "string" ? error : "");

export class PointCloudLoader {
  private generation = 0;
  private transfer: { generation: number; vehicleKey: string; fileId: string } | null = null;
  private controller: AbortController | null = null;
  private readonly budget: DecodeOptions;
  private readonly clock: TransferClock;

  constructor(private readonly options: LoaderOptions) {
    this.budget = options.budget ?? DEFAULT_DECODE_OPTIONS;
    this.clock = options.clock ?? systemClock;
  }

  private record(phase: string, fields: JsonObject): void {
    try {
      const pending = this.options.recordSessionEvent?.(`pointcloud.transfer.${phase}`, fields);
      if (pending instanceof Promise) pending.catch(() => undefined);
    } catch {
      // Session records never stop a load.
    }
  }

  async importFile(file: Blob & { name: string }, targetPoints: number | null, controller: AbortController, displayName: string): Promise<void> {
    const slot = this.options.slot;
    if (this.controller && this.controller !== controller) this.controller.abort();
    this.controller = controller;
    slot.begin(displayName);
    try {
      const read = await (this.options.readFile ?? readPointCloudFile)(file, {
        ...this.budget,
        targetPoints: targetPoints ?? this.budget.targetPoints,
        signal: controller.signal,
      });
      const metadata = { ...read.metadata, sourceName: displayName };
      slot.setAsset(read.fingerprint, metadata, colorModeFor(metadata));
      let n = 0;
      for await (const chunk of read.chunks) {
        slot.appendChunk(chunk);
        n += 1;
        if (n % Math.max(1, this.budget.chunkBatch) === 0) await this.clock.nextFrame();
      }
      slot.complete();
      this.options.setCamera?.(cameraFor(metadata));
    } catch (error) {
      if (isAbort(error)) return;
      slot.fail(messageOf(error) || t("shell.viewport.pointCloud.importFailed"));
      throw error;
    }
  }

  async loadRemotePointCloud(vehicleKey: string, entry: TessnetDataFileEntry, targetPoints: number): Promise<void> {
    this.cancelPointCloudLoad();
    const generation = ++this.generation;
    const fileId = entry.fileId;
    this.transfer = { generation, vehicleKey, fileId };
    const controller = new AbortController();
    this.controller = controller;
    const slot = this.options.slot;
    const current = () => this.generation === generation && this.transfer?.generation === generation;
    slot.begin(entry.name);
    slot.setProgress(0, entry.sizeBytes ?? 0);
    this.record("start", { fileId, name: entry.name, sizeBytes: entry.sizeBytes ?? 0, targetPoints, vehicleKey });

    let prepareError: unknown = null;
    const prepared = this.options.bridge.prepareTessnetDataFile(vehicleKey, fileId, { pointCloudTargetPoints: targetPoints }).then(
      (result) => result,
      (error: unknown) => {
        prepareError = error;
        controller.abort();
        return null;
      },
    );
    let chunksEmitted = 0;
    let lastProgressRecord = -Infinity;
    try {
      await runRemoteTransfer(
        {
          bridge: this.options.bridge,
          vehicleKey,
          fileId,
          name: entry.name,
          targetPoints,
          chunkPoints: this.budget.chunkPoints,
          chunkBatch: this.budget.chunkBatch,
          signal: controller.signal,
          clock: this.clock,
          createWorker: this.options.createWorker,
        },
        {
          progress: (downloaded, total) => {
            if (!current()) return;
            slot.setProgress(downloaded, total);
            const now = this.clock.now();
            if (now - lastProgressRecord >= 1000) {
              lastProgressRecord = now;
              this.record("progress", { fileId, downloaded, total, chunksEmitted });
            }
          },
          mode: (mode) => {
            if (current() && mode !== "unknown") this.record("decode", { fileId, mode });
          },
          metadata: (fingerprint, metadata) => {
            if (current()) slot.setAsset(fingerprint, metadata, colorModeFor(metadata));
          },
          chunk: (chunk) => {
            if (!current()) return;
            chunksEmitted += 1;
            slot.appendChunk(chunk);
          },
          splat: (splat) => {
            if (!current()) return;
            setCurrentSplat(splat);
            if (splat) usePointCloudStore.getState().setLayer("gaussianSplat", true);
          },
        },
      );
      const result = await prepared;
      if (!current()) return;
      if (prepareError) throw prepareError;
      const failure = (result as JsonObject | null)?.error;
      if (typeof failure === "string" && failure) throw new Error(failure);
      slot.complete();
      this.record("complete", { fileId, sizeBytes: entry.sizeBytes ?? 0 });
    } catch (caught) {
      const error = prepareError ?? caught;
      if ((!prepareError && isAbort(caught)) || !current()) return;
      this.options.bridge.cancelTessnetDataFile(vehicleKey, fileId).catch(() => undefined);
      const message = messageOf(error);
      let shown: string;
      if (message.includes("stalled")) {
        shown = stalledText();
        this.record("stall", { fileId, message });
      } else {
        shown = message || t("shell.viewport.pointCloud.remoteOpenFailed");
        this.record("fail", { fileId, message });
      }
      slot.fail(shown);
      throw new Error(shown);
    } finally {
      if (this.generation === generation && this.transfer?.generation === generation) {
        this.transfer = null;
        this.controller = null;
      }
    }
  }

  cancelPointCloudLoad(): void {
    const transfer = this.transfer;
    this.transfer = null;
    this.controller?.abort();
    this.controller = null;
    if (transfer) {
      this.record("cancel", { fileId: transfer.fileId, vehicleKey: transfer.vehicleKey });
      this.options.bridge.cancelTessnetDataFile(transfer.vehicleKey, transfer.fileId).catch(() => undefined);
    }
    if (this.options.slot.get().loadState === "loading") this.options.slot.clear();
  }
}
