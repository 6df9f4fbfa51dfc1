// @vitest-environment node
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Server } from "node:http";
import type { Worker } from "node:worker_threads";
import { DracoPointCloudDecoder, loadDracoWorkerSource, type DecoderWorker } from "../../../platform/visual/dracoPointCloudDecoder";
import { LatestSampleDecoder, type LatestSampleResult, type StreamSample } from "../../../platform/visual/latestSampleDecoder";
import { POINT_CLOUD_DRACO } from "../../../platform/visual/visualFrames";
import { encodeDracoCloud, encodeDracoTriangle, serveDracoWasm, threadWorker } from "./dracoWorkerThread";
import { base64, f32Sample } from "./samples";

let source: string;
let wasm: { url: string; server: Server };
let triangle: Uint8Array;
const threads: Worker[] = [];

beforeAll(async () => {
  source = await loadDracoWorkerSource();
  wasm = await serveDracoWasm();
  triangle = await encodeDracoTriangle();
}, 180000);
afterAll(async () => {
  await Promise.all(threads.map((t) => t.terminate()));
  await new Promise((resolve) => wasm.server.close(resolve));
});

function cloud(count: number, seed = 1): { positions: Float32Array; intensity: Float32Array } {
  const positions = new Float32Array(count * 3);
  const intensity = new Float32Array(count);
  for (let i = 0; i < count; i += 1) {
    positions[i * 3] = ((i * 7 + seed) % 1000) / 10;
    positions[i * 3 + 1] = ((i * 13) % 777) / 7;
    positions[i * 3 + 2] = (i % 50) - 25;
    intensity[i] = (i % 256) / 255;
  }
  return { positions, intensity };
}

async function dracoSample(count: number, streamUid = "uav-1.map", withIntensity = true): Promise<StreamSample> {
  const { positions, intensity } = cloud(count, count);
  const bytes = await encodeDracoCloud(positions, withIntensity ? intensity : null);
  return {
    streamUid,
    visualKind: "point_cloud",
    encoding: POINT_CLOUD_DRACO,
    metadata: { "visual.intensity_present": String(withIntensity), "visual.draco.intensity_attribute": "generic_f32" },
    pointCount: count,
    dataTruncated: false,
    dataBase64: base64(bytes),
  };
}

function decoderCountingWorkers(): { decoder: DracoPointCloudDecoder; workers: DecoderWorker[] } {
  const workers: DecoderWorker[] = [];
  const decoder = new DracoPointCloudDecoder({
    wasmUrl: wasm.url,
    createWorker: () => {
      const w = threadWorker(source, threads);
      workers.push(w);
      return w;
    },
  });
  return { decoder, workers };
}

