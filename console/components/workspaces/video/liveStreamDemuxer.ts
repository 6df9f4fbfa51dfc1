// Splits the relay's "VTH1" byte stream into records: the magic once, then records of a
// 13-byte big-endian header (payload length, duration ms, signed composition offset ms,
// flags) followed by one Annex B access unit.

export const LIVE_STREAM_MAGIC = [0x56, 0x54, 0x48, 0x31] as const; // "VTH1"
export const LIVE_RECORD_HEADER_BYTES = 13;
export const LIVE_RECORD_MAX_PAYLOAD_BYTES = 8 * 1024 * 1024;

export const LIVE_FLAG_KEY_FRAME = 1;
export const LIVE_FLAG_DISCONTINUITY = 2;
export const LIVE_FLAG_PARAMETER_SETS = 4;

export interface LiveStreamRecord {
  durationMs: number;
  compositionOffsetMs: number;
  flags: number;
  payload: Uint8Array;
}

export class LiveStreamDemuxer {
  // Pending bytes live in `buffer` from `start` to `end`; the buffer grows by doubling and
  // is compacted before it grows, so a payload split over many chunks is copied once.
  private buffer = new Uint8Array(64 * 1024);
  private start = 0;
  private end = 0;
  private magicRead = false;

  push(bytes: Uint8Array): LiveStreamRecord[] {
    if (bytes.byteLength > 0) this.append(bytes);
    if (!this.magicRead) {
      if (this.pending() < LIVE_STREAM_MAGIC.length) return [];
      for (let i = 0; i < LIVE_STREAM_MAGIC.length; i += 1) {
        if (this.buffer[this.start + i] !== LIVE_STREAM_MAGIC[i]) throw new Error("MEDIA_STREAM_HEADER_INVALID");
      }
      this.start += LIVE_STREAM_MAGIC.length;
      this.magicRead = true;
    }
    const records: LiveStreamRecord[] = [];
    while (this.pending() >= LIVE_RECORD_HEADER_BYTES) {
      const view = new DataView(this.buffer.buffer, this.buffer.byteOffset + this.start, LIVE_RECORD_HEADER_BYTES);
      const length = view.getUint32(0);
      // Refused on its header alone, before any of a payload that size is buffered.
      if (length === 0 || length > LIVE_RECORD_MAX_PAYLOAD_BYTES) throw new Error(`MEDIA_STREAM_FRAME_INVALID:${length}`);
      if (this.pending() < LIVE_RECORD_HEADER_BYTES + length) break;
      const payloadStart = this.start + LIVE_RECORD_HEADER_BYTES;
      records.push({
        durationMs: view.getUint32(4),
        compositionOffsetMs: view.getInt32(8),
        flags: view.getUint8(12),
        payload: this.buffer.slice(payloadStart, payloadStart + length),
      });
      this.start = payloadStart + length;
    }
    if (this.start === this.end) {
      this.start = 0;
      this.end = 0;
    }
    return records;
  }

  private pending(): number {
    return this.end - this.start;
  }

  private append(bytes: Uint8Array): void {
    if (this.end + bytes.byteLength > this.buffer.byteLength) {
      const needed = this.pending() + bytes.byteLength;
      if (needed <= this.buffer.byteLength) {
        this.buffer.copyWithin(0, this.start, this.end);
      } else {
        let size = this.buffer.byteLength;
        while (size < needed) size *= 2;
        const grown = new Uint8Array(size);
        grown.set(this.buffer.subarray(this.start, this.end));
        this.buffer = grown;
      }
      this.end -= this.start;
      this.start = 0;
    }
    this.buffer.set(bytes, this.end);
    this.end += bytes.byteLength;
  }
}
