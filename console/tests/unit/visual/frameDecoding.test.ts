// @vitest-environment node
import { describe, expect, it } from "vitest";
import { decodeBase64, decodeBase64WithAtob } from "../../../platform/visual/base64";
import { decodeVisualSample, type VisualSample } from "../../../platform/visual/visualFrameDecoder";
import { DracoPointCloudDecoder } from "../../../platform/visual/dracoPointCloudDecoder";
import { POINT_CLOUD_F32, type MarkerArrayFrame, type PointCloudFrame } from "../../../platform/visual/visualFrames";
import { base64, f32Sample, frame, int16Sample, markerSample } from "./samples";

const quant = { "visual.origin_xyz": "[1,2,3]", "visual.quantization_scale_m": "0.5" };

function outcome(sample: VisualSample): string {
  try {
    const decoded = decodeVisualSample(sample);
    return decoded ? `ok:${decoded.kind}` : "nothing";
  } catch (error) {
    return (error as Error).message;
  }
}

const raw = (bytes: Uint8Array, overrides: Partial<VisualSample> = {}): VisualSample => ({
  visualKind: "point_cloud",
  encoding: POINT_CLOUD_F32,
  metadata: {},
  pointCount: null,
  dataTruncated: false,
  dataBase64: base64(bytes),
  ...overrides,
});

describe("base64", () => {
  // Every padding case, and every byte value.
  it.each([0, 1, 2, 3, 256, 1001])("%i bytes decode alike on both roads", (length) => {
    const bytes = Uint8Array.from({ length }, (_, i) => (i * 37 + 11) & 0xff);
    const text = base64(bytes);
    expect(Array.from(decodeBase64(text))).toEqual(Array.from(bytes));
    expect(Array.from(decodeBase64WithAtob(text))).toEqual(Array.from(bytes));
  });

  it("a text that is no base64 is refused, not decoded to something", () => {
    expect(() => decodeBase64("@@@@")).toThrow();
    expect(() => decodeBase64WithAtob("@@@@")).toThrow();
  });
});

describe("point-cloud frames", () => {
  it.each<[string, VisualSample, string]>([
    ["f32, count 2, 16 + 32 bytes", raw(frame({ count: 2, stride: 16 })), "ok:point_cloud"],
    ["f32, count 2, 16 + 31 bytes", raw(frame({ count: 2, stride: 16, bodyBytes: 31 })), "Unsupported TessNet point-cloud layout."],
    ["f32, count 1,000,001 with a matching length", raw(frame({ count: 1_000_001, stride: 16 })), "Unsupported TessNet point-cloud layout."],
    ["version 2", raw(frame({ count: 1, stride: 16, version: 2 })), "Unsupported TessNet point-cloud layout."],
    ["intensity flag 2", raw(frame({ count: 1, stride: 16, intensity: 2 })), "Unsupported TessNet point-cloud layout."],
    ["an int16 stride on the f32 encoding", raw(frame({ count: 1, stride: 8 })), "Unsupported TessNet point-cloud layout."],
    ["the wrong magic", raw(frame({ magic: "TNP2", count: 1, stride: 16 })), "Invalid TessNet point-cloud frame."],
    ["fewer than 16 bytes", raw(new Uint8Array(8)), "Invalid TessNet point-cloud frame."],
    ["an unknown encoding", raw(frame({ count: 1, stride: 16 }), { encoding: "application/x-foo" }), "Unsupported point-cloud encoding: application/x-foo"],
    ["int16 with scale 0", int16Sample([[1, 1, 1]], { ...quant, "visual.quantization_scale_m": "0" }, false), "Invalid int16 point-cloud quantization metadata."],
    ["int16 without an origin", int16Sample([[1, 1, 1]], { "visual.quantization_scale_m": "0.5" }, false), "Invalid int16 point-cloud quantization metadata."],
    [
      "int16 with intensity max below min",
      int16Sample([[1, 1, 1, 9]], { ...quant, "visual.intensity_min": "5", "visual.intensity_max": "4" }, true),
      "Invalid int16 point-cloud quantization metadata.",
    ],
    ["int16 without intensity needs no min and max", int16Sample([[1, 1, 1]], quant, false), "ok:point_cloud"],
    ["a count unlike pointCount", f32Sample([[0, 0, 0], [1, 1, 1]], { pointCount: 3 }), "Point-cloud count exceeds limits or disagrees with metadata."],
    ["a null pointCount is not compared", f32Sample([[0, 0, 0], [1, 1, 1]], { pointCount: null }), "ok:point_cloud"],
    [
      '"visual.intensity_present" "false" with flag 1',
      f32Sample([[0, 0, 0, 1]], { metadata: { "visual.intensity_present": "false" } }, true),
      "Point-cloud intensity metadata disagrees with payload.",
    ],
    ["a non-finite coordinate", f32Sample([[0, Number.NaN, 0]]), "TessNet point-cloud contains a non-finite value."],
    ["a truncated sample", f32Sample([[0, 0, 0]], { dataTruncated: true }), "nothing"],
    ["an unknown kind", { ...f32Sample([[0, 0, 0]]), visualKind: "hologram" }, "Unsupported visual kind: hologram"],
    ["an image of 2 x 2, stride 6, 12 bytes", { ...raw(new Uint8Array(12)), visualKind: "image", width: 2, height: 2, rowStride: 6 }, "ok:image"],
    ["an image short of its rows", { ...raw(new Uint8Array(11)), visualKind: "image", width: 2, height: 2, rowStride: 6 }, "Invalid TessNet image frame."],
  ])("%s", (_name, sample, expected) => {
    expect(outcome(sample)).toBe(expected);
  });

  it("reads f32 positions and intensity, and dequantises int16 ones", () => {
    const f32 = decodeVisualSample(f32Sample([[1.5, -2, 3, 0.25], [4, 5, 6, 0.75]], {}, true)) as PointCloudFrame;
    expect(Array.from(f32.positions)).toEqual([1.5, -2, 3, 4, 5, 6]);
    expect(Array.from(f32.intensity as Float32Array)).toEqual([0.25, 0.75]);
    const q = decodeVisualSample(
      int16Sample([[2, -4, 0, 255], [0, 0, 10, 0]], { ...quant, "visual.intensity_min": "10", "visual.intensity_max": "20" }, true),
    ) as PointCloudFrame;
    expect(Array.from(q.positions)).toEqual([2, 0, 3, 1, 2, 8]);
    expect(Array.from(q.intensity as Float32Array)).toEqual([20, 10]);
    expect(decodeVisualSample(int16Sample([[1, 1, 1]], quant, false))).toMatchObject({ intensity: null, pointCount: 1 });
  });

  it("the point-cloud path reports a truncated sample as an error", async () => {
    const decoder = new DracoPointCloudDecoder();
    await expect(decoder.decode(f32Sample([[0, 0, 0]], { dataTruncated: true }), new AbortController().signal)).rejects.toThrow(
      "Point-cloud payload was truncated.",
    );
    await expect(decoder.decode(f32Sample([[1, 2, 3]]), new AbortController().signal)).resolves.toMatchObject({ pointCount: 1 });
    decoder.dispose();
  });
});

