// The two point-cloud asset slots ("scene" for the main view, "workspace" for the Point
// Cloud workspace), the layer switches the loader turns on, and the page-wide current
// Gaussian splat. Screens read them through the hooks; the loader calls the actions.

import { create } from "zustand";
import type { PointCloudChunk, PointCloudMetadata } from "../../../platform/visual/pointcloud/points";
import type { GaussianSplat } from "../../../platform/visual/pointcloud/splat";

export type SlotName = "scene" | "workspace";
export type LoadState = "idle" | "loading" | "ready" | "error";
export type ColorMode = "rgb" | "height" | "intensity" | "mono";

export interface PointCloudAsset {
  fileName: string | null;
  fingerprint: string | null;
  loadState: LoadState;
  metadata: PointCloudMetadata | null;
  chunks: PointCloudChunk[];
  chunkVersion: number;
  error: string | null;
  transferDownloadedBytes: number;
  transferTotalBytes: number;
  colorMode: ColorMode;
  pointSize: number;
  opacity: number;
}

export const EMPTY_ASSET: PointCloudAsset = {
  fileName: null,
  fingerprint: null,
  loadState: "idle",
  metadata: null,
  chunks: [],
  chunkVersion: 0,
  error: null,
  transferDownloadedBytes: 0,
  transferTotalBytes: 0,
  colorMode: "rgb",
  pointSize: 0.12,
  opacity: 1,
};

export interface SlotActions {
  begin(fileName: string): void;
  setProgress(downloaded: number, total: number): void;
  setAsset(fingerprint: string, metadata: PointCloudMetadata, colorMode: ColorMode): void;
  appendChunk(chunk: PointCloudChunk): void;
  complete(): void;
  fail(error: string): void;
  clear(): void;
  setDisplay(display: Partial<Pick<PointCloudAsset, "colorMode" | "pointSize" | "opacity">>): void;
  get(): PointCloudAsset;
}

interface PointCloudState {
  assets: Record<SlotName, PointCloudAsset>;
  layers: { pointCloud: boolean; gaussianSplat: boolean };
  setLayer(layer: "pointCloud" | "gaussianSplat", on: boolean): void;
  update(slot: SlotName, change: (asset: PointCloudAsset) => Partial<PointCloudAsset>): void;
}

export const usePointCloudStore = create<PointCloudState>((set) => ({
  assets: { scene: { ...EMPTY_ASSET }, workspace: { ...EMPTY_ASSET } },
  layers: { pointCloud: false, gaussianSplat: false },
  setLayer: (layer, on) => set((s) => ({ layers: { ...s.layers, [layer]: on } })),
  update: (slot, change) => set((s) => ({ assets: { ...s.assets, [slot]: { ...s.assets[slot], ...change(s.assets[slot]) } } })),
}));

export function slotActions(slot: SlotName): SlotActions {
  const store = usePointCloudStore;
  const update = (change: (asset: PointCloudAsset) => Partial<PointCloudAsset>) => store.getState().update(slot, change);
  return {
    begin(fileName) {
      update((a) => ({
        ...EMPTY_ASSET,
        colorMode: a.colorMode,
        pointSize: a.pointSize,
        opacity: a.opacity,
        fileName,
        loadState: "loading",
        chunkVersion: a.chunkVersion + 1,
      }));
      if (slot === "scene") store.getState().setLayer("pointCloud", true);
    },
    setProgress: (downloaded, total) => update(() => ({ transferDownloadedBytes: downloaded, transferTotalBytes: total })),
    setAsset: (fingerprint, metadata, colorMode) => update(() => ({ fingerprint, metadata, colorMode })),
    appendChunk: (chunk) => update((a) => ({ chunks: [...a.chunks, chunk] })),
    complete: () => update(() => ({ loadState: "ready", error: null })),
    fail: (error) => update(() => ({ loadState: "error", error })),
    clear: () => update((a) => ({ ...EMPTY_ASSET, colorMode: a.colorMode, pointSize: a.pointSize, opacity: a.opacity, chunkVersion: a.chunkVersion + 1 })),
    setDisplay: (display) => update(() => display),
    get: () => store.getState().assets[slot],
  };
}

// The current Gaussian splat, one for the page; the splat layer listens.
type SplatListener = (splat: GaussianSplat | null) => void;
let currentSplat: GaussianSplat | null = null;
const splatListeners = new Set<SplatListener>();

export function getCurrentSplat(): GaussianSplat | null {
  return currentSplat;
}
export function setCurrentSplat(splat: GaussianSplat | null): void {
  currentSplat = splat;
  for (const listener of splatListeners) listener(splat);
}
export function onCurrentSplat(listener: SplatListener): () => void {
  splatListeners.add(listener);
  return () => splatListeners.delete(listener);
}
