import { afterEach, describe, expect, it, vi } from "vitest";
import type { DesktopBridge } from "../../platform/bridge/desktopBridge";
import type { JsonObject, TessnetCameraDescriptor, TessnetMonitorCommand, TessnetMonitorCommandAck } from "../../platform/bridge/records";
import {
  changeLayout,
  emptyMediaContext,
  hostTransfers,
  mediaContextKey,
  MediaContextStore,
  pageCount,
  pageSlots,
  readCatalog,
  reconcileOpenCameras,
  selectCamera,
  shownPage,
  toggleCamera,
  type MediaContext,
  type MediaItem,
} from "../../components/workspaces/video/mediaContexts";
import { applyPage, HeldMediaUrls, listQuery, MediaLibrary, readMediaPage, TaskLimiter, visibleItems, type LibraryEnvironment, type Timers } from "../../components/workspaces/video/mediaLibrary";
import { clampZoom, degreesText, GimbalController, gimbalLockReason, gimbalShown, type GimbalVehicleView } from "../../components/workspaces/video/gimbalControl";
import { cameraInfoRows, cardSize, viewerSize, transferPercent } from "../../components/workspaces/video/mediaFormat";
import { videoErrorKey } from "../../components/workspaces/video/MediaViewer";
import { catchUpRate, followLiveEdge, type IntervalTimers } from "../../components/workspaces/video/liveMuxer";

const cam = (uid: string, over: Partial<TessnetCameraDescriptor> = {}): TessnetCameraDescriptor => ({ cameraUid: uid, online: true, liveViewSupported: true, ...over });
const CAMERAS = [cam("a"), cam("b"), cam("c"), cam("d"), cam("e")];

function contextWith(over: Partial<MediaContext>): MediaContext {
  return { ...emptyMediaContext(), catalog: { cameras: CAMERAS, cameraManagerAvailable: true }, ...over };
}

function apply(context: MediaContext, change: Partial<MediaContext>): MediaContext {
  return { ...context, ...change };
}

type Step = ["toggle", string] | ["select", string] | ["layout", 1 | 2 | 4];

function run(steps: Step[], start: Partial<MediaContext> = {}): MediaContext {
  let context = contextWith(start);
  for (const step of steps) {
    if (step[0] === "toggle") context = apply(context, toggleCamera(context, CAMERAS.find((c) => c.cameraUid === step[1])));
    else if (step[0] === "select") context = apply(context, selectCamera(context, step[1]));
    else context = apply(context, changeLayout(context, step[1]));
  }
  return context;
}

describe("media context keys", () => {
  it.each<[string | null, number | string | null, string | null, string]>([
    ["BROWSER1@127.0.0.1:1", 7, "BROWSER1@127.0.0.1:1::uav-1", "BROWSER1@127.0.0.1:1:7:BROWSER1@127.0.0.1:1::uav-1"],
    ["c", null, "v", "c:unknown:v"],
    ["c", "", "v", "c:unknown:v"],
    ["c", 0, "v", "c:0:v"],
    ["c", 3, null, "none"],
    [null, null, "", "none"],
  ])("%s / %s / %s", (connection, session, vehicle, key) => expect(mediaContextKey(connection, session, vehicle)).toBe(key));

  it("a context is created empty on first use and kept with its changes", () => {
    const store = new MediaContextStore();
    expect(store.get("k")).toEqual(emptyMediaContext());
    store.update("k", () => ({ layout: 4, openCameraUids: ["a"] }));
    expect(store.get("k")).toMatchObject({ layout: 4, openCameraUids: ["a"], monitorPage: 0 });
    expect(store.get("other").layout).toBe(1);
    expect([store.nextListRequest(), store.nextListRequest()]).toEqual([1, 2]);
  });
});

