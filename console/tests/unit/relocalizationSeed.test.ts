import { describe, expect, it } from "vitest";
import { createInPageFixture } from "../../platform/bridge/webFixture";
import type { DesktopBridge } from "../../platform/bridge/desktopBridge";
import type { JsonObject } from "../../platform/bridge/records";
import { testStore } from "./storeRecords";

// A seed carries whether roll and pitch were given: without the flag the endpoint would
// ignore the operator's roll and pitch.
describe("relocalization seeds from the store", () => {
  it.each([
    { hasRollPitch: true, roll: 0.1, pitch: -0.2 },
    { hasRollPitch: false, roll: 0, pitch: 0 },
  ])("hasRollPitch $hasRollPitch reaches the bridge", async ({ hasRollPitch, roll, pitch }) => {
    const fixture = createInPageFixture({ scenario: null });
    const sent: JsonObject[] = [];
    const bridge: DesktopBridge = Object.create(fixture);
    bridge.seedTessnetRelocalization = async (_connectionId, request) => {
      sent.push(request);
      return { accepted: true, seedId: "1", message: "" };
    };
    const { store } = testStore(bridge);
    const monitor = store.getState().tessnetMonitor;
    store.setState({ tessnetMonitor: { ...monitor, connectionsById: { c1: { connectionId: "c1", state: "ACTIVE", relocalizationSupported: true } } } });
    await store.getState().seedTessnetRelocalization("c1", { x: 1, y: 2, z: 0, yaw: 0.5, roll, pitch, hasRollPitch });
    expect(sent).toEqual([{ x: 1, y: 2, z: 0, yaw: 0.5, hasRollPitch, roll, pitch }]);
  });
});
