// Live video: from a record's arrival in the page to its frame presented on the video element
// (requestVideoFrameCallback), through the real relay in Chromium, beside the relay's own
// frame times (the spacing of the records as they arrive); and the demuxer's throughput
// beside a plain copy of the same bytes. Goal: under 100 ms added at p95.

import { bench, describe } from "vitest";
import type { Page } from "playwright-core";
import { connectVehicle, startStack, type Stack } from "../tests/browser/harness";
import { gstCamera, type CameraServer } from "../tests/browser/liveServers";
import { LiveStreamDemuxer } from "../components/workspaces/video/liveStreamDemuxer";

const RECORDS = 2000;

// One stream of 2,000 records of 2 to 30 KB, as the relay writes it.
function relayBytes(): Uint8Array {
  const lengths: number[] = [];
  let size = 4;
  for (let i = 0; i < RECORDS; i += 1) {
    const length = i % 30 === 0 ? 30000 : 2000 + ((i * 7919) % 6000);
    lengths.push(length);
    size += 13 + length;
  }
  const out = new Uint8Array(size);
  out.set([0x56, 0x54, 0x48, 0x31], 0);
  let at = 4;
  for (const length of lengths) {
    const view = new DataView(out.buffer, at, 13);
    view.setUint32(0, length);
    view.setUint32(4, 33);
    view.setInt32(8, 0);
    view.setUint8(12, 0);
    out.fill(1, at + 13, at + 13 + length);
    at += 13 + length;
  }
  return out;
}

const stream = relayBytes();
const CHUNK = 64 * 1024;

describe(`demuxer throughput (${(stream.byteLength / 1e6).toFixed(1)} MB in 64 KiB chunks)`, () => {
  bench("plain copy of the same chunks (baseline)", () => {
    const sink = new Uint8Array(CHUNK);
    for (let at = 0; at < stream.byteLength; at += CHUNK) sink.set(stream.subarray(at, Math.min(at + CHUNK, stream.byteLength)));
  });
  bench("LiveStreamDemuxer.push", () => {
    const demuxer = new LiveStreamDemuxer();
    let records = 0;
    for (let at = 0; at < stream.byteLength; at += CHUNK) {
      records += demuxer.push(stream.subarray(at, Math.min(at + CHUNK, stream.byteLength))).length;
    }
    if (records !== RECORDS) throw new Error(`demuxed ${records} records`);
  });
});

// Collected in the page: each presented frame's latency from its record's arrival, and the
// spacing of the records as the relay delivers them.
interface PageSamples {
  latencies: number[];
  intervals: number[];
  // How far the newest buffered media lay ahead of the frame being presented.
  ahead: number[];
}

let stack: Stack | null = null;
let camera: CameraServer | null = null;
let page: Page | null = null;

function percentile(values: number[], p: number): number {
  if (values.length === 0) return Number.NaN;
  const sorted = [...values].sort((a, b) => a - b);
  return Math.round(sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))] * 10) / 10;
}

function samples(): Promise<PageSamples> {
  return page!.evaluate(() => {
    const w = window as unknown as { __latency: PageSamples };
    return { latencies: w.__latency.latencies.slice(), intervals: w.__latency.intervals.slice(), ahead: w.__latency.ahead.slice() };
  });
}

const liveAvailable = Boolean(process.env.VANTOR_GCS_PROGRAM && process.env.VANTOR_SIM_VEHICLE && process.env.VANTOR_RTSP_GST_SERVER);

