// Live tiles in Chromium on the real gateway: the simulated vehicle reports RTSP cameras
// served by GStreamer's test server (and a mute one), the program's relay pulls them, and the
// tile plays the relayed stream through the muxer on a real video element.

import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { startStack, until, type Stack, connectVehicle } from "./harness";
import { gstCamera, muteCamera, type CameraServer } from "./liveServers";
import { captureLiveBytes, matchPictures, referencePictures, unitsOf } from "./livePictures";


let stack: Stack;
let vehicle: { vehicleKey: string; connectionId: string };
let cameras: CameraServer[] = [];

beforeAll(async () => {
  // cam-1 and cam-3 play, cam-2 never sends a key frame; cam-3's server is stopped by a test.
  cameras = [await gstCamera(), await muteCamera(), await gstCamera()];
  stack = await startStack({ vehicleArgs: cameras.flatMap((camera) => ["--camera-rtsp", camera.url]) });
  vehicle = await connectVehicle(stack);
  await stack.api("POST", "/tessnet/entities/attach", { vehicleKey: vehicle.vehicleKey });
});
afterAll(async () => {
  await stack?.stop();
  for (const camera of cameras) await camera.stop();
});

interface LiveSession {
  liveSessionId: string;
  cameraUid: string;
  consumerActive: boolean;
  state: string;
  rtpLostPackets: number;
}

// The vehicle's live-session diagnostics from the host's snapshot.
async function liveSessions(): Promise<LiveSession[]> {
  const snapshot = await stack.api<{ vehicles: { descriptor: { vehicleKey: string }; camera?: { liveSessions?: LiveSession[] } }[] }>(
    "GET",
    "/tessnet/snapshot",
  );
  const mine = snapshot.vehicles.find((v) => v.descriptor.vehicleKey === vehicle.vehicleKey);
  return mine?.camera?.liveSessions ?? [];
}

async function openPage(): Promise<Page> {
  const page = await stack.browser.newPage();
  await page.goto(stack.base + "/");
  await page.waitForSelector("[data-startup=running]");
  return page;
}

// Mounts one tile for `cameraUid` in English; errors it reports collect in window.__errors.
async function mountTile(page: Page, cameraUid: string, extra: Record<string, unknown> = {}): Promise<void> {
  await page.evaluate(
    async ({ vehicleKey, cameraUid, extra }) => {
      const video = await window.__VANTOR_CONSOLE__!.video!();
      const host = document.createElement("div");
      host.id = `tile-${cameraUid}`;
      document.body.append(host);
      const w = window as unknown as { __errors: string[]; __tiles: Record<string, ReturnType<typeof video.mountLiveTile>> };
      w.__errors ??= [];
      w.__tiles ??= {};
      w.__tiles[cameraUid] = video.mountLiveTile(host, {
        vehicleKey,
        camera: { cameraUid, name: cameraUid },
        available: true,
        active: true,
        locale: "en-US",
        onError: (text: string) => w.__errors.push(text),
        ...extra,
      });
    },
    { vehicleKey: vehicle.vehicleKey, cameraUid, extra },
  );
}

function updateTile(page: Page, cameraUid: string, changes: Record<string, unknown>): Promise<void> {
  return page.evaluate(
    ({ cameraUid, changes }) => (window as unknown as { __tiles: Record<string, { update(c: unknown): void }> }).__tiles[cameraUid].update(changes),
    { cameraUid, changes },
  );
}

function unmountTile(page: Page, cameraUid: string): Promise<void> {
  return page.evaluate(
    (cameraUid) => (window as unknown as { __tiles: Record<string, { unmount(): void }> }).__tiles[cameraUid].unmount(),
    cameraUid,
  );
}

const errors = (page: Page) => page.evaluate(() => ((window as unknown as { __errors?: string[] }).__errors ?? []).slice());
const tileState = (page: Page, cameraUid: string) =>
  page.getAttribute(`[data-live-tile="${cameraUid}"]`, "data-live-state");
