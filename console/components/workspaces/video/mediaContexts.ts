// The Media workspace's state per vehicle session: one media context per connection, session
// and vehicle, created on first use and kept for the page's lifetime, so that leaving and
// re-entering a session restores its selection, open cameras, layout and library. The monitor
// rules (toggling, pages, layouts) are pure functions over a context.

import type { JsonObject, TessnetCameraDescriptor, TessnetMediaAssetSnapshot } from "../../../platform/bridge/records";

export type MonitorLayout = 1 | 2 | 4;
export const MONITOR_LAYOUTS: readonly MonitorLayout[] = [1, 2, 4];

export type TransferPhase = "preparing" | "ready" | "awaitingDestination" | "saving" | "saved" | "cancelled" | "failed";

export interface MediaTransfer {
  phase: TransferPhase;
  downloadedBytes: number;
  totalBytes: number;
  error: string | null;
}

export interface CameraCatalog {
  cameras: TessnetCameraDescriptor[];
  cameraManagerAvailable: boolean;
  [key: string]: unknown;
}

// A media asset as the host describes it: the bridge's record.
export type MediaAsset = TessnetMediaAssetSnapshot;

export interface MediaItem {
  asset: MediaAsset;
  thumbnail: MediaAsset | null;
  width?: number | null;
  height?: number | null;
  durationMs?: number | null;
  [key: string]: unknown;
}

export interface MediaContext {
  catalog: CameraCatalog | null;
  catalogLoading: boolean;
  catalogError: string | null;
  items: MediaItem[];
  nextPageToken: string | null;
  catalogRevision: string | null;
  libraryLoading: boolean;
  libraryError: string | null;
  activeListRequest: number;
  preparedAssets: Record<string, MediaAsset>;
  transfers: Record<string, MediaTransfer>;
  selectedCameraUid: string | null;
  openCameraUids: string[];
  layout: MonitorLayout;
  monitorPage: number;
  // Cameras whose recording the vehicle accepted to start here and that were not stopped since.
  recordingCameraUids: string[];
}

export const NO_CONTEXT = "none";

// connection ":" session (or "unknown") ":" vehicle; "none" without a vehicle.
export function mediaContextKey(connectionId: string | null | undefined, sessionId: number | string | null | undefined, vehicleKey: string | null | undefined): string {
  if (!vehicleKey) return NO_CONTEXT;
  const session = sessionId === null || sessionId === undefined || sessionId === "" ? "unknown" : String(sessionId);
  return `${connectionId ?? ""}:${session}:${vehicleKey}`;
}

export function emptyMediaContext(): MediaContext {
  return {
    catalog: null,
    catalogLoading: false,
    catalogError: null,
    items: [],
    nextPageToken: null,
    catalogRevision: null,
    libraryLoading: false,
    libraryError: null,
    activeListRequest: 0,
    preparedAssets: {},
    transfers: {},
    selectedCameraUid: null,
    openCameraUids: [],
    layout: 1,
    monitorPage: 0,
    recordingCameraUids: [],
  };
}

// The page-wide store of contexts. List request numbers increase page-wide from 1.
export class MediaContextStore {
  private readonly contexts = new Map<string, MediaContext>();
  private readonly listeners = new Set<() => void>();
  private requestNumber = 0;
  private version = 0;

  get(key: string): MediaContext {
    let context = this.contexts.get(key);
    if (!context) {
      context = emptyMediaContext();
      this.contexts.set(key, context);
    }
    return context;
  }

  update(key: string, change: (context: MediaContext) => Partial<MediaContext>): MediaContext {
    const before = this.get(key);
    const next = { ...before, ...change(before) };
    this.contexts.set(key, next);
    this.version += 1;
    for (const listener of [...this.listeners]) listener();
    return next;
  }

