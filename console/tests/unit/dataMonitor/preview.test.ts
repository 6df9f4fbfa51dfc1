import { describe, expect, it } from "vitest";
import type { JsonObject } from "../../../platform/bridge/records";
import { readVisualSample, type VisualSampleRecord } from "../../../components/workspaces/diagnostics/dataMonitorModel";
import { PREVIEW_HEIGHT, PREVIEW_WIDTH, DOT_SIZE_PX, decodePreview, imageToRgba, scatterPoints } from "../../../components/workspaces/diagnostics/visualPreview";
import { connectionOf, listOf, recordedMonitor } from "./records";

const recordedLidar = (): VisualSampleRecord => readVisualSample(listOf(connectionOf(recordedMonitor("later")), "visualSamples")[0]);

const base64 = (bytes: Uint8Array) => btoa(String.fromCharCode(...bytes));

describe("visual preview", () => {
  it("the recorded lidar frame decodes to its 64 points with intensity, drawn inside the canvas", () => {
    const sample = recordedLidar();
    const result = decodePreview(sample);
    expect(result.error).toBeNull();
    if (result.frame?.kind !== "point_cloud") throw new Error("not a point cloud");
    expect(result.frame.pointCount).toBe(64);
    expect(result.frame.intensity).not.toBeNull();
    const points = scatterPoints(result.frame.positions, result.frame.pointCount);
    expect(points.length).toBe(128);
    const xs = points.filter((_, i) => i % 2 === 0);
    const ys = points.filter((_, i) => i % 2 === 1);
    // Inside the canvas, filling it along one axis at least.
    expect(Math.min(...xs)).toBeGreaterThanOrEqual(-1e-3);
    expect(Math.max(...xs)).toBeLessThanOrEqual(PREVIEW_WIDTH - DOT_SIZE_PX + 1e-3);
    expect(Math.min(...ys)).toBeGreaterThanOrEqual(-1e-3);
    expect(Math.max(...ys)).toBeLessThanOrEqual(PREVIEW_HEIGHT - DOT_SIZE_PX + 1e-3);
    const filled = [Math.max(...xs) - Math.min(...xs) - (PREVIEW_WIDTH - DOT_SIZE_PX), Math.max(...ys) - Math.min(...ys) - (PREVIEW_HEIGHT - DOT_SIZE_PX)];
    expect(filled.some((gap) => Math.abs(gap) < 1e-3)).toBe(true);
  });

  it("a ring 2 m across is drawn as a circle, centred, not stretched to the canvas", () => {
    const count = 360;
    const ring = new Float32Array(count * 3);
    for (let i = 0; i < count; i += 1) {
      ring[i * 3] = 10 + Math.cos((i * Math.PI) / 180);
      ring[i * 3 + 1] = -4 + Math.sin((i * Math.PI) / 180);
    }
    const points = scatterPoints(ring, count);
    const xs = points.filter((_, i) => i % 2 === 0);
    const ys = points.filter((_, i) => i % 2 === 1);
    const across = Math.max(...xs) - Math.min(...xs);
    const tall = Math.max(...ys) - Math.min(...ys);
    expect(across).toBeCloseTo(tall, 3);
    expect(tall).toBeCloseTo(PREVIEW_HEIGHT - DOT_SIZE_PX, 3);
    expect((Math.max(...xs) + Math.min(...xs)) / 2).toBeCloseTo((PREVIEW_WIDTH - DOT_SIZE_PX) / 2, 3);
  });

  it.each<[number, number]>([
    [8000, 8000],
    [8001, 4001],
    [20_000, 6667],
    [1, 1],
  ])("%d points draw %d (every n-th, n = ceil(count / 8000))", (count, drawn) => {
    const positions = new Float32Array(count * 3).map((_, i) => i % 7);
    expect(scatterPoints(positions, count).length / 2).toBe(drawn);
  });

  it("x grows to the right and y upward; a flat extent counts as 0.001", () => {
    const positions = new Float32Array([0, 0, 0, 1, 1, 0, 1, 0, 0]);
    expect([...scatterPoints(positions, 3, 101.25, 101.25)]).toEqual([0, 100, 100, 0, 100, 100]);
    const flat = scatterPoints(new Float32Array([5, 5, 0, 5, 5, 0]), 2, 101.25, 101.25);
    expect([...flat]).toEqual([0, 0, 0, 0]);
  });

  it.each<[string, string, string, Partial<VisualSampleRecord>]>([
    ["a truncated point cloud", "point_cloud", "Point-cloud payload was truncated.", { dataTruncated: true }],
    ["a layout that does not add up", "point_cloud", "Unsupported TessNet point-cloud layout.", { dataBase64: base64(new Uint8Array([0x54, 0x4e, 0x50, 0x43, 1, 0, 0, 0, 2, 0, 0, 0, 16, 0, 0, 0, 1])) }],
    ["an unknown kind", "hologram", "Unsupported visual kind: hologram", {}],
    ["a marker array that is not JSON", "marker_array", "Invalid TessNet marker-array frame.", { dataBase64: base64(new TextEncoder().encode("{no")) }],
  ])("%s is not shown: %s", (_name, visualKind, error, fields) => {
    const result = decodePreview({ ...recordedLidar(), visualKind, ...fields });
    expect(result.frame).toBeNull();
    expect(result.error).toBe(error);
  });

  it("a marker array keeps its decoded value for the tree", () => {
    const value = { markers: [{ ns: "a", id: 1, type: 1, action: 0, pose: { position: { x: 0, y: 0, z: 0 }, orientation: { x: 0, y: 0, z: 0, w: 1 } } }] };
    const result = decodePreview({ ...recordedLidar(), visualKind: "marker_array", encoding: "application/json", dataBase64: base64(new TextEncoder().encode(JSON.stringify(value))) });
    expect(result.frame?.kind).toBe("marker_array");
    if (result.frame?.kind === "marker_array") expect(result.frame.value).toEqual(value);
  });
});