describe("live monitor: layouts and pages", () => {
  it.each<[string, Step[], Partial<MediaContext>, { open: string[]; layout: number; page: number; pages: number }]>([
    ["the first camera keeps the single layout", [["toggle", "a"]], {}, { open: ["a"], layout: 1, page: 0, pages: 1 }],
    ["the second switches single to two", [["toggle", "a"], ["toggle", "b"]], {}, { open: ["a", "b"], layout: 2, page: 0, pages: 1 }],
    ["a third in the single layout switches to four and keeps the first page",
      [["toggle", "a"], ["toggle", "b"], ["layout", 1], ["select", "b"], ["toggle", "c"]], {},
      { open: ["a", "b", "c"], layout: 4, page: 0, pages: 1 }],
    ["a third in two switches to four", [["toggle", "a"], ["toggle", "b"], ["toggle", "c"]], {}, { open: ["a", "b", "c"], layout: 4, page: 0, pages: 1 }],
    ["closing the selected tile on page 2 of 2 shows page 1",
      [["toggle", "a"], ["toggle", "b"], ["toggle", "c"], ["layout", 2], ["select", "c"], ["toggle", "c"]], {},
      { open: ["a", "b"], layout: 2, page: 0, pages: 1 }],
    ["selecting a camera shows its page", [["toggle", "a"], ["toggle", "b"], ["toggle", "c"], ["layout", 1], ["select", "c"]], {},
      { open: ["a", "b", "c"], layout: 1, page: 2, pages: 3 }],
    ["a layout change shows the selected camera's page", [["toggle", "a"], ["toggle", "b"], ["toggle", "c"], ["select", "c"], ["layout", 2]], {},
      { open: ["a", "b", "c"], layout: 2, page: 1, pages: 2 }],
    ["an offline camera does not open", [["toggle", "x"]], {}, { open: [], layout: 1, page: 0, pages: 1 }],
    ["a stored page past the last is shown as the last", [], { openCameraUids: ["a", "b"], layout: 2, monitorPage: 5 }, { open: ["a", "b"], layout: 2, page: 0, pages: 1 }],
  ])("%s", (_name, steps, start, expected) => {
    const context = run(steps, start);
    expect({ open: context.openCameraUids, layout: context.layout, page: shownPage(context), pages: pageCount(context) }).toEqual(expected);
  });

  it("a camera that is offline or without live support is not toggled", () => {
    const context = contextWith({});
    expect(toggleCamera(context, cam("z", { online: false }))).toEqual({});
    expect(toggleCamera(context, cam("z", { liveViewSupported: false }))).toEqual({});
    expect(toggleCamera(context, null)).toEqual({});
  });

  it.each<[string[], 1 | 2 | 4, number, { shown: string[]; emptySlots: number }]>([
    [[], 1, 0, { shown: [], emptySlots: 0 }],
    [["a"], 2, 0, { shown: ["a"], emptySlots: 1 }],
    [["a", "b", "c"], 4, 0, { shown: ["a", "b", "c"], emptySlots: 1 }],
    [["a", "b", "c"], 2, 1, { shown: ["c"], emptySlots: 1 }],
    [["a", "b", "c", "d", "e"], 4, 1, { shown: ["e"], emptySlots: 3 }],
  ])("page slots of %j in %i-up, page %i", (open, layout, page, expected) => {
    expect(pageSlots(contextWith({ openCameraUids: open, layout, monitorPage: page }))).toEqual(expected);
  });

  it("open cameras are reduced to those online with live view", () => {
    const context = contextWith({
      openCameraUids: ["a", "b", "gone"],
      catalog: { cameras: [cam("a"), cam("b", { online: false })], cameraManagerAvailable: true },
    });
    expect(reconcileOpenCameras(context)).toEqual(["a"]);
  });
});

describe("what the host reports", () => {
  it("a catalog keeps only cameras with a uid and reads the service flag", () => {
    expect(readCatalog({ cameras: [{ cameraUid: "a" }, { name: "no uid" }, null, 3], cameraManagerAvailable: false })).toMatchObject({
      cameras: [{ cameraUid: "a" }],
      cameraManagerAvailable: false,
    });
    expect(readCatalog(null)).toBeNull();
    expect(readCatalog([1])).toBeNull();
  });

  it.each<[JsonObject, JsonObject | undefined]>([
    [{ assetId: "p", cacheState: "downloading", downloadedBytes: 10, sizeBytes: 40 }, { phase: "preparing", downloadedBytes: 10, totalBytes: 40, error: null }],
    [{ assetId: "p", cacheState: "failed", sizeBytes: 40, error: "digest mismatch" }, { phase: "failed", downloadedBytes: 0, totalBytes: 40, error: "digest mismatch" }],
    [{ assetId: "p", cacheState: "cached", sizeBytes: 40 }, undefined],
  ])("host transfer %j", (asset, expected) => {
    expect(hostTransfers([asset as never]).p).toEqual(expected);
  });
});

// --- library -------------------------------------------------------------------------------

const item = (id: string, createdAtNs = "1", extra: JsonObject = {}): MediaItem => ({ asset: { assetId: id, createdAtNs, cameraUid: "cam-1", displayName: `Photo ${id}`, ...extra }, thumbnail: null });

