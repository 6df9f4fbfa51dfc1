// One live view on one video element: one streaming fetch of the relay's "VTH1" stream, one
// demuxer, one muxer. The first fatal error stops it as a whole; it is never restarted.

import { authorizedRequest, defaultRequest, type RequestFunction } from "../../../platform/bridge/gateway/gatewayHttp";
import { createLiveMuxer, type LiveMuxer, type LiveMuxerCallbacks } from "./liveMuxer";
import { LiveRecordFeed } from "./liveRecordFeed";
import { LiveStreamDemuxer, type LiveStreamRecord } from "./liveStreamDemuxer";

export const LIVE_STREAM_CONTENT_TYPE = "application/vnd.vantor.h264-stream";

export interface LiveStreamPlayerOptions {
  video: HTMLVideoElement;
  streamUrl: string;
  codec: string;
  onFatalError(error: Error): void;
  // Seen for every record before it is fed (the bench reads arrival times from it).
  onRecord?: (record: LiveStreamRecord) => void;
  request?: RequestFunction;
  createMuxer?: (video: HTMLVideoElement, callbacks: LiveMuxerCallbacks) => LiveMuxer;
}

function describeError(error: unknown): string {
  if (error instanceof Error) return error.message || error.name;
  if (error && typeof error === "object") {
    const named = error as { name?: unknown; error?: unknown };
    const parts = [named.name, named.error].filter((part) => typeof part === "string" && part !== "");
    if (parts.length > 0) return parts.join(" ");
  }
  return String(error);
}

export function mediaSourceAccepts(codec: string): boolean {
  const source = typeof window !== "undefined" ? window.MediaSource : undefined;
  return source !== undefined && source.isTypeSupported(`video/mp4; codecs="${codec}"`);
}

export class LiveStreamPlayer {
  private readonly abort = new AbortController();
  private readonly muxer: LiveMuxer;
  private stopped = false;

  constructor(private readonly options: LiveStreamPlayerOptions) {
    if (!mediaSourceAccepts(options.codec)) throw new Error(`MEDIA_CODEC_UNSUPPORTED:${options.codec}`);
    const create = options.createMuxer ?? createLiveMuxer;
    this.muxer = create(options.video, {
      onError: (error) => this.fail(new Error(`MEDIA_MSE_WRITE:${describeError(error)}`)),
      onUnsupportedCodec: (codec) => this.fail(new Error(`MEDIA_CODEC_UNSUPPORTED:${codec}`)),
    });
  }

  get isStopped(): boolean {
    return this.stopped;
  }

  async start(): Promise<void> {
    const request = this.options.request ?? defaultRequest();
    const response = await authorizedRequest(request, this.options.streamUrl, { cache: "no-store", signal: this.abort.signal });
    if (!response.ok) throw new Error(`MEDIA_STREAM_HTTP:${response.status}`);
    if (!response.body) throw new Error("MEDIA_STREAM_BODY_MISSING");
    const header = response.headers.get("Content-Type");
    const type = header === null ? null : header.split(";")[0].trim();
    if (type !== LIVE_STREAM_CONTENT_TYPE) {
      void response.body.cancel().catch(() => {});
      throw new Error(`MEDIA_STREAM_CONTENT_TYPE:${header === null ? "missing" : header}`);
    }
    const reader = response.body.getReader();
    void this.consume(reader).catch((error: unknown) => {
      if (this.stopped || this.abort.signal.aborted) return;
      this.fail(error instanceof Error ? error : new Error(describeError(error)));
    });
  }

  stop(): void {
    if (this.stopped) return;
    this.stopped = true;
    this.abort.abort();
    try {
      this.muxer.destroy();
    } catch {
      // a muxer that never opened its media source has nothing to tear down
    }
    this.options.video.removeAttribute("src");
    this.options.video.load();
  }

  private fail(error: Error): void {
    if (this.stopped) return;
    this.stop();
    this.options.onFatalError(error);
  }

  private async consume(reader: ReadableStreamDefaultReader<Uint8Array>): Promise<void> {
    const demuxer = new LiveStreamDemuxer();
    const feed = new LiveRecordFeed(this.muxer);
    try {
      while (!this.stopped) {
        const { done, value } = await reader.read();
        if (this.stopped) return;
        if (done) throw new Error("MEDIA_STREAM_ENDED");
        const records = demuxer.push(value);
        if (this.options.onRecord) for (const record of records) this.options.onRecord(record);
        feed.feed(records);
      }
    } finally {
      reader.releaseLock();
    }
  }
}
