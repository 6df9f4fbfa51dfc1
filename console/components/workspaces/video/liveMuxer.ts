// Our one door to the H.264-to-fragmented-MP4 muxer (jmuxer) on a video element, set up for
// a live view: video only, every finished fragment appended at once, played media cleared
// behind the play position, and playback pulled back to within 500 ms of the newest
// buffered frame.

import JMuxer from "jmuxer";

export interface LiveMuxerCallbacks {
  onError(error: unknown): void;
  onUnsupportedCodec(codec: string): void;
}

export interface LiveMuxerFrame {
  payload: Uint8Array;
  durationMs: number;
  compositionOffsetMs: number;
}

export interface LiveMuxer {
  feed(frame: LiveMuxerFrame): void;
  // Drops the track and its buffered media and attaches a fresh media source to the same
  // element: what follows a discontinuity starts a new track.
  reset(): void;
  destroy(): void;
}

export const LIVE_EDGE_MAX_DELAY_MS = 500;

export function createLiveMuxer(video: HTMLVideoElement, callbacks: LiveMuxerCallbacks): LiveMuxer {
  const muxer = new JMuxer({
    node: video,
    mode: "video",
    videoCodec: "H264",
    flushingTime: 0,
    clearBuffer: true,
    live: true,
    maxDelay: LIVE_EDGE_MAX_DELAY_MS,
    debug: false,
    onError: (error) => callbacks.onError(error),
    onUnsupportedCodec: (codec) => callbacks.onUnsupportedCodec(codec),
  });
  return {
    feed(frame) {
      muxer.feed({
        video: frame.payload,
        duration: frame.durationMs,
        compositionTimeOffset: frame.compositionOffsetMs,
        // Each record is one whole access unit: no waiting for the next unit's start.
        isLastVideoFrameComplete: true,
      });
    },
    reset() {
      muxer.reset();
    },
    destroy() {
      muxer.destroy();
    },
  };
}
