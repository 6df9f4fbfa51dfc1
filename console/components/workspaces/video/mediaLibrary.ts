// The media library of one context: listing page by page (only the newest request applies),
// prepares joined per context and asset, exports, cancels, the snapshot refresh while a
// transfer prepares, and the page-wide limit of three thumbnail preparations at once.

import type { DesktopBridge } from "../../../platform/bridge/desktopBridge";
import type { JsonObject, JsonValue, TessnetExportResult } from "../../../platform/bridge/records";
import type { MediaAsset, MediaContext, MediaContextStore, MediaItem, MediaTransfer } from "./mediaContexts";

export const LIBRARY_PAGE_SIZE = 40;
export const THUMBNAIL_PREPARES_AT_ONCE = 3;
export const PREPARE_REFRESH_FIRST_MS = 100;
export const PREPARE_REFRESH_NEXT_MS = 350;
const STALE_CURSOR = "media catalog cursor is stale";

export type LibraryKind = "all" | "photo" | "video";

export interface LibraryFilter {
  cameraUid: string | null;
  kind: LibraryKind;
}

export interface Timers {
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export const pageTimers: Timers = {
  setTimeout: (run, ms) => setTimeout(run, ms),
  clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export interface LibraryEnvironment {
  store: MediaContextStore;
  bridge: () => DesktopBridge;
  // The desktop host asks where to save; a browser saves at once.
  isDesktopHost: () => boolean;
  refreshSnapshot: () => Promise<unknown>;
  report: (operation: string, error: unknown) => void;
  notifyError: (text: string) => void;
  notifySaved: (fileName: string) => void;
  timers?: Timers;
}

function message(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

function isObject(value: unknown): value is JsonObject {
  return !!value && typeof value === "object" && !Array.isArray(value);
}

function readAsset(value: JsonValue | undefined): MediaAsset | null {
  if (!isObject(value) || typeof value.assetId !== "string" || value.assetId === "") return null;
  return value as unknown as MediaAsset;
}

export interface MediaPage {
  items: MediaItem[];
  nextPageToken: string | null;
  catalogRevision: string | null;
}

// The host's page, checked item by item: an entry without an asset id is left out.
export function readMediaPage(value: unknown): MediaPage {
  const record = isObject(value) ? value : {};
  const items: MediaItem[] = [];
  for (const entry of Array.isArray(record.items) ? record.items : []) {
    if (!isObject(entry)) continue;
    const asset = readAsset(entry.asset);
    if (!asset) continue;
    items.push({ ...entry, asset, thumbnail: readAsset(entry.thumbnail) } as MediaItem);
  }
  const token = typeof record.nextPageToken === "string" && record.nextPageToken !== "" ? record.nextPageToken : null;
  const revision = record.catalogRevision === undefined || record.catalogRevision === null ? null : String(record.catalogRevision);
  return { items, nextPageToken: token, catalogRevision: revision };
}

// Appends a further page (items already listed by asset id are skipped), or replaces the list.
export function applyPage(context: MediaContext, page: MediaPage, append: boolean): Partial<MediaContext> {
  let items = page.items;
  if (append) {
    const listed = new Set(context.items.map((item) => item.asset.assetId));
    items = [...context.items, ...page.items.filter((item) => !listed.has(item.asset.assetId))];
  }
  return { items, nextPageToken: page.nextPageToken, catalogRevision: page.catalogRevision, libraryLoading: false, libraryError: null };
}

export function listQuery(filter: LibraryFilter, pageToken: string | null): JsonObject {
  const query: JsonObject = { pageSize: LIBRARY_PAGE_SIZE };
  if (filter.cameraUid) query.cameraUid = filter.cameraUid;
  if (filter.kind !== "all") query.kinds = [filter.kind];
  if (pageToken) query.pageToken = pageToken;
  return query;
}

export function assetSuffix(asset: Pick<MediaAsset, "assetId" | "cameraUid">): string {
  return ` camera=${asset.cameraUid ?? ""} asset=${asset.assetId}`;
}

// Search (trimmed, lower case) over name, camera and id; capture time compared as text.
export function visibleItems(items: readonly MediaItem[], search: string, order: "newest" | "oldest"): MediaItem[] {
  const needle = search.trim().toLowerCase();
  const matching = needle
    ? items.filter((item) => [item.asset.displayName ?? "", item.asset.cameraUid ?? "", item.asset.assetId].join(" ").toLowerCase().includes(needle))
    : [...items];
  const time = (item: MediaItem) => item.asset.createdAtNs ?? "";
  const compare = (a: MediaItem, b: MediaItem) => (time(a) < time(b) ? -1 : time(a) > time(b) ? 1 : 0);
  return matching.sort((a, b) => (order === "newest" ? compare(b, a) : compare(a, b)));
}

// At most `limit` tasks at once; the rest wait in order.
export class TaskLimiter {
  private running = 0;
  private readonly waiting: (() => void)[] = [];

  constructor(private readonly limit: number) {}

  get active(): number {
    return this.running;
  }

  async run<T>(task: () => Promise<T>): Promise<T> {
    if (this.running >= this.limit) await new Promise<void>((resolve) => this.waiting.push(resolve));
    else this.running += 1;
    try {
      return await task();
    } finally {
      const next = this.waiting.shift();
      if (next) next();
      else this.running -= 1;
    }
  }
}

const thumbnailLimiter = new TaskLimiter(THUMBNAIL_PREPARES_AT_ONCE);

// Media fetched into the page (a browser's copy of a gateway download, behind a "blob:" address)
// is held only for the most recently used assets: past 64 of them or 256 MiB the oldest is
// released, its address revoked and its asset prepared again when it is next shown.
export const HELD_MEDIA_MAX_COUNT = 64;
export const HELD_MEDIA_MAX_BYTES = 256 * 1024 * 1024;

interface HeldMedia {
  url: string;
  sizeBytes: number;
  release: () => void;
}

export class HeldMediaUrls {
  private readonly held = new Map<string, HeldMedia>();
  private bytes = 0;

  constructor(
    private readonly maxCount = HELD_MEDIA_MAX_COUNT,
    private readonly maxBytes = HELD_MEDIA_MAX_BYTES,
    private readonly revoke: (url: string) => void = (url) => {
      if (typeof URL.revokeObjectURL === "function") URL.revokeObjectURL(url);
    },
  ) {}

  get count(): number {
    return this.held.size;
  }

  // Only page-local addresses are held; the desktop host's cache addresses stay its own.
  hold(key: string, url: string, sizeBytes: number, release: () => void): void {
    if (!url.startsWith("blob:")) return;
    if (this.held.get(key)?.url === url) return this.touch(key);
    this.drop(key, false);
    this.held.set(key, { url, sizeBytes, release });
    this.bytes += sizeBytes;
    while (this.held.size > 1 && (this.held.size > this.maxCount || this.bytes > this.maxBytes)) {
      const oldest = this.held.keys().next().value as string;
      this.drop(oldest, true);
    }
  }

  // A shown asset becomes the most recently used.
  touch(key: string): void {
    const entry = this.held.get(key);
    if (!entry) return;
    this.held.delete(key);
    this.held.set(key, entry);
  }

  releaseAll(prefix: string): void {
    for (const key of [...this.held.keys()]) if (key.startsWith(prefix)) this.drop(key, true);
  }

  private drop(key: string, release: boolean): void {
    const entry = this.held.get(key);
    if (!entry) return;
    this.held.delete(key);
    this.bytes -= entry.sizeBytes;
    this.revoke(entry.url);
    if (release) entry.release();
  }
}

const pageHeldMedia = new HeldMediaUrls();

export class MediaLibrary {
  private readonly prepares = new Map<string, Promise<MediaAsset>>();
  private readonly timers: Timers;
  private refreshTimer: unknown = null;
  private disposed = false;

  constructor(
    private readonly key: string,
    private readonly vehicleKey: string,
    private env: LibraryEnvironment,
    private readonly thumbnails: TaskLimiter = thumbnailLimiter,
    private readonly heldMedia: HeldMediaUrls = pageHeldMedia,
  ) {
    this.timers = env.timers ?? pageTimers;
  }

  setEnvironment(env: LibraryEnvironment): void {
    this.env = env;
  }

  private context(): MediaContext {
    return this.env.store.get(this.key);
  }

  private update(change: (context: MediaContext) => Partial<MediaContext>): void {
    this.env.store.update(this.key, change);
  }

  private setTransfer(assetId: string, transfer: MediaTransfer | ((before: MediaTransfer | undefined) => MediaTransfer)): void {
    this.update((context) => {
      const next = typeof transfer === "function" ? transfer(context.transfers[assetId]) : transfer;
      return { transfers: { ...context.transfers, [assetId]: next } };
    });
    this.scheduleRefresh();
  }

  async list(filter: LibraryFilter, more = false): Promise<void> {
    const request = this.env.store.nextListRequest();
    const token = more ? this.context().nextPageToken : null;
    this.update(() => ({ activeListRequest: request, libraryLoading: true }));
    try {
      const answer = await this.env.bridge().listMediaAssets(this.vehicleKey, listQuery(filter, token));
      if (this.context().activeListRequest !== request) return;
      const page = readMediaPage(answer);
      if (more && page.catalogRevision !== this.context().catalogRevision) {
        // The vehicle's catalog changed under the cursor: start over from the first page.
        await this.list(filter, false);
        return;
      }
      this.update((context) => applyPage(context, page, more));
    } catch (error) {
      if (this.context().activeListRequest !== request) return;
      if (more && message(error).includes(STALE_CURSOR)) {
        await this.list(filter, false);
        return;
      }
      this.update(() => ({ libraryLoading: false, libraryError: message(error) }));
      this.env.report("media.list", error);
      this.env.notifyError(message(error));
    }
  }

  // Prepared once per context and asset: a running prepare is joined, a cached one returned.
  prepare(asset: MediaAsset): Promise<MediaAsset> {
    const prepared = this.context().preparedAssets[asset.assetId];
    if (prepared && typeof prepared.cachedUrl === "string" && prepared.cachedUrl !== "") {
      this.heldMedia.touch(this.heldKey(asset.assetId));
      return Promise.resolve(prepared);
    }
    const running = this.prepares.get(asset.assetId);
    if (running) return running;
    const total = typeof asset.sizeBytes === "number" ? asset.sizeBytes : 0;
    this.setTransfer(asset.assetId, { phase: "preparing", downloadedBytes: 0, totalBytes: total, error: null });
    const work = (async () => {
      try {
        const answer = await this.env.bridge().prepareMediaAsset(this.vehicleKey, asset.assetId);
        const ready = readAsset(answer as unknown as JsonValue);
        if (!ready || typeof ready.cachedUrl !== "string" || ready.cachedUrl === "") throw new Error("MEDIA_PREPARE_INVALID:cachedUrl");
        const size = typeof ready.sizeBytes === "number" ? ready.sizeBytes : total;
        this.update((context) => ({ preparedAssets: { ...context.preparedAssets, [asset.assetId]: ready } }));
        const url = ready.cachedUrl;
        this.heldMedia.hold(this.heldKey(asset.assetId), url, size, () => this.forgetPrepared(asset.assetId, url));
        this.setTransfer(asset.assetId, { phase: "ready", downloadedBytes: size, totalBytes: size, error: null });
        return ready;
      } catch (error) {
        if (this.context().transfers[asset.assetId]?.phase !== "cancelled") {
          this.setTransfer(asset.assetId, (before) => ({
            phase: "failed",
            downloadedBytes: before?.downloadedBytes ?? 0,
            totalBytes: before?.totalBytes ?? total,
            error: message(error),
          }));
        }
        this.env.report(`media.prepare${assetSuffix(asset)}`, error);
        throw error;
      } finally {
        this.prepares.delete(asset.assetId);
      }
    })();
    this.prepares.set(asset.assetId, work);
    return work;
  }

  private heldKey(assetId: string): string {
    return `${this.key}\u0000${assetId}`;
  }

  // A released copy is forgotten, so the next view prepares the asset again.
  private forgetPrepared(assetId: string, url: string): void {
    this.update((context) => {
      if (context.preparedAssets[assetId]?.cachedUrl !== url) return {};
      const { [assetId]: _released, ...rest } = context.preparedAssets;
      const { [assetId]: _transfer, ...transfers } = context.transfers;
      return { preparedAssets: rest, transfers };
    });
  }

  prepareThumbnail(thumbnail: MediaAsset): Promise<MediaAsset> {
    const prepared = this.context().preparedAssets[thumbnail.assetId];
    if (prepared?.cachedUrl) return Promise.resolve(prepared);
    return this.thumbnails.run(() => this.prepare(thumbnail));
  }

  async export(asset: MediaAsset): Promise<void> {
    let prepared = false;
    try {
      await this.prepare(asset);
      prepared = true;
      const total = this.context().transfers[asset.assetId]?.totalBytes ?? 0;
      this.setTransfer(asset.assetId, { phase: this.env.isDesktopHost() ? "awaitingDestination" : "saving", downloadedBytes: total, totalBytes: total, error: null });
      const result: TessnetExportResult | undefined = await this.env.bridge().exportMediaAsset(this.vehicleKey, asset.assetId);
      if (result?.state === "cancelled") {
        this.setTransfer(asset.assetId, { phase: "cancelled", downloadedBytes: 0, totalBytes: total, error: null });
        return;
      }
      this.setTransfer(asset.assetId, { phase: "saved", downloadedBytes: total, totalBytes: total, error: null });
      this.env.notifySaved(typeof result?.fileName === "string" ? result.fileName : asset.displayName ?? asset.assetId);
    } catch (error) {
      this.setTransfer(asset.assetId, (before) => ({
        phase: "failed",
        downloadedBytes: before?.downloadedBytes ?? 0,
        totalBytes: before?.totalBytes ?? 0,
        error: message(error),
      }));
      this.env.notifyError(message(error));
      if (prepared) this.env.report(`media.export${assetSuffix(asset)}`, error);
    }
  }

  async cancel(asset: MediaAsset): Promise<void> {
    try {
      await this.env.bridge().cancelMediaAssetTransfer(this.vehicleKey, asset.assetId);
      this.setTransfer(asset.assetId, (before) => ({
        phase: "cancelled",
        downloadedBytes: before?.downloadedBytes ?? 0,
        totalBytes: before?.totalBytes ?? 0,
        error: null,
      }));
    } catch (error) {
      this.env.report(`media.cancel${assetSuffix(asset)}`, error);
      this.env.notifyError(message(error));
    }
  }

  // While a transfer prepares, the host's byte counts are fetched: 100 ms after it starts and
  // 350 ms after each refresh completes.
  private scheduleRefresh(): void {
    if (this.disposed || this.refreshTimer !== null || !this.anyPreparing()) return;
    this.refreshTimer = this.timers.setTimeout(() => void this.refreshStep(), PREPARE_REFRESH_FIRST_MS);
  }

  private async refreshStep(): Promise<void> {
    await this.env.refreshSnapshot().catch(() => null);
    this.refreshTimer = null;
    if (this.disposed || !this.anyPreparing()) return;
    this.refreshTimer = this.timers.setTimeout(() => void this.refreshStep(), PREPARE_REFRESH_NEXT_MS);
  }

  private anyPreparing(): boolean {
    return Object.values(this.context().transfers).some((transfer) => transfer.phase === "preparing");
  }

  dispose(): void {
    this.disposed = true;
    this.heldMedia.releaseAll(`${this.key}\u0000`);
    if (this.refreshTimer !== null) this.timers.clearTimeout(this.refreshTimer);
    this.refreshTimer = null;
  }
}

// One library per context, kept with the contexts for the page's lifetime, so that a prepare
// started before a re-render is still joined after it.
const libraries = new Map<string, MediaLibrary>();

export function mediaLibraryFor(key: string, vehicleKey: string, env: LibraryEnvironment): MediaLibrary {
  let library = libraries.get(key);
  if (!library) {
    library = new MediaLibrary(key, vehicleKey, env);
    libraries.set(key, library);
  } else {
    library.setEnvironment(env);
  }
  return library;
}