const stateText = (page: Page, cameraUid: string) =>
  page.textContent(`[data-live-tile="${cameraUid}"] [data-testid=live-state-text]`);

const afterTwoFrames = (page: Page) =>
  page.evaluate(() => new Promise<void>((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve()))));

async function waitForState(page: Page, cameraUid: string, state: string): Promise<void> {
  await page.waitForSelector(`[data-live-tile="${cameraUid}"][data-live-state="${state}"]`, { state: "attached", timeout: 60000 });
}

// Resolves with the presented-frame count after `frames` more frames were presented.
function framesAdvance(page: Page, cameraUid: string, frames: number): Promise<{ first: number; last: number }> {
  return page.evaluate(
    ({ cameraUid, frames }) =>
      new Promise<{ first: number; last: number }>((resolve, reject) => {
        // A guard against a page that never presents, so the test fails with a reason.
        const element = document.querySelector(`[data-live-tile="${cameraUid}"] video`) as HTMLVideoElement;
        setTimeout(() => {
          const ranges = Array.from({ length: element.buffered.length }, (_, i) => [element.buffered.start(i), element.buffered.end(i)]);
          const state = { currentTime: element.currentTime, paused: element.paused, readyState: element.readyState, ranges };
          reject(new Error(`no frames presented: ${JSON.stringify(state)}`));
        }, 60000);
        let first = -1;
        let seen = 0;
        const step = (_now: number, meta: VideoFrameCallbackMetadata) => {
          if (first < 0) first = meta.presentedFrames;
          seen += 1;
          if (seen > frames) resolve({ first, last: meta.presentedFrames });
          else element.requestVideoFrameCallback(step);
        };
        element.requestVideoFrameCallback(step);
      }),
    { cameraUid, frames },
  );
}

async function sessionsOf(cameraUid: string): Promise<LiveSession[]> {
  return (await liveSessions()).filter((s) => s.cameraUid === cameraUid);
}

describe("a live tile in Chromium", () => {
  it("plays, keeps playing while hidden, and closing it ends the host session", async () => {
    const page = await openPage();
    await mountTile(page, "cam-1");
    await waitForState(page, "cam-1", "live");
    expect(await stateText(page, "cam-1")).toBe("Live");
    const played = await framesAdvance(page, "cam-1", 10);
    expect(played.last).toBeGreaterThan(played.first);
    await until("the session's reader", async () => ((await sessionsOf("cam-1")).some((s) => s.consumerActive) ? true : undefined));

    // Hidden (another page of the monitor): the tile stays live and its video goes on.
    await updateTile(page, "cam-1", { hidden: true });
    const hiddenAt = await page.evaluate(() => (document.querySelector('[data-live-tile="cam-1"] video') as HTMLVideoElement).currentTime);
    await page.waitForFunction(
      (from) => (document.querySelector('[data-live-tile="cam-1"] video') as HTMLVideoElement).currentTime > from + 1,
      hiddenAt,
      { timeout: 30000 },
    );
    expect(await tileState(page, "cam-1")).toBe("live");
    await updateTile(page, "cam-1", { hidden: false });
    const again = await framesAdvance(page, "cam-1", 5);
    expect(again.last).toBeGreaterThan(again.first);

    await unmountTile(page, "cam-1");
    await until("the session's end", async () => ((await sessionsOf("cam-1")).length === 0 ? true : undefined));
    expect(await errors(page)).toEqual([]);
    await page.close();
  });

  // The relay serves one viewer per camera: a second console's view replaces the first's. The
  // first says why, and its Retry takes the view back (the second then says the same).
  it("a second console opening the camera: the first says why it stopped and Retry takes it back", async () => {
    const first = await openPage();
    const second = await openPage();
    await mountTile(first, "cam-1");
    await waitForState(first, "cam-1", "live");
    await mountTile(second, "cam-1");
    await waitForState(second, "cam-1", "live");
    await waitForState(first, "cam-1", "failed");
    const taken = "Another console opened this camera";
    await until("the first console's reason", async () => ((await errors(first)).some((e) => e.includes(taken)) ? true : undefined));
    expect((await errors(first)).filter((e) => !e.includes(taken))).toEqual([]);

    await first.click('[data-live-tile="cam-1"] button:has-text("Retry")');
    await waitForState(first, "cam-1", "live");
    const played = await framesAdvance(first, "cam-1", 5);
    expect(played.last).toBeGreaterThan(played.first);
    await waitForState(second, "cam-1", "failed");
    expect((await errors(second)).some((e) => e.includes(taken))).toBe(true);
    await unmountTile(first, "cam-1");
    await unmountTile(second, "cam-1");
    await until("the sessions' end", async () => ((await sessionsOf("cam-1")).length === 0 ? true : undefined));
    await first.close();
    await second.close();
  });

  it("shows the host's diagnostics: a frame 1000 ms old is live, 1001 ms delayed", async () => {
    const page = await openPage();
    await mountTile(page, "cam-1");
    await waitForState(page, "cam-1", "live");
    const diagnostics = (age: number) => ({ cameraUid: "cam-1", consumerActive: true, state: "live", lastFrameAgeMs: age });
    await updateTile(page, "cam-1", { diagnostics: diagnostics(1000) });
    // The tile draws an update on a later frame: two frames on, the 1000 ms one is drawn.
    await afterTwoFrames(page);
    expect(await stateText(page, "cam-1")).toBe("Live");
    await updateTile(page, "cam-1", { diagnostics: diagnostics(1001) });
    await expect.poll(() => stateText(page, "cam-1"), { timeout: 10000 }).toBe("Delayed");
    await unmountTile(page, "cam-1");
    await until("the session's end", async () => ((await sessionsOf("cam-1")).length === 0 ? true : undefined));
    await page.close();
  });
});

