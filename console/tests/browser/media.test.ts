// The Media workspace in Chromium on the real gateway: the simulated vehicle offers three
// cameras (GStreamer RTSP test servers), 41 photos and one video whose bytes
// no browser can decode; the program relays the cameras and copies the assets into its cache.

import { deflateSync } from "node:zlib";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { connectVehicle, startStack, until, type Stack } from "./harness";
import { gstCamera, type CameraServer } from "./liveServers";

let stack: Stack;
let cameras: CameraServer[] = [];
let files: string;
let vehicle: { vehicleKey: string; connectionId: string };
let page: Page;

// A real PNG of 64 x 64 grey pixels, padded with an ancillary chunk to about 300 KB so that
// its transfer takes several chunks.
function pngBytes(): Buffer {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (data: Buffer) => {
    let c = 0xffffffff;
    for (const byte of data) c = crcTable[(c ^ byte) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type: string, data: Buffer) => {
    const length = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, "ascii"), data]);
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(crc(body));
    return Buffer.concat([length, body, sum]);
  };
  const size = 64;
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header[8] = 8; // bit depth
  header[9] = 0; // greyscale
  const raw = Buffer.alloc((size + 1) * size, 0x80);
  for (let row = 0; row < size; row += 1) raw[row * (size + 1)] = 0;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("teXt", Buffer.concat([Buffer.from("Comment\0"), Buffer.alloc(300000, 0x61)])),
    chunk("IDAT", deflateSync(raw)),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

beforeAll(async () => {
  files = mkdtempSync(join(tmpdir(), "console-media-"));
  writeFileSync(join(files, "photo.png"), pngBytes());
  // Not a video of any kind: bytes that no demuxer recognises.
  writeFileSync(join(files, "broken.mp4"), Buffer.from(Array.from({ length: 4096 }, (_, i) => (i * 37 + 11) & 0xff)));
  // One test server per camera: each serves one client at a time.
  cameras = [await gstCamera(), await gstCamera(), await gstCamera()];
  stack = await startStack({
    vehicleArgs: [
      ...cameras.flatMap((camera) => ["--camera-rtsp", camera.url]),
      "--media-asset", `photo:${join(files, "photo.png")}:41`,
      "--media-asset", `video:${join(files, "broken.mp4")}`,
    ],
  });
  vehicle = await connectVehicle(stack);
  await stack.api("POST", "/tessnet/entities/attach", { vehicleKey: vehicle.vehicleKey });

  page = await stack.browser.newPage();
  await page.addInitScript(() => localStorage.setItem("vantor-gcs-shell-settings", JSON.stringify({ locale: "en-US" })));
  await page.goto(stack.base + "/");
  await page.waitForSelector("[data-startup=running]");
  await page.waitForFunction(() => window.__VANTOR_SHELL__ !== undefined);
  await page.waitForFunction((key) => {
    const monitor = window.__VANTOR_SHELL__!.store.getState().tessnetMonitor;
    return monitor.vehiclesById[key]?.descriptor.attached === true;
  }, vehicle.vehicleKey, { timeout: 60000 });
  await page.evaluate((key) => {
    const state = window.__VANTOR_SHELL__!.store.getState();
    if (state.tessnetMonitor.snapshot?.selectedVehicleKey !== key) state.selectDrone(key);
    state.selectWorkspace("video");
  }, vehicle.vehicleKey);
  await page.waitForFunction((key) => window.__VANTOR_SHELL__!.store.getState().tessnetMonitor.snapshot?.selectedVehicleKey === key, vehicle.vehicleKey, {
    timeout: 60000,
  });
  await page.waitForSelector("[data-testid=camera-toggle-cam-3]:not([disabled])", { timeout: 60000 });
});

afterAll(async () => {
  await stack?.stop();
  for (const camera of cameras) await camera.stop();
  if (files) rmSync(files, { recursive: true, force: true });
});

const received = (type: string) => (stack.vehicleOutput().match(new RegExp(`received ${type}\\b`, "g")) ?? []).length;

interface Monitor {
  layout: string | null;
  page: string | null;
  pages: string | null;
  shown: string[];
}

