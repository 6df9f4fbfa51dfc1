// The Fleet workspace's resolved leader target reaches the scene's formation-leader marker.
import { describe, expect, it } from "vitest";
import { fleetOpsStore } from "../../../platform/runtime/store/fleetOps";
import { formationLeaderTarget } from "../../../components/layout/scene/sceneStores";

describe("the formation-leader target", () => {
  it("follows the Fleet workspace's marker and clears with it", () => {
    fleetOpsStore.getState().setLeaderMarker({ groupId: "g1", frameId: "map", x: 3, y: -4, source: "fixed" });
    expect(formationLeaderTarget.getState().target).toEqual({ groupId: "g1", position: { x: 3, y: -4, z: 0 } });
    fleetOpsStore.getState().setLeaderMarker(null);
    expect(formationLeaderTarget.getState().target).toBeNull();
  });
});