describe("the picture in Chromium against GStreamer's decode of the same stream", () => {
  // Each picture the tile presents over 30 s, as 8x8-pixel block means, against GStreamer's
  // picture of the same access unit among the very bytes the page received (the block means
  // are taken in the page as livePictures.ts takes them of GStreamer's). The camera's ball on black
  // matches within a few levels; a picture with missing slices (solid green where ffmpeg has
  // nothing) or smeared on references it never had is tens of levels off. Twice the camera
  // leaves out packets: the relay drops what cannot be decoded, and the view must restart at
  // the next key frame and be right from there on.
  it("matches over 30 s, across gaps in the camera's stream", async () => {
    const page = await stack.browser.newPage();
    await page.addInitScript(captureLiveBytes);
    await page.goto(stack.base + "/");
    await page.waitForSelector("[data-startup=running]");
    await mountTile(page, "cam-1");
    await waitForState(page, "cam-1", "live");
    const lost = async () => (await sessionsOf("cam-1")).reduce((sum, s) => sum + (s.rtpLostPackets ?? 0), 0);
    expect(await lost()).toBe(0);

    await page.evaluate(
      ({ cameraUid, block }) => {
        const element = document.querySelector(`[data-live-tile="${cameraUid}"] video`) as HTMLVideoElement;
        const canvas = document.createElement("canvas");
        const context = canvas.getContext("2d", { willReadFrequently: true })!;
        const w = window as unknown as { __pictures: { width: number; height: number; means: number[][]; times: number[] }; __stopPictures: boolean };
        w.__pictures = { width: 0, height: 0, means: [], times: [] };
        w.__stopPictures = false;
        const step = (_now: number, meta: VideoFrameCallbackMetadata) => {
          if (w.__stopPictures) return;
          const width = element.videoWidth;
          const height = element.videoHeight;
          if (width > 0 && height > 0) {
            canvas.width = width;
            canvas.height = height;
            context.drawImage(element, 0, 0, width, height);
            const { data } = context.getImageData(0, 0, width, height);
            const columns = Math.floor(width / block);
            const rows = Math.floor(height / block);
            const means: number[] = [];
            for (let row = 0; row < rows; row += 1) {
              for (let column = 0; column < columns; column += 1) {
                for (let channel = 0; channel < 3; channel += 1) {
                  let sum = 0;
                  for (let y = row * block; y < (row + 1) * block; y += 1) {
                    for (let x = column * block; x < (column + 1) * block; x += 1) sum += data[(y * width + x) * 4 + channel];
                  }
                  means.push(Math.round(sum / (block * block)));
                }
              }
            }
            w.__pictures.width = width;
            w.__pictures.height = height;
            w.__pictures.means.push(means);
            w.__pictures.times.push(meta.mediaTime);
          }
          element.requestVideoFrameCallback(step);
        };
        element.requestVideoFrameCallback(step);
      },
      { cameraUid: "cam-1", block: 8 },
    );

    const started = Date.now();
    let gapAt = 0;
    for (const at of [8000, 16000]) {
      await new Promise((resolve) => setTimeout(resolve, Math.max(0, at - (Date.now() - started))));
      const before = await lost();
      cameras[0].dropPackets();
      await until("the relay's count of the lost packets", async () => ((await lost()) > before ? true : undefined));
      gapAt = await page.evaluate(() => (window as unknown as { __pictures: { means: unknown[] } }).__pictures.means.length);
    }
    await new Promise((resolve) => setTimeout(resolve, Math.max(8000, 30000 - (Date.now() - started))));

    const captured = await page.evaluate(() => {
      const w = window as unknown as { __pictures: { width: number; height: number; means: number[][]; times: number[] }; __stopPictures: boolean; __liveBytes(): string };
      w.__stopPictures = true;
      return { pictures: w.__pictures, bytes: w.__liveBytes() };
    });
    await unmountTile(page, "cam-1");
    await until("the session's end", async () => ((await sessionsOf("cam-1")).length === 0 ? true : undefined));
    expect(await errors(page)).toEqual([]);
    await page.close();

    const units = unitsOf(Buffer.from(captured.bytes, "base64"));
    // Each gap reached the page as a restart at a key frame.
    expect(units[units.length - 1].track).toBe(2);
    const { width, height } = captured.pictures;
    expect([width, height]).toEqual([320, 240]);
    const reference = await referencePictures(units.map((unit) => unit.payload), width, height, 8);
    const presented = captured.pictures.means.map((means, i) => ({ means: Uint8Array.from(means), mediaTime: captured.pictures.times[i] }));
    // About 30 pictures a second are presented; a loaded machine may present fewer.
    expect(presented.length).toBeGreaterThan(300);
    expect(presented.length - gapAt).toBeGreaterThan(100);
    const scores = matchPictures(presented, units, reference);
    const worst = scores.reduce<{ psnr: number; unit: number; index: number }>(
      (low, score, index) => (score.psnr < low.psnr ? { ...score, index } : low),
      { psnr: Infinity, unit: -1, index: -1 },
    );
    const sorted = scores.map((score) => score.psnr).sort((a, b) => a - b);
    console.log(`${presented.length} pictures of ${units.length} units in ${units[units.length - 1].track + 1} tracks: worst ${worst.psnr.toFixed(1)} dB, median ${sorted[sorted.length >> 1].toFixed(1)} dB`);
    expect(worst.psnr, `picture ${worst.index} of ${presented.length} (unit ${worst.unit} of ${units.length})`).toBeGreaterThan(30);
    // One reference picture for each access unit: no unit holds pieces of several pictures.
    expect(reference.length).toBe(units.length);
  }, 240000);
});