interface Pending<T> {
  resolve(value: T): void;
  reject(error: unknown): void;
}

// A bridge whose media calls wait until the test answers them, in the order they were made.
function scriptedBridge() {
  const calls: { method: string; args: unknown[]; pending: Pending<unknown> }[] = [];
  const call = (method: string) => (...args: unknown[]) =>
    new Promise((resolve, reject) => {
      calls.push({ method, args, pending: { resolve, reject } });
    });
  const bridge = {
    listMediaAssets: call("listMediaAssets"),
    prepareMediaAsset: call("prepareMediaAsset"),
    exportMediaAsset: call("exportMediaAsset"),
    cancelMediaAssetTransfer: call("cancelMediaAssetTransfer"),
  } as unknown as DesktopBridge;
  return { bridge, calls };
}

function libraryWith(timers?: Timers) {
  const store = new MediaContextStore();
  const { bridge, calls } = scriptedBridge();
  const reports: string[] = [];
  const errors: string[] = [];
  const saved: string[] = [];
  let refreshes = 0;
  const env: LibraryEnvironment = {
    store,
    bridge: () => bridge,
    isDesktopHost: () => false,
    refreshSnapshot: async () => {
      refreshes += 1;
    },
    report: (operation) => reports.push(operation),
    notifyError: (text) => errors.push(text),
    notifySaved: (name) => saved.push(name),
    timers,
  };
  const library = new MediaLibrary("ctx", "veh", env, new TaskLimiter(3));
  return { store, library, calls, reports, errors, saved, refreshes: () => refreshes, context: () => store.get("ctx") };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("media library: listing", () => {
  it.each<[string, { cameraUid: string | null; kind: "all" | "photo" | "video" }, string | null, JsonObject]>([
    ["all cameras and types", { cameraUid: null, kind: "all" }, null, { pageSize: 40 }],
    ["one camera's videos", { cameraUid: "cam-2", kind: "video" }, null, { pageSize: 40, cameraUid: "cam-2", kinds: ["video"] }],
    ["a further page", { cameraUid: null, kind: "photo" }, "40", { pageSize: 40, kinds: ["photo"], pageToken: "40" }],
  ])("query: %s", (_name, filter, token, query) => expect(listQuery(filter, token)).toEqual(query));

  it.each<[string, string[], string[], boolean, string[]]>([
    ["a first page replaces", ["x"], ["a", "b"], false, ["a", "b"]],
    ["a further page appends", ["a", "b"], ["c"], true, ["a", "b", "c"]],
    ["items already listed are skipped", ["a", "b"], ["b", "c"], true, ["a", "b", "c"]],
  ])("applying a page: %s", (_name, before, page, append, after) => {
    const context = contextWith({ items: before.map((id) => item(id)) });
    const change = applyPage(context, { items: page.map((id) => item(id)), nextPageToken: "n", catalogRevision: "1" }, append);
    expect(change.items!.map((i) => i.asset.assetId)).toEqual(after);
  });

  it("a page entry without an asset id is left out", () => {
    expect(readMediaPage({ items: [{ asset: { assetId: "a" } }, { asset: {} }, { thumbnail: { assetId: "t" } }, 4], nextPageToken: "", catalogRevision: 3 })).toEqual({
      items: [{ asset: { assetId: "a" }, thumbnail: null }],
      nextPageToken: null,
      catalogRevision: "3",
    });
  });

  it("\"Load more\" after the catalog changed requests the first page again and replaces the list", async () => {
    const { library, calls, context } = libraryWith();
    const filter = { cameraUid: null, kind: "all" as const };
    const first = library.list(filter);
    calls[0].pending.resolve({ items: [item("a"), item("b")], nextPageToken: "2", catalogRevision: 1 });
    await first;
    const more = library.list(filter, true);
    expect(calls[1].args[1]).toMatchObject({ pageToken: "2" });
    calls[1].pending.resolve({ items: [item("c")], nextPageToken: null, catalogRevision: 2 });
    await settle();
    expect(calls).toHaveLength(3);
    expect(calls[2].args[1]).not.toHaveProperty("pageToken");
    calls[2].pending.resolve({ items: [item("new"), item("a")], nextPageToken: "2", catalogRevision: 2 });
    await more;
    expect(context().items.map((i) => i.asset.assetId)).toEqual(["new", "a"]);
    expect(context().catalogRevision).toBe("2");
  });

  it("\"Load more\" with an unchanged catalog appends", async () => {
    const { library, calls, context } = libraryWith();
    const filter = { cameraUid: null, kind: "all" as const };
    const first = library.list(filter);
    calls[0].pending.resolve({ items: [item("a")], nextPageToken: "1", catalogRevision: 5 });
    await first;
    const more = library.list(filter, true);
    calls[1].pending.resolve({ items: [item("b")], nextPageToken: null, catalogRevision: 5 });
    await more;
    expect(context().items.map((i) => i.asset.assetId)).toEqual(["a", "b"]);
    expect(context().nextPageToken).toBeNull();
  });

  it("a stale cursor on \"Load more\" requests the first page again; other failures are kept and reported", async () => {
    const { library, calls, context, reports, errors } = libraryWith();
    const filter = { cameraUid: null, kind: "all" as const };
    const more = library.list(filter, true);
    calls[0].pending.reject(new Error("MEDIA_INVALID_REQUEST: media catalog cursor is stale"));
    await settle();
    expect(calls).toHaveLength(2);
    calls[1].pending.reject(new Error("MEDIA_BUSY"));
    await more;
    expect(context().libraryError).toBe("MEDIA_BUSY");
    expect(reports).toEqual(["media.list"]);
    expect(errors).toEqual(["MEDIA_BUSY"]);
  });

  it("only the newest request applies", async () => {
    const { library, calls, context } = libraryWith();
    const filter = { cameraUid: null, kind: "all" as const };
    const older = library.list(filter);
    const newer = library.list({ cameraUid: "cam-2", kind: "all" });
    calls[1].pending.resolve({ items: [item("new")], nextPageToken: null, catalogRevision: 1 });
    await newer;
    calls[0].pending.resolve({ items: [item("old")], nextPageToken: null, catalogRevision: 1 });
    await older;
    expect(context().items.map((i) => i.asset.assetId)).toEqual(["new"]);
    expect(context().activeListRequest).toBe(2);
  });

  it.each<[string, "newest" | "oldest", string[]]>([
    ["", "newest", ["c", "b", "a"]],
    ["", "oldest", ["a", "b", "c"]],
    ["  PHOTO B ", "newest", ["b"]],
    ["cam-1 ", "oldest", ["a", "b", "c"]],
    ["nothing", "newest", []],
  ])("search %j ordered %s", (search, order, ids) => {
    const items = [item("b", "1700000000000000002"), item("a", "1700000000000000001"), item("c", "1700000000000000003")];
    expect(visibleItems(items, search, order).map((i) => i.asset.assetId)).toEqual(ids);
  });
});

describe("media library: transfers", () => {
  afterEach(() => vi.useRealTimers());

  it("two previews of one asset start one prepare, and a prepared asset is returned at once", async () => {
    const { library, calls, context } = libraryWith();
    const asset = { assetId: "p1", sizeBytes: 300, cameraUid: "cam-1" };
    const one = library.prepare(asset);
    const two = library.prepare(asset);
    expect(calls.filter((c) => c.method === "prepareMediaAsset")).toHaveLength(1);
    expect(context().transfers.p1).toEqual({ phase: "preparing", downloadedBytes: 0, totalBytes: 300, error: null });
    calls[0].pending.resolve({ assetId: "p1", sizeBytes: 300, cachedUrl: "blob:p1" });
    expect(await one).toEqual(await two);
    expect(context().transfers.p1).toEqual({ phase: "ready", downloadedBytes: 300, totalBytes: 300, error: null });
    expect((await library.prepare(asset)).cachedUrl).toBe("blob:p1");
    expect(calls).toHaveLength(1);
  });

  it.each<[string, unknown, boolean, string]>([
    ["a refused prepare fails", new Error("media asset transfer is already active"), false, "failed"],
    ["an answer without a cached address fails", { assetId: "p1" }, true, "failed"],
  ])("%s and is reported with the camera and asset", async (_name, outcome, resolve, phase) => {
    const { library, calls, context, reports } = libraryWith();
    const prepared = library.prepare({ assetId: "p1", cameraUid: "cam-1" });
    if (resolve) calls[0].pending.resolve(outcome);
    else calls[0].pending.reject(outcome);
    await expect(prepared).rejects.toThrow();
    expect(context().transfers.p1.phase).toBe(phase);
    expect(reports).toEqual(["media.prepare camera=cam-1 asset=p1"]);
  });

  it("a cancelled transfer stays cancelled when its prepare fails afterwards", async () => {
    const { library, calls, context } = libraryWith();
    const asset = { assetId: "p1", cameraUid: "cam-1", sizeBytes: 10 };
    const prepared = library.prepare(asset);
    const cancelled = library.cancel(asset);
    calls[1].pending.resolve(undefined);
    await cancelled;
    calls[0].pending.reject(new Error("cancelled by operator"));
    await expect(prepared).rejects.toThrow();
    expect(context().transfers.p1.phase).toBe("cancelled");
  });

  it.each<[string, boolean, JsonObject, string, string[]]>([
    ["saved in a browser", false, { state: "saved", fileName: "p1.png" }, "saved", ["p1.png"]],
    ["cancelled at the destination question", true, { state: "cancelled" }, "cancelled", []],
  ])("export: %s", async (_name, desktop, result, phase, saved) => {
    const lib = libraryWith();
    const env = (lib.library as unknown as { env: LibraryEnvironment }).env;
    env.isDesktopHost = () => desktop;
    const exported = lib.library.export({ assetId: "p1", sizeBytes: 8 });
    lib.calls[0].pending.resolve({ assetId: "p1", sizeBytes: 8, cachedUrl: "blob:p1" });
    await settle();
    expect(lib.context().transfers.p1.phase).toBe(desktop ? "awaitingDestination" : "saving");
    lib.calls[1].pending.resolve(result);
    await exported;
    expect(lib.context().transfers.p1.phase).toBe(phase);
    expect(lib.saved).toEqual(saved);
  });

  it("while a transfer prepares the snapshot is refreshed 100 ms later, then 350 ms after each refresh", async () => {
    vi.useFakeTimers();
    const handles: { run: () => void; ms: number }[] = [];
    const timers: Timers = {
      setTimeout: (run, ms) => handles.push({ run, ms }),
      clearTimeout: () => {},
    };
    const { library, calls, refreshes } = libraryWith(timers);
    const prepared = library.prepare({ assetId: "p1", sizeBytes: 10 });
    expect(handles.map((h) => h.ms)).toEqual([100]);
    handles[0].run();
    await Promise.resolve();
    await Promise.resolve();
    expect(refreshes()).toBe(1);
    expect(handles.map((h) => h.ms)).toEqual([100, 350]);
    calls[0].pending.resolve({ assetId: "p1", sizeBytes: 10, cachedUrl: "blob:p1" });
    await prepared;
    handles[1].run();
    await Promise.resolve();
    await Promise.resolve();
    expect(refreshes()).toBe(2);
    expect(handles).toHaveLength(2);
  });

  it("at most three thumbnail preparations run at once; the others wait in order", async () => {
    const limiter = new TaskLimiter(3);
    const started: number[] = [];
    const gates: (() => void)[] = [];
    const tasks = [0, 1, 2, 3, 4].map((n) =>
      limiter.run(
        () =>
          new Promise<void>((resolve) => {
            started.push(n);
            gates[n] = resolve;
          }),
      ),
    );
    await settle();
    expect(started).toEqual([0, 1, 2]);
    gates[1]();
    await settle();
    expect(started).toEqual([0, 1, 2, 3]);
    gates[0]();
    gates[2]();
    gates[3]();
    await settle();
    gates[4]();
    await Promise.all(tasks);
    expect(started).toEqual([0, 1, 2, 3, 4]);
    expect(limiter.active).toBe(0);
  });
});

describe("sizes, rows and viewer errors", () => {
  it.each<[unknown, string, string]>([
    [null, "--", "--"],
    [0, "0 KiB", "0 KiB"],
    [1, "1 KiB", "1 KiB"],
    [1025, "2 KiB", "2 KiB"],
    [1048575, "1024 KiB", "1024 KiB"],
    [1048576, "1.0 MiB", "1.00 MiB"],
    [5 * 1048576 + 524288, "5.5 MiB", "5.50 MiB"],
  ])("%s bytes", (bytes, card, viewer) => {
    expect(cardSize(bytes)).toBe(card);
    expect(viewerSize(bytes)).toBe(viewer);
  });

  it.each<[number, number, number]>([
    [0, 0, 0],
    [50, 200, 25],
    [300, 200, 100],
  ])("progress %i of %i", (done, total, percent) => expect(transferPercent(done, total)).toBe(percent));

  it.each<[number | null, string]>([
    [3, "videoDecodeFailed"],
    [4, "videoDecodeFailed"],
    [2, "videoLoadFailed"],
    [null, "videoLoadFailed"],
  ])("media error %s", (code, key) => expect(videoErrorKey(code)).toBe(key));

  it("camera info rows leave out empty values", () => {
    expect(cameraInfoRows({ cameraUid: "c", name: "Front", width: 1280, height: 0, frameRateHz: 29.97, liveViewSupported: true, errorMessage: "" })).toEqual([
      { key: "name", value: "Front" },
      { key: "uid", value: "c" },
      { key: "frameRate", value: "30.0 FPS" },
      { key: "liveView", value: "liveState.available" },
    ]);
  });
});

// --- gimbal --------------------------------------------------------------------------------

const UAV: GimbalVehicleView = { vehicleKind: "uav", capabilities: ["com.kestrane.vantor.gimbal.v1"], gimbalSupported: true, attached: true, allowsRealtime: true };

describe("gimbal: who may use it", () => {
  it.each<[string, string, Partial<GimbalVehicleView>, boolean, string | null]>([
    ["ready", "gimbal", {}, true, null],
    ["another camera shows no overlay", "cam-1", {}, false, null],
    ["a UGV shows none", "gimbal", { vehicleKind: "ugv" }, false, null],
    ["unsupported", "gimbal", { gimbalSupported: false }, false, "unsupported"],
    ["not attached", "gimbal", { attached: false }, true, "attach"],
    ["no real-time data", "gimbal", { allowsRealtime: false }, true, "connection"],
  ])("%s", (_name, uid, over, shown, lock) => {
    const vehicle = { ...UAV, ...over };
    expect(gimbalShown(uid, vehicle)).toBe(shown);
    expect(gimbalLockReason(vehicle)).toBe(lock);
  });

  it.each<[number, number]>([
    [0, 1],
    [1.04, 1],
    [15.55, 15.6],
    [31, 30.9],
    [Number.NaN, 1],
  ])("zoom %s is sent as %s", (value, zoom) => expect(clampZoom(value)).toBe(zoom));

  it.each<[unknown, string]>([
    [Math.PI / 2, "90.0°"],
    [-0.1, "-5.7°"],
    [undefined, "--"],
  ])("angle %s", (rad, text) => expect(degreesText(rad)).toBe(text));
});

describe("gimbal: presses", () => {
  function gimbal() {
    const sent: TessnetMonitorCommand[] = [];
    const acks: Pending<TessnetMonitorCommandAck>[] = [];
    const errors: string[] = [];
    const controller = new GimbalController({
      send: (command) => {
        sent.push(command);
        return new Promise((resolve, reject) => acks.push({ resolve, reject }));
      },
      onError: (text) => {
        if (text) errors.push(text);
      },
    });
    const ack = (n: number, rootActionId: number) => acks[n].resolve({ rootActionId });
    return { controller, sent, acks, ack, errors };
  }

  it("a press released before its acknowledgement still cancels the started action", async () => {
    const g = gimbal();
    g.controller.begin("up");
    g.controller.end();
    expect(g.sent).toEqual([{ kind: "gimbalRate", yawControl: 0, pitchControl: 100 }]);
    g.ack(0, 41);
    await settle();
    expect(g.sent[1]).toEqual({ kind: "cancelGimbalRate", correlationId: 41 });
  });

  it.each<[string, (g: ReturnType<typeof gimbal>) => Promise<void>, TessnetMonitorCommand[]]>([
    ["release after the acknowledgement cancels the remembered action", async (g) => {
      g.controller.begin("left");
      g.ack(0, 7);
      await settle();
      g.controller.end();
    }, [{ kind: "gimbalRate", yawControl: -100, pitchControl: 0 }, { kind: "cancelGimbalRate", correlationId: 7 }]],
    ["an acknowledgement with id 0 sends no cancel", async (g) => {
      g.controller.begin("right");
      g.ack(0, 0);
      await settle();
      g.controller.end();
    }, [{ kind: "gimbalRate", yawControl: 100, pitchControl: 0 }]],
    ["a superseded press's late acknowledgement cancels its action", async (g) => {
      g.controller.begin("down");
      g.controller.begin("up");
      g.ack(0, 5);
      await settle();
    }, [{ kind: "gimbalRate", yawControl: 0, pitchControl: -100 }, { kind: "gimbalRate", yawControl: 0, pitchControl: 100 }, { kind: "cancelGimbalRate", correlationId: 5 }]],
    ["centring ends the press first", async (g) => {
      g.controller.begin("up");
      g.ack(0, 9);
      await settle();
      void g.controller.center();
    }, [{ kind: "gimbalRate", yawControl: 0, pitchControl: 100 }, { kind: "cancelGimbalRate", correlationId: 9 }, { kind: "gimbalCenter" }]],
    ["zoom is clamped and sent", async (g) => {
      void g.controller.zoom(40);
      void g.controller.zoom(0.2);
    }, [{ kind: "gimbalZoomAbsolute", zoom: 30.9 }, { kind: "gimbalZoomAbsolute", zoom: 1 }]],
  ])("%s", async (_name, steps, sent) => {
    const g = gimbal();
    await steps(g);
    expect(g.sent).toEqual(sent);
  });

  it("a held press is renewed every 250 ms with its action id and the renewals end on release", async () => {
    const sent: TessnetMonitorCommand[] = [];
    let tick: () => void = () => {};
    let stopped = 0;
    const clock = {
      now: () => 0,
      setTimeout: () => () => {},
      setInterval: (run: () => void) => {
        tick = run;
        return () => (stopped += 1);
      },
    };
    const controller = new GimbalController({ send: async (command) => (sent.push(command), { rootActionId: 12 }), onError: () => {}, clock });
    controller.begin("up");
    await settle();
    tick();
    tick();
    expect(sent).toEqual([
      { kind: "gimbalRate", yawControl: 0, pitchControl: 100 },
      { kind: "gimbalRate", yawControl: 0, pitchControl: 100, correlationId: 12 },
      { kind: "gimbalRate", yawControl: 0, pitchControl: 100, correlationId: 12 },
    ]);
    controller.end();
    tick();
    expect(stopped).toBe(1);
    expect(sent.slice(3)).toEqual([{ kind: "cancelGimbalRate", correlationId: 12 }]);
  });

  // A clock whose interval the test ticks by hand; how many intervals were stopped.
  function handClock() {
    const ticks: (() => void)[] = [];
    let stopped = 0;
    return {
      clock: { now: () => 0, setTimeout: () => () => {}, setInterval: (run: () => void) => (ticks.push(run), () => (stopped += 1)) },
      tick: () => ticks.at(-1)?.(),
      stopped: () => stopped,
    };
  }

  it("a renewal that fails for another reason cancels the rate at once and says so", async () => {
    const sent: TessnetMonitorCommand[] = [];
    const errors: string[] = [];
    const hand = handClock();
    const controller = new GimbalController({
      send: async (command) => {
        sent.push(command);
        if (command.kind === "gimbalRate" && command.correlationId !== undefined) throw new Error("gateway answered 502");
        return { rootActionId: 12 };
      },
      onError: (text) => void (text && errors.push(text)),
      clock: hand.clock,
    });
    controller.begin("up");
    await settle();
    hand.tick();
    await settle();
    expect(sent.slice(1)).toEqual([{ kind: "gimbalRate", yawControl: 0, pitchControl: 100, correlationId: 12 }, { kind: "cancelGimbalRate", correlationId: 12 }]);
    expect(errors).toHaveLength(1);
    expect(errors[0]).toContain("gateway answered 502");
    expect([controller.pressed, hand.stopped()]).toEqual([null, 1]);
  });

  it("the vehicle ending a held rate stops its renewals", async () => {
    const hand = handClock();
    const sent: TessnetMonitorCommand[] = [];
    const controller = new GimbalController({ send: async (command) => (sent.push(command), { rootActionId: 12 }), onError: () => {}, clock: hand.clock });
    controller.begin("up");
    await settle();
    controller.observe([{ correlationId: "12", phase: "succeeded" }], "Gimbal command failed");
    expect(controller.pressed).toBeNull();
    expect(hand.stopped()).toBe(1);
  });

  it("a send failure of the current press shows the error and ends the press", async () => {
    const g = gimbal();
    g.controller.begin("up");
    g.acks[0].reject(new Error("session not ready"));
    await settle();
    expect(g.errors).toEqual(["session not ready"]);
    expect(g.controller.pressed).toBeNull();
  });

  it.each<[string, string, string[]]>([
    ["succeeded", "", []],
    ["failed", "gimbal jammed", ["gimbal jammed"]],
    ["failed", "", ["Gimbal command failed"]],
    ["running", "", []],
  ])("the remembered action reaching %s (%j)", async (phase, detail, errors) => {
    const g = gimbal();
    g.controller.begin("up");
    g.ack(0, 12);
    await settle();
    g.controller.observe([{ correlationId: "12", phase, detail }], "Gimbal command failed");
    expect(g.errors).toEqual(errors);
    expect(g.controller.rememberedActionId).toBe(phase === "running" ? 12 : 0);
  });
});

// --- staying live --------------------------------------------------------------------------


describe("staying near the newest frame", () => {
  it.each<[number, number, number]>([
    [30, 1, 1],
    [60, 1.2, 1],
    [100, 1, 1],
    [100, 1.2, 1.2],
    [100, 1.5, 1.2],
    [121, 1, 1.2],
    [301, 1, 1.5],
    [301, 1.2, 1.5],
    [200, 1.5, 1.2],
    [501, 1.5, 1],
    [Number.NaN, 1.2, 1],
  ])("%s ms ahead at rate %s plays at %s", (ahead, rate, expected) => expect(catchUpRate(ahead, rate)).toBe(expected));

  it("checks the element every 100 ms, leaves a paused or seeking one alone and resets the rate on stop", () => {
    let tick: (() => void) | null = null;
    let cleared = false;
    const timers: IntervalTimers = {
      setInterval: (run, ms) => {
        expect(ms).toBe(100);
        tick = run;
        return 1;
      },
      clearInterval: () => {
        cleared = true;
      },
    };
    const element = { paused: false, seeking: false, currentTime: 10, playbackRate: 1, buffered: { length: 1, end: () => 10.4 } };
    const stop = followLiveEdge(element as unknown as HTMLVideoElement, timers);
    tick!();
    expect(element.playbackRate).toBe(1.5);
    element.currentTime = 10.25;
    tick!();
    expect(element.playbackRate).toBe(1.2);
    element.paused = true;
    element.currentTime = 10.38;
    tick!();
    expect(element.playbackRate).toBe(1.2);
    element.paused = false;
    tick!();
    expect(element.playbackRate).toBe(1);
    element.playbackRate = 1.5;
    stop();
    expect(cleared).toBe(true);
    expect(element.playbackRate).toBe(1);
  });
});

describe("media library: copies fetched into the page", () => {
  function heldLibrary(maxCount: number, maxBytes: number) {
    const store = new MediaContextStore();
    const revoked: string[] = [];
    const held = new HeldMediaUrls(maxCount, maxBytes, (url) => revoked.push(url));
    const bridge = {
      prepareMediaAsset: async (_vehicle: string, assetId: string) => ({ assetId, sizeBytes: 100, cachedUrl: `blob:page/${assetId}` }),
    } as unknown as DesktopBridge;
    const env: LibraryEnvironment = {
      store,
      bridge: () => bridge,
      isDesktopHost: () => false,
      refreshSnapshot: async () => {},
      report: () => {},
      notifyError: () => {},
      notifySaved: () => {},
    };
    const library = new MediaLibrary("ctx", "veh", env, new TaskLimiter(3), held);
    return { library, revoked, held, prepared: () => Object.keys(store.get("ctx").preparedAssets) };
  }

  it.each([
    { name: "past the count the least recently shown copy is released", maxCount: 3, maxBytes: 1e9, shown: ["a", "b", "c", "a", "d"], kept: ["a", "c", "d"], revoked: ["blob:page/b"] },
    { name: "past the bytes the oldest copies are released", maxCount: 64, maxBytes: 250, shown: ["a", "b", "c"], kept: ["b", "c"], revoked: ["blob:page/a"] },
  ])("$name", async ({ maxCount, maxBytes, shown, kept, revoked }) => {
    const lib = heldLibrary(maxCount, maxBytes);
    for (const id of shown) await lib.library.prepare({ assetId: id });
    expect(lib.prepared().sort()).toEqual(kept);
    expect(lib.revoked).toEqual(revoked);
    expect(lib.held.count).toBe(kept.length);
  });

  it("a released asset is fetched again when it is shown again", async () => {
    const lib = heldLibrary(1, 1e9);
    await lib.library.prepare({ assetId: "a" });
    await lib.library.prepare({ assetId: "b" });
    const again = await lib.library.prepare({ assetId: "a" });
    expect(again.cachedUrl).toBe("blob:page/a");
    expect(lib.revoked).toEqual(["blob:page/a", "blob:page/b"]);
    expect(lib.prepared()).toEqual(["a"]);
  });
});
