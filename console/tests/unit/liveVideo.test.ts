import { describe, expect, it } from "vitest";
import { LiveStreamDemuxer, type LiveStreamRecord } from "../../components/workspaces/video/liveStreamDemuxer";
import { LiveRecordFeed } from "../../components/workspaces/video/liveRecordFeed";
import type { LiveMuxerFrame } from "../../components/workspaces/video/liveMuxer";
import { liveErrorText } from "../../components/workspaces/video/liveErrorText";
import {
  deriveLiveDisplayState,
  pickLiveDiagnostics,
  readLiveViewHandle,
  type LiveTileState,
} from "../../components/workspaces/video/liveViewController";
import { textsIn } from "../../components/workspaces/video/textsIn";
import type { TessnetLiveSessionDiagnostics } from "../../platform/bridge/records";
import tables from "../../platform/runtime/texts/screens/video";

const MAGIC = [0x56, 0x54, 0x48, 0x31];

function header(length: number, durationMs = 33, offset = [0, 0, 0, 0], flags = 0): number[] {
  return [length >>> 24, (length >>> 16) & 255, (length >>> 8) & 255, length & 255, 0, 0, 0, durationMs, ...offset, flags];
}

function record(payload: number[], flags = 0, offset = [0, 0, 0, 0]): number[] {
  return [...header(payload.length, 33, offset, flags), ...payload];
}

// Feeds the chunks in order; the records, or the error text of the first throw.
function run(chunks: (number[] | Uint8Array)[]): { records: LiveStreamRecord[]; error?: string } {
  const demuxer = new LiveStreamDemuxer();
  const records: LiveStreamRecord[] = [];
  try {
    for (const chunk of chunks) records.push(...demuxer.push(chunk instanceof Uint8Array ? chunk : Uint8Array.from(chunk)));
  } catch (error) {
    return { records, error: (error as Error).message };
  }
  return { records };
}

function bytesOneAtATime(bytes: number[]): number[][] {
  return bytes.map((b) => [b]);
}

describe("the live stream demuxer", () => {
  const unit = [0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00];
  const fullStream = [...MAGIC, ...record(unit, 1)];
  const big = 8 * 1024 * 1024;
  it.each<[string, () => (number[] | Uint8Array)[], (o: ReturnType<typeof run>) => void]>([
    ["a wrong magic fed one byte at a time fails once four bytes are there", () => bytesOneAtATime([0x56, 0x54, 0x48, 0x32, 1, 2]),
      (o) => expect(o).toEqual({ records: [], error: "MEDIA_STREAM_HEADER_INVALID" })],
    ["three bytes of a magic wait for the fourth", () => [[0x00, 0x00, 0x00]], (o) => expect(o).toEqual({ records: [] })],
    ["a header in two chunks and a payload in many give one record", () => {
      const bytes = fullStream;
      return [bytes.slice(0, 4 + 6), bytes.slice(10, 17), ...bytesOneAtATime(bytes.slice(17))];
    }, (o) => {
      expect(o.error).toBeUndefined();
      expect(o.records).toHaveLength(1);
      expect(o.records[0]).toEqual({ durationMs: 33, compositionOffsetMs: 0, flags: 1, payload: Uint8Array.from(unit) });
    }],
    ["empty chunks append nothing", () => [[], fullStream.slice(0, 5), [], fullStream.slice(5)], (o) => expect(o.records).toHaveLength(1)],
    ["a length of 0 fails", () => [[...MAGIC, ...header(0)]], (o) => expect(o.error).toBe("MEDIA_STREAM_FRAME_INVALID:0")],
    ["a length of 8,388,609 fails on its header alone", () => [[...MAGIC, ...header(big + 1)]],
      (o) => expect(o.error).toBe("MEDIA_STREAM_FRAME_INVALID:8388609")],
    ["a length of 8,388,608 is taken", () => [[...MAGIC, ...header(big)], new Uint8Array(big).fill(7)], (o) => {
      expect(o.error).toBeUndefined();
      expect(o.records).toHaveLength(1);
      expect(o.records[0].payload.byteLength).toBe(big);
    }],
    ["FF FF FF F6 reads as -10", () => [[...MAGIC, ...record([1, 2, 3], 0, [0xff, 0xff, 0xff, 0xf6])]],
      (o) => expect(o.records[0].compositionOffsetMs).toBe(-10)],
    ["records in one chunk come out in stream order with their own flags", () => [[...MAGIC, ...record([1], 1), ...record([2, 2], 2), ...record([3, 3, 3], 4)]],
      (o) => expect(o.records.map((r) => [r.flags, Array.from(r.payload)])).toEqual([[1, [1]], [2, [2, 2]], [4, [3, 3, 3]]])],
  ])("%s", (_name, chunks, check) => check(run(chunks())));

  it("a payload handed out stays whole while the demuxer reads on", () => {
    const demuxer = new LiveStreamDemuxer();
    const first = demuxer.push(Uint8Array.from([...MAGIC, ...record([9, 9, 9])]));
    demuxer.push(Uint8Array.from(record(Array.from({ length: 200000 }, () => 1))));
    expect(Array.from(first[0].payload)).toEqual([9, 9, 9]);
  });
});

