// PLY files: the header and its vertex element. Properties of other elements are ignored.

import { headerText } from "./points";
import { buildRecordFormat, type RecordFormat, type ScalarField, type ScalarKind } from "./records";

export type PlyData = "ascii" | "binary_little_endian" | "binary_big_endian";

export interface PlyHeader {
  data: PlyData;
  dataOffset: number;
  vertexOffset: number; // bytes of binary elements before the vertices
  format: RecordFormat;
  properties: ScalarField[];
}

const TYPES: Record<string, [ScalarKind, number]> = {
  char: ["int", 1],
  int8: ["int", 1],
  uchar: ["uint", 1],
  uint8: ["uint", 1],
  short: ["int", 2],
  int16: ["int", 2],
  ushort: ["uint", 2],
  uint16: ["uint", 2],
  int: ["int", 4],
  int32: ["int", 4],
  uint: ["uint", 4],
  uint32: ["uint", 4],
  float: ["float", 4],
  float32: ["float", 4],
  double: ["float", 8],
  float64: ["float", 8],
};

export function findPlyHeaderEnd(text: string): number {
  const match = /end_header\r?\n/.exec(text);
  return match ? match.index + match[0].length : -1;
}

// The header's text up to its end, when the first 1 MiB has one.
export function plyHeaderText(bytes: Uint8Array): string {
  return headerText(bytes, /end_header\r?\n/g);
}

export function parsePlyHeader(bytes: Uint8Array): PlyHeader {
  const text = plyHeaderText(bytes);
  const dataOffset = findPlyHeaderEnd(text);
  if (dataOffset < 0) throw new Error("Invalid PLY header (end_header not found).");
  let data: string | null = null;
  let element: string | null = null;
  let vertexCount = 0;
  let vertexOffset = 0;
  let vertexSeen = false;
  let earlierBytes = 0; // per record of the element before the vertices
  let earlierCount = 0;
  const properties: ScalarField[] = [];
  let offset = 0;
  for (const raw of text.slice(0, dataOffset).split(/\r?\n/)) {
    const words = raw.trim().split(/\s+/);
    const key = words[0];
    if (key === "format") data = words[1] ?? "";
    else if (key === "element") {
      if (element !== null && element !== "vertex" && !vertexSeen) vertexOffset += earlierBytes * earlierCount;
      element = words[1] ?? "";
      earlierBytes = 0;
      earlierCount = Number(words[2] ?? 0);
      if (element === "vertex") {
        vertexSeen = true;
        vertexCount = Number(words[2] ?? 0);
      }
    } else if (key === "property") {
      if (element === "vertex") {
        if (words[1] === "list") throw new Error("PLY vertex list properties are not supported.");
        const type = TYPES[words[1] ?? ""];
        if (!type || !words[2]) throw new Error(`Unsupported PLY property: ${raw.trim()}`);
        properties.push({ name: words[2], kind: type[0], size: type[1], count: 1, offset, token: properties.length });
        offset += type[1];
      } else if (!vertexSeen) {
        const type = TYPES[words[1] ?? ""];
        // A list before the vertices leaves their binary offset unknown.
        earlierBytes = type ? earlierBytes + type[1] : NaN;
      }
    }
  }
  if (data !== "ascii" && data !== "binary_little_endian" && data !== "binary_big_endian") {
    throw new Error(`Unsupported PLY format: ${data ?? ""}`);
  }
  if (!(vertexCount > 0)) throw new Error("PLY missing vertex element.");
  const byName = (...names: string[]) => properties.find((p) => names.includes(p.name.toLowerCase())) ?? null;
  const x = byName("x");
  const y = byName("y");
  const z = byName("z");
  if (!x || !y || !z) throw new Error("PLY missing x/y/z properties.");
  const nx = byName("nx", "normal_x");
  const ny = byName("ny", "normal_y");
  const nz = byName("nz", "normal_z");
  const r = byName("red", "r", "diffuse_red");
  const g = byName("green", "g", "diffuse_green");
  const b = byName("blue", "b", "diffuse_blue");
  if (data !== "ascii" && !Number.isFinite(vertexOffset)) throw new Error("Unsupported PLY property: list before vertex element");
  const format = buildRecordFormat({
    fields: properties,
    stride: offset,
    littleEndian: data !== "binary_big_endian",
    declaredPoints: Math.floor(vertexCount),
    xyz: [x, y, z],
    colour: { packed: null, separate: r && g && b ? [r, g, b] : null },
    normals: nx && ny && nz ? [nx, ny, nz] : null,
    intensity: byName("intensity"),
  });
  return { data, dataOffset, vertexOffset, format, properties };
}
