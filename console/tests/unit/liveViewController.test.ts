import { describe, expect, it } from "vitest";
import { LiveViewController, type LiveViewInputs } from "../../components/workspaces/video/liveViewController";
import { textsIn } from "../../components/workspaces/video/textsIn";
import { createInPageFixture } from "../../platform/bridge/webFixture";

// The controller on the in-page fixture, whose live view always refuses (it has no relay).
function controllerWith(over: Partial<LiveViewInputs>) {
  const reported: string[] = [];
  const states: string[] = [];
  const fixture = createInPageFixture({ scenario: null });
  const inputs: LiveViewInputs = {
    vehicleKey: "fixture::uav-1",
    camera: { cameraUid: "fixture-front" },
    available: true,
    unavailableReason: null,
    diagnostics: null,
    onError: (text) => reported.push(text),
    translate: textsIn("en-US"),
    ...over,
  };
  const controller = new LiveViewController(inputs, { bridge: () => fixture, nextFrame: async () => {} });
  controller.subscribe(() => states.push(controller.state));
  controller.attach(document.createElement("video"));
  return { controller, reported, states };
}

describe("opening a live view", () => {
  it.each<[string, Partial<LiveViewInputs>, string[], string[]]>([
    ["no camera: nothing happens", { camera: null }, [], []],
    ["a camera without the live capability", { available: false, unavailableReason: "MEDIA_LIVE_CAPABILITY_UNAVAILABLE" },
      ["failed"], ["This camera cannot provide a live view."]],
    ["a camera unavailable for another reason", { available: false, unavailableReason: "camera offline" },
      ["failed"], ["This view is unavailable."]],
    ["a host that refuses the view", {}, ["stopping", "idle", "starting", "failed"], ["This view is unavailable."]],
  ])("%s", async (_name, over, states, reported) => {
    const tile = controllerWith(over);
    await tile.controller.open();
    expect(tile.states).toEqual(states);
    expect(tile.reported).toEqual(reported);
    expect(tile.controller.currentSession).toBeNull();
  });

  it("a retry after a failure runs the whole sequence again", async () => {
    const tile = controllerWith({});
    await tile.controller.open();
    await tile.controller.open();
    expect(tile.states).toEqual(["stopping", "idle", "starting", "failed", "stopping", "idle", "starting", "failed"]);
    expect(tile.reported).toHaveLength(2);
  });
});

// A camera's view opened in a second console replaces this one's: the host closes this
// session, its stream ends, and the host no longer knows it.
describe("a view replaced by another console", () => {
  function replacedTile() {
    const reported: string[] = [];
    const opened: string[] = [];
    const closed: string[] = [];
    const known = new Set<string>();
    const players: { fail: (error: Error) => void; stopped: boolean }[] = [];
    const bridge = {
      openCameraLiveView: async () => {
        const id = `live-${opened.length + 1}`;
        opened.push(id);
        known.add(id);
        return { liveSessionId: id, streamUrl: `/api/v1/media/live/${id}`, codec: "avc1.42e01e" };
      },
      closeCameraLiveView: async (id: string) => {
        closed.push(id);
        if (!known.delete(id)) throw new Error("unknown live-view session");
      },
    };
    const inputs: LiveViewInputs = {
      vehicleKey: "conn-1::uav-1",
      camera: { cameraUid: "cam-1" },
      available: true,
      unavailableReason: null,
      diagnostics: null,
      onError: (text) => reported.push(text),
      translate: textsIn("en-US"),
    };
    const controller = new LiveViewController(inputs, {
      bridge: () => bridge as never,
      nextFrame: async () => {},
      createPlayer: (options) => {
        const player = { stopped: false, fail: (error: Error) => options.onFatalError(error), start: async () => {}, stop: () => void (player.stopped = true) };
        players.push(player);
        return player as never;
      },
    });
    controller.attach(document.createElement("video"));
    // The other console's open closes this console's session at the host.
    const replace = () => known.clear();
    return { controller, reported, opened, closed, players, replace };
  }

  it("says plainly why it stopped, and Retry takes the view back", async () => {
    const tile = replacedTile();
    await tile.controller.open();
    expect(tile.controller.state).toBe("live");
    tile.replace();
    tile.players[0].fail(new Error("MEDIA_STREAM_ENDED"));
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(tile.controller.state).toBe("failed");
    expect(tile.reported).toEqual([textsIn("en-US")("shell.videoWorkspace.live.error.takenOver")]);
    expect(tile.reported[0]).toContain("Another console opened this camera");

    await tile.controller.open();
    expect(tile.opened).toEqual(["live-1", "live-2"]);
    expect(tile.controller.state).toBe("live");
    expect(tile.controller.currentSession).toBe("live-2");
    expect(tile.reported).toHaveLength(1);
  });

  it("a stream that fails on its own still tells its own failure", async () => {
    const tile = replacedTile();
    await tile.controller.open();
    tile.players[0].fail(new Error("MEDIA_STREAM_ENDED"));
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(tile.controller.state).toBe("failed");
    expect(tile.closed).toEqual(["live-1"]);
    expect(tile.reported).toEqual(["The view ended unexpectedly."]);
  });
});

// The page watches the picture itself: the host's relay may go on receiving frames while the
// element shows none (a decoder that stopped, a page too busy to draw).
describe("a live picture that stops", () => {
  it("reads starting until the first frame, live while frames come, frozen 2 s after the last", async () => {
    let nowMs = 0;
    let check: () => void = () => {};
    const video = document.createElement("video");
    let currentTime = 0;
    Object.defineProperty(video, "currentTime", { get: () => currentTime });
    const bridge = {
      openCameraLiveView: async () => ({ liveSessionId: "live-1", streamUrl: "/api/v1/media/live/t", codec: "avc1.42e01e" }),
      closeCameraLiveView: async () => {},
    };
    const controller = new LiveViewController(
      { vehicleKey: "conn-1::uav-1", camera: { cameraUid: "cam-1" }, available: true, unavailableReason: null, diagnostics: null, onError: () => {}, translate: textsIn("en-US") },
      {
        bridge: () => bridge as never,
        nextFrame: async () => {},
        createPlayer: () => ({ start: async () => {}, stop: () => {} }) as never,
        now: () => nowMs,
        every: (run) => ((check = run), () => (check = () => {})),
      },
    );
    controller.attach(video);
    await controller.open();
    const at = (ms: number, time = currentTime) => {
      nowMs = ms;
      currentTime = time;
      check();
      return controller.displayState;
    };
    expect(controller.displayState).toBe("starting");
    expect(at(3000)).toBe("starting");
    expect(at(3250, 0.033)).toBe("live");
    expect(at(5000)).toBe("live");
    expect(at(5251)).toBe("frozen");
    expect(at(5500, 0.066)).toBe("live");
    await controller.close(false);
    expect(at(9000)).toBe("idle");
  });
});
