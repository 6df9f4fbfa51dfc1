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

// Frames held while the media source opens; past this (20 s at 30 fps) they are dropped whole
// and the muxer starts over at the next key frame, which carries its parameter sets.
const MAX_HELD_FRAMES = 600;

export function createLiveMuxer(video: HTMLVideoElement, callbacks: LiveMuxerCallbacks): LiveMuxer {
  // jmuxer drops what it muxes before its media source opens, its initialisation segment
  // included, and never makes the source buffer afterwards: a key frame fed before
  // "sourceopen" (a busy page, a quick first record) would leave the view black for good.
  // So frames wait here until the source is open, after a reset as well.
  let open = false;
  const held: LiveMuxerFrame[] = [];
  const push = (frame: LiveMuxerFrame) =>
    muxer.feed({
      video: frame.payload,
      duration: frame.durationMs,
      compositionTimeOffset: frame.compositionOffsetMs,
      // Each record is one whole access unit: no waiting for the next unit's start.
      isLastVideoFrameComplete: true,
    });
  const muxer = new JMuxer({
    node: video,
    mode: "video",
    videoCodec: "H264",
    flushingTime: 0,
    clearBuffer: true,
    live: true,
    maxDelay: LIVE_EDGE_MAX_DELAY_MS,
    debug: false,
    onReady: () => {
      open = true;
      for (const frame of held.splice(0)) push(frame);
    },
    onError: (error) => callbacks.onError(error),
    onUnsupportedCodec: (codec) => callbacks.onUnsupportedCodec(codec),
  });
  return {
    feed(frame) {
      if (open) return push(frame);
      if (held.length >= MAX_HELD_FRAMES) held.length = 0;
      held.push(frame);
    },
    reset() {
      open = false;
      held.length = 0;
      muxer.reset();
    },
    destroy() {
      held.length = 0;
      muxer.destroy();
    },
  };
}
