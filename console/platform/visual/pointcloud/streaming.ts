// Decoding while a file arrives: records and text lines are read as their bytes come in,
// and chunks leave as soon as enough points are pending. A compressed PCD cannot be read
// in pieces; it is only collected and handed over whole.

import { decodePointCloudBuffer } from "./decode";
import { parsePcdHeader, readBinaryRecords } from "./pcd";
import { findPlyHeaderEnd, parsePlyHeader, plyHeaderText } from "./ply";
import {
  asciiText,
  chunkOf,
  chunksOf,
  metadataOf,
  PointBuffer,
  UniformSelector,
  type PointCloudChunk,
  type PointCloudMetadata,
} from "./points";
import { tokensOf, type RecordFormat } from "./records";

export type StreamMode = "stream" | "deferred-compressed" | "unknown";

export interface StreamStep {
  metadata: PointCloudMetadata | null;
  chunks: PointCloudChunk[];
}

class GrowingBytes {
  private buffer = new Uint8Array(65536);
  length = 0;
  append(bytes: Uint8Array): void {
    if (this.length + bytes.length > this.buffer.length) {
      let size = this.buffer.length;
      while (size < this.length + bytes.length) size *= 2;
      const next = new Uint8Array(size);
      next.set(this.buffer.subarray(0, this.length));
      this.buffer = next;
    }
    this.buffer.set(bytes, this.length);
    this.length += bytes.length;
  }
  view(): Uint8Array {
    return this.buffer.subarray(0, this.length);
  }
}

export function detectFormat(bytes: Uint8Array): "pcd" | "ply" | null {
  if (asciiText(bytes, 0, Math.min(bytes.length, 64)).trimStart().startsWith("ply")) return "ply";
  const head = asciiText(bytes, 0, Math.min(bytes.length, 1024));
  if (/(^|\n)DATA/.test(head)) return "pcd";
  return null;
}

export class StreamingPointCloudDecoder {
  private collected: GrowingBytes | null = new GrowingBytes();
  private format: "pcd" | "ply" | null = null;
  private records: RecordFormat | null = null;
  private text = false;
  private currentMode: StreamMode = "unknown";
  private selector: UniformSelector | null = null;
  private pending: PointBuffer | null = null;
  private carryBytes: Uint8Array = new Uint8Array(0);
  private carryText = "";
  private readonly utf8 = new TextDecoder("utf-8");
  private counted = 0;
  private limit = Infinity;
  private emitted = 0;
  private metadataSent = false;
  private deferredTaken = false;
  private finished = false;

  constructor(
    private readonly sourceName: string,
    private readonly target: number,
    private readonly chunkPoints: number,
  ) {}

  get mode(): StreamMode {
    return this.currentMode;
  }

  push(bytes: Uint8Array): StreamStep {
    if (this.finished || bytes.length === 0) return { metadata: null, chunks: [] };
    if (this.currentMode === "stream") {
      this.consume(bytes);
      return this.emit(false);
    }
    (this.collected as GrowingBytes).append(bytes);
    if (this.currentMode === "deferred-compressed") return { metadata: null, chunks: [] };
    this.tryHeader();
    return (this.currentMode as StreamMode) === "stream" ? this.emit(false) : { metadata: null, chunks: [] };
  }

  finish(): StreamStep {
    if (this.finished) return { metadata: null, chunks: [] };
    this.finished = true;
    if (this.currentMode === "stream") {
      if (this.text) {
        this.readLines(this.carryText + this.utf8.decode() + "\n");
        this.carryText = "";
      }
      return this.emit(true);
    }
    if (this.currentMode === "deferred-compressed" && this.deferredTaken) return { metadata: null, chunks: [] };
    const whole = (this.collected as GrowingBytes).view();
    this.collected = null;
    const cloud = decodePointCloudBuffer(whole, this.format ?? "pcd", this.target, this.sourceName);
    return { metadata: cloud.metadata, chunks: chunksOf(cloud, this.chunkPoints, "stream-") };
  }

  // The collected bytes of a compressed PCD, once.
  takeDeferredBuffer(): Uint8Array | null {
    if (this.currentMode !== "deferred-compressed" || this.deferredTaken || !this.collected) return null;
    this.deferredTaken = true;
    const whole = this.collected.view();
    this.collected = null;
    return whole;
  }

