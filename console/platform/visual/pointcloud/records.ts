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

// A 4-byte float colour field holds its colour in its bits.
const bits = new DataView(new ArrayBuffer(4));
function floatBits(value: number): number {
  bits.setFloat32(0, value, true);
  return bits.getUint32(0, true);
}

// The order of a record's values.
const X = 0;
const Y = 1;
const Z = 2;
const PACKED = 3;
const R = 4;
const G = 5;
const B = 6;
const NX = 7;
const NY = 8;
const NZ = 9;
const I = 10;
const SLOTS = 11;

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
  const features: PointFeatures = { color: Boolean(colour.packed || colour.separate), normals: Boolean(normals), intensity: Boolean(intensity) };
  const minTokens = options.fields.reduce((n, f) => n + f.count, 0);

  // The fields in the order above; absent ones read as 0. One reader and offset per field,
  // resolved once, so that a record costs no lookups and no objects.
  const slots: (ScalarField | null)[] = [
    ...xyz,
    colour.packed,
    ...(colour.separate ?? [null, null, null]),
    ...(normals ?? [null, null, null]),
    intensity,
  ];
  // A value of a type the reader cannot read drops every point.
  const readable = slots.every((f) => f === null || scalarReader(f, littleEndian) !== null);
  const readers: Read[] = slots.map((f) => (f ? (scalarReader(f, littleEndian) ?? (() => Number.NaN)) : () => 0));
  const offsets = slots.map((f) => (f ? f.offset : 0));
  const tokenAt = slots.map((f) => (f ? f.token : -1));
  const packedFloat = colour.packed !== null && colour.packed.kind === "float" && colour.packed.size === 4;
  const divisors = colour.separate?.map((f) => (f.kind === "float" ? null : colourDivisor(f.size))) ?? [null, null, null];
  const values = new Float64Array(SLOTS);
  const [readX, readY, readZ] = readers;
  // Plain x y z records skip the other slots.
  const rest = slots.slice(PACKED).some((f) => f !== null);

  const emit = (out: PointBuffer) => {
    const v = values;
    if (!Number.isFinite(v[X]) || !Number.isFinite(v[Y]) || !Number.isFinite(v[Z])) return;
    let r = 0;
    let g = 0;
    let b = 0;
    if (colour.packed) {
      const packed = packedFloat ? floatBits(v[PACKED]) : v[PACKED] >>> 0;
      r = ((packed >>> 16) & 255) / 255;
      g = ((packed >>> 8) & 255) / 255;
      b = (packed & 255) / 255;
    } else if (colour.separate) {
      const auto = automaticScale(v[R], v[G], v[B]);
      r = unit(v[R] / (divisors[0] ?? auto));
      g = unit(v[G] / (divisors[1] ?? auto));
      b = unit(v[B] / (divisors[2] ?? auto));
    }
    out.push(v[X], v[Y], v[Z], r, g, b, v[NX], v[NY], v[NZ], v[I]);
  };

  return {
    features,
    declaredPoints: options.declaredPoints,
    stride: options.stride,
    minTokens,
    littleEndian,
    readRecord(view, at, out) {
      if (!readable) return;
      const v = values;
      v[X] = readX(view, at + offsets[X]);
      v[Y] = readY(view, at + offsets[Y]);
      v[Z] = readZ(view, at + offsets[Z]);
      if (rest) for (let k = PACKED; k < SLOTS; k += 1) v[k] = readers[k](view, at + offsets[k]);
      emit(out);
    },
    readTokens(tokens, out) {
      for (let k = 0; k < SLOTS; k += 1) values[k] = tokenAt[k] < 0 ? 0 : Number(tokens[tokenAt[k]]);
      emit(out);
    },
  };
}

export function tokensOf(line: string): string[] {
  const trimmed = line.trim();
  return trimmed === "" ? [] : trimmed.split(/\s+/);
}
