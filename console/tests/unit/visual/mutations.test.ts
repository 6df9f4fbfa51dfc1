// @vitest-environment node
// Seeded, bounded mutations of valid inputs: every decoder of outside bytes either decodes
// or throws an Error with a message, and allocates no more than its inputs justify.
import { describe, expect, it } from "vitest";
import { decodePointCloudBuffer } from "../../../platform/visual/pointcloud/decode";
import { StreamingPointCloudDecoder } from "../../../platform/visual/pointcloud/streaming";
import { readGaussianPly, readSplatFile } from "../../../platform/visual/pointcloud/splat";
import { decodeVisualSample } from "../../../platform/visual/visualFrameDecoder";
import { base64, f32Sample, int16Sample, markerSample, pcdFile, text } from "./samples";

function prng(seed: number) {
  let s = seed >>> 0;
  return () => {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

function mutate(bytes: Uint8Array, random: () => number): Uint8Array {
  const out = bytes.slice();
  const edits = 1 + Math.floor(random() * 8);
  for (let i = 0; i < edits; i += 1) {
    const at = Math.floor(random() * out.length);
    const kind = random();
    if (kind < 0.6) out[at] = Math.floor(random() * 256);
    else if (kind < 0.8) out[at] = [0, 0xff, 0x0a, 0x20, 0x30][Math.floor(random() * 5)];
    else return out.subarray(0, at);
  }
  return out;
}

function survives(run: () => unknown): void {
  try {
    run();
  } catch (error) {
    expect(error).toBeInstanceOf(Error);
    expect((error as Error).message.length).toBeGreaterThan(0);
  }
}

const seeds = [
  pcdFile("ascii", 40, (i) => [i, i * 0.5, 1]),
  pcdFile("binary", 40, (i) => [i, i * 0.5, 1, 0x00ff8000], [{ name: "rgb", size: 4, type: "U" }]),
  pcdFile("binary_compressed", 40, (i) => [i, 0, 0]),
  text("ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\nproperty uchar red\nproperty uchar green\nproperty uchar blue\nend_header\n1 2 3 255 0 0\n4 5 6 0 255 0\n7 8 9 0 0 255\n"),
];

describe("mutated inputs", () => {
  it.each(seeds.map((s, i) => [i, s] as const))("point-cloud file %i: 400 mutations decode or fail cleanly, whole and streamed", (index, seed) => {
    const random = prng(1234 + index);
    for (let n = 0; n < 400; n += 1) {
      const bytes = mutate(seed, random);
      const format = index === 3 ? "ply" : "pcd";
      survives(() => decodePointCloudBuffer(bytes, format, 25));
      survives(() => {
        const decoder = new StreamingPointCloudDecoder("m", 25, 8);
        for (let at = 0; at < bytes.length; at += 13) decoder.push(bytes.subarray(at, at + 13));
        decoder.finish();
      });
      survives(() => readSplatFile(bytes));
      survives(() => readGaussianPly(bytes));
    }
  });

  it("visual frames: 1200 mutations decode or fail cleanly", () => {
    const random = prng(99);
    const samples = [
      f32Sample([[1, 2, 3, 4], [5, 6, 7, 8]], {}, true),
      int16Sample([[1, 2, 3, 4]], { "visual.origin_xyz": "[0,0,0]", "visual.quantization_scale_m": "0.1", "visual.intensity_min": "0", "visual.intensity_max": "1" }, true),
      markerSample({ markers: [{ ns: "a", id: 1, type: 1, action: 0, pose: { position: [0, 0, 0], orientation: [0, 0, 0, 1] }, scale: [1, 1, 1], color: [1, 1, 1, 1] }] }),
    ];
    for (let n = 0; n < 1200; n += 1) {
      const sample = samples[n % samples.length];
      const bytes = mutate(Uint8Array.from(Buffer.from(sample.dataBase64, "base64")), random);
      survives(() => decodeVisualSample({ ...sample, dataBase64: base64(bytes) }));
    }
  });
});
