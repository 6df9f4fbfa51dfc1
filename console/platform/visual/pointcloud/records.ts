// How one point record is read, whatever the file: scalar fields at offsets in a binary
// record, or tokens of a text line. PCD and PLY headers both become a RecordFormat.

import { automaticScale, colourDivisor, unit, type PointBuffer, type PointFeatures } from "./points";

export type ScalarKind = "float" | "int" | "uint";

export interface ScalarField {
  name: string;
  kind: ScalarKind;
  size: number;
  count: number;
  offset: number; // bytes into the record
  token: number; // index of its first token in a text line
}

type Read = (view: DataView, at: number) => number;

export function scalarReader(field: ScalarField, littleEndian: boolean): Read | null {
  const le = littleEndian;
  if (field.kind === "float") {
    if (field.size === 4) return (v, at) => v.getFloat32(at, le);
    if (field.size === 8) return (v, at) => v.getFloat64(at, le);
    return null;
  }
  const signed = field.kind === "int";
  if (field.size === 1) return signed ? (v, at) => v.getInt8(at) : (v, at) => v.getUint8(at);
  if (field.size === 2) return signed ? (v, at) => v.getInt16(at, le) : (v, at) => v.getUint16(at, le);
  if (field.size === 4) return signed ? (v, at) => v.getInt32(at, le) : (v, at) => v.getUint32(at, le);
  return null;
}

export interface ColourSource {
  packed: ScalarField | null; // "rgb"/"rgba": red in bits 16..23
  separate: [ScalarField, ScalarField, ScalarField] | null;
}

export interface RecordFormat {
  features: PointFeatures;
  declaredPoints: number;
  stride: number;
  minTokens: number;
  littleEndian: boolean;
  // Pushes the point of a binary record, or drops it.
  readRecord(view: DataView, at: number, out: PointBuffer): void;
  // Pushes the point of a text line's tokens, or drops it.
  readTokens(tokens: string[], out: PointBuffer): void;
}

const bits = new DataView(new ArrayBuffer(4));
function packedBits(value: number, field: ScalarField): number {
  if (field.kind === "float" && field.size === 4) {
    bits.setFloat32(0, value, true);
    return bits.getUint32(0, true);
  }
  return value >>> 0;
}

export function buildRecordFormat(options: {
  fields: ScalarField[];
  stride: number;
  littleEndian: boolean;
  declaredPoints: number;
  xyz: [ScalarField, ScalarField, ScalarField];
  colour: ColourSource;
  normals: [ScalarField, ScalarField, ScalarField] | null;
  intensity: ScalarField | null;
}): RecordFormat {
  const { xyz, colour, normals, intensity, littleEndian } = options;
  const used = [...xyz, ...(colour.packed ? [colour.packed] : []), ...(colour.separate ?? []), ...(normals ?? []), ...(intensity ? [intensity] : [])];
  const readers = new Map<ScalarField, Read | null>(used.map((f) => [f, scalarReader(f, littleEndian)]));
  // A value of a type the reader cannot read drops every point.
  const readable = [...readers.values()].every((r) => r !== null);
  const read = (f: ScalarField) => readers.get(f) as Read;
  const features: PointFeatures = { color: Boolean(colour.packed || colour.separate), normals: Boolean(normals), intensity: Boolean(intensity) };
  const divisors = colour.separate?.map((f) => (f.kind === "float" ? null : colourDivisor(f.size))) ?? null;
  const minTokens = options.fields.reduce((n, f) => n + f.count, 0);

  const emit = (out: PointBuffer, x: number, y: number, z: number, rgb: [number, number, number] | null, n: [number, number, number] | null, i: number) => {
    if (!Number.isFinite(x) || !Number.isFinite(y) || !Number.isFinite(z)) return;
    const c = rgb ?? [0, 0, 0];
    const nn = n ?? [0, 0, 0];
    out.push(x, y, z, c[0], c[1], c[2], nn[0], nn[1], nn[2], i);
  };
  const colourOf = (values: (f: ScalarField) => number): [number, number, number] | null => {
    if (colour.packed) {
      const v = packedBits(values(colour.packed), colour.packed);
      return [((v >>> 16) & 255) / 255, ((v >>> 8) & 255) / 255, (v & 255) / 255];
    }
    if (colour.separate && divisors) {
      const r = values(colour.separate[0]);
      const g = values(colour.separate[1]);
      const b = values(colour.separate[2]);
      const auto = automaticScale(r, g, b);
      return [unit(r / (divisors[0] ?? auto)), unit(g / (divisors[1] ?? auto)), unit(b / (divisors[2] ?? auto))];
    }
    return null;
  };

  return {
    features,
    declaredPoints: options.declaredPoints,
    stride: options.stride,
    minTokens,
    littleEndian,
    readRecord(view, at, out) {
      if (!readable) return;
      const value = (f: ScalarField) => read(f)(view, at + f.offset);
      emit(
        out,
        value(xyz[0]),
        value(xyz[1]),
        value(xyz[2]),
        colourOf(value),
        normals ? [value(normals[0]), value(normals[1]), value(normals[2])] : null,
        intensity ? value(intensity) : 0,
      );
    },
    readTokens(tokens, out) {
      const value = (f: ScalarField) => Number(tokens[f.token]);
      emit(
        out,
        value(xyz[0]),
        value(xyz[1]),
        value(xyz[2]),
        colourOf(value),
        normals ? [value(normals[0]), value(normals[1]), value(normals[2])] : null,
        intensity ? value(intensity) : 0,
      );
    },
  };
}

export function tokensOf(line: string): string[] {
  const trimmed = line.trim();
  return trimmed === "" ? [] : trimmed.split(/\s+/);
}
