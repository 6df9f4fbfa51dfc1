// Visual decoding beside its baselines: frames of 1,000,000 points against a plain copy of
// the same bytes, the base64 pass against the platform's decoder, streaming a binary PCD
// against one DataView pass, and Draco in the worker against a round trip of the bytes.
import { afterAll, beforeAll, bench, describe } from "vitest";
import type { Server } from "node:http";
import { decodeBase64, decodeBase64WithAtob } from "../platform/visual/base64";
import { decodePointCloudFrame } from "../platform/visual/visualFrameDecoder";
import { DracoPointCloudDecoder, loadDracoWorkerSource } from "../platform/visual/dracoPointCloudDecoder";
import { POINT_CLOUD_DRACO, POINT_CLOUD_F32, POINT_CLOUD_INT16 } from "../platform/visual/visualFrames";
import { StreamingPointCloudDecoder } from "../platform/visual/pointcloud/streaming";
import { encodeDracoCloud, serveDracoWasm, threadWorker } from "../tests/unit/visual/dracoWorkerThread";
import { base64, frame, pcdFile } from "../tests/unit/visual/samples";
import type { DecoderWorker } from "../platform/visual/dracoPointCloudDecoder";

const POINTS = 1_000_000;
const f32 = frame({ count: POINTS, stride: 16, intensity: 1, fill: (v, at, i) => v.setFloat32(at, i % 100, true) });
const int16 = frame({ magic: "TNP2", count: POINTS, stride: 8, intensity: 1, fill: (v, at, i) => v.setInt16(at, i % 1000, true) });
const int16Meta = { "visual.origin_xyz": "[0,0,0]", "visual.quantization_scale_m": "0.01", "visual.intensity_min": "0", "visual.intensity_max": "1" };
const payload = new Uint8Array(16 * 1024 * 1024).map((_, i) => (i * 31) & 0xff);
const payloadText = base64(payload);
const pcd = pcdFile("binary", POINTS, (i) => [i % 1000, i / 1000, 0]);
const pieceBytes = 1 << 20;

describe("point-cloud frames, 1,000,000 points", () => {
  bench("baseline: copy of the frame bytes", () => {
    f32.slice();
  });
  bench('"TNPC" f32 with intensity', () => {
    decodePointCloudFrame(f32, { encoding: POINT_CLOUD_F32, metadata: {}, pointCount: POINTS });
  });
  bench('"TNP2" int16 with intensity', () => {
    decodePointCloudFrame(int16, { encoding: POINT_CLOUD_INT16, metadata: int16Meta, pointCount: POINTS });
  });
});

describe("base64, 16 MiB", () => {
  bench("baseline: plain typed-array copy", () => {
    payload.slice();
  });
  bench("baseline: the platform's decoder", () => {
    const fromBase64 = (Uint8Array as unknown as { fromBase64?: (t: string) => Uint8Array }).fromBase64;
    if (fromBase64) fromBase64(payloadText);
    else Buffer.from(payloadText, "base64");
  });
  bench("the console's decodeBase64", () => {
    decodeBase64(payloadText);
  });
  bench("one atob pass", () => {
    decodeBase64WithAtob(payloadText);
  });
});

describe(`binary PCD streamed in 1 MiB pieces (${(pcd.length / 1048576).toFixed(1)} MB)`, () => {
  bench("baseline: one DataView pass over the same bytes", () => {
    const view = new DataView(pcd.buffer, pcd.byteOffset, pcd.byteLength);
    let sum = 0;
    for (let at = 0; at + 12 <= pcd.length; at += 12) sum += view.getFloat32(at, true) + view.getFloat32(at + 4, true) + view.getFloat32(at + 8, true);
    if (sum === -1) throw new Error("unreachable");
  });
  bench("streaming decoder, target 3,000,000", () => {
    const decoder = new StreamingPointCloudDecoder("bench.pcd", 3_000_000, 200_000);
    for (let at = 0; at < pcd.length; at += pieceBytes) decoder.push(pcd.subarray(at, at + pieceBytes));
    decoder.finish();
  });
});

let wasm: { url: string; server: Server };
let source = "";
let dracoText = "";
let decoder: DracoPointCloudDecoder;
let echo: DecoderWorker;
let dracoBytes: Uint8Array;

beforeAll(async () => {
  wasm = await serveDracoWasm();
  source = await loadDracoWorkerSource();
  const positions = new Float32Array(POINTS * 3).map((_, i) => (i % 3000) / 10);
  dracoBytes = await encodeDracoCloud(positions, null);
  dracoText = base64(dracoBytes);
  decoder = new DracoPointCloudDecoder({ wasmUrl: wasm.url, createWorker: () => threadWorker(source) });
  echo = threadWorker("self.onmessage = (e) => postMessage(e.data, [e.data.bytes]);");
});
afterAll(async () => {
  decoder?.dispose();
  echo?.terminate();
  await new Promise((resolve) => wasm.server.close(resolve));
});

describe("Draco, 1,000,000 points, in the worker", () => {
  bench("baseline: the payload to the worker and back", async () => {
    const bytes = dracoBytes.slice();
    await new Promise<void>((resolve) => {
      echo.onmessage = () => resolve();
      echo.postMessage({ bytes: bytes.buffer }, [bytes.buffer]);
    });
  });
  bench("decode", async () => {
    await decoder.decode(
      { visualKind: "point_cloud", encoding: POINT_CLOUD_DRACO, metadata: {}, pointCount: POINTS, dataTruncated: false, dataBase64: dracoText },
      new AbortController().signal,
    );
  });
});
