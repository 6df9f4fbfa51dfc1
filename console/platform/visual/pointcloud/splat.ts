// Gaussian splats: the 32-byte ".splat" records and the Gaussian PLY layout.

import { asciiText } from "./points";

export interface GaussianSplat {
  count: number;
  positions: Float32Array;
  scales: Float32Array;
  rotations: Float32Array;
  opacities: Float32Array;
  colors: Float32Array;
}

function allocate(count: number): GaussianSplat {
  return {
    count,
    positions: new Float32Array(count * 3),
    scales: new Float32Array(count * 3),
    rotations: new Float32Array(count * 4),
    opacities: new Float32Array(count),
    colors: new Float32Array(count * 3),
  };
}

function normaliseRotation(r: Float32Array, at: number): void {
  const length = Math.hypot(r[at], r[at + 1], r[at + 2], r[at + 3]);
  if (!(length > 0)) {
    r.set([0, 0, 0, 1], at);
    return;
  }
  for (let k = 0; k < 4; k += 1) r[at + k] /= length;
}

export function readSplatFile(bytes: Uint8Array): GaussianSplat | null {
  const count = Math.floor(bytes.length / 32);
  if (count === 0) return null;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const splat = allocate(count);
  for (let i = 0; i < count; i += 1) {
    const at = i * 32;
    for (let k = 0; k < 3; k += 1) {
      splat.positions[i * 3 + k] = view.getFloat32(at + k * 4, true);
      splat.scales[i * 3 + k] = view.getFloat32(at + 12 + k * 4, true);
      splat.colors[i * 3 + k] = bytes[at + 24 + k] / 255;
    }
    splat.opacities[i] = bytes[at + 27] / 255;
    for (let k = 0; k < 4; k += 1) splat.rotations[i * 4 + k] = bytes[at + 28 + k] / 127.5 - 1;
    normaliseRotation(splat.rotations, i * 4);
  }
  return splat;
}

const REQUIRED = ["x", "y", "z", "f_dc_0", "f_dc_1", "f_dc_2", "opacity", "scale_0", "scale_1", "scale_2", "rot_0", "rot_1", "rot_2", "rot_3"];
const SH_C0 = 0.28209479177387814;

export function readGaussianPly(bytes: Uint8Array): GaussianSplat | null {
  const head = asciiText(bytes, 0, Math.min(bytes.length, 8192));
  if (!head.startsWith("ply")) return null;
  const end = head.indexOf("end_header");
  if (end < 0) return null;
  const lines = head.slice(0, end).split(/\r?\n/).map((l) => l.trim());
  if (!lines.some((l) => l === "format binary_little_endian 1.0" || l.startsWith("format binary_little_endian"))) return null;
  const vertexLine = lines.find((l) => l.startsWith("element vertex"));
  const count = Number(vertexLine?.split(/\s+/)[2] ?? 0);
  if (!(count > 0) || !Number.isInteger(count)) return null;
  const names = lines.filter((l) => l.startsWith("property float ")).map((l) => l.split(/\s+/)[2]);
  if (!REQUIRED.every((n) => names.includes(n))) return null;
  const stride = names.length * 4;
  const start = end + "end_header".length + 1;
  if (bytes.length < start + count * stride) return null;
  const index = Object.fromEntries(names.map((n, i) => [n, i * 4]));
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const splat = allocate(count);
  for (let i = 0; i < count; i += 1) {
    const at = start + i * stride;
    const f = (name: string) => view.getFloat32(at + index[name], true);
    splat.positions.set([f("x"), f("y"), f("z")], i * 3);
    splat.scales.set([Math.exp(f("scale_0")), Math.exp(f("scale_1")), Math.exp(f("scale_2"))], i * 3);
    splat.colors.set([0.5 + SH_C0 * f("f_dc_0"), 0.5 + SH_C0 * f("f_dc_1"), 0.5 + SH_C0 * f("f_dc_2")], i * 3);
    splat.opacities[i] = 1 / (1 + Math.exp(-f("opacity")));
    splat.rotations.set([f("rot_1"), f("rot_2"), f("rot_3"), f("rot_0")], i * 4);
    normaliseRotation(splat.rotations, i * 4);
  }
  return splat;
}
