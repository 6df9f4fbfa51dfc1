// One per drawn stream: decodes the newest sample, lets the ones that arrive meanwhile
// replace each other, and never shows a result of another stream.

import { DracoPointCloudDecoder } from "./dracoPointCloudDecoder";
import { decodeVisualSample, type VisualSample } from "./visualFrameDecoder";
import type { VisualFrame } from "./visualFrames";

export type StreamSample = VisualSample & { streamUid: string };

export interface LatestSampleResult {
  sample: StreamSample | null;
  frame: VisualFrame | null;
  error: string | null;
}

export interface FrameDecoders {
  pointCloud(sample: StreamSample, signal: AbortSignal): Promise<VisualFrame | null>;
  other(sample: StreamSample): VisualFrame | null;
}

export class LatestSampleDecoder {
  private pending: StreamSample | null = null;
  private current: StreamSample | null = null;
  private loop: { streamUid: string; controller: AbortController } | null = null;
  private published: LatestSampleResult | null = null;
  private readonly draco: DracoPointCloudDecoder | null;
  private readonly decoders: FrameDecoders;
  private readonly onPublish: (result: LatestSampleResult) => void;
  private idle: Promise<void> = Promise.resolve();

  constructor(onPublish: (result: LatestSampleResult) => void, decoders?: FrameDecoders, draco?: DracoPointCloudDecoder) {
    this.onPublish = onPublish;
    this.draco = decoders ? null : (draco ?? new DracoPointCloudDecoder());
    this.decoders = decoders ?? {
      pointCloud: (sample, signal) => (this.draco as DracoPointCloudDecoder).decode(sample, signal),
      other: (sample) => decodeVisualSample(sample),
    };
  }

  // The stream's current sample changed.
  offer(sample: StreamSample): void {
    this.current = sample;
    this.pending = sample;
    if (this.loop && this.loop.streamUid !== sample.streamUid) {
      this.loop.controller.abort();
      this.loop = null;
    }
    if (this.loop) return;
    const loop = { streamUid: sample.streamUid, controller: new AbortController() };
    this.loop = loop;
    this.idle = this.run(loop);
  }

  // What the scene draws for the current sample.
  result(): LatestSampleResult {
    const published = this.published;
    if (published && published.sample && this.current && published.sample.streamUid === this.current.streamUid) return published;
    return { sample: this.current, frame: null, error: null };
  }

  // Resolves when the running loop, if any, has ended.
  settled(): Promise<void> {
    return this.idle;
  }

  dispose(): void {
    this.loop?.controller.abort();
    this.loop = null;
    this.pending = null;
    this.draco?.dispose();
  }

  private async run(loop: { streamUid: string; controller: AbortController }): Promise<void> {
    const signal = loop.controller.signal;
    while (this.pending && !signal.aborted) {
      const sample = this.pending;
      this.pending = null;
      let next: LatestSampleResult;
      try {
        const frame =
          sample.visualKind === "point_cloud" ? await this.decoders.pointCloud(sample, signal) : this.decoders.other(sample);
        next = { sample, frame, error: null };
      } catch (error) {
        next = { sample, frame: null, error: error instanceof Error ? error.message : String(error) };
      }
      if (signal.aborted) break;
      this.published = next;
      this.onPublish(next);
    }
    if (this.loop === loop) this.loop = null;
  }
}