describe("Draco decoding in the worker", () => {
  it("a 200,000-point cloud decodes to the encoder's positions and intensity", async () => {
    const { positions, intensity } = cloud(200_000, 200_000);
    const sample = await dracoSample(200_000);
    const { decoder } = decoderCountingWorkers();
    const frame = await decoder.decode(sample, new AbortController().signal);
    expect(frame?.pointCount).toBe(200_000);
    expect(Buffer.compare(Buffer.from(frame!.positions.buffer), Buffer.from(positions.buffer))).toBe(0);
    expect(Buffer.compare(Buffer.from(frame!.intensity!.buffer), Buffer.from(intensity.buffer))).toBe(0);
    decoder.dispose();
  }, 180000);

  it.each<[string, (s: StreamSample) => StreamSample, string]>([
    ["a count unlike the metadata", (s) => ({ ...s, pointCount: 99 }), "Draco point count exceeds limits or disagrees with metadata."],
    ["intensity declared absent", (s) => ({ ...s, metadata: { "visual.intensity_present": "false" } }), "Draco intensity metadata disagrees with payload."],
    ["an unknown intensity attribute", (s) => ({ ...s, metadata: { "visual.draco.intensity_attribute": "uint8" } }), "Unsupported Draco intensity attribute: uint8"],
    ["bytes that are no Draco stream", (s) => ({ ...s, dataBase64: base64(new Uint8Array(16)) }), "Draco decode failed: Not a Draco file."],
    ["a Draco mesh", (s) => ({ ...s, dataBase64: base64(triangle) }), "Draco payload is not a point cloud."],
    ["a payload over the budget", (s) => ({ ...s, dataBase64: "A".repeat(22_369_628) }), "Point-cloud payload exceeds the decode budget."],
  ])("%s is refused", async (_name, spoil, message) => {
    const { decoder } = decoderCountingWorkers();
    await expect(decoder.decode(spoil(await dracoSample(10)), new AbortController().signal)).rejects.toThrow(message);
    decoder.dispose();
  }, 180000);

  it("a worker that dies makes the next decode start a new one", async () => {
    const { decoder, workers } = decoderCountingWorkers();
    const sample = await dracoSample(1000);
    await decoder.decode(sample, new AbortController().signal);
    expect(workers).toHaveLength(1);
    // A large cloud, so that the worker is still decoding when it is terminated.
    const running = decoder.decode(await dracoSample(200_000), new AbortController().signal);
    await threads[threads.length - 1].terminate();
    await expect(running).rejects.toThrow("Draco worker failed.");
    await expect(decoder.decode(sample, new AbortController().signal)).resolves.toMatchObject({ pointCount: 1000 });
    expect(workers).toHaveLength(2);
    decoder.dispose();
  }, 180000);

  it("an abort cancels the decode and ends the worker", async () => {
    const { decoder, workers } = decoderCountingWorkers();
    const controller = new AbortController();
    const running = decoder.decode(await dracoSample(1000), controller.signal);
    controller.abort();
    await expect(running).rejects.toThrow("Decode cancelled");
    const aborted = new AbortController();
    aborted.abort();
    await expect(decoder.decode(await dracoSample(10), aborted.signal)).rejects.toThrow("Decode cancelled");
    expect(workers).toHaveLength(1);
    decoder.dispose();
  }, 180000);
});

describe("latest-sample decoding", () => {
  it("two samples arriving during a decode: only the second is decoded next", async () => {
    const { decoder } = decoderCountingWorkers();
    const published: LatestSampleResult[] = [];
    const latest = new LatestSampleDecoder((r) => published.push(r), undefined, decoder);
    const [first, second, third] = await Promise.all([dracoSample(50_000), dracoSample(20), dracoSample(30)]);
    latest.offer({ ...first, sequence: 1 });
    latest.offer({ ...second, sequence: 2 });
    latest.offer({ ...third, sequence: 3 });
    await latest.settled();
    expect(published.map((r) => [r.sample?.sequence, r.frame?.kind === "point_cloud" ? r.frame.pointCount : r.error])).toEqual([
      [1, 50_000],
      [3, 30],
    ]);
    expect(latest.result().sample?.sequence).toBe(3);
    latest.dispose();
  }, 180000);

  it("never shows another stream's result, and holds a failure as text", async () => {
    const { decoder } = decoderCountingWorkers();
    const published: LatestSampleResult[] = [];
    const latest = new LatestSampleDecoder((r) => published.push(r), undefined, decoder);
    latest.offer({ ...(await dracoSample(40_000, "a")), sequence: 1 });
    const other: StreamSample = { ...f32Sample([[1, 2, 3]], { pointCount: 5 }), streamUid: "b", sequence: 1 };
    latest.offer(other);
    expect(latest.result()).toEqual({ sample: other, frame: null, error: null });
    await latest.settled();
    await new Promise((resolve) => setTimeout(resolve, 0));
    await latest.settled();
    expect(published.map((r) => r.sample?.streamUid)).toEqual(["b"]);
    expect(latest.result().error).toBe("Point-cloud count exceeds limits or disagrees with metadata.");
    latest.dispose();
  }, 180000);
});
