// Test inputs made here: visual frames of each encoding and point-cloud files.

import { POINT_CLOUD_F32, POINT_CLOUD_INT16 } from "../../../platform/visual/visualFrames";
import type { VisualSample } from "../../../platform/visual/visualFrameDecoder";
import { lzfCompress } from "./lzfCompress";

export function base64(bytes: Uint8Array): string {
  return Buffer.from(bytes.buffer, bytes.byteOffset, bytes.byteLength).toString("base64");
}

export function frame(options: {
  magic?: string;
  version?: number;
  intensity?: number;
  count: number;
  stride: number;
  bodyBytes?: number;
  fill?: (view: DataView, at: number, i: number) => void;
}): Uint8Array {
  const body = options.bodyBytes ?? options.count * options.stride;
  const bytes = new Uint8Array(16 + body);
  const view = new DataView(bytes.buffer);
  bytes.set(new TextEncoder().encode(options.magic ?? "TNPC"), 0);
  view.setUint16(4, options.version ?? 1, true);
  view.setUint16(6, options.intensity ?? 0, true);
  view.setUint32(8, options.count, true);
  view.setUint32(12, options.stride, true);
  if (options.fill) for (let i = 0; i * options.stride + options.stride <= body; i += 1) options.fill(view, 16 + i * options.stride, i);
  return bytes;
}

export function f32Sample(points: number[][], overrides: Partial<VisualSample> = {}, withIntensity = false): VisualSample {
  const bytes = frame({
    count: points.length,
    stride: 16,
    intensity: withIntensity ? 1 : 0,
    fill: (v, at, i) => points[i].forEach((value, k) => v.setFloat32(at + k * 4, value, true)),
  });
  return { visualKind: "point_cloud", encoding: POINT_CLOUD_F32, metadata: {}, pointCount: null, dataTruncated: false, dataBase64: base64(bytes), ...overrides };
}

export function int16Sample(raw: number[][], metadata: Record<string, string>, withIntensity: boolean, overrides: Partial<VisualSample> = {}): VisualSample {
  const bytes = frame({
    magic: "TNP2",
    count: raw.length,
    stride: 8,
    intensity: withIntensity ? 1 : 0,
    fill: (v, at, i) => {
      v.setInt16(at, raw[i][0], true);
      v.setInt16(at + 2, raw[i][1], true);
      v.setInt16(at + 4, raw[i][2], true);
      v.setUint8(at + 6, raw[i][3] ?? 0);
    },
  });
  return { visualKind: "point_cloud", encoding: POINT_CLOUD_INT16, metadata, pointCount: null, dataTruncated: false, dataBase64: base64(bytes), ...overrides };
}

export function markerSample(document: unknown): VisualSample {
  return {
    visualKind: "marker_array",
    encoding: "application/json",
    metadata: {},
    pointCount: null,
    dataTruncated: false,
    dataBase64: base64(new TextEncoder().encode(JSON.stringify(document))),
  };
}

// A PCD with float x y z and the given extra fields; `values(i)` gives each record's values
// in field order.
export interface PcdField {
  name: string;
  size: number;
  type: "F" | "I" | "U";
}

const XYZ: PcdField[] = [
  { name: "x", size: 4, type: "F" },
  { name: "y", size: 4, type: "F" },
  { name: "z", size: 4, type: "F" },
];

function write(view: DataView, at: number, field: PcdField, value: number): void {
  if (field.type === "F") {
    if (field.size === 4) view.setFloat32(at, value, true);
    else view.setFloat64(at, value, true);
  } else if (field.size === 1) view.setUint8(at, value);
  else if (field.size === 2) view.setUint16(at, value, true);
  else view.setUint32(at, value, true);
}

export function pcdFile(
  data: "ascii" | "binary" | "binary_compressed",
  count: number,
  values: (i: number) => number[],
  extra: PcdField[] = [],
  headerPoints = count,
): Uint8Array<ArrayBuffer> {
  const fields = [...XYZ, ...extra];
  const header =
    "# .PCD v0.7\n" +
    `VERSION 0.7\nFIELDS ${fields.map((f) => f.name).join(" ")}\nSIZE ${fields.map((f) => f.size).join(" ")}\n` +
    `TYPE ${fields.map((f) => f.type).join(" ")}\nCOUNT ${fields.map(() => 1).join(" ")}\n` +
    `WIDTH ${headerPoints}\nHEIGHT 1\nVIEWPOINT 0 0 0 1 0 0 0\nPOINTS ${headerPoints}\nDATA ${data}\n`;
  const head = new TextEncoder().encode(header);
  if (data === "ascii") {
    let body = "";
    for (let i = 0; i < count; i += 1) body += values(i).join(" ") + "\n";
    return concat(head, new TextEncoder().encode(body));
  }
  const stride = fields.reduce((n, f) => n + f.size, 0);
  const records = new Uint8Array(count * stride);
  const view = new DataView(records.buffer);
  if (data === "binary") {
    for (let i = 0; i < count; i += 1) {
      let at = i * stride;
      values(i).forEach((v, k) => {
        write(view, at, fields[k], v);
        at += fields[k].size;
      });
    }
    return concat(head, records);
  }
  let base = 0;
  fields.forEach((field, k) => {
    for (let i = 0; i < count; i += 1) write(view, base + i * field.size, field, values(i)[k]);
    base += count * field.size;
  });
  const compressed = lzfCompress(records);
  const sizes = new Uint8Array(8);
  new DataView(sizes.buffer).setUint32(0, compressed.length, true);
  new DataView(sizes.buffer).setUint32(4, records.length, true);
  return concat(head, sizes, compressed);
}

export function concat(...parts: Uint8Array[]): Uint8Array<ArrayBuffer> {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

export function text(s: string): Uint8Array<ArrayBuffer> {
  return new TextEncoder().encode(s);
}