describe("the simulated vehicle's camera records", () => {
  // The vehicle fills its own records: the size and rate its camera's SPS gives (GStreamer's
  // test camera sends 320x240 at 30 frames a second), and nothing for a camera that does
  // not answer.
  it("give each stream's own size and frame rate", async () => {
    const catalog = await stack.api<{ cameras: { cameraUid: string; width: number; height: number; frameRateHz: number | null }[] }>(
      "POST",
      "/tessnet/cameras/list",
      { vehicleKey: vehicle.vehicleKey },
    );
    const records = catalog.cameras.map(({ cameraUid, width, height, frameRateHz }) => ({ cameraUid, width, height, frameRateHz }));
    expect(records).toEqual([
      { cameraUid: "cam-1", width: 320, height: 240, frameRateHz: 30 },
      { cameraUid: "cam-2", width: 0, height: 0, frameRateHz: 0 },
      { cameraUid: "cam-3", width: 320, height: 240, frameRateHz: 30 },
    ]);
  });
});

describe("the muxer on a real video element", () => {
  // The media source opens asynchronously; a busy page can take the first key frame first.
  it("a key frame fed before the media source opens still plays", async () => {
    const handle = await stack.api<{ liveSessionId: string; streamUrl: string }>("POST", "/tessnet/cameras/live/open", {
      vehicleKey: vehicle.vehicleKey,
      cameraUid: "cam-1",
    });
    const page = await openPage();
    const outcome = await page.evaluate(async (streamUrl) => {
      const video = await window.__VANTOR_CONSOLE__!.video!();
      const response = await fetch(streamUrl);
      const reader = response.body!.getReader();
      const demuxer = new video.LiveStreamDemuxer();
      const records: ReturnType<typeof demuxer.push> = [];
      while (!records.some((r) => (r.flags & 1) !== 0)) {
        const { value, done } = await reader.read();
        if (done) break;
        records.push(...demuxer.push(value));
      }
      const element = document.createElement("video");
      element.muted = true;
      document.body.append(element);
      const failures: string[] = [];
      const muxer = video.createLiveMuxer(element, { onError: (e) => failures.push(String(e)), onUnsupportedCodec: (c) => failures.push(c) });
      const feed = (batch: typeof records) => {
        for (const r of batch) muxer.feed({ payload: r.payload, durationMs: r.durationMs, compositionOffsetMs: r.compositionOffsetMs });
      };
      // The first key frame in this task: "sourceopen" cannot have fired yet. Then the stream
      // goes on as it would.
      feed(records);
      const deadline = Date.now() + 20000;
      while (element.buffered.length === 0 && Date.now() < deadline) {
        const { value, done } = await reader.read();
        if (done) break;
        feed(demuxer.push(value));
      }
      const ranges = element.buffered.length;
      await reader.cancel();
      muxer.destroy();
      return { ranges, failures };
    }, handle.streamUrl);
    await stack.api("POST", "/tessnet/cameras/live/close", { liveSessionId: handle.liveSessionId });
    expect(outcome.failures).toEqual([]);
    expect(outcome.ranges).toBe(1);
    await page.close();
  });
});