async function monitor(): Promise<Monitor> {
  return page.evaluate(() => {
    const root = document.querySelector("[data-testid=live-monitor]")!;
    const shown = [...root.querySelectorAll<HTMLElement>("[data-cell]")].filter((cell) => !cell.hidden).map((cell) => cell.dataset.cell!);
    return { layout: root.getAttribute("data-layout"), page: root.getAttribute("data-page"), pages: root.getAttribute("data-pages"), shown };
  });
}

async function liveSessionCameras(): Promise<string[]> {
  const snapshot = await stack.api<{ vehicles: { descriptor: { vehicleKey: string }; camera?: { liveSessions?: { cameraUid: string }[] } }[] }>(
    "GET",
    "/tessnet/snapshot",
  );
  const mine = snapshot.vehicles.find((v) => v.descriptor.vehicleKey === vehicle.vehicleKey);
  return (mine?.camera?.liveSessions ?? []).map((s) => s.cameraUid).sort();
}

const cards = () => page.locator("[data-testid=library-items] > li").count();

describe("the live monitor", () => {
  it("a third camera in the single layout switches to four and keeps the first page", async () => {
    await page.click("[data-testid=camera-toggle-cam-1]");
    await page.click("[data-testid=camera-toggle-cam-2]");
    expect(await monitor()).toMatchObject({ layout: "2", page: "1", pages: "1" });
    await page.click("[data-testid=layout-1]");
    expect(await monitor()).toMatchObject({ layout: "1", page: "1", pages: "2", shown: ["cam-1"] });
    // The tile on the other page is hidden but keeps playing.
    await page.waitForSelector("[data-cell=cam-2][hidden] [data-live-tile=cam-2][data-live-state=live]", { state: "attached", timeout: 60000 });
    await page.click("[data-testid=camera-toggle-cam-3]");
    expect(await monitor()).toEqual({ layout: "4", page: "1", pages: "1", shown: ["cam-1", "cam-2", "cam-3"] });
    // Every open camera has its own host session.
    await until("three live sessions", async () => ((await liveSessionCameras()).length === 3 ? true : undefined));
    for (const uid of ["cam-1", "cam-2", "cam-3"]) {
      await page.waitForSelector(`[data-live-tile=${uid}][data-live-state=live]`, { state: "attached", timeout: 60000 });
    }
    expect(await page.locator("[data-testid=media-notice-error]").count()).toBe(0);
  });

  it("closing the selected camera's tile on page 2 of 2 leaves one page and shows page 1", async () => {
    await page.click("[data-testid=layout-2]");
    await page.click("[data-camera-row=cam-3] .gcs-media__camera-name");
    expect(await monitor()).toMatchObject({ layout: "2", page: "2", pages: "2", shown: ["cam-3"] });
    expect(await page.textContent("[data-testid=monitor-page]")).toBe("2 / 2");
    await page.click("[data-live-tile=cam-3] .gcs-live-tile__close");
    expect(await monitor()).toEqual({ layout: "2", page: "1", pages: "1", shown: ["cam-1", "cam-2"] });
    // The closed tile's host session ends; the others stay.
    await until("cam-3's session closed", async () => {
      const open = await liveSessionCameras();
      return !open.includes("cam-3") ? open : undefined;
    });
    await page.click("[data-testid=camera-toggle-cam-1]");
    await page.click("[data-testid=camera-toggle-cam-2]");
    await page.waitForSelector("[data-testid=monitor-empty]");
    await until("no live sessions", async () => ((await liveSessionCameras()).length === 0 ? true : undefined));
    expect(await page.locator("[data-testid=media-notice-error]").count()).toBe(0);
  });
});