describe("feeding records to the muxer", () => {
  // What the muxer was asked to do, in order.
  function recordingMuxer() {
    const steps: string[] = [];
    return {
      steps,
      muxer: {
        feed: (frame: LiveMuxerFrame) => steps.push(`feed:${frame.payload[0]}:${frame.durationMs}:${frame.compositionOffsetMs}`),
        reset: () => steps.push("reset"),
      },
    };
  }
  const at = (id: number, flags: number): LiveStreamRecord => ({ durationMs: 33, compositionOffsetMs: -10, flags, payload: Uint8Array.from([id]) });
  it.each<[string, LiveStreamRecord[][], string[]]>([
    ["a discontinuity on the first record resets nothing", [[at(1, 2), at(2, 0)]], ["feed:1:33:-10", "feed:2:33:-10"]],
    ["a discontinuity on the second record resets before it", [[at(1, 1)], [at(2, 3)]], ["feed:1:33:-10", "reset", "feed:2:33:-10"]],
    ["and on every later one", [[at(1, 2), at(2, 2), at(3, 0), at(4, 2)]],
      ["feed:1:33:-10", "reset", "feed:2:33:-10", "feed:3:33:-10", "reset", "feed:4:33:-10"]],
    ["key-frame and parameter-set flags do nothing of their own", [[at(1, 1), at(2, 4), at(3, 5)]], ["feed:1:33:-10", "feed:2:33:-10", "feed:3:33:-10"]],
  ])("%s", (_name, batches, expected) => {
    const { steps, muxer } = recordingMuxer();
    const feed = new LiveRecordFeed(muxer);
    for (const batch of batches) feed.feed(batch);
    expect(steps).toEqual(expected);
  });
});