describe("marker arrays", () => {
  const good = (id: number, extra: Record<string, unknown> = {}) => ({
    ns: "plan",
    id,
    type: 1,
    action: 0,
    pose: { position: [1, 2, 3], orientation: { x: 0, y: 0, z: 0, w: 2 } },
    scale: { x: 1, y: 1, z: 1 },
    color: [2, 0.5, -1, 1],
    ...extra,
  });

  it("drops a marker with a zero quaternion alone", () => {
    const decoded = decodeVisualSample(
      markerSample({ markers: [good(1), good(2, { pose: { position: [0, 0, 0], orientation: [0, 0, 0, 0] } }), good(3)] }),
    ) as MarkerArrayFrame;
    expect(decoded.markers.map((m) => m.id)).toEqual([1, 3]);
    expect(decoded.markers[0]).toMatchObject({
      type: "CUBE",
      action: "ADD",
      pose: { position: { x: 1, y: 2, z: 3 }, orientation: { x: 0, y: 0, z: 0, w: 1 } },
      color: { r: 1, g: 0.5, b: 0, a: 1 },
      meshResource: "",
    });
  });

  it.each<[string, Record<string, unknown>, number]>([
    ['"lifetime_ns" "1500000000"', { lifetime_ns: "1500000000" }, 1500],
    ['"lifetime_ms" 250', { lifetime_ms: 250 }, 250],
    ["a negative lifetimeMs", { lifetimeMs: -5 }, 0],
    ["a lifetime text that is no number", { lifetime_ns: "soon" }, 0],
    ["no lifetime", {}, 0],
  ])("lifetime from %s", (_name, extra, expected) => {
    const decoded = decodeVisualSample(markerSample({ markers: [good(1, extra)] })) as MarkerArrayFrame;
    expect(decoded.markers[0].lifetimeMs).toBe(expected);
  });

  it("maps numbers to names and keeps texts, delete and delete-all markers are blank", () => {
    const decoded = decodeVisualSample(
      markerSample({
        markers: [good(1, { type: 42, action: 1 }), good(2, { type: "CUSTOM", action: "MODIFY" }), { action: 2, namespace: "n", id: 7 }, { action: 3 }, "x"],
      }),
    ) as MarkerArrayFrame;
    expect(decoded.markers.map((m) => [m.type, m.action, m.ns, m.id])).toEqual([
      ["UNKNOWN_42", "UNKNOWN_1", "plan", 1],
      ["CUSTOM", "MODIFY", "plan", 2],
      ["", "DELETE", "n", 7],
      ["", "DELETEALL", "", 0],
    ]);
  });

  it.each([
    ["not JSON", new TextEncoder().encode("{")],
    ["invalid UTF-8", new Uint8Array([0x7b, 0xff, 0x7d])],
    ["no markers array", new TextEncoder().encode('{"markers":{}}')],
  ])("%s is refused", (_name, bytes) => {
    expect(outcome({ ...markerSample({}), dataBase64: base64(bytes) })).toBe("Invalid TessNet marker-array frame.");
  });
});