describe("live-view failures on the real gateway", () => {
  // The stream request answered by the test instead of the gateway.
  it.each<[string, { status: number; contentType: string }, string]>([
    ["a stream refused with 401", { status: 401, contentType: "text/plain" }, "Local media service authentication failed."],
    ["a stream answered as text/html", { status: 200, contentType: "text/html" }, "The view could not be displayed."],
  ])("%s", async (_name, answer, text) => {
    const page = await openPage();
    await page.route(/\/api\/v1\/media\/live\//, (route) => route.fulfill({ status: answer.status, contentType: answer.contentType, body: "<html></html>" }));
    await mountTile(page, "cam-1");
    await waitForState(page, "cam-1", "failed");
    await until("the report", async () => ((await errors(page)).length > 0 ? true : undefined));
    expect(await errors(page)).toEqual([text]);
    expect(await stateText(page, "cam-1")).toBe("Failed");
    expect(await page.isVisible('[data-live-tile="cam-1"] button:has-text("Retry")')).toBe(true);
    await until("the session's end", async () => ((await sessionsOf("cam-1")).length === 0 ? true : undefined));
    await page.close();
  });

  it("a closed token is 404: the view could not be opened", async () => {
    const stale = await stack.api<{ liveSessionId: string; streamUrl: string }>("POST", "/tessnet/cameras/live/open", {
      vehicleKey: vehicle.vehicleKey,
      cameraUid: "cam-1",
    });
    await stack.api("POST", "/tessnet/cameras/live/close", { liveSessionId: stale.liveSessionId });
    const page = await openPage();
    // The tile's own session is real; only its stream address is the closed one.
    await page.route(/\/api\/v1\/tessnet\/cameras\/live\/open$/, async (route) => {
      const response = await route.fetch();
      const handle = await response.json();
      await route.fulfill({ response, json: { ...handle, streamUrl: stale.streamUrl } });
    });
    await mountTile(page, "cam-1");
    await waitForState(page, "cam-1", "failed");
    await until("the report", async () => ((await errors(page)).length > 0 ? true : undefined));
    expect(await errors(page)).toEqual(["The view could not be opened."]);
    await until("the session's end", async () => ((await sessionsOf("cam-1")).length === 0 ? true : undefined));
    await page.close();
  });

  it("a camera with no key frame within 8 s times out", async () => {
    const page = await openPage();
    await mountTile(page, "cam-2");
    await waitForState(page, "cam-2", "failed");
    expect(await errors(page)).toEqual(["Timed out waiting for a camera keyframe."]);
    expect(await sessionsOf("cam-2")).toEqual([]);
    await page.close();
  });

  it("a tile closed while its open waits closes the late handle and shows no error", async () => {
    const page = await openPage();
    let release: () => void = () => {};
    const released = new Promise<void>((resolve) => (release = resolve));
    let handleId = "";
    await page.route(/\/api\/v1\/tessnet\/cameras\/live\/open$/, async (route) => {
      const response = await route.fetch();
      const handle = await response.json();
      handleId = handle.liveSessionId;
      await released;
      await route.fulfill({ response, json: handle });
    });
    await mountTile(page, "cam-1");
    await waitForState(page, "cam-1", "starting");
    await until("the host's session", async () => (handleId !== "" && (await sessionsOf("cam-1")).length === 1 ? true : undefined));
    // The page's own close of the late handle, answered, before the host's listing is read.
    let closedByPage = false;
    page.on("requestfinished", (request) => {
      if (/\/api\/v1\/tessnet\/cameras\/live\/close$/.test(request.url()) && (request.postData() ?? "").includes(handleId)) closedByPage = true;
    });
    await unmountTile(page, "cam-1");
    release();
    await until("the page's close of the late handle", async () => (closedByPage ? true : undefined));
    await until("the late handle's close", async () => ((await sessionsOf("cam-1")).length === 0 ? true : undefined));
    await expect(stack.api("POST", "/tessnet/cameras/live/close", { liveSessionId: handleId })).rejects.toThrow("unknown live-view session");
    expect(await errors(page)).toEqual([]);
    await page.close();
  });

  it("a relay stopped mid-stream ends the view and closes the host session", async () => {
    const page = await openPage();
    await mountTile(page, "cam-3");
    await waitForState(page, "cam-3", "live");
    // Playing before the camera goes away.
    await page
      .waitForFunction(
        () => (document.querySelector('[data-live-tile="cam-3"] video') as HTMLVideoElement).currentTime > 0.2,
        undefined,
        { timeout: 60000, polling: 100 },
      )
      .catch(async (error) => {
        const video = await page.evaluate(() => {
          const v = document.querySelector('[data-live-tile="cam-3"] video') as HTMLVideoElement;
          const ranges = Array.from({ length: v.buffered.length }, (_, i) => [v.buffered.start(i), v.buffered.end(i)]);
          return { currentTime: v.currentTime, paused: v.paused, readyState: v.readyState, ranges, error: v.error?.message };
        });
        throw new Error(`${String(error)}; video ${JSON.stringify(video)}; sessions ${JSON.stringify(await sessionsOf("cam-3"))}`);
      });
    await cameras[2].stop();
    await waitForState(page, "cam-3", "failed");
    expect(await errors(page)).toEqual(["The view ended unexpectedly."]);
    await until("the session's end", async () => ((await sessionsOf("cam-3")).length === 0 ? true : undefined));
    await page.close();
  });
});
