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
