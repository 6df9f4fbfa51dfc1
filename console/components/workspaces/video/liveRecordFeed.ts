// Hands demultiplexed records to the muxer in stream order. A discontinuity resets the muxer
// before its record, except on the very first record, whose muxer is fresh anyway.

import { LIVE_FLAG_DISCONTINUITY, type LiveStreamRecord } from "./liveStreamDemuxer";
import type { LiveMuxer } from "./liveMuxer";

export class LiveRecordFeed {
  private fed = 0;

  constructor(private readonly muxer: Pick<LiveMuxer, "feed" | "reset">) {}

  get fedCount(): number {
    return this.fed;
  }

  feed(records: readonly LiveStreamRecord[]): void {
    for (const record of records) {
      if (this.fed > 0 && (record.flags & LIVE_FLAG_DISCONTINUITY) !== 0) this.muxer.reset();
      this.muxer.feed({
        payload: record.payload,
        durationMs: record.durationMs,
        compositionOffsetMs: record.compositionOffsetMs,
      });
      this.fed += 1;
    }
  }
}