describe("image pixels", () => {
  const image = (pixelFormat: string, width: number, height: number, rowStride: number, bytes: number[]) =>
    [...imageToRgba(new Uint8Array(bytes), width, height, rowStride, pixelFormat)];

  it.each<[string, number, number[], number[]]>([
    ["rgb8", 3, [10, 20, 30], [10, 20, 30, 255]],
    ["bgr8", 3, [10, 20, 30], [30, 20, 10, 255]],
    ["rgba8", 4, [10, 20, 30, 40], [10, 20, 30, 40]],
    ["bgra8", 4, [10, 20, 30, 40], [30, 20, 10, 40]],
    ["mono8", 1, [77], [77, 77, 77, 255]],
    ["RGB8", 3, [1, 2, 3], [1, 2, 3, 255]],
  ])("%s", (format, stride, bytes, rgba) => {
    expect(image(format, 1, 1, stride, bytes)).toEqual(rgba);
  });

  it("rows start at the row stride, padding skipped", () => {
    // 1 × 2 grey image with 4-byte rows.
    expect(image("mono8", 1, 2, 4, [5, 0, 0, 0, 9, 0, 0, 0])).toEqual([5, 5, 5, 255, 9, 9, 9, 255]);
  });

  it.each<[string, number, number, number, number]>([
    ["a stride shorter than a row", 4, 1, 3, 16],
    ["rows past the bytes", 1, 4, 3, 6],
    ["a width the bytes cannot hold", 1_000_000_000, 1, 1, 1],
  ])("%s is refused before anything is allocated", (_name, width, height, rowStride, length) => {
    expect(() => imageToRgba(new Uint8Array(length), width, height, rowStride, "rgb8")).toThrow("Invalid TessNet image frame.");
  });

  it("an image sample decodes to a frame and its pixels", () => {
    const result = decodePreview({ ...recordedLidar(), visualKind: "image", width: 2, height: 1, rowStride: 6, pixelFormat: "bgr8", dataBase64: base64(new Uint8Array([1, 2, 3, 4, 5, 6])) });
    expect(result.frame?.kind).toBe("image");
    expect([...(result.pixels ?? [])]).toEqual([3, 2, 1, 255, 6, 5, 4, 255]);
  });

  it("an image whose stride is shorter than its row gives the decoder's reason", () => {
    const sample: JsonObject = { visualKind: "image", width: 4, height: 1, rowStride: 3, pixelFormat: "rgb8", dataBase64: base64(new Uint8Array(12)) };
    const result = decodePreview({ ...recordedLidar(), ...readVisualSample(sample) });
    expect(result.error).toBe("Invalid TessNet image frame.");
  });
});