describe("live-view failure texts in English", () => {
  const en = textsIn("en-US");
  const shown = (message: unknown) => {
    const ref = liveErrorText(message instanceof Error || typeof message !== "string" ? message : new Error(message));
    return en(ref.key, ref.params);
  };
  it.each<[unknown, string]>([
    ["relay failed: RTSP/H.264 startup timed out after 8 seconds", "Timed out waiting for a camera keyframe."],
    ["MEDIA_STREAM_HTTP:401", "Local media service authentication failed."],
    ["MEDIA_STREAM_HTTP:404", "The view could not be opened."],
    ["MEDIA_STREAM_BODY_MISSING", "The view could not be opened."],
    ["MEDIA_STREAM_CONTENT_TYPE:text/html", "The view could not be displayed."],
    ["MEDIA_STREAM_CONTENT_TYPE:missing", "The view could not be displayed."],
    ["MEDIA_STREAM_ENDED", "The view ended unexpectedly."],
    ["MEDIA_STREAM_HEADER_INVALID", "The view could not be displayed."],
    ["MEDIA_STREAM_FRAME_INVALID:0", "The view could not be displayed."],
    ["MEDIA_MSE_WRITE:buffer error", "The view could not be displayed."],
    ["MEDIA_CODEC_UNSUPPORTED:avc1.640033", "This device cannot play the current view."],
    ["unknown live-view session", "This view is unavailable."],
    ["Live view context changed before playback started", "This view is unavailable."],
    [42, "This view is unavailable."],
    ["toString", "This view is unavailable."],
  ])("%s", (message, text) => expect(shown(message)).toBe(text));

  it("the detail is passed to the text as a parameter", () => {
    expect(liveErrorText(new Error("MEDIA_STREAM_FRAME_INVALID:8388609:more"))).toEqual({
      key: "shell.videoWorkspace.live.error.streamFrameInvalid",
      params: { detail: "8388609" },
    });
  });

  it("the three tables carry the same keys", () => {
    const keys = (node: unknown, prefix = ""): string[] =>
      typeof node === "string" ? [prefix] : Object.entries(node as object).flatMap(([k, v]) => keys(v, prefix ? `${prefix}.${k}` : k));
    const zh = keys(tables["zh-CN"]).sort();
    expect(keys(tables["en-US"]).sort()).toEqual(zh);
    expect(keys(tables["uk-UA"]).sort()).toEqual(zh);
    expect(textsIn("xx-XX")("shell.videoWorkspace.live.state.live")).toBe("实时");
  });
});

describe("what the tile shows", () => {
  const diag = (over: Partial<TessnetLiveSessionDiagnostics>): TessnetLiveSessionDiagnostics => ({
    cameraUid: "cam-1",
    consumerActive: true,
    state: "live",
    lastFrameAgeMs: 0,
    ...over,
  });
  it.each<[string, LiveTileState, TessnetLiveSessionDiagnostics | null, string]>([
    ["no diagnostics: the tile state", "live", null, "live"],
    ["not live: the tile state", "starting", diag({ state: "failed" }), "starting"],
    ["a frame 1000 ms old is live", "live", diag({ lastFrameAgeMs: 1000 }), "live"],
    ["a frame 1001 ms old is delayed", "live", diag({ lastFrameAgeMs: 1001 }), "delayed"],
    ["a missing age counts as 0", "live", diag({ lastFrameAgeMs: null }), "live"],
    ["the relay reconnecting", "live", diag({ state: "reconnecting", lastFrameAgeMs: 5000 }), "reconnecting"],
    ["the relay failed", "live", diag({ state: "failed" }), "failed"],
    ["another relay state keeps the tile state", "live", diag({ state: "starting" }), "live"],
  ])("%s", (_name, state, diagnostics, shown) => expect(deriveLiveDisplayState(state, diagnostics)).toBe(shown));

  it("the camera's session with a reader is picked, else its first", () => {
    const a = diag({ cameraUid: "cam-2", liveSessionId: "a" });
    const b = diag({ consumerActive: false, liveSessionId: "b" });
    const c = diag({ consumerActive: true, liveSessionId: "c" });
    expect(pickLiveDiagnostics([a, b, c], "cam-1")?.liveSessionId).toBe("c");
    expect(pickLiveDiagnostics([a, b], "cam-1")?.liveSessionId).toBe("b");
    expect(pickLiveDiagnostics([a], "cam-1")).toBeNull();
    expect(pickLiveDiagnostics(undefined, "cam-1")).toBeNull();
  });

  it("a handle without a session id is refused before it is used", () => {
    expect(() => readLiveViewHandle({ streamUrl: "/x", codec: "avc1.42C01E" })).toThrow("MEDIA_LIVE_HANDLE_INVALID:liveSessionId");
    expect(() => readLiveViewHandle(null)).toThrow("MEDIA_LIVE_HANDLE_INVALID");
    expect(readLiveViewHandle({ liveSessionId: "s", streamUrl: "/x", codec: "avc1.42C01E", width: 320 })).toMatchObject({ liveSessionId: "s", width: 320 });
  });
});