  private tryHeader(): void {
    const seen = (this.collected as GrowingBytes).view();
    this.format ??= detectFormat(seen);
    if (!this.format) return;
    let dataOffset: number;
    try {
      if (this.format === "pcd") {
        const header = parsePcdHeader(seen);
        if (header.data === "binary_compressed") {
          this.currentMode = "deferred-compressed";
          return;
        }
        this.records = header.format;
        this.text = header.data === "ascii";
        dataOffset = header.dataOffset;
        this.limit = this.text ? Infinity : header.format.declaredPoints || Infinity;
      } else {
        // Only once the whole header is there: a partial one might still be missing lines.
        if (findPlyHeaderEnd(plyHeaderText(seen)) < 0) return;
        const header = parsePlyHeader(seen);
        this.records = header.format;
        this.text = header.data === "ascii";
        dataOffset = header.dataOffset + (this.text ? 0 : header.vertexOffset);
        this.limit = header.format.declaredPoints;
      }
    } catch {
      return;
    }
    const records = this.records as RecordFormat;
    this.selector = new UniformSelector(records.declaredPoints, this.target);
    this.pending = new PointBuffer(records.features, Math.min(this.selector.expected, Math.max(1, this.chunkPoints) * 2));
    this.currentMode = "stream";
    const rest = seen.slice(dataOffset);
    this.collected = null;
    this.consume(rest);
  }

  private consume(bytes: Uint8Array): void {
    if (this.text) {
      const text = this.carryText + this.utf8.decode(bytes, { stream: true });
      const last = text.lastIndexOf("\n");
      if (last < 0) {
        this.carryText = text;
        return;
      }
      this.carryText = text.slice(last + 1);
      this.readLines(text.slice(0, last + 1));
      return;
    }
    const records = this.records as RecordFormat;
    let data = bytes;
    if (this.carryBytes.length > 0) {
      data = new Uint8Array(this.carryBytes.length + bytes.length);
      data.set(this.carryBytes);
      data.set(bytes, this.carryBytes.length);
    }
    const selector = this.selector as UniformSelector;
    const { consumed, records: read } = readBinaryRecords(data, records, () => selector.next(), this.pending as PointBuffer, this.limit - this.counted);
    this.counted += read;
    this.carryBytes = this.counted >= this.limit ? new Uint8Array(0) : data.slice(consumed);
  }

  private readLines(text: string): void {
    const records = this.records as RecordFormat;
    const selector = this.selector as UniformSelector;
    const out = this.pending as PointBuffer;
    let at = 0;
    while (at < text.length && this.counted < this.limit) {
      const end = text.indexOf("\n", at);
      const line = text.slice(at, end < 0 ? text.length : end);
      at = end < 0 ? text.length : end + 1;
      const tokens = tokensOf(line);
      if (tokens.length === 0 || tokens.length < records.minTokens) continue;
      this.counted += 1;
      if (selector.next()) records.readTokens(tokens, out);
    }
  }

  private emit(final: boolean): StreamStep {
    const pending = this.pending as PointBuffer;
    const size = Math.max(1, Math.floor(this.chunkPoints));
    const n = final ? pending.count : Math.floor(pending.count / size) * size;
    const chunks: PointCloudChunk[] = [];
    let metadata: PointCloudMetadata | null = null;
    if (n > 0) {
      const points = pending.take(n);
      chunks.push(chunkOf(`stream-${this.emitted++}`, points));
      if (!this.metadataSent) {
        metadata = this.metadataFor(points);
        this.metadataSent = true;
      }
    } else if (final && !this.metadataSent) {
      metadata = this.metadataFor({ positions: new Float32Array(0), colors: null, normals: null, intensity: null, count: 0 });
      this.metadataSent = true;
    }
    return { metadata, chunks };
  }

  private metadataFor(points: Parameters<typeof metadataOf>[2]): PointCloudMetadata {
    const records = this.records as RecordFormat;
    const expected = (this.selector as UniformSelector).expected;
    return metadataOf(this.sourceName, this.format as "pcd" | "ply", points, records.features, expected);
  }
}