  nextListRequest(): number {
    this.requestNumber += 1;
    return this.requestNumber;
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getVersion = (): number => this.version;
}

let pageStore: MediaContextStore | null = null;

// The contexts live as long as the page.
export function mediaContexts(): MediaContextStore {
  pageStore ??= new MediaContextStore();
  return pageStore;
}

// --- cameras -------------------------------------------------------------------------------

export function cameraPlayable(camera: TessnetCameraDescriptor | null | undefined): camera is TessnetCameraDescriptor {
  return !!camera && camera.online === true && camera.liveViewSupported === true;
}

export function selectedCamera(context: MediaContext): TessnetCameraDescriptor | null {
  const cameras = context.catalog?.cameras ?? [];
  return cameras.find((c) => c.cameraUid === context.selectedCameraUid) ?? cameras[0] ?? null;
}

// Open cameras are kept only while the catalog lists them online with live view.
export function reconcileOpenCameras(context: MediaContext): string[] {
  if (!context.catalog) return context.openCameraUids;
  const cameras = context.catalog.cameras;
  return context.openCameraUids.filter((uid) => cameraPlayable(cameras.find((c) => c.cameraUid === uid)));
}

export function pageCount(context: Pick<MediaContext, "openCameraUids" | "layout">): number {
  return Math.max(1, Math.ceil(context.openCameraUids.length / context.layout));
}

export function shownPage(context: Pick<MediaContext, "openCameraUids" | "layout" | "monitorPage">): number {
  return Math.max(0, Math.min(context.monitorPage, pageCount(context) - 1));
}

function pageOf(openCameraUids: readonly string[], uid: string | null, layout: MonitorLayout): number {
  const index = uid === null ? -1 : openCameraUids.indexOf(uid);
  return index < 0 ? 0 : Math.floor(index / layout);
}

// Open or close a camera's live view (catalog button or the tile's close button).
export function toggleCamera(context: MediaContext, camera: TessnetCameraDescriptor | null | undefined): Partial<MediaContext> {
  if (!cameraPlayable(camera)) return {};
  const uid = camera.cameraUid;
  if (context.openCameraUids.includes(uid)) {
    const openCameraUids = context.openCameraUids.filter((u) => u !== uid);
    const next = { ...context, openCameraUids };
    return { openCameraUids, monitorPage: shownPage(next) };
  }
  const openCameraUids = [...context.openCameraUids, uid];
  let layout = context.layout;
  if (openCameraUids.length === 2 && layout === 1) layout = 2;
  if (openCameraUids.length === 3 && layout !== 4) layout = 4;
  return { openCameraUids, layout, monitorPage: shownPage({ openCameraUids, layout, monitorPage: context.monitorPage }) };
}

// Selecting a camera also shows the page that holds its tile.
export function selectCamera(context: MediaContext, uid: string): Partial<MediaContext> {
  const monitorPage = context.openCameraUids.includes(uid) ? pageOf(context.openCameraUids, uid, context.layout) : context.monitorPage;
  return { selectedCameraUid: uid, monitorPage };
}

export function changeLayout(context: MediaContext, layout: MonitorLayout): Partial<MediaContext> {
  const selected = selectedCamera(context)?.cameraUid ?? null;
  return { layout, monitorPage: pageOf(context.openCameraUids, selected, layout) };
}

export function movePage(context: MediaContext, delta: number): Partial<MediaContext> {
  const page = Math.max(0, Math.min(pageCount(context) - 1, shownPage(context) + delta));
  return { monitorPage: page };
}

// Tiles of the shown page, then empty slots to fill the layout.
export function pageSlots(context: MediaContext): { shown: string[]; emptySlots: number } {
  const page = shownPage(context);
  const shown = context.openCameraUids.slice(page * context.layout, (page + 1) * context.layout);
  return { shown, emptySlots: shown.length === 0 ? 0 : context.layout - shown.length };
}

// --- what the host reports -----------------------------------------------------------------

export function readCatalog(value: unknown): CameraCatalog | null {
  if (!value || typeof value !== "object" || Array.isArray(value)) return null;
  const record = value as JsonObject;
  const list: unknown[] = Array.isArray(record.cameras) ? record.cameras : [];
  const cameras = list.filter((c): c is TessnetCameraDescriptor => {
    const camera = c as JsonObject | null;
    return !!camera && typeof camera === "object" && !Array.isArray(camera) && typeof camera.cameraUid === "string" && camera.cameraUid !== "";
  });
  return { ...record, cameras, cameraManagerAvailable: record.cameraManagerAvailable !== false };
}

// A camera operation's answer as the program sends it ({success, message, photo, ...}); an
// answer that is not a record counts as accepted without words.
export function readCameraAnswer(value: unknown): { success: boolean; message: string } {
  const record = value && typeof value === "object" && !Array.isArray(value) ? (value as JsonObject) : {};
  return { success: record.success !== false, message: typeof record.message === "string" ? record.message.trim() : "" };
}

export function recordingAfter(uids: readonly string[], cameraUid: string, started: boolean): string[] {
  const rest = uids.filter((uid) => uid !== cameraUid);
  return started ? [...rest, cameraUid] : rest;
}

// The catalog as shown: a camera records when the vehicle's list says so or when the vehicle
// accepted a start here that was not stopped since.
export function withStartedRecordings(catalog: CameraCatalog | null, started: readonly string[]): CameraCatalog | null {
  if (!catalog || started.length === 0) return catalog;
  return { ...catalog, cameras: catalog.cameras.map((c) => (started.includes(c.cameraUid) && c.recording !== true ? { ...c, recording: true } : c)) };
}

// The host's own transfers (its camera context `assets`) as shown phases.
export function hostTransfers(assets: readonly MediaAsset[] | null | undefined): Record<string, MediaTransfer> {
  const out: Record<string, MediaTransfer> = {};
  for (const asset of assets ?? []) {
    if (!asset || typeof asset.assetId !== "string") continue;
    const phase = asset.cacheState === "downloading" ? "preparing" : asset.cacheState === "failed" ? "failed" : null;
    if (phase === null) continue;
    out[asset.assetId] = {
      phase,
      downloadedBytes: typeof asset.downloadedBytes === "number" ? asset.downloadedBytes : 0,
      totalBytes: typeof asset.sizeBytes === "number" ? asset.sizeBytes : 0,
      error: typeof asset.error === "string" ? asset.error : null,
    };
  }
  return out;
}