describe("leaving and re-entering the workspace", () => {
  it("a return while the old session's close is still under way plays again, the session closed once", async () => {
    // The test holds the close back until the workspace is shown again.
    const closes: string[] = [];
    let release!: () => void;
    const held = new Promise<void>((resolve) => (release = resolve));
    const route = "**/api/v1/tessnet/cameras/live/close";
    await page.route(route, async (r) => {
      closes.push(r.request().postData() ?? "");
      await held;
      await r.continue();
    });
    await page.click("[data-testid=camera-toggle-cam-1]");
    await page.waitForSelector("[data-live-tile=cam-1][data-live-state=live]", { state: "attached", timeout: 60000 });
    await page.evaluate(() => window.__VANTOR_SHELL__!.store.getState().selectWorkspace("operations"));
    await until("the close on leaving", async () => (closes.length === 1 ? true : undefined));
    await page.evaluate(() => window.__VANTOR_SHELL__!.store.getState().selectWorkspace("video"));
    release();
    await page.waitForSelector("[data-live-tile=cam-1][data-live-state=live]", { state: "attached", timeout: 60000 });
    expect(closes).toHaveLength(1);
    expect(await liveSessionCameras()).toEqual(["cam-1"]);
    expect(await page.locator("[data-testid=media-notice-error]").count()).toBe(0);
    await page.unroute(route);
    await page.click("[data-testid=camera-toggle-cam-1]");
    await page.waitForSelector("[data-testid=monitor-empty]");
    await until("no live sessions", async () => ((await liveSessionCameras()).length === 0 ? true : undefined));
  });
});

describe("the media library", () => {
  it("\"Load more\" after the vehicle's catalog changed reloads the first page; unchanged, it appends", async () => {
    await page.click("[data-testid=media-view-library]");
    await page.waitForSelector("[data-testid=library-load-more]:not([disabled])", { timeout: 60000 });
    expect(await cards()).toBe(40);

    // A photo changes the vehicle's catalog revision.
    await page.click("[data-testid=camera-photo]");
    await page.waitForSelector("[data-testid=media-notice-success]");
    expect(await page.textContent("[data-testid=media-notice-success] [data-testid=media-notice-text]")).toBe("Photo captured and device catalog refreshed.");

    const before = received("MediaAssetListRequest");
    await page.click("[data-testid=library-load-more]");
    await until("the further page and the first page again", async () => (received("MediaAssetListRequest") >= before + 2 ? true : undefined));
    await page.waitForSelector("[data-testid=library-load-more]:not([disabled])");
    expect(await cards()).toBe(40);

    const again = received("MediaAssetListRequest");
    await page.click("[data-testid=library-load-more]");
    await until("the further page", async () => (received("MediaAssetListRequest") >= again + 1 ? true : undefined));
    // 41 photos, the video and the new photo.
    await until("the appended page", async () => ((await cards()) === 43 ? true : undefined));
    expect(await page.locator("[data-testid=library-load-more]").count()).toBe(0);
    expect(received("MediaAssetListRequest")).toBe(again + 1);
  });

  it("two previews of one asset at once start one transfer at the vehicle", async () => {
    expect(received("MediaAssetOpen")).toBe(0);
    const preview = "[data-asset=library-photo-1] [data-testid=asset-preview]";
    await page.click(preview);
    await page.waitForSelector("[data-testid=media-viewer]");
    await page.keyboard.press("Escape");
    await page.click(preview);
    await page.waitForSelector("[data-testid=viewer-photo]", { timeout: 60000 });
    await page.waitForFunction(() => (document.querySelector("[data-testid=viewer-photo]") as HTMLImageElement | null)?.naturalWidth === 64);
    expect(received("MediaAssetOpen")).toBe(1);
    expect(await page.locator("[data-testid=media-notice-error]").count()).toBe(0);
    expect(await page.locator("[data-asset=library-photo-1]").getAttribute("data-phase")).toBe("ready");
    await page.click("[data-testid=viewer-close]");
    // Cached now: a third preview transfers nothing.
    await page.click(preview);
    await page.waitForSelector("[data-testid=viewer-photo]");
    expect(received("MediaAssetOpen")).toBe(1);
    await page.click("[data-testid=viewer-close]");
  });

  it("a video the browser cannot decode shows \"Video format could not be decoded\"", async () => {
    await page.click("[data-asset=library-video-42] [data-testid=asset-preview]");
    const error = await page.waitForSelector("[data-testid=viewer-render-error]", { timeout: 60000 });
    expect(await error.textContent()).toBe("Video format could not be decoded");
    await page.keyboard.press("Escape");
    expect(await page.locator("[data-testid=media-viewer]").count()).toBe(0);
  });
});
