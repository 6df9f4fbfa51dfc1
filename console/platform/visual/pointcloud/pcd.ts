// PCD files: the header, and the three data layouts (text lines, binary records, and
// LZF-compressed columns).

import { LZF_MAX_EXPANSION, lzfDecompress } from "./lzf";
import { headerText, type PointBuffer } from "./points";
import { buildRecordFormat, type RecordFormat, type ScalarField, type ScalarKind } from "./records";

export type PcdData = "ascii" | "binary" | "binary_compressed";

export interface PcdHeader {
  data: PcdData;
  dataOffset: number; // the byte after the DATA line
  fields: ScalarField[];
  format: RecordFormat;
}

export const PCD_ERRORS = {
  noData: "Invalid PCD header (DATA not found).",
  descriptors: "PCD field descriptors are invalid.",
  xyz: "PCD missing x/y/z fields.",
  compressedSizes: "PCD compressed sizes disagree with its header.",
  tooLarge: "PCD compressed block is too large to open.",
} as const;

// The largest compressed block the page unpacks: it holds the unpacked columns and the records
// made of them at once, so a file that claims the format's 4 GiB could take two of that.
export const PCD_MAX_UNCOMPRESSED_BYTES = 512 * 1024 * 1024;

// A complete line whose first word is DATA, as the parser below reads lines.
const DATA_LINE = /(?:^|\n)[^\S\n]*data(?:[^\S\n][^\n]*)?\n/gi;

// The header, or an error.
export function parsePcdHeader(bytes: Uint8Array): PcdHeader {
  const text = headerText(bytes, DATA_LINE);
  const keys = new Map<string, string[]>();
  let dataLine: string | null = null;
  let dataOffset = -1;
  let at = 0;
  while (at < text.length) {
    const end = text.indexOf("\n", at);
    const lineEnd = end < 0 ? text.length : end;
    const line = text.slice(at, lineEnd).trim();
    const words = line.split(/\s+/);
    const key = (words[0] ?? "").toUpperCase();
    if (key === "DATA") {
      // The DATA line ends the header and never starts the file.
      if (at > 0 && end >= 0) {
        dataLine = (words[1] ?? "").toLowerCase();
        dataOffset = end + 1;
      }
      break;
    }
    if (line !== "" && !line.startsWith("#")) keys.set(key, words.slice(1));
    if (end < 0) break;
    at = end + 1;
  }
  if (dataLine === null) throw new Error(PCD_ERRORS.noData);
  if (dataLine !== "ascii" && dataLine !== "binary" && dataLine !== "binary_compressed") {
    throw new Error(`Unsupported PCD data type: ${dataLine}`);
  }
  const names = keys.get("FIELDS") ?? [];
  const sizes = keys.get("SIZE") ?? [];
  const types = keys.get("TYPE") ?? [];
  const counts = keys.get("COUNT") ?? names.map(() => "1");
  if (names.length === 0 || sizes.length !== names.length || types.length !== names.length || counts.length !== names.length) {
    throw new Error(PCD_ERRORS.descriptors);
  }
  const fields: ScalarField[] = [];
  let offset = 0;
  let token = 0;
  for (let i = 0; i < names.length; i += 1) {
    const size = Number(sizes[i]);
    const count = Number(counts[i]);
    const type = types[i].toUpperCase();
    if (!Number.isInteger(size) || size <= 0 || !Number.isInteger(count) || count <= 0 || !["F", "I", "U"].includes(type)) {
      throw new Error(PCD_ERRORS.descriptors);
    }
    const kind: ScalarKind = type === "F" ? "float" : type === "I" ? "int" : "uint";
    fields.push({ name: names[i], kind, size, count, offset, token });
    offset += size * count;
    token += count;
  }
  const byName = (name: string) => fields.find((f) => f.name.toLowerCase() === name) ?? null;
  const x = byName("x");
  const y = byName("y");
  const z = byName("z");
  if (!x || !y || !z) throw new Error(PCD_ERRORS.xyz);
  const packed = byName("rgb") ?? byName("rgba");
  const r = byName("r");
  const g = byName("g");
  const b = byName("b");
  const nx = byName("normal_x");
  const ny = byName("normal_y");
  const nz = byName("normal_z");
  const pointsWord = keys.get("POINTS")?.[0];
  const width = Number(keys.get("WIDTH")?.[0] ?? 0);
  const height = Number(keys.get("HEIGHT")?.[0] ?? 1);
  const declared = pointsWord !== undefined ? Number(pointsWord) : width * height;
  const declaredPoints = Number.isFinite(declared) && declared > 0 ? Math.floor(declared) : 0;
  const format = buildRecordFormat({
    fields,
    stride: offset,
    littleEndian: true,
    declaredPoints,
    xyz: [x, y, z],
    colour: { packed, separate: !packed && r && g && b ? [r, g, b] : null },
    normals: nx && ny && nz ? [nx, ny, nz] : null,
    intensity: byName("intensity"),
  });
  return { data: dataLine, dataOffset, fields, format };
}

// The compressed block's declared sizes, checked before anything is allocated: the
// uncompressed size must be the header's points times its record size, the compressed
// bytes must be in the file, and LZF cannot make more than 88 times its input.
export function compressedSizes(bytes: Uint8Array, header: PcdHeader): { compressed: number; uncompressed: number; start: number } {
  const at = header.dataOffset;
  if (bytes.length < at + 8) throw new Error(PCD_ERRORS.compressedSizes);
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const compressed = view.getUint32(at, true);
  const uncompressed = view.getUint32(at + 4, true);
  const start = at + 8;
  if (
    uncompressed !== header.format.declaredPoints * header.format.stride ||
    compressed > bytes.length - start ||
    uncompressed > compressed * LZF_MAX_EXPANSION
  ) {
    throw new Error(PCD_ERRORS.compressedSizes);
  }
  if (uncompressed > PCD_MAX_UNCOMPRESSED_BYTES) throw new Error(PCD_ERRORS.tooLarge);
  return { compressed, uncompressed, start };
}

// Columns (each field over all points) back into records, so one reader serves both.
export function pcdCompressedRecords(bytes: Uint8Array, header: PcdHeader): Uint8Array {
  const { compressed, uncompressed, start } = compressedSizes(bytes, header);
  const columns = lzfDecompress(bytes.subarray(start, start + compressed), uncompressed);
  const points = header.format.declaredPoints;
  const stride = header.format.stride;
  const records = new Uint8Array(uncompressed);
  let base = 0;
  for (const field of header.fields) {
    const width = field.size * field.count;
    for (let i = 0; i < points; i += 1) {
      const from = base + i * width;
      records.set(columns.subarray(from, from + width), i * stride + field.offset);
    }
    base += points * width;
  }
  return records;
}

export function readBinaryRecords(
  records: Uint8Array,
  format: RecordFormat,
  keep: () => boolean,
  out: PointBuffer,
  limit = Infinity,
): { consumed: number; records: number } {
  const view = new DataView(records.buffer, records.byteOffset, records.byteLength);
  const stride = format.stride;
  let at = 0;
  let n = 0;
  for (; n < limit && at + stride <= records.length; at += stride, n += 1) {
    if (keep()) format.readRecord(view, at, out);
  }
  return { consumed: at, records: n };
}