// Started by the first iteration (bench files run no hooks around their benches).
let live: Promise<void> | null = null;
function startLive(): Promise<void> {
  live ??= (async () => {
    camera = await gstCamera();
    stack = await startStack({ vehicleArgs: ["--camera-rtsp", camera.url] });
    const vehicle = await connectVehicle(stack);
    await stack.api("POST", "/tessnet/entities/attach", { vehicleKey: vehicle.vehicleKey });
    page = await stack.browser.newPage();
    await page.goto(stack.base + "/");
    await page.waitForSelector("[data-startup=running]");
    await page.evaluate(async (vehicleKey) => {
      const video = await window.__VANTOR_CONSOLE__!.video!();
      const host = document.createElement("div");
      document.body.append(host);
      const collected = { latencies: [] as number[], intervals: [] as number[], ahead: [] as number[] };
      (window as unknown as { __latency: typeof collected }).__latency = collected;
      // Arrival time by presentation time in whole milliseconds (decode time + offset).
      const arrivals = new Map<number, number>();
      let decodeMs = 0;
      let lastArrival = -1;
      const onRecord = (record: { durationMs: number; compositionOffsetMs: number }) => {
        const now = performance.now();
        arrivals.set(Math.round(decodeMs + record.compositionOffsetMs), now);
        decodeMs += record.durationMs;
        if (lastArrival >= 0) collected.intervals.push(now - lastArrival);
        lastArrival = now;
      };
      video.mountLiveTile(host, {
        vehicleKey,
        camera: { cameraUid: "cam-1", name: "cam-1" },
        available: true,
        active: true,
        locale: "en-US",
        onError: (text: string) => console.error(text),
        dependencies: { createPlayer: (options) => new video.LiveStreamPlayer({ ...options, onRecord }) },
      });
      // React renders on its own schedule: the element is there after a frame or two.
      while (host.querySelector("video") === null) await new Promise((resolve) => requestAnimationFrame(resolve));
      const element = host.querySelector("video") as HTMLVideoElement;
      const step = (_now: number, meta: VideoFrameCallbackMetadata) => {
        const at = Math.round(meta.mediaTime * 1000);
        const buffered = element.buffered;
        if (buffered.length > 0) collected.ahead.push((buffered.end(buffered.length - 1) - meta.mediaTime) * 1000);
        for (const key of [at, at - 1, at + 1]) {
          const arrived = arrivals.get(key);
          if (arrived !== undefined) {
            collected.latencies.push(meta.presentationTime - arrived);
            arrivals.delete(key);
            break;
          }
        }
        element.requestVideoFrameCallback(step);
      };
      element.requestVideoFrameCallback(step);
    }, vehicle.vehicleKey);
    await page.waitForFunction(() => (window as unknown as { __latency: PageSamples }).__latency.latencies.length >= 30, undefined, {
      timeout: 60000,
    });
    // The first second is the tile starting up (its time to a first frame is another measure):
    // the percentiles are of the frames after it.
    await page.evaluate(() => {
      const w = window as unknown as { __latency: PageSamples };
      for (const list of [w.__latency.latencies, w.__latency.intervals, w.__latency.ahead]) list.length = 0;
    });
  })();
  return live;
}

async function stopLive(): Promise<void> {
    if (page) {
      const { latencies, intervals, ahead } = await samples();
      console.log(`\nlive video in Chromium, ms (${latencies.length} frames matched to their records)`);
      console.table({
        "record arrival to frame presented": { p50: percentile(latencies, 50), p95: percentile(latencies, 95) },
        "relay frame interval (baseline)": { p50: percentile(intervals, 50), p95: percentile(intervals, 95) },
        "buffered ahead of the presented frame": { p50: percentile(ahead, 50), p95: percentile(ahead, 95) },
      });
    }
  await stack?.stop();
  await camera?.stop();
  stack = null;
  camera = null;
  page = null;
}

describe.skipIf(!liveAvailable)("live tile in Chromium through the real relay", () => {
  // Each iteration waits for the next presented frame, or the next record, so both means are
  // the frame time; the latency percentiles are printed when the group ends.
  const waitFor = (key: keyof PageSamples) => async () => {
    await startLive().catch((error: unknown) => {
      console.error("live video bench could not start:", error);
      throw error;
    });
    const before = (await samples())[key].length;
    await page!.waitForFunction(
      ({ key, before }) => (window as unknown as { __latency: PageSamples }).__latency[key].length > before,
      { key, before },
    );
  };
  // The warm-up iteration starts the stack, so the measured ones see only frames.
  const options = { iterations: 60, time: 0, warmupIterations: 1, warmupTime: 0 };
  bench("next frame presented", waitFor("latencies"), options);
  bench("next record from the relay (baseline)", waitFor("intervals"), {
    ...options,
    teardown: async (_task, mode) => {
      if (mode === "run") await stopLive();
    },
  });
});
