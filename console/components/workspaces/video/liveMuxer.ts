// Our one door to the H.264-to-fragmented-MP4 muxer (jmuxer) on a video element, set up for
// a live view: video only, every finished fragment appended at once, played media cleared
// behind the play position, and playback pulled back to within 500 ms of the newest
// buffered frame.
//
// The muxer's jump only acts past 500 ms, so whatever the element buffered before it started
// playing (or after a stall) stays as a standing delay below that: measured, that standing
// delay was nearly all of the time from a record's arrival to its frame on screen. The element
// therefore plays slightly faster while more than a few frames lie ahead of it, until it is
// back near the newest frame.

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
// Playing faster from this much buffered ahead (faster still when far behind), back to
// normal speed at the settle mark.
export const CATCH_UP_FROM_MS = 120;
export const CATCH_UP_FAR_MS = 300;
export const CATCH_UP_SETTLED_MS = 60;
export const CATCH_UP_RATE = 1.2;
export const CATCH_UP_FAR_RATE = 1.5;
export const CATCH_UP_CHECK_MS = 100;

// The playback rate for the media buffered ahead of the play position. Between the settle mark
// and the start mark a rate already raised stays raised, so that it does not flutter with the
// arrival of each frame. Past 500 ms the muxer's own jump takes over.
export function catchUpRate(aheadMs: number, rate: number): number {
  if (!Number.isFinite(aheadMs) || aheadMs > LIVE_EDGE_MAX_DELAY_MS) return 1;
  if (aheadMs > CATCH_UP_FAR_MS) return CATCH_UP_FAR_RATE;
  if (aheadMs > CATCH_UP_FROM_MS) return CATCH_UP_RATE;
  if (aheadMs <= CATCH_UP_SETTLED_MS) return 1;
  return rate > 1 ? CATCH_UP_RATE : 1;
}

export interface IntervalTimers {
  setInterval(run: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
}

const pageIntervals: IntervalTimers = {
  setInterval: (run, ms) => setInterval(run, ms),
  clearInterval: (handle) => clearInterval(handle as ReturnType<typeof setInterval>),
};

// Keeps the element near the newest buffered frame; returns the stop.
export function followLiveEdge(video: HTMLVideoElement, timers: IntervalTimers = pageIntervals): () => void {
  const check = () => {
    const buffered = video.buffered;
    if (video.paused || video.seeking || buffered.length === 0) return;
    const aheadMs = (buffered.end(buffered.length - 1) - video.currentTime) * 1000;
    const rate = catchUpRate(aheadMs, video.playbackRate);
    if (rate !== video.playbackRate) video.playbackRate = rate;
  };
  const handle = timers.setInterval(check, CATCH_UP_CHECK_MS);
  return () => {
    timers.clearInterval(handle);
    video.playbackRate = 1;
  };
}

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
  const stopFollowing = followLiveEdge(video);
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
      stopFollowing();
      muxer.destroy();
    },
  };
}
