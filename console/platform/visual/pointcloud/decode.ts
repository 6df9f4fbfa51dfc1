// Whole-buffer decoding of a point-cloud file to its kept points, downsampled while read.

import { parsePcdHeader, pcdCompressedRecords, readBinaryRecords } from "./pcd";
import { parsePlyHeader } from "./ply";
import { metadataOf, PointBuffer, UniformSelector, type DecodedCloud, type PointCloudFormat } from "./points";
import { tokensOf, type RecordFormat } from "./records";

export function decodePointCloudBuffer(bytes: Uint8Array, format: PointCloudFormat, target: number, sourceName?: string): DecodedCloud {
  if (format !== "pcd" && format !== "ply") throw new Error(`Unsupported point cloud format: ${format}`);
  const name = sourceName ?? `cloud.${format}`;
  let recordFormat: RecordFormat;
  let out: PointBuffer;
  if (format === "pcd") {
    const header = parsePcdHeader(bytes);
    recordFormat = header.format;
    const selector = new UniformSelector(recordFormat.declaredPoints, target);
    if (header.data === "ascii") {
      out = new PointBuffer(recordFormat.features, selector.expected);
      readTextLines(bytes.subarray(header.dataOffset), recordFormat, selector, out, Infinity);
    } else {
      const records = header.data === "binary" ? bytes.subarray(header.dataOffset) : pcdCompressedRecords(bytes, header);
      const present = Math.floor(records.length / Math.max(1, recordFormat.stride));
      out = new PointBuffer(recordFormat.features, Math.min(selector.expected, present));
      readBinaryRecords(records, recordFormat, () => selector.next(), out, recordFormat.declaredPoints || Infinity);
    }
  } else {
    const header = parsePlyHeader(bytes);
    recordFormat = header.format;
    const selector = new UniformSelector(recordFormat.declaredPoints, target);
    if (header.data === "ascii") {
      out = new PointBuffer(recordFormat.features, selector.expected);
      readTextLines(bytes.subarray(header.dataOffset), recordFormat, selector, out, recordFormat.declaredPoints);
    } else {
      const records = bytes.subarray(header.dataOffset + header.vertexOffset);
      const present = Math.floor(records.length / Math.max(1, recordFormat.stride));
      out = new PointBuffer(recordFormat.features, Math.min(selector.expected, present));
      readBinaryRecords(records, recordFormat, () => selector.next(), out, recordFormat.declaredPoints);
    }
  }
  const points = out.trimmed();
  return { ...points, metadata: metadataOf(name, format, points, recordFormat.features) };
}

// Text data: blank lines and lines with fewer tokens than the record are skipped and not
// counted; every other line is one point in file order.
export function readTextLines(bytes: Uint8Array, format: RecordFormat, selector: UniformSelector, out: PointBuffer, limit: number): number {
  const text = new TextDecoder("utf-8").decode(bytes);
  let counted = 0;
  let at = 0;
  while (at < text.length && counted < limit) {
    const end = text.indexOf("\n", at);
    const line = text.slice(at, end < 0 ? text.length : end);
    at = end < 0 ? text.length : end + 1;
    const tokens = tokensOf(line);
    if (tokens.length === 0 || tokens.length < format.minTokens) continue;
    counted += 1;
    if (selector.next()) format.readTokens(tokens, out);
  }
  return counted;
}
